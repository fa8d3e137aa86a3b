/*
 * Tests the window generators at two levels: the C functions, which return a heap buffer the
 * caller frees, and the dispatcher above them, which picks a variant by type number. A table gives
 * each generator the same two-argument form, so one set of parameterized tests can check the rules
 * common to them. Separate tests then pin exact values, parameter fallbacks, the dispatcher's
 * choice of variant, refusals and log lines. Raw buffers pass through one helper that copies and
 * frees them, so the checks compare plain vectors, mostly for exact equality.
 */
#include "speech_dsp/dsp/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech_dsp/engine/window.h"
#include "log_capture.h"
#include "test_support.h"

namespace {

using Generator = std::function<float*(int length, int periodic)>;

struct Kind {
    const char* name;
    Generator create;
};

// Takes ownership of the buffer: the unique_ptr frees it with std::free on every way out, even if
// building the vector throws. A null buffer gives an empty vector. The buffer must hold at least
// `length` floats.
std::vector<float> take(float* buffer, int length) {
    std::unique_ptr<float, decltype(&std::free)> owner(buffer, &std::free);
    if (!owner) return {};
    return std::vector<float>(buffer, buffer + length);
}

// At namespace scope because the captureless lambdas in the table pass their addresses. The values
// differ from the defaults 5, 2.5 and 0.5, so the shared tests also run on parameters the caller
// chose.
const float kBeta = 7.5f, kAlpha = 1.7f, kTukey = 0.3f;

// The table is built on the first call, so it is complete whenever test registration asks for it,
// whatever the order of static initialization.
const std::vector<Kind>& allKinds() {
    static const std::vector<Kind> kinds = {
        {"hann", window_createHann},
        {"hamming", window_createHamm},
        {"blackman", window_createBlackman},
        {"bartlett", window_createBartlett},
        {"triang", window_createTriang},
        {"flattop", window_createFlattop},
        {"blackman_harris", window_createBlackmanHarris},
        {"blackman_nuttall", window_createBlackmanNuttall},
        {"bartlett_hann", window_createBartlettHann},
        {"bohman", window_createBohman},
        {"kaiser", [](int n, int p) { return window_createKaiser(n, p, &kBeta); }},
        {"gauss", [](int n, int p) { return window_createGauss(n, p, &kAlpha); }},
        {"tukey", [](int n, int p) { return window_createTukey(n, p, &kTukey); }},
    };
    return kinds;
}

class EveryKind : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryKind, RefusesNonPositiveLengthAndGivesOneForLengthOne) {
    const Kind& kind = GetParam();
    for (int periodic : {0, 1}) {
        EXPECT_EQ(kind.create(0, periodic), nullptr);
        EXPECT_EQ(kind.create(-3, periodic), nullptr);
        // A single point is 1 whichever variant is asked for, even for kinds whose longer windows
        // start at 0.
        EXPECT_EQ(take(kind.create(1, periodic), 1), std::vector<float>{1.0f});
    }
}

// For Hann with n = 4, the periodic window 0, 0.5, 1, 0.5 is the symmetric five-point window 0,
// 0.5, 1, 0.5, 0 without its last point. Equality is exact, so both variants must round alike.
TEST_P(EveryKind, PeriodicIsSymmetricOfOneMorePointWithoutItsLast) {
    const Kind& kind = GetParam();
    for (int n : {2, 3, 4, 7, 8, 64, 65}) {
        const auto periodic = take(kind.create(n, 1), n);
        const auto symmetric = take(kind.create(n + 1, 0), n + 1);
        // ASSERT rather than EXPECT: a null buffer becomes an empty vector, and the loop below
        // would index past its end.
        ASSERT_EQ(periodic.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) EXPECT_EQ(periodic[i], symmetric[i]) << kind.name << " n=" << n << " i=" << i;
    }
}

TEST_P(EveryKind, SymmetricVariantMirrorsBitForBit) {
    const Kind& kind = GetParam();
    // Both parities matter: an odd length has a middle point that is its own mirror, an even one
    // has two equal middle points.
    for (int n : {2, 5, 6, 33, 128}) {
        const auto w = take(kind.create(n, 0), n);
        for (int i = 0; i < n; ++i) {
            // Tukey is evaluated point by point along a float ramp, so its
            // halves agree only to rounding; every other kind is mirrored.
            if (std::string(kind.name) == "tukey") {
                // The tolerance is about 17 float steps at 1.0, where one step is about 1.2e-7.
                EXPECT_NEAR(w[i], w[n - 1 - i], 2e-6f) << "n=" << n << " i=" << i;
            } else {
                EXPECT_EQ(w[i], w[n - 1 - i]) << kind.name << " n=" << n << " i=" << i;
            }
        }
    }
}

// The kind's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Windows, EveryKind, ::testing::ValuesIn(allKinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(WindowValues, WorkedExamples) {
    // The dispatcher gives Hann in its periodic form, so the peak sits at index n/2 = 2 and the
    // closing zero is left out.
    EXPECT_EQ(speech::dsp::window::generate(hann, 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
    // Bartlett and triang come out symmetric. Bartlett reaches zero at both ends, while triang
    // stays above it: 2(i+1)/(n+1) for odd n gives 0.5, 1, 0.5 and (2i+1)/n for even n gives 0.25,
    // 0.75, 0.75, 0.25.
    EXPECT_EQ(speech::dsp::window::generate(bartlett, 5), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f}));
    EXPECT_EQ(speech::dsp::window::generate(triang, 3), (std::vector<float>{0.5f, 1.0f, 0.5f}));
    EXPECT_EQ(speech::dsp::window::generate(triang, 4), (std::vector<float>{0.25f, 0.75f, 0.75f, 0.25f}));
    EXPECT_EQ(speech::dsp::window::generate(rect, 3), (std::vector<float>{1.0f, 1.0f, 1.0f}));

    const auto symmetricHann = take(window_createHann(4, 0), 4);
    EXPECT_EQ(symmetricHann[0], 0.0f);
    // 0.5 - 0.5 cos(2 pi / 3) = 0.75; the tolerance admits one float step there, 2^-24.
    EXPECT_NEAR(symmetricHann[1], 0.75f, 6e-8f);
    EXPECT_EQ(symmetricHann[1], symmetricHann[2]);

    // With 0.42 - 0.5 cos(a) + 0.08 cos(2a), the angles 0, pi/2 and pi give 0, 0.34 and 1.
    const auto blackman4 = speech::dsp::window::generate(blackman, 4);
    EXPECT_EQ(blackman4[0], 0.0f);  // exactly zero, not a rounding residue
    EXPECT_NEAR(blackman4[1], 0.34f, 1e-6f);
    EXPECT_EQ(blackman4[2], 1.0f);
    EXPECT_EQ(blackman4[1], blackman4[3]);
}

TEST(WindowValues, ZeroEndedKindsEndInExactZero) {
    for (auto create : {window_createBlackman, window_createBartlettHann, window_createBohman}) {
        const auto w = take(create(9, 0), 9);
        EXPECT_EQ(w.front(), 0.0f);
        EXPECT_EQ(w.back(), 0.0f);
        // Only the front is checked here, because the periodic variant drops the closing zero.
        EXPECT_EQ(take(create(9, 1), 9).front(), 0.0f);
    }
}

// With two points both are end points, so kinds that touch zero vanish entirely; triang does not
// touch zero and gives 0.5 twice.
TEST(WindowValues, TwoPointSymmetricWindows) {
    for (auto create : {window_createBartlett, window_createHann, window_createBlackman, window_createBartlettHann,
                        window_createBohman}) {
        EXPECT_EQ(take(create(2, 0), 2), (std::vector<float>{0.0f, 0.0f}));
    }
    EXPECT_EQ(take(window_createTriang(2, 0), 2), (std::vector<float>{0.5f, 0.5f}));
}

TEST(WindowParameters, FallBackToDefaults) {
    const float five = 5.0f, twoAndHalf = 2.5f, half = 0.5f;
    const float zero = 0.0f, negative = -1.0f, nan = std::nanf(""), tooLarge = 1.5f;
    const auto kaiser5 = take(window_createKaiser(33, 0, &five), 33);
    const auto gauss25 = take(window_createGauss(33, 1, &twoAndHalf), 33);
    const auto tukeyHalf = take(window_createTukey(33, 0, &half), 33);
    // The cast gives the braced list a single element type; a bare nullptr beside float pointers
    // would not deduce.
    for (const float* p : {static_cast<const float*>(nullptr), &zero, &negative, &nan}) {
        EXPECT_EQ(take(window_createKaiser(33, 0, p), 33), kaiser5);
        EXPECT_EQ(take(window_createGauss(33, 1, p), 33), gauss25);
    }
    // Zero is missing from this list because it is a valid Tukey parameter, meaning no taper;
    // values above 1 fall back instead.
    for (const float* p : {static_cast<const float*>(nullptr), &negative, &nan, &tooLarge}) {
        EXPECT_EQ(take(window_createTukey(33, 0, p), 33), tukeyHalf);
    }
}

TEST(WindowParameters, TukeyLimitsAreRectangleAndHann) {
    const float zero = 0.0f, one = 1.0f;
    for (int periodic : {0, 1}) {
        EXPECT_EQ(take(window_createTukey(16, periodic, &zero), 16), std::vector<float>(16, 1.0f));
        EXPECT_EQ(take(window_createTukey(16, periodic, &one), 16), take(window_createHann(16, periodic), 16));
    }
}

TEST(WindowParameters, GaussianEndsAndKaiserPeak) {
    const float alpha = 2.5f;
    const auto g = take(window_createGauss(11, 0, &alpha), 11);
    // At the ends the exponent is -alpha^2 / 2 = -3.125, so the value is about 0.044.
    EXPECT_FLOAT_EQ(g.front(), std::exp(-alpha * alpha / 2.0f));
    EXPECT_EQ(g[5], 1.0f);
    // A null parameter selects beta 5, for which the end value 1 / I0(5) is about 0.037, below the
    // bound checked here.
    const auto k = take(window_createKaiser(11, 0, nullptr), 11);
    EXPECT_EQ(k[5], 1.0f);
    EXPECT_LT(k.front(), 0.05f);
}

TEST(WindowDispatcher, KindsAboveThirteenAreRectangular) {
    LogCapture log;
    EXPECT_EQ(speech::dsp::window::generate(static_cast<WindowType>(14), 3), std::vector<float>(3, 1.0f));
    EXPECT_EQ(speech::dsp::window::generate(static_cast<WindowType>(4000000000u), 2), std::vector<float>(2, 1.0f));
    // The type must be logged as an unsigned number; read as a signed 32-bit value it would print
    // as -294967296.
    EXPECT_TRUE(log.contains("Generated window type=4000000000 length=2")) << log.text();
}

// Bartlett, triang, Bartlett-Hann and Bohman are expected in symmetric form, the other kinds in
// periodic form. The null parameters mean that the dispatcher must use the defaults for Kaiser,
// Gauss and Tukey.
TEST(WindowDispatcher, AnalysisVariantPerKind) {
    struct Case {
        WindowType type;
        std::function<float*(int)> expected;
    };
    const std::vector<Case> cases = {
        {hann, [](int n) { return window_createHann(n, 1); }},
        {hamming, [](int n) { return window_createHamm(n, 1); }},
        {blackman, [](int n) { return window_createBlackman(n, 1); }},
        {kaiser, [](int n) { return window_createKaiser(n, 1, nullptr); }},
        {bartlett, [](int n) { return window_createBartlett(n, 0); }},
        {triang, [](int n) { return window_createTriang(n, 0); }},
        {flattop, [](int n) { return window_createFlattop(n, 1); }},
        {gauss, [](int n) { return window_createGauss(n, 1, nullptr); }},
        {blackman_harris, [](int n) { return window_createBlackmanHarris(n, 1); }},
        {blackman_nuttall, [](int n) { return window_createBlackmanNuttall(n, 1); }},
        {bartlett_hann, [](int n) { return window_createBartlettHann(n, 0); }},
        {bohman, [](int n) { return window_createBohman(n, 0); }},
        {tukey, [](int n) { return window_createTukey(n, 1, nullptr); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(take(window_calFFTWindow(c.type, 12), 12), take(c.expected(12), 12)) << "type " << c.type;
    }
}

TEST(WindowGenerate, RefusesNonPositiveLengthWithLogLine) {
    for (int length : {0, -5}) {
        test_support::expectRefusal<std::invalid_argument>(
            [&] { speech::dsp::window::generate(hann, length); }, "Window length must be positive.", "generate",
            "speech::dsp::window", "generate() called with non-positive length=" + std::to_string(length));
    }
}

TEST(WindowGenerate, LogsDebugLineOnSuccess) {
    LogCapture log;
    speech::dsp::window::generate(kaiser, 7);
    EXPECT_TRUE(log.contains("Debug")) << log.text();
    EXPECT_TRUE(log.contains("Generated window type=4 length=7")) << log.text();
    EXPECT_EQ(log.text().back(), '\n');
    // The first newline is also the last character, so the text holds exactly one line.
    EXPECT_EQ(log.text().find('\n'), log.text().size() - 1) << "one statement, one line";
}

}  // namespace
