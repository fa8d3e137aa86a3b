// The feature stages' lane kernels against the plain loops they replace, on
// every path this CPU runs: the same bits (any NaN standing for any NaN, as
// the pipeline canonicalises them), lengths that end inside a vector, and
// nothing written past what they own.
#include "engine/feature_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "speech_dsp/engine/simd/simd.h"

namespace {

namespace lanes = speech::engine::featureLanes;
using lanes::Band;
using lanes::kRow;

constexpr float kGuard = 123.0f;

template <class F>
bool sameValue(F a, F b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both signs, binary exponents in [lowest, highest] (subnormal floats below
// -126, squares that overflow above 64), and a few non-finite values when
// asked for.
std::vector<float> awkward(std::size_t n, unsigned seed, bool nonFinite, int lowest = -140, int highest = 70) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(-2.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(lowest, highest);
    std::vector<float> x(n);
    for (float& v : x) v = std::ldexp(mantissa(rng), exponent(rng));
    if (nonFinite && n > 6) {
        x[1] = std::numeric_limits<float>::quiet_NaN();
        x[n / 2] = std::numeric_limits<float>::infinity();
        x[n - 2] = -std::numeric_limits<float>::infinity();
        x[3] = 3e38f;
    }
    return x;
}

class FeatureLanes : public ::testing::TestWithParam<int> {
protected:
    const lanes::Kernels* kernels() {
        const lanes::Kernels* k = lanes::kernelsOnPath(GetParam());
        if (k == nullptr) ADD_FAILURE() << "no kernels for a supported path";
        return k;
    }
    void SetUp() override {
        if (simd_pathSupported(GetParam()) == 0) GTEST_SKIP() << "this CPU or build cannot run " << simd_pathName(GetParam());
    }
};

TEST_P(FeatureLanes, ProductsAreElementwise) {
    const lanes::Kernels* k = kernels();
    ASSERT_NE(k, nullptr);
    for (std::size_t n : {0, 1, 5, 8, 15, 16, 17, 160, 352, 513}) {
        const std::vector<float> x = awkward(n, static_cast<unsigned>(n), n > 6), w = awkward(n, static_cast<unsigned>(n + 1), false);
        std::vector<float> out(n + 1, kGuard);
        k->products(x.data(), w.data(), n, out.data());
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(sameValue(out[i], x[i] * w[i])) << n << " values, value " << i;
        EXPECT_EQ(out[n], kGuard) << "written past " << n << " values";
    }
}

TEST_P(FeatureLanes, PowersAreTheSquaresSummedInOrder) {
    const lanes::Kernels* k = kernels();
    ASSERT_NE(k, nullptr);
    for (std::size_t bins : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 33, 257, 513}) {
        // Finite powers; non-finite values and overflowing squares; a
        // single NaN in the last bin, which may lie past the last vector.
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<float> spectrum = awkward(2 * bins, static_cast<unsigned>(bins), shape == 1, -140, shape == 1 ? 70 : 60);
            if (shape == 2 && bins > 0) spectrum[2 * bins - 1] = std::numeric_limits<float>::quiet_NaN();
            std::vector<float> out(bins + 1, kGuard);
            const bool finite = k->powers(spectrum.data(), bins, out.data());
            bool allFinite = true;
            for (std::size_t b = 0; b < bins; ++b) {
                const float re = spectrum[2 * b], im = spectrum[2 * b + 1];
                const float want = re * re + im * im;
                allFinite = allFinite && std::isfinite(want);
                ASSERT_TRUE(sameValue(out[b], want)) << bins << " bins, bin " << b << ": " << out[b] << " vs " << want;
            }
            EXPECT_EQ(finite, allFinite) << bins << " bins";
            EXPECT_EQ(out[bins], kGuard) << "written past " << bins << " bins";
        }
    }
}

// Bands as the pipeline lays them out, and the shapes it can reach: an
// empty band, one row, bands starting at the first and ending at the last
// value, overlapping bands, odd and even counts (bands run in pairs).
TEST_P(FeatureLanes, BandSumsAddEachLanesTermsInOrder) {
    const lanes::Kernels* k = kernels();
    ASSERT_NE(k, nullptr);
    const std::size_t values = 300;
    const std::vector<std::vector<Band>> layouts = {
        {},
        {{0, 0, 0}},
        {{299, 300, 0}},
        {{0, 300, 0}},
        {{0, 7, 0}, {5, 40, 7 * kRow}},
        {{10, 10, 0}, {3, 90, 0}, {60, 300, 87 * kRow}},
        {{0, 15, 0}, {7, 33, 15 * kRow}, {20, 63, 41 * kRow}, {40, 112, 84 * kRow}, {80, 257, 156 * kRow}},
    };
    // Sums whose terms all count: no product overflows, few vanish.
    const std::vector<float> x = awkward(values, 5, false, -20, 20), y = awkward(values, 6, false, -20, 20);
    for (std::size_t layout = 0; layout < layouts.size(); ++layout) {
        const std::vector<Band>& bands = layouts[layout];
        std::size_t rows = 0;
        for (const Band& b : bands) rows = std::max(rows, b.offset / kRow + (b.end - b.first));
        // Weights of both signs and zeros of both signs, as a given bank may hold.
        std::vector<float> weights = awkward(rows * kRow, static_cast<unsigned>(layout + 11), false, -20, 4);
        for (std::size_t i = 0; i < weights.size(); i += 5) weights[i] = (i % 2 == 0) ? 0.0f : -0.0f;
        const auto expectPlainSums = [&](const std::vector<float>& values, const std::vector<float>& sums,
                                         const char* call) {
            for (std::size_t b = 0; b < bands.size(); ++b)
                for (std::size_t l = 0; l < kRow; ++l) {
                    float want = 0.0f;
                    for (std::size_t v = bands[b].first; v < bands[b].end; ++v)
                        want += values[v] * weights[bands[b].offset + (v - bands[b].first) * kRow + l];
                    ASSERT_TRUE(sameValue(sums[b * kRow + l], want)) << call << ", layout " << layout << " band " << b
                                                                     << " lane " << l << ": " << sums[b * kRow + l]
                                                                     << " vs " << want;
                }
            EXPECT_EQ(sums[bands.size() * kRow], kGuard) << call << ", layout " << layout << " written past its sums";
        };
        std::vector<float> sums(bands.size() * kRow + 1, kGuard);
        k->bandSums(x.data(), weights.data(), bands.data(), bands.size(), sums.data());
        expectPlainSums(x, sums, "one frame");
        // Two frames at once: each its own sums, as if alone.
        std::vector<float> sumsA(sums.size(), kGuard), sumsB(sums.size(), kGuard);
        k->bandSumsOfTwo(x.data(), y.data(), weights.data(), bands.data(), bands.size(), sumsA.data(), sumsB.data());
        expectPlainSums(x, sumsA, "first of two frames");
        expectPlainSums(y, sumsB, "second of two frames");
    }
}

// Row counts of one, two and three (rows run in pairs), inputs from one to
// a few hundred, non-finite inputs included.
TEST_P(FeatureLanes, CosineSumsAddEachCoefficientsTermsInOrder) {
    const lanes::Kernels* k = kernels();
    ASSERT_NE(k, nullptr);
    for (std::size_t n : {1, 2, 13, 40, 257})
        for (std::size_t rows : {1, 2, 3})
            for (bool nonFinite : {false, true}) {
                const std::vector<float> x = awkward(n, static_cast<unsigned>(n + rows), nonFinite && n > 6, -40, 40);
                const std::size_t stride = rows * kRow;
                std::vector<double> table(n * stride);
                std::mt19937 rng(static_cast<unsigned>(n * 7 + rows));
                std::uniform_real_distribution<double> cosine(-1.0, 1.0);
                for (double& c : table) c = cosine(rng);
                std::vector<double> sums(stride + 1, 123.0);
                k->cosineSums(x.data(), n, table.data(), rows, sums.data());
                for (std::size_t j = 0; j < stride; ++j) {
                    double want = 0.0;
                    for (std::size_t i = 0; i < n; ++i) want += static_cast<double>(x[i]) * table[i * stride + j];
                    ASSERT_TRUE(sameValue(sums[j], want)) << n << " inputs, " << rows << " rows, sum " << j;
                }
                EXPECT_EQ(sums[stride], 123.0) << "written past the sums";
            }
}

INSTANTIATE_TEST_SUITE_P(Paths, FeatureLanes,
                         ::testing::Values(SPEECH_DSP_SIMD_SCALAR, SPEECH_DSP_SIMD_SSE2, SPEECH_DSP_SIMD_AVX2,
                                           SPEECH_DSP_SIMD_AVX512, SPEECH_DSP_SIMD_NEON),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(simd_pathName(info.param)); });

TEST(FeatureLanesPaths, UnknownPathsHaveNoKernels) {
    EXPECT_EQ(lanes::kernelsOnPath(-1), nullptr);
    EXPECT_EQ(lanes::kernelsOnPath(99), nullptr);
}

}  // namespace
