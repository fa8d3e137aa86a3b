/*
 * Checks speech::dsp::STFT from construction to inverse: frame and sample counts, worked spectra,
 * round trips, refused arguments and failed allocations. A typical test builds an object from an
 * exponent, a window and a hop, runs stft() on a known signal and may feed the real and imaginary
 * matrices back to istft(). Refusals go through expectRefusal, which checks the exception and its
 * single log line together. The parameterized StftHalf suite compares halfSpectraInto() with
 * stft() bit for bit. Checks on log text need a LogCapture that is alive before the call that
 * writes the line.
 */
#include "speech_dsp/dsp/stft.h"

#include <gtest/gtest.h>

#include <climits>
#include <complex>
#include <limits>
#include <sstream>
#include <utility>
#include <cstdlib>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "log_capture.h"
#include "test_support.h"

namespace {

using speech::dsp::STFT;
using Matrix = STFT::Matrix;
using test_support::expectNear;
using test_support::randomSignal;

// Counts up from 1, not 0, so a lost first sample shows: ramp(6) is 1, 2, 3, 4, 5, 6.
std::vector<float> ramp(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    std::iota(x.begin(), x.end(), 1.0f);
    return x;
}

// Fixes the class tag that the log line must carry. E cannot be deduced, so each caller names the
// exception type.
template <typename E, typename Call>
void expectRefusal(Call call, const std::string& message, const std::string& function, const std::string& logged) {
    test_support::expectRefusal<E>(call, message, function, "speech::dsp::STFT", logged);
}

TEST(StftClass, LengthsOfTheDefaultHop) {
    // Declared before the object, because the constructor itself writes the line checked below.
    LogCapture log;
    const STFT s(10, hann, 0);
    EXPECT_EQ(s.fftLength(), 1024);
    EXPECT_EQ(s.slideLength(), 256);
    EXPECT_EQ(s.calTimeLength(1023), 0);
    EXPECT_EQ(s.calTimeLength(1024), 1);
    // (2048 - 1024) / 256 + 1 = 5 frames; calDataLength(5) inverts it as 4 * 256 + 1024 = 2048.
    EXPECT_EQ(s.calTimeLength(2048), 5);
    EXPECT_EQ(s.calDataLength(5), 2048);
    EXPECT_NE(log.text().find("Debug "), std::string::npos);
    const std::string created = "Created STFT: fftLength=1024, slideLength=256, windowType=1\n";
    EXPECT_NE(log.text().find("[STFT] speech::dsp::STFT: " + created), std::string::npos) << log.text();
}

TEST(StftClass, HopChoice) {
    // Zero or a negative hop selects a quarter of the 8-point frame, which is 2. A positive hop is
    // kept as given, even when it exceeds the frame.
    EXPECT_EQ(STFT(3, hann, 0).slideLength(), 2);
    EXPECT_EQ(STFT(3, hann, -5).slideLength(), 2);
    EXPECT_EQ(STFT(3, hann, 3).slideLength(), 3);
    EXPECT_EQ(STFT(3, hann, 100).slideLength(), 100);
    // Two-point frames: a quarter frame rounds to 0; the hop is one sample.
    STFT two(1, rect, 0);
    EXPECT_EQ(two.slideLength(), 1);
    EXPECT_EQ(two.calTimeLength(5), 4);
    const auto spectrum = two.stft({1, 2, 3});
    ASSERT_EQ(spectrum.first.size(), 2u);
    // The frames are {1, 2} and {2, 3}; each gives its sum in bin 0 and its difference in bin 1.
    expectNear(spectrum.first, {{3, -1}, {5, -1}}, 1e-6f);
}

TEST(StftClass, RefusesExponentsOutsideOneToThirty) {
    // 0 and 31 are the nearest values outside the accepted range.
    for (int radix2Exp : {0, 31, -1}) {
        expectRefusal<std::invalid_argument>([&] { STFT s(radix2Exp, hann, 0); },
                                             "Invalid radix2Exp for STFT (must be in [1, 30]).", "STFT",
                                             "Failed to create STFT object (radix2Exp=" + std::to_string(radix2Exp) +
                                                 "; must be in [1, 30]).");
    }
}

TEST(StftClass, WindowKindIsLoggedAsItsValue) {
    LogCapture log;
    // The value lies above INT_MAX, so the log shows it intact only if it is printed as unsigned.
    STFT s(4, static_cast<WindowType>(4000000000u), 4);
    EXPECT_NE(log.text().find("windowType=4000000000\n"), std::string::npos) << log.text();
    // Unknown kinds are rectangular.
    const auto x = randomSignal(16, 1);
    const auto spectrum = s.stft(x);
    // Bin 0 is the sum of the windowed samples, so it equals the plain sum only when the weights
    // are all one.
    EXPECT_FLOAT_EQ(spectrum.first[0][0], std::accumulate(x.begin(), x.end(), 0.0f));
}

TEST(StftClass, RectangularWorkedExample) {
    STFT s(2, rect, 2);
    LogCapture log;
    const auto [re, im] = s.stft(ramp(6));
    // The frames are {1, 2, 3, 4} and {3, 4, 5, 6}. For the first, bin 0 is 10, bin 1 is (1 - 3) +
    // (4 - 2)i = -2 + 2i, bin 2 is 1 - 2 + 3 - 4 = -2, and bin 3 is the conjugate of bin 1.
    expectNear(re, {{10, -2, -2, -2}, {18, -2, -2, -2}}, 1e-5f);
    expectNear(im, {{0, 2, 0, -2}, {0, 2, 0, -2}}, 1e-5f);
    EXPECT_NE(log.text().find("[stft] speech::dsp::STFT: Computed STFT: 6 samples -> 2 frames.\n"), std::string::npos)
        << log.text();
    for (int methodType : {0, 1}) expectNear(s.istft(re, im, methodType), ramp(6), 1e-5f);
    EXPECT_NE(log.text().find("[istft] speech::dsp::STFT: Computed ISTFT: 2 frames -> 6 samples.\n"),
              std::string::npos)
        << log.text();
}

TEST(StftClass, HannRoundTripLosesTheZeroWeightedSample) {
    STFT s(2, hann, 2);
    const auto [re, im] = s.stft(ramp(6));
    // The 4-point window weighs 0, 0.5, 1, 0.5. Sample 0 lies in frame 0 alone, at weight 0, so it
    // comes back as 0. Sample 2 also meets a zero weight, in frame 1, but frame 0 holds it at full
    // weight.
    for (int methodType : {0, 1}) expectNear(s.istft(re, im, methodType), {0, 2, 3, 4, 5, 6}, 1e-5f);
}

TEST(StftClass, ShortInputsGiveEmptyMatricesAndADebugLine) {
    STFT s(10, hann, 0);
    // Exactly one frame length is the shortest unpadded input that yields a frame.
    EXPECT_EQ(s.stft(std::vector<float>(1024, 0.5f)).first.size(), 1u);
    for (int n : {1023, 0}) {
        // A fresh capture per length keeps the previous iteration's line from satisfying the
        // search.
        LogCapture log;
        const auto [re, im] = s.stft(std::vector<float>(static_cast<size_t>(n), 0.5f));
        EXPECT_TRUE(re.empty());
        EXPECT_TRUE(im.empty());
        EXPECT_NE(log.text().find("Debug "), std::string::npos);
        EXPECT_NE(log.text().find("[stft] speech::dsp::STFT: stft(): input length " + std::to_string(n) +
                                  " is shorter than fftLength=1024; returning zero frames.\n"),
                  std::string::npos)
            << log.text();
    }
}

TEST(StftClass, TrailingSamplesAfterTheLastFrameAreDropped) {
    STFT s(10, hann, 0);
    const auto [re, im] = s.stft(randomSignal(2000, 2));
    // (2000 - 1024) / 256 rounds down to 3, so there are 4 frames. They cover 3 * 256 + 1024 =
    // 1792 samples, and the last 208 are lost to the inverse.
    ASSERT_EQ(re.size(), 4u);
    for (const auto& row : re) EXPECT_EQ(row.size(), 1024u);
    for (const auto& row : im) EXPECT_EQ(row.size(), 1024u);
    EXPECT_EQ(s.istft(re, im, 0).size(), 1792u);
}

// Half spectra written straight into the caller's array are stft()'s first
// bins, bit for bit, in every framing: plain, and padded at each position and
// in each mode, for signals shorter than a frame, around the pieces' edges
// and long; NaNs and infinities included.
struct HalfCase {
    int exponent, hop, position, mode;  // position < 0: no padding
};
// Serves both GoogleTest's failure output and the test names below, so it may write only letters,
// digits and underscores.
void PrintTo(const HalfCase& c, std::ostream* os) {
    *os << "N" << (1 << c.exponent) << "_hop" << c.hop;
    // Leaving out a negative position also keeps a minus sign, which is not allowed in a test
    // name, out of it.
    if (c.position >= 0) *os << "_position" << c.position << "_mode" << c.mode;
}

class StftHalf : public ::testing::TestWithParam<HalfCase> {};

TEST_P(StftHalf, HalfSpectraAreTheFirstBinsOfStft) {
    const HalfCase c = GetParam();
    const int n = 1 << c.exponent;
    // A real signal's spectrum is conjugate symmetric, so bins 0 to n/2 hold it all: 257 bins for
    // 512 points.
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    // Where the hop divides the frame, 2 * n + hop - 1 is one sample short of a further unpadded
    // frame: with n = 32 and hop = 8, 71 samples give 5 frames and 72 give 6.
    for (int length : {1, 2, n - 1, n, n + 1, 2 * n + c.hop - 1, 3 * n + 7, 40 * n + 3}) {
        std::vector<float> x = randomSignal(static_cast<std::size_t>(length), 11u + static_cast<unsigned>(length));
        if (length > 8) {
            x[static_cast<std::size_t>(length) / 2] = std::numeric_limits<float>::quiet_NaN();
            x[static_cast<std::size_t>(length) / 3] = -std::numeric_limits<float>::infinity();
        }
        // Two separate objects with equal settings, so that neither call can depend on state the
        // other left behind.
        auto make = [&] {
            STFT s(c.exponent, hann, c.hop);
            if (c.position >= 0) s.setPadding(c.position, c.mode, 0.5f, -0.25f);
            return s;
        };
        STFT full = make(), half = make();
        const auto [re, im] = full.stft(x);
        // halfSpectraInto() is passed no output size, so the array must already hold frames * bins
        // values; stft()'s frame count supplies it. The filler 7 exposes bins that are left
        // unwritten.
        std::vector<std::complex<float>> got(re.size() * bins, {7.0f, 7.0f});
        half.halfSpectraInto(x.data(), x.size(), got.data());
        for (std::size_t f = 0; f < re.size(); ++f)
            for (std::size_t k = 0; k < bins; ++k) {
                // Frames lie back to back without gaps, each taking bins values.
                const std::complex<float> z = got[f * bins + k];
                // Compares bits because a NaN never equals itself, and because == would let 0 and
                // -0 pass as the same.
                ASSERT_TRUE(test_support::bitsOf(z.real()) == test_support::bitsOf(re[f][k]) &&
                            test_support::bitsOf(z.imag()) == test_support::bitsOf(im[f][k]))
                    << "length " << length << ", frame " << f << " of " << re.size() << ", bin " << k << ": " << z
                    << " instead of (" << re[f][k] << "," << im[f][k] << ")";
            }
    }
}

std::vector<HalfCase> halfCases() {
    // Five unpadded framings, followed by 3 positions * 3 modes * 3 framings = 27 padded ones.
    // Exponent 5 with hop 48 skips samples between its 32-point frames.
    std::vector<HalfCase> cases = {{1, 1, -1, 0}, {5, 8, -1, 0}, {9, 128, -1, 0}, {9, 160, -1, 0}, {10, 256, -1, 0}};
    for (int position = 0; position <= 2; ++position)
        for (int mode = 0; mode <= 2; ++mode)
            for (const auto& [exponent, hop] : {std::pair{5, 8}, std::pair{5, 48}, std::pair{9, 160}})
                cases.push_back({exponent, hop, position, mode});
    return cases;
}

// Names come from the parameters, such as N32_hop48_position0_mode2, and must stay unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(Framings, StftHalf, ::testing::ValuesIn(halfCases()),
                         [](const ::testing::TestParamInfo<HalfCase>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

TEST(StftClass, MethodTypesOtherThanZeroAgree) {
    STFT s(6, hamming, 16);
    const auto [re, im] = s.stft(randomSignal(1000, 3));
    const auto plain = s.istft(re, im, 1);
    // Exact vector comparison: other nonzero values must give the very same floats as 1, while 0
    // must differ in at least one sample.
    EXPECT_EQ(s.istft(re, im, 5), plain);
    EXPECT_EQ(s.istft(re, im, -3), plain);
    EXPECT_NE(s.istft(re, im, 0), plain);
}

TEST(StftClass, IstftRefusesMismatchedFrameLists) {
    STFT s(3, hann, 0);
    // Each row has the right length of 8, so only the differing frame counts can cause the
    // refusal.
    const Matrix rows2(2, std::vector<float>(8)), rows3(3, std::vector<float>(8));
    const std::string message = "istft() requires non-empty, equal-length real/imag inputs.";
    const std::string logged = "istft() requires non-empty, equal-length real/imag frame lists.";
    expectRefusal<std::invalid_argument>([&] { s.istft({}, {}, 0); }, message, "istft", logged);
    expectRefusal<std::invalid_argument>([&] { s.istft(rows2, rows3, 0); }, message, "istft", logged);
    expectRefusal<std::invalid_argument>([&] { s.istft(rows3, rows2, 0); }, message, "istft", logged);
}

TEST(StftClass, IstftNamesTheFirstFrameOfWrongLength) {
    STFT s(3, hann, 0);
    const Matrix good(3, std::vector<float>(8, 1.0f));
    // One bad frame on the imaginary side, then one on the real side, shows that both lists are
    // checked, and for too long as well as too short.
    Matrix shortImag = good;
    shortImag[1].resize(7);
    Matrix longReal = good;
    longReal[2].resize(9);
    Matrix bothWrong = shortImag;
    // Frames 0 and 1 are now both short; the log must name the lower index.
    bothWrong[0].resize(7);
    const std::string message = "istft(): every frame must have length fftLength().";
    expectRefusal<std::invalid_argument>([&] { s.istft(good, shortImag, 0); }, message, "istft",
                                         "istft(): frame 1 has the wrong length.");
    expectRefusal<std::invalid_argument>([&] { s.istft(longReal, good, 0); }, message, "istft",
                                         "istft(): frame 2 has the wrong length.");
    expectRefusal<std::invalid_argument>([&] { s.istft(bothWrong, good, 0); }, message, "istft",
                                         "istft(): frame 0 has the wrong length.");
}

// (t - 1) * hop + fftLength is formed in 64 bits; a result beyond int is refused.
TEST(StftClass, CalDataLengthRefusesResultsBeyondInt) {
    const STFT s(10, hann, 0);
    // 8388603 * 256 + 1024 = 2147483392 still fits. One more frame adds 256 and gives 2147483648,
    // one past INT_MAX.
    EXPECT_EQ(s.calDataLength(8388604), 2147483392);
    // Negative frame counts are not refused as such; the formula is applied and only its result is
    // checked.
    EXPECT_EQ(s.calDataLength(-8388605), -2147482112);
    const std::string message = "calDataLength(): the sample count does not fit a 32-bit int.";
    expectRefusal<std::overflow_error>([&] { s.calDataLength(8388605); }, message, "calDataLength",
                                       "calDataLength(): 8388605 frames give 2147483648 samples, outside the "
                                       "32-bit range.");
    expectRefusal<std::overflow_error>([&] { s.calDataLength(INT_MAX); }, message, "calDataLength",
                                       "calDataLength(): 2147483647 frames give 549755814400 samples, outside the "
                                       "32-bit range.");
    // Even t - 1 would overflow a 32-bit int here, so the widening must come before the
    // subtraction.
    expectRefusal<std::overflow_error>([&] { s.calDataLength(INT_MIN); }, message, "calDataLength",
                                       "calDataLength(): -2147483648 frames give -549755813120 samples, outside "
                                       "the 32-bit range.");
}

// Needs 8 GiB; run with SPEECH_DSP_BIG_TESTS=1.
TEST(StftClass, StftRefusesInputsBeyondInt) {
    // Only the variable's presence counts; any value, even an empty one, enables the test.
    if (std::getenv("SPEECH_DSP_BIG_TESTS") == nullptr) GTEST_SKIP() << "set SPEECH_DSP_BIG_TESTS=1 (needs 8 GiB)";
    STFT s(3, rect, 0);
    // The cast comes before the + 1, which would overflow as an int. 2^31 floats of 4 bytes make
    // the 8 GiB.
    const std::vector<float> huge(static_cast<size_t>(INT_MAX) + 1);
    expectRefusal<std::length_error>([&] { s.stft(huge); }, "stft(): input longer than 2147483647 samples.", "stft",
                                     "stft(): input length 2147483648 exceeds 2147483647 samples.");
}

TEST(StftClass, ExhaustedMemoryThrowsBadAlloc) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    expectRefusal<std::bad_alloc>(
        [] {
            // Index 0 fails the first counted calloc. The scope sits inside the lambda, so
            // unwinding disarms it before the exception is caught and examined.
            alloc_failure::Scope allocs(0);
            STFT s(5, hann, 0);
        },
        "std::bad_alloc", "STFT", "Failed to allocate STFT object (radix2Exp=5).");

    // Built and run once with no scope armed, so the failures below belong to the later calls and
    // spectrum is a good reference.
    STFT s(5, hann, 0);
    const auto x = randomSignal(500, 4);
    const auto spectrum = s.stft(x);
    expectRefusal<std::bad_alloc>(
        [&] {
            alloc_failure::Scope allocs(0);
            s.stft(x);
        },
        "std::bad_alloc", "stft", "stft(): the STFT engine could not allocate its buffers.");
    expectRefusal<std::bad_alloc>(
        [&] {
            alloc_failure::Scope allocs(0);
            s.istft(spectrum.first, spectrum.second, 0);
        },
        "std::bad_alloc", "istft", "istft(): the STFT engine could not allocate its buffers.");
    // The object stays usable.
    EXPECT_EQ(s.stft(x), spectrum);
    // Sample 100 lies well inside the signal, where several 32-point frames at hop 8 overlap.
    EXPECT_NEAR(s.istft(spectrum.first, spectrum.second, 0).at(100), x[100], 1e-5f);
}

}  // namespace
