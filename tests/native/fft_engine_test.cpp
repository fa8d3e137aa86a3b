/*
 * Checks an FFT/DCT engine through its C interface on each SIMD path that can run here. Slow
 * double-precision transforms give the expected values, small wrappers turn vectors into calls on
 * an engine object, and the tests compare the two within a relative error. A second group is
 * stricter: it takes the scalar path's output as the standard and demands the same bits elsewhere,
 * NaNs and infinities included. The rest covers creation errors, path names, memory use and
 * threads. Test parameters come from asking the engine which paths it can create, so the set of
 * tests depends on the machine.
 */
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/simd/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sanitizers.h"
#include "test_support.h"

namespace {

using Complex = std::complex<double>;
using Floats = std::vector<float>;
using test_support::awkwardSignal;
using test_support::bitsOf;
using test_support::firstDifference;
using test_support::firstOtherNaN;
using test_support::fromBits;
using test_support::heapInUse;
using test_support::pathTestName;
using test_support::randomSignal;
using test_support::relativeError;

// ---- double-precision oracles ----------------------------------------------

// Recursive radix-2 DFT in double, sign -1 forward, +1 inverse (unscaled).
void referenceDft(std::vector<Complex>& x, int sign) {
    // The length must be a power of two and at least 1, because the halving ends only at n == 1.
    // The result replaces x.
    const size_t n = x.size();
    if (n == 1)
        return;
    std::vector<Complex> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    referenceDft(even, sign);
    referenceDft(odd, sign);
    const double pi = std::acos(-1.0);
    for (size_t k = 0; k < n / 2; ++k) {
        const Complex w = std::polar(1.0, sign * 2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
        // One product serves two bins because the twiddle for k + n/2 is the negative of the one
        // for k. With x = {3, 5}, even is {3}, odd is {5} and w is 1, which gives 8 and -2.
        x[k] = even[k] + w * odd[k];
        x[k + n / 2] = even[k] - w * odd[k];
    }
}

// An empty vector stands for a part that is all zeros, matching the null pointers that forward()
// and inverse() pass for it. At least one part must be non-empty, and two non-empty parts must
// have equal length, since the longer one sets the size. Callers pass scale 1 for the forward
// transform and 1/n for the inverse.
std::vector<Complex> dftOf(const Floats& re, const Floats& im, int sign, double scale) {
    std::vector<Complex> x(std::max(re.size(), im.size()));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = Complex(re.empty() ? 0.0 : re[i], im.empty() ? 0.0 : im[i]);
    referenceDft(x, sign);
    for (Complex& v : x)
        v *= scale;
    return x;
}

// cos(pi m / 2n) for m in [0, 4n), so the O(n^2) sums below stay cheap.
std::vector<double> quarterWaveCosines(size_t n) {
    // The 4n entries span one full turn of the cosine, so any larger multiple can be looked up
    // after reducing it modulo 4n.
    std::vector<double> c(4 * n);
    const double pi = std::acos(-1.0);
    for (size_t m = 0; m < c.size(); ++m)
        c[m] = std::cos(pi * static_cast<double>(m) / (2.0 * static_cast<double>(n)));
    return c;
}

double orthonormalFactor(size_t k, size_t n) {
    // For n = 4 this gives sqrt(1/4) = 0.5 at k = 0 and sqrt(2/4), about 0.7071, at the other
    // indices.
    return std::sqrt((k == 0 ? 1.0 : 2.0) / static_cast<double>(n));
}

// X[k] = sum_j x[j] cos(pi k (2j+1) / 2n), times the orthonormal factors if
// asked: term by term up to 4096 points, above that through the double DFT of
// the even/odd reordered signal (X[k] = Re(exp(-i pi k / 2n) V[k])).
std::vector<double> referenceDct(const Floats& x, bool norm) {
    const size_t n = x.size();
    std::vector<double> out(n);
    if (n <= 4096) {
        // The direct sum uses the definition itself, so for lengths up to 4096 this oracle shares
        // no FFT algebra with the engine. The index is reduced to the table's period: for n = 4, k
        // = 3, j = 3 it is 21 % 16 = 5, and cos(21 pi / 8) equals cos(5 pi / 8).
        const auto c = quarterWaveCosines(n);
        for (size_t k = 0; k < n; ++k) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j)
                s += x[j] * c[(k * (2 * j + 1)) % (4 * n)];
            out[k] = s;
        }
    } else {
        std::vector<Complex> v(n);
        // Even samples go in from the front and odd samples from the back. For n = 8 the order
        // becomes x0 x2 x4 x6 x7 x5 x3 x1.
        for (size_t j = 0; j < n / 2; ++j) {
            v[j] = x[2 * j];
            v[n - 1 - j] = x[2 * j + 1];
        }
        referenceDft(v, -1);
        const double pi = std::acos(-1.0);
        for (size_t k = 0; k < n; ++k)
            out[k] = (std::polar(1.0, -pi * static_cast<double>(k) / (2.0 * static_cast<double>(n))) * v[k]).real();
    }
    if (norm)
        for (size_t k = 0; k < n; ++k)
            out[k] *= orthonormalFactor(k, n);
    return out;
}

// x[j] = X[0]/n + (2/n) sum_{k>=1} X[k] cos(pi k (2j+1) / 2n), after dividing
// by the orthonormal factors if asked; above 4096 points through the double
// inverse DFT of V[k] = exp(i pi k / 2n) (X[k] - i X[n-k]).
std::vector<double> referenceIdct(const Floats& X, bool norm) {
    const size_t n = X.size();
    std::vector<double> coef(n);
    // The orthonormal factors are divided out first, so both summation branches below work on
    // plain unscaled coefficients.
    for (size_t k = 0; k < n; ++k)
        coef[k] = norm ? X[k] / orthonormalFactor(k, n) : X[k];
    std::vector<double> out(n);
    if (n <= 4096) {
        const auto c = quarterWaveCosines(n);
        for (size_t j = 0; j < n; ++j) {
            // The k = 0 term has weight 1/n and the others 2/n, so it is added outside the loop.
            // For n = 2 and coefficients {4, -1.41421}, the first output is 4/2 +
            // (2/2)(-1.41421)(0.70711) = 1.
            double s = coef[0] / static_cast<double>(n);
            for (size_t k = 1; k < n; ++k)
                s += 2.0 / static_cast<double>(n) * coef[k] * c[(k * (2 * j + 1)) % (4 * n)];
            out[j] = s;
        }
        return out;
    }
    const double pi = std::acos(-1.0);
    std::vector<Complex> v(n);
    for (size_t k = 0; k < n; ++k) {
        const Complex w = std::polar(1.0, pi * static_cast<double>(k) / (2.0 * static_cast<double>(n)));
        // At k = 0 the partner index n - k would be n, one past the end of coef, so the imaginary
        // part is set to zero there.
        v[k] = w * Complex(coef[k], k == 0 ? 0.0 : -coef[n - k]);
    }
    referenceDft(v, +1);
    // This reverses the front-and-back ordering used in referenceDct: v[j] holds sample 2j and
    // v[n-1-j] holds sample 2j+1. The division by n is needed here because referenceDft leaves the
    // inverse unscaled.
    for (size_t j = 0; j < n / 2; ++j) {
        out[2 * j] = v[j].real() / static_cast<double>(n);
        out[2 * j + 1] = v[n - 1 - j].real() / static_cast<double>(n);
    }
    return out;
}

// ---- engine objects ------------------------------------------------------------

using Engine = std::unique_ptr<FftObject, test_support::FreeWith<fftObj_free>>;

// Availability is tested by actually creating a small 8-point object on the path, and any status
// other than OK counts as unavailable. The object is freed at once, so nothing is left for the
// caller to release.
bool pathAvailable(const char* path) {
    FftObject* object = nullptr;
    if (fftObj_newWithSimdPath(&object, 3, path) != SPEECH_DSP_OK)
        return false;
    fftObj_free(object);
    return true;
}

// Every path this CPU and build run, scalar first.
std::vector<std::string> availablePaths() {
    std::vector<std::string> paths;
    // Path numbers start at 0 and end at the first null name. The order of the numbers is kept,
    // which matters because NamesItsPathsAndRefusesUnknownOnes takes the last entry as the best
    // path.
    for (int path = 0; simd_pathName(path) != nullptr; ++path)
        if (pathAvailable(simd_pathName(path)))
            paths.push_back(simd_pathName(path));
    return paths;
}

// A null path asks for the engine's default. The status check is an EXPECT because GoogleTest's
// ASSERT macros cannot be used in a function that returns a value; after a failure the caller
// still receives an Engine, holding whatever the call left in object.
Engine makeEngine(int exponent, const char* path = nullptr) {
    FftObject* object = nullptr;
    const int status = fftObj_newWithSimdPath(&object, exponent, path);
    EXPECT_EQ(status, SPEECH_DSP_OK) << "exponent " << exponent << " path " << (path ? path : "default");
    return Engine(object);
}

// Real and imaginary parts are kept in separate arrays, the layout that fftObj_fft and fftObj_ifft
// take.
struct Spectrum {
    Floats re, im;
};

// An empty vector becomes a null pointer, which is how the tests select the real-only and
// imaginary-only cases. A non-empty one must hold the engine's full length. Outputs start at 7 so
// that an element the engine fails to write shows up as a wrong value instead of a plausible zero.
Spectrum forward(FftObject* f, const Floats& re, const Floats& im) {
    const size_t n = static_cast<size_t>(fftObj_getFFTLength(f));
    Spectrum out{Floats(n, 7.0f), Floats(n, 7.0f)};
    fftObj_fft(f, re.empty() ? nullptr : re.data(), im.empty() ? nullptr : im.data(), out.re.data(), out.im.data());
    return out;
}

// Follows the same conventions as forward(): empty means null, and outputs are prefilled with 7.
// The engine's inverse is expected to include the 1/n factor, so feeding it forward()'s result
// gives the signal back.
Spectrum inverse(FftObject* f, const Floats& re, const Floats& im) {
    const size_t n = static_cast<size_t>(fftObj_getFFTLength(f));
    Spectrum out{Floats(n, 7.0f), Floats(n, 7.0f)};
    fftObj_ifft(f, re.empty() ? nullptr : re.data(), im.empty() ? nullptr : im.data(), out.re.data(), out.im.data());
    return out;
}

// The output is sized from x and not from the engine, so x must have exactly the engine's length.
Floats dct(FftObject* f, const Floats& x, int isNorm) {
    Floats out(x.size(), 7.0f);
    fftObj_dct(f, x.data(), out.data(), isNorm);
    return out;
}

// Taking x by value hands the engine a private, writable copy, so the caller's vector stays as it
// was whatever the call does to its input.
Floats idct(FftObject* f, Floats x, int isNorm) {
    Floats out(x.size(), 7.0f);
    fftObj_idct(f, x.data(), out.data(), isNorm);
    return out;
}

// ---- accuracy against the double oracles, every path and length ----------------

struct Case {
    std::string path;
    int exponent;
};

// Without it GoogleTest prints the raw bytes of a Case, padding included,
// which reads uninitialised memory (valgrind reports it).
void PrintTo(const Case& c, std::ostream* os) { *os << c.path << " 2^" << c.exponent; }

// GoogleTest allows only letters, digits and underscores in parameter names, so hyphens are
// replaced. A path called "a-b" with exponent 3 becomes "a_b_N8".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.path + "_N" + std::to_string(1 << info.param.exponent);
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

// Lengths run from 2 to 8192 without a gap, then jump to 65536 and 262144. Going past 4096 matters
// because the DCT oracles switch to their FFT-based branch there.
std::vector<Case> accuracyCases() {
    std::vector<Case> cases;
    for (const std::string& path : availablePaths()) {
        for (int e = 1; e <= 13; ++e)
            cases.push_back({path, e});
        cases.push_back({path, 16});
        cases.push_back({path, 18});
    }
    return cases;
}

class EngineAccuracy : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        engine = makeEngine(GetParam().exponent, GetParam().path.c_str());
        n = size_t{1} << GetParam().exponent;
        // This check needs n, and it sits in SetUp because GoogleTest does not run the test body
        // once SetUp has skipped.
        if (n >= 65536) SKIP_UNDER_VALGRIND("too slow at 2^16 points and more");
        // Rounding error grows with the number of butterfly stages, so the longer lengths get a
        // limit three times wider.
        bound = n <= 4096 ? 1e-6 : 3e-6;
        // The seeds depend on the exponent and differ between the two signals: for exponent 3 they
        // are 14 and 100. The same case therefore asks for the same data on each path, and a
        // failure can be reproduced.
        x = randomSignal(n, 11u + static_cast<unsigned>(GetParam().exponent));
        y = randomSignal(n, 97u + static_cast<unsigned>(GetParam().exponent));
    }
    Engine engine;
    size_t n = 0;
    double bound = 0.0;
    Floats x, y;
};

TEST_P(EngineAccuracy, ComplexForwardInverseAndRoundTrip) {
    const Spectrum spectrum = forward(engine.get(), x, y);
    EXPECT_LE(relativeError(dftOf(x, y, -1, 1.0), spectrum.re, spectrum.im), bound);

    // The inverse is checked on the raw signal as well as in the round trip below, because a
    // forward error and a matching inverse error could cancel in a round trip and go unseen.
    const Spectrum back = inverse(engine.get(), x, y);
    EXPECT_LE(relativeError(dftOf(x, y, +1, 1.0 / static_cast<double>(n)), back.re, back.im), bound);

    const Spectrum trip = inverse(engine.get(), spectrum.re, spectrum.im);
    EXPECT_LE(relativeError(x, trip.re), bound);
    EXPECT_LE(relativeError(y, trip.im), bound);
}

TEST_P(EngineAccuracy, NullPartIsZeroOnEveryRealAndImaginaryPath) {
    const double invN = 1.0 / static_cast<double>(n);
    // Each null case is compared with the oracle for a zero part, so a shortcut the engine takes
    // for a missing part must still give the full transform's values.
    const Spectrum realIn = forward(engine.get(), x, {});
    EXPECT_LE(relativeError(dftOf(x, {}, -1, 1.0), realIn.re, realIn.im), bound);
    const Spectrum imagIn = forward(engine.get(), {}, x);
    EXPECT_LE(relativeError(dftOf({}, x, -1, 1.0), imagIn.re, imagIn.im), bound);
    const Spectrum realBack = inverse(engine.get(), x, {});
    EXPECT_LE(relativeError(dftOf(x, {}, +1, invN), realBack.re, realBack.im), bound);
    const Spectrum imagBack = inverse(engine.get(), {}, x);
    EXPECT_LE(relativeError(dftOf({}, x, +1, invN), imagBack.re, imagBack.im), bound);

    // The real-input path writes the upper half as exact conjugates.
    for (size_t k = 1; k < n; ++k) {
        // These are exact comparisons, not tolerances: for real input, bin n - k must be the
        // conjugate of bin k. At k = n/2 the bin is its own partner, so its imaginary part can
        // only be zero; a zero of either sign passes, since the float comparison treats them as
        // equal.
        ASSERT_EQ(realIn.re[n - k], realIn.re[k]) << "k=" << k;
        ASSERT_EQ(realIn.im[n - k], -realIn.im[k]) << "k=" << k;
    }
    EXPECT_EQ(realIn.im[0], 0.0f);
    EXPECT_EQ(realIn.im[n / 2], 0.0f);

    // With both parts null the engine must still write its outputs. The wrappers prefill them with
    // 7, so untouched arrays would fail here.
    const Spectrum none = forward(engine.get(), {}, {});
    const Spectrum noneBack = inverse(engine.get(), {}, {});
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(none.re[k], 0.0f);
        ASSERT_EQ(none.im[k], 0.0f);
        ASSERT_EQ(noneBack.re[k], 0.0f);
        ASSERT_EQ(noneBack.im[k], 0.0f);
    }
}

TEST_P(EngineAccuracy, DctAndInverseForBothScalings) {
    for (int isNorm : {0, 1}) {
        // The forward and inverse transforms are measured on unrelated signals, x and y, so each
        // has to match its own oracle without help from the other.
        const Floats coefficients = dct(engine.get(), x, isNorm);
        EXPECT_LE(relativeError(referenceDct(x, isNorm != 0), coefficients), bound) << "isNorm=" << isNorm;
        EXPECT_LE(relativeError(referenceIdct(y, isNorm != 0), idct(engine.get(), y, isNorm)), bound)
            << "isNorm=" << isNorm;
    }
}

TEST_P(EngineAccuracy, IdctUndoesDct) {
    for (int isNorm : {0, 1}) {
        // The round trip must hold for both scalings, because the plain inverse carries the 1/n
        // and 2/n weights itself. The same isNorm value has to go to both calls.
        EXPECT_LE(relativeError(x, idct(engine.get(), dct(engine.get(), x, isNorm), isNorm)), bound)
            << "isNorm=" << isNorm;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineAccuracy, ::testing::ValuesIn(accuracyCases()), caseName);

TEST(EngineAccuracyLarge, MillionPointTransformsOnTheDefaultPath) {
    // At this size only the default path runs, and the DCT pair is checked by its round trip
    // alone, without the DCT oracles.
    SKIP_UNDER_VALGRIND("too slow at 2^20 points");
    const Engine engine = makeEngine(20);
    const size_t n = size_t{1} << 20;
    const Floats x = randomSignal(n, 5), y = randomSignal(n, 6);
    const Spectrum complexOut = forward(engine.get(), x, y);
    EXPECT_LE(relativeError(dftOf(x, y, -1, 1.0), complexOut.re, complexOut.im), 3e-6);
    const Spectrum realOut = forward(engine.get(), x, {});
    EXPECT_LE(relativeError(dftOf(x, {}, -1, 1.0), realOut.re, realOut.im), 3e-6);
    EXPECT_LE(relativeError(x, idct(engine.get(), dct(engine.get(), x, 1), 1)), 3e-6);
}

// ---- exact small transforms on every path ----------------------------------------

class EnginePath : public ::testing::TestWithParam<std::string> {};

TEST_P(EnginePath, SmallTransformsAreExact) {
    // The expected values are small integers that float holds exactly, so the comparisons use
    // equality. For {3, 5} the bins are 3 + 5 = 8 and 3 - 5 = -2.
    const Engine two = makeEngine(1, GetParam().c_str());
    const Spectrum pair = forward(two.get(), {3.0f, 5.0f}, {});
    EXPECT_EQ(pair.re, (Floats{8.0f, -2.0f}));
    EXPECT_EQ(pair.im, (Floats{0.0f, 0.0f}));

    const Engine four = makeEngine(2, GetParam().c_str());
    // The same signal is sent once with a null imaginary part and once with explicit zeros, so the
    // real-input and complex cases must agree. Bin 1 of {1, 2, 3, 4} is (1 - 3) + i(4 - 2) = -2 +
    // 2i, and bin 3 is its conjugate.
    for (const Spectrum& s : {forward(four.get(), {1, 2, 3, 4}, {}), forward(four.get(), {1, 2, 3, 4}, {0, 0, 0, 0})}) {
        EXPECT_EQ(s.re, (Floats{10.0f, -2.0f, -2.0f, -2.0f}));
        EXPECT_EQ(s.im, (Floats{0.0f, 2.0f, 0.0f, -2.0f}));
    }
    const Spectrum back = inverse(four.get(), {10.0f, -2.0f, -2.0f, -2.0f}, {0.0f, 2.0f, 0.0f, -2.0f});
    EXPECT_EQ(back.re, (Floats{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(back.im, (Floats{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST_P(EnginePath, ConstantInputGivesOnlyADcCoefficient) {
    for (int e : {1, 3, 6, 10}) {
        const Engine f = makeEngine(e, GetParam().c_str());
        const size_t n = size_t{1} << e;
        // A constant has only a k = 0 term. For n = 1024 and samples of 0.5, the plain sum is 512
        // and the orthonormal one is 0.5 * 32 = 16. The tolerances for the other bins grow by the
        // same n and sqrt(n), so they stay in proportion to the leading value.
        const Floats plain = dct(f.get(), Floats(n, 0.5f), 0);
        const Floats norm = dct(f.get(), Floats(n, 0.5f), 1);
        EXPECT_FLOAT_EQ(plain[0], 0.5f * static_cast<float>(n)) << "n=" << n;
        EXPECT_FLOAT_EQ(norm[0], 0.5f * std::sqrt(static_cast<float>(n))) << "n=" << n;
        for (size_t k = 1; k < n; ++k) {
            ASSERT_NEAR(plain[k], 0.0f, 1e-6f * static_cast<float>(n)) << "n=" << n << " k=" << k;
            ASSERT_NEAR(norm[k], 0.0f, 1e-6f * std::sqrt(static_cast<float>(n))) << "n=" << n << " k=" << k;
        }
    }
}

// Transforms write only their outputs, leave inputs as they were, and give the
// same bits when an output array is also the input array.
TEST_P(EnginePath, InputsStayUnchangedAndOutputsMayAliasThem) {
    for (int e : {1, 2, 4, 7, 12}) {
        const Engine f = makeEngine(e, GetParam().c_str());
        const size_t n = size_t{1} << e;
        const Floats x = randomSignal(n, 1), y = randomSignal(n, 2);
        Floats xc = x, yc = y;

        // The separate-output results are collected first. They serve as the reference for the
        // in-place calls below, while xc and yc are the inputs that must come through all four
        // calls unchanged.
        const Spectrum c = forward(f.get(), xc, yc);
        const Spectrum r = forward(f.get(), xc, {});
        const Spectrum ic = inverse(f.get(), xc, yc);
        const Floats d = dct(f.get(), xc, 1);
        EXPECT_EQ(xc, x);
        EXPECT_EQ(yc, y);

        Floats re = x, im = y;
        fftObj_fft(f.get(), re.data(), im.data(), re.data(), im.data());
        EXPECT_EQ(re, c.re) << "n=" << n;
        EXPECT_EQ(im, c.im) << "n=" << n;
        // Each in-place call overwrites its inputs, so the signals have to be reloaded before the
        // next one.
        re = x;
        im = y;
        fftObj_ifft(f.get(), re.data(), im.data(), re.data(), im.data());
        EXPECT_EQ(re, ic.re) << "n=" << n;
        EXPECT_EQ(im, ic.im) << "n=" << n;
        re = x;
        // Here im is only an output. It still holds values from the preceding inverse, and they
        // must not leak into a transform whose imaginary input is null.
        fftObj_fft(f.get(), re.data(), nullptr, re.data(), im.data());
        EXPECT_EQ(re, r.re) << "n=" << n;
        EXPECT_EQ(im, r.im) << "n=" << n;
        re = x;
        fftObj_dct(f.get(), re.data(), re.data(), 1);
        EXPECT_EQ(re, d) << "n=" << n;
        // This continues from the DCT just written to re, so the expected result is the original
        // x, within rounding.
        fftObj_idct(f.get(), re.data(), re.data(), 1);
        EXPECT_LE(relativeError(x, re), 1e-6) << "n=" << n;
    }
}

// One object serves any sequence of calls of any kind: results never depend
// on what the object computed before.
TEST_P(EnginePath, ResultsDoNotDependOnEarlierCalls) {
    for (int e : {3, 9}) {
        const size_t n = size_t{1} << e;
        const Floats x = randomSignal(n, 3), y = randomSignal(n, 4);
        // Each reference result comes from an object that has made no earlier call, so none of the
        // four can carry state left by another kind of transform.
        const Engine fresh1 = makeEngine(e, GetParam().c_str()), fresh2 = makeEngine(e, GetParam().c_str()),
                     fresh3 = makeEngine(e, GetParam().c_str()), fresh4 = makeEngine(e, GetParam().c_str());
        const Spectrum complexOut = forward(fresh1.get(), x, y);
        const Floats dctOut = dct(fresh2.get(), x, 0);
        const Spectrum realOut = forward(fresh3.get(), y, {});
        const Floats idctOut = idct(fresh4.get(), y, 1);

        const Engine shared = makeEngine(e, GetParam().c_str());
        // Two rounds are run so that each kind of call also follows the others: the inverse DCT
        // that opens the second round comes right after a complex forward transform on the same
        // object.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(idct(shared.get(), y, 1), idctOut);
            EXPECT_EQ(forward(shared.get(), y, {}).re, realOut.re);
            EXPECT_EQ(dct(shared.get(), x, 0), dctOut);
            const Spectrum again = forward(shared.get(), x, y);
            EXPECT_EQ(again.re, complexOut.re);
            EXPECT_EQ(again.im, complexOut.im);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EnginePath, ::testing::ValuesIn(availablePaths()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return pathTestName(info.param); });

// ---- every path gives the scalar path's bits ----------------------------------------

using NamedOutputs = std::vector<std::pair<std::string, Floats>>;

// The results come out in a fixed order, which lets expectScalarBitsOnEveryPath pair two lists by
// index. The " re" and " im" endings are also relied on: EngineNonFinite cuts them off to treat
// both parts as one transform, so a change to them must be made there too.
NamedOutputs everyTransform(FftObject* f, const Floats& x, const Floats& y) {
    NamedOutputs out;
    const auto add = [&out](const std::string& name, const Spectrum& s) {
        out.emplace_back(name + " re", s.re);
        out.emplace_back(name + " im", s.im);
    };
    add("fft complex", forward(f, x, y));
    add("fft real", forward(f, x, {}));
    add("fft imaginary", forward(f, {}, y));
    add("ifft complex", inverse(f, x, y));
    add("ifft real", inverse(f, x, {}));
    add("ifft imaginary", inverse(f, {}, y));
    // The in-place call gets its own copies of x and y, since it overwrites them and the DCT calls
    // below still need the originals.
    Spectrum inPlace{x, y};
    fftObj_fft(f, inPlace.re.data(), inPlace.im.data(), inPlace.re.data(), inPlace.im.data());
    add("fft in place", inPlace);
    for (int isNorm : {0, 1}) {
        out.emplace_back("dct isNorm=" + std::to_string(isNorm), dct(f, x, isNorm));
        out.emplace_back("idct isNorm=" + std::to_string(isNorm), idct(f, y, isNorm));
    }
    return out;
}

// Every path's outputs equal the scalar path's in every bit, and every NaN
// among them is the canonical one.
void expectScalarBitsOnEveryPath(int exponent, const Floats& x, const Floats& y, const std::string& what) {
    // The scalar results are checked for NaN form before they are used as the standard. Since the
    // other paths must then match them bit for bit, the canonical NaN needs checking only once.
    const NamedOutputs want = everyTransform(makeEngine(exponent, "scalar").get(), x, y);
    for (const auto& [name, values] : want) {
        const long at = firstOtherNaN(values);
        EXPECT_EQ(at, -1) << "scalar, " << name << ", " << what << ": NaN bits " << std::hex
                          << bitsOf(values[static_cast<size_t>(std::max(at, 0L))]);
    }
    for (const std::string& path : availablePaths()) {
        const NamedOutputs got = everyTransform(makeEngine(exponent, path.c_str()).get(), x, y);
        // Comparing bits is stricter than comparing floats: +0 and -0 count as different, and two
        // NaNs match only when their patterns are the same.
        for (size_t i = 0; i < want.size(); ++i) {
            const long at = firstDifference(want[i].second, got[i].second);
            EXPECT_EQ(at, -1) << path << ", " << want[i].first << ", " << what << ": bits " << std::hex
                              << bitsOf(got[i].second[static_cast<size_t>(std::max(at, 0L))]) << " instead of "
                              << bitsOf(want[i].second[static_cast<size_t>(std::max(at, 0L))]);
        }
    }
}

// The parameter is the length's exponent. The paths are looped over inside each test, because the
// scalar result has to be at hand for comparison.
class EngineBits : public ::testing::TestWithParam<int> {};

TEST_P(EngineBits, EveryPathGivesTheScalarBits) {
    const int exponent = GetParam();
    const size_t n = size_t{1} << exponent;
    // Constant signals give exact zeros, where a reordered operation shows
    // as a zero of the other sign.
    const std::vector<std::pair<Floats, Floats>> inputs = {
        {awkwardSignal(n, 3u + static_cast<unsigned>(exponent), false),
         awkwardSignal(n, 41u + static_cast<unsigned>(exponent), false)},
        {awkwardSignal(n, 5u + static_cast<unsigned>(exponent), true),
         awkwardSignal(n, 43u + static_cast<unsigned>(exponent), true)},
        {Floats(n, 0.25f), Floats(n, -0.5f)},
    };
    for (const auto& [x, y] : inputs) {
        // The flag only adds a note to the failure message and does not change what is checked.
        const bool nonFinite = std::any_of(x.begin(), x.end(), [](float v) { return !std::isfinite(v); });
        expectScalarBitsOnEveryPath(exponent, x, y, "N=" + std::to_string(n) + (nonFinite ? ", non-finite input" : ""));
    }
}

// The half spectrum is the real-input path's bins 0 .. N/2, bit for bit, on
// every path, in place too; NaNs and infinities included.
TEST_P(EngineBits, HalfSpectrumIsTheRealPathsFirstBins) {
    const int exponent = GetParam();
    // Real input of n samples has n/2 + 1 distinct bins, which take n + 2 floats when interleaved.
    // For n = 8 that is 5 bins and 10 floats.
    const size_t n = size_t{1} << exponent, bins = n / 2 + 1;
    Floats specials = randomSignal(n, 9);
    // A special value is placed at samples 1, 6, 11 and so on, cycling through the four patterns.
    // Even the two-point signal gets one, at sample 1.
    for (size_t i = 1, k = 0; i < n; i += 5, ++k)
        specials[i] = fromBits(std::vector<std::uint32_t>{0xffc00000u, 0x7f800000u, 0x7fc12345u, 0xff800000u}[k % 4]);
    const std::vector<Floats> inputs = {awkwardSignal(n, 7u + static_cast<unsigned>(exponent), false),
                                        awkwardSignal(n, 9u + static_cast<unsigned>(exponent), true), Floats(n, 0.25f),
                                        specials};
    for (const std::string& path : availablePaths()) {
        const Engine f = makeEngine(exponent, path.c_str());
        for (const Floats& x : inputs) {
            const Spectrum full = forward(f.get(), x, {});
            Floats want(2 * bins);
            // The two separate arrays are woven into the interleaved layout, with the real part at
            // 2k and the imaginary part at 2k + 1.
            for (size_t k = 0; k < bins; ++k) {
                want[2 * k] = full.re[k];
                want[2 * k + 1] = full.im[k];
            }
            Floats half(2 * bins, 7.0f);
            fftObj_rfftInterleaved(f.get(), x.data(), half.data());
            Floats inPlace(x);
            // The output is two floats longer than the input, so an in-place buffer must be
            // enlarged before the call. The pointers are taken after the resize because it may
            // move the storage.
            inPlace.resize(2 * bins);
            fftObj_rfftInterleaved(f.get(), inPlace.data(), inPlace.data());
            for (const Floats* got : {&half, &inPlace}) {
                const long at = firstDifference(want, *got);
                EXPECT_EQ(at, -1) << path << ", N=" << n << (got == &half ? "" : ", in place") << ": float " << at
                                  << " has bits " << std::hex << bitsOf((*got)[static_cast<size_t>(std::max(at, 0L))])
                                  << " instead of " << bitsOf(want[static_cast<size_t>(std::max(at, 0L))]);
            }
        }
    }
}

// The upper end of Range is excluded, so the exponents are 1 to 16 and the lengths 2 to 65536.
INSTANTIATE_TEST_SUITE_P(Lengths, EngineBits, ::testing::Range(1, 17),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "N" + std::to_string(1 << info.param);
                         });

// ---- non-finite input: the same bits on every path, one NaN ----------------------

struct NonFiniteCase {
    const char* name;
    std::vector<std::uint32_t> specials;  // written into x and y at samples 1, 1 + 3, 1 + 6, ...
    float fill;                           // every other sample, or NaN for random ones
    bool nonFinite;                       // whether every transform has a non-finite output
};
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class EngineNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// NaNs of every sign and payload, signalling ones, infinities and overflow
// meet in different operand orders on each path; the bits must not show it.
TEST_P(EngineNonFinite, EveryPathGivesTheScalarBitsAndOneNaN) {
    const NonFiniteCase& c = GetParam();
    for (int e : {1, 2, 4, 6, 9}) {
        const size_t n = size_t{1} << e;
        // A NaN in fill is only a marker for random samples and is never itself written into the
        // signal. It must be detected with isnan, since NaN compares unequal to everything, itself
        // included.
        Floats x = std::isnan(c.fill) ? randomSignal(n, 5) : Floats(n, c.fill);
        Floats y = std::isnan(c.fill) ? randomSignal(n, 6) : Floats(n, c.fill);
        // Specials that do not fit are dropped. At n = 2 and n = 4 only i = 1 is reached, so x
        // gets just the first special and y just the last. A case's nonFinite flag must therefore
        // hold for those two alone, not only for the whole list.
        for (size_t i = 1, k = 0; i < n && k < c.specials.size(); i += 3, ++k) {
            x[i] = fromBits(c.specials[k]);
            // y takes the list backwards and from the far end, so different specials meet in the
            // two parts. For {+inf, -inf, -inf} at n = 4, x[1] is +inf and y[2] is -inf.
            y[n - 1 - i] = fromBits(c.specials[c.specials.size() - 1 - k]);
        }
        const std::string what = std::string(c.name) + ", N=" + std::to_string(n);
        expectScalarBitsOnEveryPath(e, x, y, what);
        // A transform's real and imaginary parts count together: a bin's
        // part whose formula skips a sample (a zero sine) stays finite.
        std::map<std::string, bool> anyNonFinite;
        // Running the default path is enough here, because the call above has already compared the
        // paths with the scalar bits.
        for (const auto& [name, values] : everyTransform(makeEngine(e).get(), x, y)) {
            const bool part = name.size() > 3 && (name.compare(name.size() - 3, 3, " re") == 0 ||
                                                  name.compare(name.size() - 3, 3, " im") == 0);
            // A missing map entry starts out false, so the two parts of a transform combine with a
            // logical or. "fft complex re" and "fft complex im" both count under "fft complex",
            // while DCT names are used whole.
            bool& seen = anyNonFinite[part ? name.substr(0, name.size() - 3) : name];
            seen = seen || std::any_of(values.begin(), values.end(), [](float v) { return !std::isfinite(v); });
        }
        // The check works in both directions: cases marked false must give entirely finite output
        // from every transform.
        for (const auto& [transform, seen] : anyNonFinite) EXPECT_EQ(seen, c.nonFinite) << transform << ", " << what;
    }
}

// The values are kept as integers so that sign, payload and quiet bit are exactly as written. The
// signalling NaN differs from the quiet ones in having bit 0x00400000 clear.
constexpr std::uint32_t kPosNaN = 0x7fc00000u, kNegNaN = 0xffc00000u, kPayloadNaN = 0x7fc12345u,
                        kNegPayloadNaN = 0xffd00001u, kSignallingNaN = 0x7f800001u, kPosInf = 0x7f800000u,
                        kNegInf = 0xff800000u, kSubnormal = 0x00000001u, kNegSubnormal = 0x807fffffu,
                        kMinusZero = 0x80000000u;

// Two rows have no specials and rely on fill alone. With 3e38, a single addition gives 6e38, above
// the largest float of about 3.4e38, so even two points overflow. With 1e-40, the samples lie
// below the smallest normal float, about 1.2e-38, and the results must stay finite.
INSTANTIATE_TEST_SUITE_P(
    Samples, EngineNonFinite,
    ::testing::Values(NonFiniteCase{"one_nan", {kPosNaN}, NAN, true},
                      NonFiniteCase{"nans_of_both_signs_and_payloads",
                                    {kNegNaN, kPayloadNaN, kNegPayloadNaN, kSignallingNaN}, NAN, true},
                      NonFiniteCase{"one_infinity", {kPosInf}, NAN, true},
                      NonFiniteCase{"one_infinity_among_zeros", {kNegInf}, 0.0f, true},
                      NonFiniteCase{"infinities_of_both_signs", {kPosInf, kNegInf, kNegInf}, NAN, true},
                      NonFiniteCase{"everything_mixed", {kNegInf, kSubnormal, kNegPayloadNaN, kPosInf, kNegNaN}, NAN,
                                    true},
                      NonFiniteCase{"finite_samples_whose_sums_overflow", {}, 3e38f, true},
                      NonFiniteCase{"subnormals_and_signed_zeros", {kSubnormal, kMinusZero, kNegSubnormal}, NAN,
                                    false},
                      NonFiniteCase{"subnormals_only", {}, 1e-40f, false}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& info) { return std::string(info.param.name); });

// Infinities are results like any other: an infinite impulse at sample 0
// meets only zeros and twiddle-free butterflies, so the complex transform is
// +inf in every real part and +0 in every imaginary part, on every path.
TEST(EngineNonFinite, AnInfiniteImpulseGivesInfinityInEveryBin) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::string& path : availablePaths()) {
        for (int e : {1, 2, 3, 5, 8, 11}) {
            const size_t n = size_t{1} << e;
            Floats x(n, 0.0f);
            x[0] = inf;
            // The imaginary part is passed as explicit zeros, not as null, so this exercises the
            // complex transform. Multiplying the infinity by a zero twiddle part would give NaN,
            // and the checks below would catch it.
            const Spectrum s = forward(makeEngine(e, path.c_str()).get(), x, Floats(n, 0.0f));
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(bitsOf(s.re[k]), bitsOf(inf)) << path << ", N=" << n << ", bin " << k;
                // Comparing with the bit pattern 0 also rejects a negative zero, which a float
                // comparison would accept.
                ASSERT_EQ(bitsOf(s.im[k]), 0u) << path << ", N=" << n << ", bin " << k;
            }
        }
    }
}

// ---- creation, paths, storage ------------------------------------------------------

TEST(EngineCreation, RefusesExponentsOutsideOneToThirtyAndLeavesTheTarget) {
    // The last value is the smallest int. It is written as a subtraction because 2147483648 does
    // not fit in an int before the minus sign is applied.
    for (int e : {-1, 0, 31, 64, -2147483647 - 1}) {
        // The sentinel is never dereferenced. Being neither null nor a real object, it reveals a
        // failed call that writes anything to the target, even a null pointer.
        FftObject* sentinel = reinterpret_cast<FftObject*>(static_cast<uintptr_t>(0x1234));
        FftObject* object = sentinel;
        EXPECT_EQ(fftObj_new(&object, e), SPEECH_DSP_ERR_RADIX2EXP) << "exponent " << e;
        EXPECT_EQ(object, sentinel);
        EXPECT_EQ(fftObj_newWithSimdPath(&object, e, "scalar"), SPEECH_DSP_ERR_RADIX2EXP);
        EXPECT_EQ(object, sentinel);
    }
    for (int e : {1, 2, 15})
        EXPECT_EQ(fftObj_getFFTLength(makeEngine(e).get()), 1 << e);
    // Freeing null must be accepted and do nothing.
    fftObj_free(nullptr);
}

TEST(EngineCreation, NamesItsPathsAndRefusesUnknownOnes) {
    const std::string best = fftObj_simdPath();
    EXPECT_STREQ(best.c_str(), simd_pathName(simd_processPath()));
    // The best path this CPU runs, unless SPEECH_DSP_SIMD forces another.
    if (std::getenv("SPEECH_DSP_SIMD") == nullptr) {
        // This relies on availablePaths() listing paths from weakest to strongest, so a new path
        // has to be numbered in that order.
        EXPECT_EQ(best, availablePaths().back());
    }
    EXPECT_EQ(fftObj_getSimdPath(makeEngine(8).get()), best);
    EXPECT_STREQ(fftObj_getSimdPath(makeEngine(8, "scalar").get()), "scalar");
    // Short lengths run narrower kernels but belong to the path they were asked for.
    EXPECT_EQ(fftObj_getSimdPath(makeEngine(1).get()), best);

    // The pointer starts as null and is checked once, after all the refusals, so a single refused
    // call that stored something would be noticed.
    FftObject* object = nullptr;
    // Names must match exactly: a different case or a similar spelling is an argument error and
    // does not fall back to another path.
    for (const char* unknown : {"", "avx2-fma", "AVX2", "sse3"})
        EXPECT_EQ(fftObj_newWithSimdPath(&object, 8, unknown), SPEECH_DSP_ERR_ARG) << unknown;
    for (int path = 0; simd_pathName(path) != nullptr; ++path) {
        // A path the engine knows by name but cannot run here gives the same error as an unknown
        // name. On a machine that supports every path, this check has nothing to do.
        if (simd_pathSupported(path) == 0) {
            EXPECT_EQ(fftObj_newWithSimdPath(&object, 8, simd_pathName(path)), SPEECH_DSP_ERR_ARG)
                << simd_pathName(path);
        }
    }
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(fftObj_new(nullptr, 8), SPEECH_DSP_ERR_ARG);
}

// Caps the address space at its current size plus `bytes`, runs `body` and
// exits 0 when it returns true (meant for a death-test child).
[[noreturn]] void runWithAddressSpaceHeadroom(size_t bytes, bool (*body)()) {
    // The limit stays in force for the rest of the process, which is why this must run in a child.
    // Since body is a plain function pointer, a lambda passed here cannot capture anything.
    test_support::limitAddressSpace(bytes);
    std::exit(body() ? 0 : 1);
}

TEST(EngineCreationDeathTest, ReportsExhaustedStorageAndCreatesNothing) {
    SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    // 2^24 points need several hundred MiB, 2^30 tens of GiB.
    EXPECT_EXIT(runWithAddressSpaceHeadroom(
                    size_t{256} << 20,
                    [] {
                        // This runs in the child process, where a failed EXPECT would not be
                        // counted by the parent. The outcome is therefore gathered into one bool
                        // and passed back through the exit code.
                        FftObject* sentinel = reinterpret_cast<FftObject*>(static_cast<uintptr_t>(0x1234));
                        FftObject* object = sentinel;
                        const bool refused = fftObj_new(&object, 24) == SPEECH_DSP_ERR_NOMEM && object == sentinel;
                        const bool hugeRefused = fftObj_new(&object, 30) == SPEECH_DSP_ERR_NOMEM && object == sentinel;
                        // A length that fits still works after the failures.
                        const bool smallWorks = fftObj_new(&object, 10) == SPEECH_DSP_OK && object != sentinel;
                        // The object is freed only when it was really created; otherwise the
                        // pointer could still be the sentinel.
                        if (smallWorks)
                            fftObj_free(object);
                        return refused && hugeRefused && smallWorks;
                    }),
                ::testing::ExitedWithCode(0), "");
}

TEST(EngineCalls, AllocateNothing) {
    for (int e : {2, 10, 16}) {
        const Engine f = makeEngine(e);
        const size_t n = size_t{1} << e;
        Floats a = randomSignal(n, 1), b = randomSignal(n, 2), c(n), d(n);
        // All four buffers are created before this reading, so only engine calls lie between the
        // two measurements.
        const size_t before = heapInUse();
        for (int round = 0; round < 3; ++round) {
            fftObj_fft(f.get(), a.data(), b.data(), c.data(), d.data());
            fftObj_fft(f.get(), a.data(), nullptr, c.data(), d.data());
            fftObj_fft(f.get(), nullptr, b.data(), c.data(), d.data());
            fftObj_ifft(f.get(), a.data(), b.data(), c.data(), d.data());
            fftObj_ifft(f.get(), a.data(), nullptr, c.data(), d.data());
            // round % 2 alternates the scaling, so the plain and the orthonormal forms both run
            // within the three rounds.
            fftObj_dct(f.get(), a.data(), c.data(), round % 2);
            fftObj_idct(f.get(), c.data(), d.data(), round % 2);
        }
        EXPECT_EQ(heapInUse(), before) << "n=" << n;
    }
}

TEST(EngineCalls, DistinctObjectsRunOnThreadsAtOnce) {
    const int e = 12;
    const size_t n = size_t{1} << e;
    const Floats x = randomSignal(n, 8);
    const Engine reference = makeEngine(e);
    const Spectrum want = forward(reference.get(), x, {});
    const Floats wantDct = dct(reference.get(), x, 1);

    // Each thread writes only its own slot, so no lock is needed, and the slots are read only
    // after the joins. A positive number counts rounds that differed and -1 means creation failed;
    // either one makes the final check fail.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // The index t is captured by value because the loop changes it while the threads run. The
        // signal and the expected results are shared by reference and only read.
        threads.emplace_back([&, t] {
            FftObject* object = nullptr;
            if (fftObj_new(&object, e) != SPEECH_DSP_OK) {
                mismatches[t] = -1;
                return;
            }
            Floats re(n), im(n), out(n);
            for (int round = 0; round < 50; ++round) {
                fftObj_fft(object, x.data(), nullptr, re.data(), im.data());
                fftObj_dct(object, x.data(), out.data(), 1);
                // Exact equality is right here: the same path on the same input must give
                // identical results however the threads interleave.
                if (re != want.re || im != want.im || out != wantDct)
                    ++mismatches[t];
            }
            fftObj_free(object);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}

}  // namespace
