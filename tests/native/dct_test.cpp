#include "speech_dsp/dsp/dct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech_dsp/dsp/fft.h"
#include "engine/canonical_nan.h"
#include "engine/dct_plan.h"
#include "engine/exact_math.h"
#include "log_capture.h"
#include "test_support.h"

namespace {

using speech::dsp::dctII;
using Floats = std::vector<float>;
using test_support::bitsOf;
using test_support::randomSignal;
using test_support::relativeError;

TEST(DctII, SingleSample) {
    EXPECT_EQ(dctII({0.75f}, -1, false), Floats{1.5f});
    EXPECT_EQ(dctII({0.75f}, -1, true), Floats{0.75f});
    EXPECT_EQ(dctII({-3.0f}, 1, true), Floats{-3.0f});
}

TEST(DctII, WorkedValuesCarryTheSinglePrecisionPi) {
    const Floats plain = dctII({1, 2, 3, 4}, -1, false);
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[0], 20.0f);
    EXPECT_NEAR(plain[1], -6.308645f, 1e-6f);
    EXPECT_NEAR(plain[3], -0.448343f, 1e-6f);
    // Zero in exact arithmetic; the float pi leaves about 1.1e-6 here (a
    // double pi would leave about 1e-15).
    EXPECT_GT(plain[2], 1.0e-6f);
    EXPECT_LT(plain[2], 1.2e-6f);

    const Floats norm = dctII({1, 2, 3, 4}, -1, true);
    EXPECT_EQ(norm[0], 5.0f);
    EXPECT_NEAR(norm[1], -2.230443f, 1e-6f);
    EXPECT_GT(norm[2], 3.8e-7f);
    EXPECT_LT(norm[2], 4.0e-7f);
    EXPECT_NEAR(norm[3], -0.158513f, 1e-6f);
}

TEST(DctII, TruncationReturnsTheLeadingCoefficientsBitForBit) {
    const Floats x = randomSignal(37, 3);
    for (bool norm : {false, true}) {
        const Floats all = dctII(x, -1, norm);
        ASSERT_EQ(all.size(), x.size());
        for (int count : {1, 2, 13, 37}) {
            const Floats head = dctII(x, count, norm);
            EXPECT_EQ(head, Floats(all.begin(), all.begin() + count)) << "count=" << count;
        }
        EXPECT_EQ(dctII(x, -5, norm), all);
        EXPECT_EQ(dctII(x, -2147483647 - 1, norm), all);
    }
    const Floats worked = dctII({1, 2, 3, 4}, -1, true);
    EXPECT_EQ(dctII({1, 2, 3, 4}, 2, true), Floats(worked.begin(), worked.begin() + 2));
}

// The definition term by term: each cosine evaluated where it is used, each
// sum from i = 0 upwards, the scale applied in float.
Floats plainDctII(const Floats& x, size_t count, bool orthonormal) {
    const double piF = static_cast<double>(3.14159274f);
    const size_t n = x.size();
    const float nf = static_cast<float>(n);
    Floats y(count);
    for (size_t k = 0; k < count; ++k) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double angle = ((static_cast<double>(2 * i + 1) * piF) * static_cast<double>(k)) / (2.0 * static_cast<double>(n));
            sum = sum + static_cast<double>(x[i]) * speech::engine::exact::cos(angle);
        }
        float v = static_cast<float>(2.0 * sum);
        if (orthonormal) v = v * std::sqrt(1.0f / (k == 0 ? nf * 4.0f : nf + nf));
        y[k] = speech::engine::nan::canonical(v);
    }
    return y;
}

bool sameBits(const Floats& a, const Floats& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct PlainCase {
    size_t n;
    int outputs;  // -1: all
    bool nonFinite;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.n << " out " << c.outputs; }

class DctIIPlain : public ::testing::TestWithParam<PlainCase> {};

// Long inputs are transformed by several plans, each for a run of
// coefficients; their outputs must join into the plain result.
TEST_P(DctIIPlain, BitForBitThroughEveryPlanSplit) {
    const PlainCase& c = GetParam();
    const Floats x = test_support::awkwardSignal(c.n, static_cast<unsigned>(c.n), c.nonFinite);
    const size_t count = c.outputs < 0 ? c.n : static_cast<size_t>(c.outputs);
    for (bool norm : {false, true})
        EXPECT_TRUE(sameBits(dctII(x, c.outputs, norm), plainDctII(x, count, norm))) << "orthonormal " << norm;
}

INSTANTIATE_TEST_SUITE_P(Lengths, DctIIPlain,
                         ::testing::Values(PlainCase{1, -1, false}, PlainCase{2, -1, false}, PlainCase{40, 13, true},
                                           PlainCase{512, -1, false}, PlainCase{513, -1, true},
                                           PlainCase{1100, -1, false}, PlainCase{1100, 700, true},
                                           PlainCase{300000, 2, false}),
                         [](const auto& info) {
                             const PlainCase& c = info.param;
                             return "n" + std::to_string(c.n) +
                                    (c.outputs < 0 ? std::string("_all") : "_out" + std::to_string(c.outputs));
                         });

// A plan serves input after input: from its kept table (26 points) and from
// the runs of cosines it recomputes in the scratch at each call (600 points).
TEST(DctIIPlan, ServesManyInputsWithOneScratch) {
    for (size_t n : {26u, 600u}) {
        for (size_t count : {n, size_t{3}}) {
            const speech::engine::dct::DctIIPlan plan(n, count, true);
            std::vector<double> scratch(plan.scratchSize());
            for (unsigned seed : {1u, 2u, 3u}) {
                const Floats x = test_support::awkwardSignal(n, seed, seed == 2);
                Floats out(count);
                plan.apply(x.data(), out.data(), scratch.data());
                EXPECT_TRUE(sameBits(out, plainDctII(x, count, true))) << n << " points, " << count << " out, seed " << seed;
            }
        }
    }
}

// Kaldi's MFCC as Kaldi writes it: the scaled matrix built in double and
// kept in float, each coefficient a double sum of row times input.
Floats kaldiDctII(const Floats& x, size_t count) {
    const double pi = 3.14159265358979323846;
    const int n = static_cast<int>(x.size());
    Floats y(count);
    for (size_t k = 0; k < count; ++k) {
        const double scale = k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const auto kk = static_cast<int>(k);
            const float entry = static_cast<float>(scale * speech::engine::exact::cos(pi / n * (i + 0.5) * kk));
            sum += static_cast<double>(entry) * x[static_cast<size_t>(i)];
        }
        y[k] = speech::engine::nan::canonical(static_cast<float>(sum));
    }
    return y;
}

// Mel bin counts Kaldi configurations use, all coefficients of a few, and
// an input long enough that the plan recomputes its cosines run by run.
TEST(DctIIPlan, KaldiScalingGivesKaldisMatrixBitForBit) {
    struct Case {
        size_t n, count;
        bool nonFinite;
    };
    for (const Case c : {Case{23, 13, false}, Case{40, 13, true}, Case{80, 80, false}, Case{1, 1, false},
                         Case{300000, 3, false}}) {
        const speech::engine::dct::DctIIPlan plan(c.n, c.count, speech::engine::dct::Scaling::kaldi);
        std::vector<double> scratch(plan.scratchSize());
        for (unsigned seed : {1u, 2u}) {
            const Floats x = test_support::awkwardSignal(c.n, seed, c.nonFinite && seed == 2);
            Floats out(c.count);
            plan.apply(x.data(), out.data(), scratch.data());
            EXPECT_TRUE(sameBits(out, kaldiDctII(x, c.count))) << c.n << " points, " << c.count << " out, seed " << seed;
        }
    }
}

TEST(DctII, ConstantInputConcentratesInCoefficientZero) {
    for (size_t n : {3u, 10u, 64u}) {
        const Floats plain = dctII(Floats(n, 0.5f), -1, false);
        const Floats norm = dctII(Floats(n, 0.5f), -1, true);
        EXPECT_FLOAT_EQ(plain[0], static_cast<float>(n));
        EXPECT_FLOAT_EQ(norm[0], 0.5f * std::sqrt(static_cast<float>(n)));
        for (size_t k = 1; k < n; ++k) {
            EXPECT_NEAR(plain[k], 0.0f, 1e-5f) << n << " " << k;
            EXPECT_NEAR(norm[k], 0.0f, 1e-5f) << n << " " << k;
        }
    }
}

// The fast transform uses the exact pi; the direct one's angles are off by up
// to about n * (pi_f - pi), which bounds their relative difference.
TEST(DctII, MatchesTheFastTransformForPowerOfTwoLengths) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const double piGap = static_cast<double>(3.14159274f) - std::acos(-1.0);
    for (int e : {1, 2, 6, 9}) {
        speech::dsp::FFT fft(e);
        Floats x(static_cast<size_t>(fft.size()));
        for (float& v : x)
            v = dist(rng);
        const double bound = 1e-6 + static_cast<double>(x.size()) * piGap;
        Floats halfDirect = dctII(x, -1, false);
        for (float& v : halfDirect)
            v *= 0.5f;
        EXPECT_LE(relativeError(halfDirect, fft.dct(x, false)), bound) << "n=" << x.size();
        EXPECT_LE(relativeError(dctII(x, -1, true), fft.dct(x, true)), bound) << "n=" << x.size();
    }
}

void expectRefusal(const Floats& input, int numOutputs, const std::string& message, const std::string& logged) {
    SCOPED_TRACE("numOutputs=" + std::to_string(numOutputs));
    test_support::expectRefusal<std::invalid_argument>([&] { dctII(input, numOutputs, true); }, message, "dctII",
                                                       "speech::dsp::dctII", logged);
}

TEST(DctII, RefusesEmptyInputFirstThenCountsOutOfRange) {
    for (int numOutputs : {-1, 0, 1, 5}) {
        expectRefusal({}, numOutputs, "dctII() input must not be empty.", "dctII() called with empty input.");
    }
    for (int numOutputs : {0, 5, 2147483647}) {
        expectRefusal({1, 2, 3, 4}, numOutputs, "numOutputs must be in [1, input.size()].",
                      "numOutputs=" + std::to_string(numOutputs) + " out of range for input of length 4");
    }
}

// Every coefficient sums every input, so a NaN makes them all NaN; whichever
// sign and payload met first, the result is the one NaN.
TEST(DctII, NaNInputGivesTheCanonicalNaNEverywhere) {
    const std::uint32_t specials[][2] = {{0xffc00000u, 0x7fc00000u}, {0x7fd00001u, 0xffc12345u},
                                         {0xff800000u, 0xffc00001u}, {0x7f800001u, 0x3f800000u}};
    for (const auto& pair : specials) {
        Floats x = {0.25f, -1.0f, 0.0f, 3.0f, 0.5f};
        std::memcpy(&x[1], &pair[0], sizeof(float));
        std::memcpy(&x[3], &pair[1], sizeof(float));
        for (bool orthonormal : {false, true}) {
            for (float y : dctII(x, -1, orthonormal))
                EXPECT_EQ(bitsOf(y), SPEECH_DSP_NAN_BITS) << std::hex << pair[0] << " " << pair[1];
        }
    }
}

TEST(DctII, SuccessLogsNothing) {
    LogCapture log;
    dctII({1, 2, 3}, -1, true);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
