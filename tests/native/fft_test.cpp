/*
 * Checks the power-of-two FFT class through its public calls: construction, forward and inverse
 * transforms, and the DCT with its inverse. Small inputs are compared with values that can be
 * worked by hand, random signals go through a round trip judged by relative error, and refused
 * inputs are judged by exception type, message and log line. A log capture has to exist before the
 * object whose lines it should hold, so it is declared first. The tests share no state, except
 * that the one which shrinks the address space has to run in a child process.
 */
#include "speech_dsp/dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

using speech::dsp::FFT;
using Floats = std::vector<float>;
using test_support::lines;
using test_support::randomSignal;
using test_support::relativeError;

// Fills in the class name, so a call site gives just the message, the function and the logged
// text. E appears in no parameter and has to be written out at the call.
template <typename E, typename Call>
void expectRefusal(Call call, const std::string& message, const std::string& function, const std::string& logged) {
    test_support::expectRefusal<E>(call, message, function, "speech::dsp::FFT", logged);
}

TEST(FFTConstruction, LogsItsLengthAtDebug) {
    LogCapture log;
    FFT fft(3);
    // The exponent is a power of two, 2^3 = 8, not a length.
    EXPECT_EQ(fft.size(), 8);
    const auto written = lines(log.text());
    // An assertion that stops the test, because the lines below index the first entry.
    ASSERT_EQ(written.size(), 1u);
    // rfind with start 0 can match at position 0 alone, so this is a starts-with test.
    EXPECT_EQ(written[0].rfind("Debug ", 0), 0u);
    EXPECT_NE(written[0].find("[FFT] speech::dsp::FFT: Created FFT: radix2Exp=3, length=8"), std::string::npos)
        << written[0];
}

TEST(FFTConstruction, RefusesExponentsOutsideOneToThirty) {
    // The values just outside both ends, plus a negative one. Exponent 0 would mean length 1, and
    // 2^31 no longer fits a signed 32-bit int.
    for (int e : {0, 31, -1}) {
        expectRefusal<std::invalid_argument>(
            [e] { FFT fft(e); }, "Invalid radix2Exp for FFT (must be in [1, 30]).", "FFT",
            "Failed to create FFT object (radix2Exp=" + std::to_string(e) + "; must be in [1, 30]).");
    }
}

// Caps the address space at its current size plus 256 MiB, then builds an
// FFT too large for that; exits 0 on std::bad_alloc after its Error line.
[[noreturn]] void constructBeyondAddressSpace() {
    test_support::limitAddressSpace(size_t{256} << 20);
    LogCapture log;
    bool badAlloc = false;
    try {
        // 24 lies inside [1, 30], so the argument check passes and the failure has to come from
        // storage.
        FFT fft(24);
    } catch (const std::bad_alloc&) {
        badAlloc = true;
    }
    const auto written = lines(log.text());
    // The size test comes first and guards the index when nothing was logged.
    const bool logged =
        written.size() == 1 && written[0].rfind("Error ", 0) == 0 &&
        written[0].find("[FFT] speech::dsp::FFT: Failed to allocate FFT object (radix2Exp=24).") != std::string::npos;
    // The exit status is the child's verdict: 0 needs both the exception and its log line.
    std::exit(badAlloc && logged ? 0 : 1);
}

// Engine storage that cannot be had is std::bad_alloc, not a refused argument.
TEST(FFTConstructionDeathTest, ExhaustedStorageIsBadAlloc) {
    SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    // The statement runs in a child process, so the lowered limit does not reach the other tests.
    EXPECT_EXIT(constructBeyondAddressSpace(), ::testing::ExitedWithCode(0), "");
}

TEST(FFTForward, WorkedValues) {
    FFT two(1);
    EXPECT_EQ(two.size(), 2);
    // An empty imaginary part stands for zeros. The bins are 1.5 + 0.25 = 1.75 and 1.5 - 0.25 =
    // 1.25, exact in binary, so plain equality holds.
    const auto pair = two.forward({1.5f, 0.25f}, {});
    EXPECT_EQ(pair.first, (Floats{1.75f, 1.25f}));
    EXPECT_EQ(pair.second, (Floats{0.0f, 0.0f}));

    FFT four(2);
    // Bin 0 is the sum, 10. Bin 1 is (1 - 3) + i(4 - 2) = -2 + 2i, bin 2 is 1 - 2 + 3 - 4 = -2,
    // and bin 3 is the conjugate of bin 1.
    const auto spectrum = four.forward({1, 2, 3, 4}, {});
    EXPECT_EQ(spectrum.first, (Floats{10, -2, -2, -2}));
    EXPECT_EQ(spectrum.second, (Floats{0, 2, 0, -2}));

    // With both parts empty the result still has the full length of 4.
    const auto zeros = four.forward({}, {});
    EXPECT_EQ(zeros.first, Floats(4, 0.0f));
    EXPECT_EQ(zeros.second, Floats(4, 0.0f));
}

TEST(FFTForward, RealSignalGivesConjugateSymmetricSpectrumThatInverts) {
    FFT fft(9);
    const Floats x = randomSignal(512, 1), y = randomSignal(512, 2);
    const auto spectrum = fft.forward(x, {});
    // Bin 0 has no partner, so k starts at 1. At k = 256 the bin is its own partner, which forces
    // its imaginary part to zero.
    for (size_t k = 1; k < 512; ++k) {
        EXPECT_EQ(spectrum.first[512 - k], spectrum.first[k]);
        EXPECT_EQ(spectrum.second[512 - k], -spectrum.second[k]);
    }
    const auto full = fft.forward(x, y);
    // The forward transform is an unscaled sum, so the inverse has to carry the factor 1/512 for x
    // and y to come back.
    const auto back = fft.inverse(full.first, full.second);
    EXPECT_LE(relativeError(x, back.first), 1e-6);
    EXPECT_LE(relativeError(y, back.second), 1e-6);
    // An imaginary part of zeros is the same as none.
    const auto explicitZeros = fft.forward(x, Floats(512, 0.0f));
    EXPECT_LE(relativeError(spectrum.first, explicitZeros.first), 1e-6);
    EXPECT_LE(relativeError(spectrum.second, explicitZeros.second), 1e-6);
}

TEST(FFTForwardInverse, WrongLengthsAreRefusedInOrder) {
    FFT fft(2);
    const Floats four(4, 1.0f), five(5, 1.0f), three(3, 1.0f);
    expectRefusal<std::invalid_argument>([&] { fft.forward(four, five); }, "imag has the wrong length.", "checkLength",
                                         "imag has length 5, expected 4 (or empty).");
    // Both lengths are wrong here, and the message names real: it is checked before imag.
    expectRefusal<std::invalid_argument>([&] { fft.forward(three, five); }, "real has the wrong length.", "checkLength",
                                         "real has length 3, expected 4 (or empty).");
    // An empty real part is accepted by forward, so the check moves on to imag.
    expectRefusal<std::invalid_argument>([&] { fft.forward({}, three); }, "imag has the wrong length.", "checkLength",
                                         "imag has length 3, expected 4 (or empty).");
    expectRefusal<std::invalid_argument>([&] { fft.inverse(five, four); }, "real has the wrong length.", "checkLength",
                                         "real has length 5, expected 4 (or empty).");
    expectRefusal<std::invalid_argument>([&] { fft.inverse(four, three); }, "imag has the wrong length.", "checkLength",
                                         "imag has length 3, expected 4 (or empty).");
    // inverse needs both parts, and says so before looking at lengths.
    for (const auto& [re, im] : {std::pair<Floats, Floats>{four, {}}, {{}, four}, {{}, five}}) {
        // In the third pair imag also has a wrong length, yet the message about empty parts wins.
        expectRefusal<std::invalid_argument>([&] { fft.inverse(re, im); },
                                             "inverse() requires non-empty real and imag inputs.", "inverse",
                                             "inverse() requires non-empty real and imag inputs.");
    }
}

TEST(FFTDct, WorkedValuesAndConstantInput) {
    FFT fft(2);
    // Without normalisation coefficient k is the sum of x[n] cos(pi k (2n + 1) / 8), with no
    // factor 2, so coefficient 0 is 1 + 2 + 3 + 4 = 10.
    const Floats plain = fft.dct({1, 2, 3, 4}, false);
    const Floats want = {10.0f, -3.154322f, 0.0f, -0.224171f};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(plain[k], want[k], 2e-6f) << k;
    // The orthonormal form scales coefficient 0 by sqrt(1/4), giving 5, and the others by
    // sqrt(2/4): -3.154322 * 0.707107 = -2.230442.
    const Floats norm = fft.dct({1, 2, 3, 4}, true);
    const Floats wantNorm = {5.0f, -2.230442f, 0.0f, -0.158513f};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(norm[k], wantNorm[k], 2e-6f) << k;

    FFT big(8);
    const Floats constant(256, -1.5f);
    const Floats c0 = big.dct(constant, false), c1 = big.dct(constant, true);
    EXPECT_FLOAT_EQ(c0[0], -1.5f * 256.0f);
    // The orthonormal sum is divided by sqrt(256) = 16, which leaves -1.5 * 16 = -24.
    EXPECT_FLOAT_EQ(c1[0], -1.5f * 16.0f);
    for (size_t k = 1; k < 256; ++k) {
        // The cosine terms cancel up to rounding. The orthonormal values are smaller by
        // sqrt(2/256), about 0.09, hence the tighter bound below.
        EXPECT_NEAR(c0[k], 0.0f, 1e-4f);
        EXPECT_NEAR(c1[k], 0.0f, 1e-5f);
    }
}

TEST(FFTDct, IdctUndoesDctAndLeavesItsInput) {
    // Lengths 2, 4, 32 and 2048, from the shortest allowed upwards.
    for (int e : {1, 2, 5, 11}) {
        FFT fft(e);
        const Floats x = randomSignal(fft.size(), static_cast<unsigned>(e));
        for (bool norm : {false, true}) {
            const Floats coefficients = fft.dct(x, norm);
            // Taken before the inverse runs, so a transform that worked inside its argument would
            // show.
            const Floats copy = coefficients;
            const Floats back = fft.idct(coefficients, norm);
            EXPECT_EQ(coefficients, copy);
            EXPECT_LE(relativeError(x, back), 1e-6) << "e=" << e << " norm=" << norm;
        }
    }
}

TEST(FFTDct, WrongLengthsAreRefused) {
    FFT fft(3);
    // Unlike forward, the DCT does not read an empty input as zeros. 7 and 9 are the neighbours of
    // the right length.
    for (size_t n : {0u, 7u, 9u}) {
        const Floats data(n, 1.0f);
        expectRefusal<std::invalid_argument>([&] { fft.dct(data, true); }, "dct() input has the wrong length.", "dct",
                                             "dct() input has length " + std::to_string(n) + ", expected 8.");
        expectRefusal<std::invalid_argument>([&] { fft.idct(data, false); }, "idct() input has the wrong length.",
                                             "idct", "idct() input has length " + std::to_string(n) + ", expected 8.");
    }
}

}  // namespace
