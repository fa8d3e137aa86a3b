/*
 * Tests an FFT object that accepts any length, on each SIMD path that can be created here.
 * Accuracy tests compare its complex and real transforms with a slow double-precision DFT, while
 * bit tests compare each path with the scalar one. Thin wrappers turn the C calls into functions
 * on float vectors, so a test reads as a chain such as signal, half spectrum, signal. Further
 * tests cover aliased buffers, independence from earlier calls, refused creation, memory use and
 * threads. Objects are held by an owning pointer, except where a test needs the raw creation
 * result.
 */
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/simd/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

using Complex = std::complex<double>;
using Floats = std::vector<float>;
using test_support::awkwardSignal;
using test_support::firstDifference;
using test_support::heapInUse;
using test_support::pathTestName;
using test_support::randomSignal;
using test_support::relativeError;

// ---- double-precision oracle -------------------------------------------------

// Mixed-radix DFT in double for any length: splits off the smallest prime
// factor p (p sub-transforms combined by direct p-point sums), direct sums
// for a prime length. Roots come from one table of the top-level length, so
// every twiddle is a correctly rounded double.
class Oracle {
public:
    // A sign of -1 gives the forward transform and +1 the inverse without its 1/n factor, which
    // callers apply through scaled. For n = 4 and sign -1, entry 1 is -i up to rounding.
    Oracle(size_t n, int sign) : n_(n), roots_(n) {
        const double pi = std::acos(-1.0);
        for (size_t t = 0; t < n; ++t)
            roots_[t] = std::polar(1.0, sign * 2.0 * pi * static_cast<double>(t) / static_cast<double>(n));
    }

    // The recursion starts with step 1 because the top-level length uses the root table entry by
    // entry. The input length must equal the n given at construction.
    std::vector<Complex> operator()(const std::vector<Complex>& x) const { return dft(x, 1); }

private:
    // W_len^t with len = n_ / step.
    Complex root(size_t t, size_t step) const { return roots_[(t * step) % n_]; }

    // Keeps len * step == n_ at each level, so that one table serves all sub-lengths. For n = 12
    // the lengths go 12, 6, 3 with steps 1, 2, 4; the length-3 sums then read entries 0, 4 and 8.
    std::vector<Complex> dft(const std::vector<Complex>& x, size_t step) const {
        const size_t len = x.size();
        size_t p = 2;
        // Trial division can stop once p * p exceeds len, since a composite length has a factor no
        // larger than its square root.
        while (p * p <= len && len % p != 0)
            ++p;
        // No factor was found, so len is prime or 1 and gets direct sums. Length 4 stops with p =
        // 2 and p * p == 4, which is not above 4, so it still splits into two halves.
        if (p * p > len)
            p = len;
        std::vector<Complex> out(len);
        if (p == len) {
            for (size_t k = 0; k < len; ++k) {
                Complex sum = 0.0;
                // Reducing j * k modulo len uses the period of the roots and keeps the table index
                // below n_ after multiplying by step.
                for (size_t j = 0; j < len; ++j)
                    sum += x[j] * root(j * k % len, step);
                out[k] = sum;
            }
            return out;
        }
        const size_t m = len / p;
        std::vector<std::vector<Complex>> subs(p);
        for (size_t r = 0; r < p; ++r) {
            // Part r takes the elements r, r + p, r + 2p and so on. For len 6 and p 2 the parts
            // are elements 0, 2, 4 and 1, 3, 5.
            std::vector<Complex> sub(m);
            for (size_t t = 0; t < m; ++t)
                sub[t] = x[r + p * t];
            subs[r] = dft(sub, step * p);
        }
        // Sub-transforms have period m, hence k % m, and part r is turned by W_len^(r k) to
        // account for its offset. With len 6 and p 2, bin 4 is subs[0][1] plus W_6^4 times
        // subs[1][1].
        for (size_t k = 0; k < len; ++k) {
            Complex sum = 0.0;
            for (size_t r = 0; r < p; ++r)
                sum += subs[r][k % m] * root(r * k % len, step);
            out[k] = sum;
        }
        return out;
    }

    // The top-level length, which stays fixed through the recursion and is the period of the root
    // table.
    size_t n_;
    std::vector<Complex> roots_;
};

// An empty im stands for a real signal and gives zero imaginary parts; otherwise im must be at
// least as long as re.
std::vector<Complex> complexOf(const Floats& re, const Floats& im) {
    std::vector<Complex> x(re.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = Complex(re[i], im.empty() ? 0.0f : im[i]);
    return x;
}

// Lets a real output be compared with a complex reference by pairing it with zero imaginary parts.
double relativeError(const std::vector<Complex>& want, const Floats& re) {
    return relativeError(want, re, Floats(re.size(), 0.0f));
}

// Takes its argument by value, so the caller's vector stays as it was. The tests use it to supply
// the 1/n that the oracle's inverse leaves out.
std::vector<Complex> scaled(std::vector<Complex> x, double factor) {
    for (Complex& v : x)
        v *= factor;
    return x;
}

// ---- engine objects ----------------------------------------------------------------

using Engine = std::unique_ptr<FftAnyObject, test_support::FreeWith<fftAnyObj_free>>;

// A null path asks for the default one. A failed creation is recorded without ending the test,
// because the ASSERT macros cannot be used in a function that returns a value.
Engine makeEngine(size_t n, const char* path = nullptr) {
    FftAnyObject* object = nullptr;
    const int status = fftAnyObj_newWithSimdPath(&object, static_cast<int>(n), path);
    EXPECT_EQ(status, SPEECH_DSP_OK) << "n=" << n << " path " << (path ? path : "default");
    return Engine(object);
}

// Walks the path numbers from 0 until a number has no name and keeps the paths on which an object
// can be created. The result stays in number order, and the test of the default path relies on the
// last entry being the best.
std::vector<std::string> availablePaths() {
    std::vector<std::string> paths;
    for (int number = 0; simd_pathName(number) != nullptr; ++number) {
        const char* path = simd_pathName(number);
        FftAnyObject* object = nullptr;
        // Creating a small object is the probe itself, so a path that is named but cannot be used
        // here is left out rather than reported as a failure.
        if (fftAnyObj_newWithSimdPath(&object, 8, path) == SPEECH_DSP_OK) {
            paths.push_back(path);
            fftAnyObj_free(object);
        }
    }
    return paths;
}

// Holds a full spectrum of n bins or a half spectrum of n/2 + 1; it does not record which, so
// functions that need n take it separately.
struct Spectrum {
    Floats re, im;
};

// The outputs start at 7 rather than 0, so that an element the transform leaves unwritten does not
// pass for a correct zero. The wrappers below do the same.
Spectrum forward(FftAnyObject* f, const Floats& re, const Floats& im) {
    Spectrum out{Floats(re.size(), 7.0f), Floats(re.size(), 7.0f)};
    fftAnyObj_fft(f, re.data(), im.data(), out.re.data(), out.im.data());
    return out;
}

Spectrum inverse(FftAnyObject* f, const Floats& re, const Floats& im) {
    Spectrum out{Floats(re.size(), 7.0f), Floats(re.size(), 7.0f)};
    fftAnyObj_ifft(f, re.data(), im.data(), out.re.data(), out.im.data());
    return out;
}

// A real signal of n samples gives n/2 + 1 bins with the division rounding down: 400 and 401
// samples both give 201.
Spectrum rfft(FftAnyObject* f, const Floats& x) {
    const size_t bins = x.size() / 2 + 1;
    Spectrum out{Floats(bins, 7.0f), Floats(bins, 7.0f)};
    fftAnyObj_rfft(f, x.data(), out.re.data(), out.im.data());
    return out;
}

// Each bin takes two floats, so the output is longer than the input: 400 samples give 402 floats
// and 401 samples also give 402.
Floats rfftInterleaved(FftAnyObject* f, const Floats& x) {
    Floats out(2 * (x.size() / 2 + 1), 7.0f);
    fftAnyObj_rfftInterleaved(f, x.data(), out.data());
    return out;
}

// The length has to be passed in because the number of bins does not fix it: 201 bins may stand
// for 400 or 401 samples.
Floats irfft(FftAnyObject* f, const Spectrum& bins, size_t n) {
    Floats out(n, 7.0f);
    fftAnyObj_irfft(f, bins.re.data(), bins.im.data(), out.data());
    return out;
}

// Builds the pair layout, real part first, so that the interleaved calls can be checked against
// the split ones.
Floats interleave(const Spectrum& s) {
    Floats out;
    for (size_t k = 0; k < s.re.size(); ++k) {
        out.push_back(s.re[k]);
        out.push_back(s.im[k]);
    }
    return out;
}

// A random half spectrum whose bin 0 (and bin n/2 for even n) is real, as
// the spectrum of a real signal is.
Spectrum hermitianHalf(size_t n, unsigned seed) {
    Spectrum s{randomSignal(n / 2 + 1, seed), randomSignal(n / 2 + 1, seed + 1)};
    s.im[0] = 0.0f;
    // Only an even length has a bin that is its own mirror image besides bin 0. For n = 5, bin 2
    // mirrors bin 3 and keeps its imaginary part.
    if (n % 2 == 0)
        s.im[n / 2] = 0.0f;
    return s;
}

// The full spectrum a half spectrum stands for.
std::vector<Complex> hermitianFull(const Spectrum& half, size_t n) {
    std::vector<Complex> full(n);
    // Bin k also fills bin n - k with its conjugate: for n = 5, bins 1 and 2 give bins 4 and 3.
    // Bin 0 is left out because its mirror index would be n, one past the end. For even n, bin n/2
    // writes onto itself, which keeps its value only while its imaginary part is zero.
    for (size_t k = 0; k <= n / 2; ++k) {
        full[k] = Complex(half.re[k], half.im[k]);
        if (k > 0)
            full[n - k] = std::conj(full[k]);
    }
    return full;
}

// ---- accuracy against the double oracle, every path ------------------------------

std::vector<size_t> accuracyLengths() {
    // Each length up to 64 is covered, so small primes, prime powers and mixed products are all
    // met before the chosen larger lengths.
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    // Products of 2, 3, 5 around vector block sizes; the lengths speech front
    // ends use; primes through the generic passes and through Bluestein
    // (alone and beside small factors); beyond 4096.
    for (size_t n : {72, 90, 96, 100, 120, 125, 135, 144, 160, 192, 243, 250, 256, 270, 320, 375, 384, 400, 480, 500,
                     512, 600, 640, 729, 960, 1000, 1024, 1536, 2048, 2187, 3125, 4096, 67, 97, 127, 401, 1009, 2 * 37,
                     6 * 41, 8 * 43, 29 * 31, 7 * 11 * 13, 17 * 16, 23 * 25, 4097, 4099, 6000, 8192, 9973, 12000,
                     65536, 2 * 3 * 5 * 7 * 11 * 13})
        lengths.push_back(n);
    return lengths;
}

// Builds the inputs and the error bound for one length; each test then computes its reference once
// and reuses it for all paths.
class AnyLengthAccuracy : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        n = GetParam();
        // The double oracle is quadratic for primes.
        if (n > 4096) SKIP_UNDER_VALGRIND("too slow above 4096 points");
        // The allowed relative error is three times larger above 4096 points.
        bound = n <= 4096 ? 1e-6 : 3e-6;
        x = randomSignal(n, 11u + static_cast<unsigned>(n));
        y = randomSignal(n, 97u + static_cast<unsigned>(n));
    }
    size_t n = 0;
    double bound = 0.0;
    Floats x, y;
};

// The inverse is checked on its own against the oracle as well as in a round trip, since errors
// that cancel between the two directions would not show in the round trip.
TEST_P(AnyLengthAccuracy, ComplexForwardAndInverse) {
    const Oracle forwardDft(n, -1), inverseDft(n, +1);
    const auto wantForward = forwardDft(complexOf(x, y));
    // The same x and y serve here as a spectrum, and the 1/n factor fixes the scaling expected of
    // the inverse call.
    const auto wantInverse = scaled(inverseDft(complexOf(x, y)), 1.0 / static_cast<double>(n));
    for (const std::string& path : availablePaths()) {
        SCOPED_TRACE(path);
        const Engine f = makeEngine(n, path.c_str());
        const Spectrum spectrum = forward(f.get(), x, y);
        EXPECT_LE(relativeError(wantForward, spectrum.re, spectrum.im), bound);
        const Spectrum back = inverse(f.get(), x, y);
        EXPECT_LE(relativeError(wantInverse, back.re, back.im), bound);
        const Spectrum trip = inverse(f.get(), spectrum.re, spectrum.im);
        EXPECT_LE(relativeError(complexOf(x, y), trip.re, trip.im), bound);
        // The same object gives the same bits again after other calls.
        const Spectrum again = forward(f.get(), x, y);
        // Exact equality is meant here, unlike the bounds above: repeating a call on one object
        // must not change even the last bit.
        EXPECT_EQ(again.re, spectrum.re);
        EXPECT_EQ(again.im, spectrum.im);
    }
}

// The forward reference is the first half of a full complex DFT of x. The inverse reference comes
// from a random half spectrum expanded to full length, so it does not depend on the forward call.
TEST_P(AnyLengthAccuracy, RealForwardAndInverse) {
    const size_t bins = n / 2 + 1;
    const Oracle forwardDft(n, -1), inverseDft(n, +1);
    auto wantHalf = forwardDft(complexOf(x, {}));
    wantHalf.resize(bins);
    const Spectrum given = hermitianHalf(n, 5u + static_cast<unsigned>(n));
    const auto wantSignal = scaled(inverseDft(hermitianFull(given, n)), 1.0 / static_cast<double>(n));
    for (const std::string& path : availablePaths()) {
        SCOPED_TRACE(path);
        const Engine f = makeEngine(n, path.c_str());
        const Spectrum half = rfft(f.get(), x);
        EXPECT_LE(relativeError(wantHalf, half.re, half.im), bound);
        // The bin must be exactly zero, not merely within the bound; a zero of either sign passes.
        EXPECT_EQ(half.im[0], 0.0f);
        if (n % 2 == 0) {
            EXPECT_EQ(half.im[n / 2], 0.0f);
        }
        // The interleaved calls must give the same values as the split ones, so the accuracy shown
        // for the split layout carries over to the pairs.
        EXPECT_EQ(rfftInterleaved(f.get(), x), interleave(half));

        const Floats signal = irfft(f.get(), given, n);
        EXPECT_LE(relativeError(wantSignal, signal), bound);
        Floats fromPairs(n, 7.0f);
        fftAnyObj_irfftInterleaved(f.get(), interleave(given).data(), fromPairs.data());
        EXPECT_EQ(fromPairs, signal);

        EXPECT_LE(relativeError(x, irfft(f.get(), half, n)), bound);
        // Runs after the inverse calls on the same object, and so also checks that they left
        // nothing behind that changes a forward result.
        EXPECT_EQ(rfft(f.get(), x).re, half.re);
    }
}

// Test names may hold only letters, digits and underscores, so a length becomes a name such as
// N400.
std::string lengthName(const ::testing::TestParamInfo<size_t>& info) {
    return "N" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AnyLengthAccuracy, ::testing::ValuesIn(accuracyLengths()), lengthName);

TEST(AnyLengthAccuracyLarge, MillionPointTransformsOnTheDefaultPath) {
    SKIP_UNDER_VALGRIND("too slow at a million points");
    // 2^6 5^6 runs mixed-radix passes; 2^14 61 runs Bluestein over 2^21.
    for (size_t n : {size_t{1000000}, size_t{999424}}) {
        SCOPED_TRACE(n);
        const Engine f = makeEngine(n);
        const Floats x = randomSignal(n, 5), y = randomSignal(n, 6);
        const Spectrum complexOut = forward(f.get(), x, y);
        // The oracle stays affordable here because neither length has a prime factor above 61, so
        // its direct sums are short.
        EXPECT_LE(relativeError(Oracle(n, -1)(complexOf(x, y)), complexOut.re, complexOut.im), 3e-6);
        EXPECT_LE(relativeError(x, irfft(f.get(), rfft(f.get(), x), n)), 3e-6);
    }
}

// ---- behaviour on every path -----------------------------------------------------------

class AnyPath : public ::testing::TestWithParam<std::string> {};

// The roots of a 4-point transform are 1, -1, i and -i, so small integers give exact results. For
// 1, 2, 3, 4, bin 1 is (1 - 3) - 2i + 4i = -2 + 2i, and bin 3 is its conjugate.
TEST_P(AnyPath, SmallTransformsAreExact) {
    const Engine four = makeEngine(4, GetParam().c_str());
    const Spectrum s = forward(four.get(), {1, 2, 3, 4}, {0, 0, 0, 0});
    EXPECT_EQ(s.re, (Floats{10.0f, -2.0f, -2.0f, -2.0f}));
    EXPECT_EQ(s.im, (Floats{0.0f, 2.0f, 0.0f, -2.0f}));
    const Spectrum half = rfft(four.get(), {1, 2, 3, 4});
    EXPECT_EQ(half.re, (Floats{10.0f, -2.0f, -2.0f}));
    EXPECT_EQ(half.im, (Floats{0.0f, 2.0f, 0.0f}));
    EXPECT_EQ(irfft(four.get(), half, 4), (Floats{1.0f, 2.0f, 3.0f, 4.0f}));

    const Engine one = makeEngine(1, GetParam().c_str());
    EXPECT_EQ(rfft(one.get(), {2.5f}).re, (Floats{2.5f}));
    // One point is the smallest length: its only bin is bin 0, so the imaginary 9 must have no
    // effect on the output.
    EXPECT_EQ(irfft(one.get(), Spectrum{{2.5f}, {9.0f}}, 1), (Floats{2.5f}));
    const Spectrum single = forward(one.get(), {2.5f}, {-1.5f});
    EXPECT_EQ(single.re, (Floats{2.5f}));
    EXPECT_EQ(single.im, (Floats{-1.5f}));
}

// The inverse real transform reads a Hermitian spectrum: what the imaginary
// parts of bin 0 and of bin n/2 hold cannot matter.
TEST_P(AnyPath, InverseRealIgnoresImaginaryPartsOfRealBins) {
    for (size_t n : {2, 9, 10, 400, 401, 1000}) {
        const Engine f = makeEngine(n, GetParam().c_str());
        const Spectrum clean = hermitianHalf(n, 3);
        Spectrum noisy = clean;
        noisy.im[0] = 0.75f;
        // For odd n the last bin has a true imaginary part that affects the signal, so only bin 0
        // is disturbed there.
        if (n % 2 == 0)
            noisy.im[n / 2] = -2.0f;
        EXPECT_EQ(irfft(f.get(), noisy, n), irfft(f.get(), clean, n)) << "n=" << n;
    }
}

// Inputs are left as they were; an output that is the input array gives the
// same bits as a separate one. The lengths cover mixed-radix, odd and
// Bluestein objects.
TEST_P(AnyPath, InputsStayUnchangedAndOutputsMayAliasThem) {
    for (size_t n : {1, 2, 3, 15, 30, 97, 194, 400, 401, 1000}) {
        SCOPED_TRACE(n);
        const Engine f = makeEngine(n, GetParam().c_str());
        const size_t bins = n / 2 + 1;
        const Floats x = randomSignal(n, 1), y = randomSignal(n, 2);
        // The calls read these copies, while x and y keep the original values for the comparison
        // afterwards.
        Floats xc = x, yc = y;
        const Spectrum c = forward(f.get(), xc, yc);
        const Spectrum ic = inverse(f.get(), xc, yc);
        const Spectrum r = rfft(f.get(), xc);
        const Floats back = irfft(f.get(), r, n);
        EXPECT_EQ(xc, x);
        EXPECT_EQ(yc, y);

        // Both arrays are input and output at once; they are refilled before the inverse call
        // because the forward one has overwritten them.
        Floats re = x, im = y;
        fftAnyObj_fft(f.get(), re.data(), im.data(), re.data(), im.data());
        EXPECT_EQ(re, c.re);
        EXPECT_EQ(im, c.im);
        re = x;
        im = y;
        fftAnyObj_ifft(f.get(), re.data(), im.data(), re.data(), im.data());
        EXPECT_EQ(re, ic.re);
        EXPECT_EQ(im, ic.im);

        // The pairs need 2 * (n/2 + 1) floats, which is n + 2 for even n and n + 1 for odd n.
        Floats buffer(n + 2, 0.0f);  // room for the interleaved half spectrum
        std::copy(x.begin(), x.end(), buffer.begin());
        Floats imagOut(bins);
        fftAnyObj_rfft(f.get(), buffer.data(), buffer.data(), imagOut.data());
        EXPECT_EQ(Floats(buffer.begin(), buffer.begin() + static_cast<long>(bins)), r.re);
        EXPECT_EQ(imagOut, r.im);
        // The previous call has replaced the first samples with real parts, so the signal must be
        // copied in again.
        std::copy(x.begin(), x.end(), buffer.begin());
        fftAnyObj_rfftInterleaved(f.get(), buffer.data(), buffer.data());
        EXPECT_EQ(Floats(buffer.begin(), buffer.begin() + static_cast<long>(2 * bins)), interleave(r));

        // Reads the pairs that the previous call left in the buffer, so the two calls must stay in
        // this order with no refill between them.
        fftAnyObj_irfftInterleaved(f.get(), buffer.data(), buffer.data());
        EXPECT_EQ(Floats(buffer.begin(), buffer.begin() + static_cast<long>(n)), back);
        // The array has to hold the real parts going in and the n samples coming out, hence the
        // larger of the two sizes.
        Floats realIn(std::max(n, bins), 0.0f);
        std::copy(r.re.begin(), r.re.end(), realIn.begin());
        fftAnyObj_irfft(f.get(), realIn.data(), r.im.data(), realIn.data());
        EXPECT_EQ(Floats(realIn.begin(), realIn.begin() + static_cast<long>(n)), back);
    }
}

// One object serves any sequence of calls of any kind: results never depend
// on what the object computed before.
TEST_P(AnyPath, ResultsDoNotDependOnEarlierCalls) {
    for (size_t n : {12, 97, 480, 1009}) {
        SCOPED_TRACE(n);
        const Floats x = randomSignal(n, 3), y = randomSignal(n, 4);
        // One new object for each reference, so that each of these results comes from an object's
        // first call.
        const Engine fresh1 = makeEngine(n, GetParam().c_str()), fresh2 = makeEngine(n, GetParam().c_str()),
                     fresh3 = makeEngine(n, GetParam().c_str());
        const Spectrum complexOut = forward(fresh1.get(), x, y);
        const Spectrum realOut = rfft(fresh2.get(), y);
        const Floats realBack = irfft(fresh3.get(), realOut, n);

        const Engine shared = makeEngine(n, GetParam().c_str());
        // The second round starts from an object that has already run each kind of call, so
        // leftovers from any of them could show.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(irfft(shared.get(), realOut, n), realBack);
            EXPECT_EQ(rfft(shared.get(), y).im, realOut.im);
            const Spectrum again = forward(shared.get(), x, y);
            EXPECT_EQ(again.re, complexOut.re);
            EXPECT_EQ(again.im, complexOut.im);
            // The result is dropped on purpose: the call with swapped inputs only leaves different
            // working data behind for the next round.
            inverse(shared.get(), y, x);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, AnyPath, ::testing::ValuesIn(availablePaths()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return pathTestName(info.param); });

// ---- every path gives the scalar path's bits ---------------------------------------

using NamedOutputs = std::vector<std::pair<std::string, Floats>>;

// Returns the outputs in a fixed order, which lets the caller match two lists by index. The irfft
// input comes from the same object's rfft of y, so a difference in that rfft can also show up
// under the irfft name.
NamedOutputs everyTransform(FftAnyObject* f, const Floats& x, const Floats& y) {
    const size_t n = x.size();
    NamedOutputs out;
    const auto add = [&out](const std::string& name, const Spectrum& s) {
        out.emplace_back(name + " re", s.re);
        out.emplace_back(name + " im", s.im);
    };
    add("fft", forward(f, x, y));
    add("ifft", inverse(f, x, y));
    const Spectrum bins = rfft(f, x);
    add("rfft", bins);
    out.emplace_back("rfft interleaved", rfftInterleaved(f, x));
    out.emplace_back("irfft", irfft(f, rfft(f, y), n));
    return out;
}

class AnyBits : public ::testing::TestWithParam<size_t> {};

TEST_P(AnyBits, EveryPathGivesTheScalarBits) {
    const size_t n = GetParam();
    const unsigned seed = static_cast<unsigned>(n);
    // Constant signals give exact zeros, where a reordered operation shows as
    // a zero of the other sign.
    const std::vector<std::pair<Floats, Floats>> inputs = {
        {awkwardSignal(n, seed, false), awkwardSignal(n, seed + 7, false)},
        {awkwardSignal(n, seed + 3, true), awkwardSignal(n, seed + 9, true)},
        {Floats(n, 0.25f), Floats(n, -0.5f)},
    };
    for (const auto& [x, y] : inputs) {
        // The temporary object lives until the end of the full statement, so the pointer from
        // get() stays valid during the call.
        const NamedOutputs want = everyTransform(makeEngine(n, "scalar").get(), x, y);
        for (const std::string& path : availablePaths()) {
            const NamedOutputs got = everyTransform(makeEngine(n, path.c_str()).get(), x, y);
            for (size_t i = 0; i < want.size(); ++i) {
                // A result of -1 means no difference. The message below indexes with this value,
                // but it is evaluated only when the check fails.
                const long at = firstDifference(want[i].second, got[i].second, test_support::NaNs::anyAgree);
                EXPECT_EQ(at, -1) << path << ", " << want[i].first << ", N=" << n << ": " << got[i].second[at]
                                  << " instead of " << want[i].second[at];
            }
        }
    }
}

// Plans of 1, 4 and 8 lanes, partial lane blocks, every radix, Bluestein
// (prime and prime-times-two), real splits with and without vector loops.
INSTANTIATE_TEST_SUITE_P(Lengths, AnyBits,
                         ::testing::Values(2, 3, 5, 12, 16, 20, 36, 44, 60, 64, 72, 96, 120, 400, 480, 484, 512, 960,
                                           1000, 1009, 1536, 2018, 2310, 4096),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "N" + std::to_string(info.param);
                         });

// ---- creation, storage, threads -------------------------------------------------------

TEST(AnyCreation, RefusesBadLengthsPathsAndTargetsAndLeavesTheTarget) {
    // A made-up non-null address that is only compared, not dereferenced. It shows that a refused
    // call leaves the target alone instead of setting it to null.
    FftAnyObject* sentinel = reinterpret_cast<FftAnyObject*>(static_cast<uintptr_t>(0x1234));
    // Covers zero, negatives, both ends of int and the first length above the limit; 1 << 28
    // itself is still accepted as an argument, as the storage test below shows. The smallest int
    // is written as a difference because 2147483648 does not fit in an int.
    for (int n : {0, -1, -2147483647 - 1, (1 << 28) + 1, 2147483647}) {
        FftAnyObject* object = sentinel;
        EXPECT_EQ(fftAnyObj_new(&object, n), SPEECH_DSP_ERR_ARG) << "n=" << n;
        EXPECT_EQ(object, sentinel);
    }
    // An unknown name must be refused, not quietly replaced by the default path.
    for (const char* path : {"avx2-fma", "", "SSE2", "sse3"}) {
        FftAnyObject* object = sentinel;
        EXPECT_EQ(fftAnyObj_newWithSimdPath(&object, 64, path), SPEECH_DSP_ERR_ARG) << path;
        EXPECT_EQ(object, sentinel);
    }
    EXPECT_EQ(fftAnyObj_new(nullptr, 64), SPEECH_DSP_ERR_ARG);
    // Freeing null must be accepted and do nothing.
    fftAnyObj_free(nullptr);
}

TEST(AnyCreation, ReportsItsLengthAndPath) {
    for (size_t n : {1, 7, 400, 1009})
        EXPECT_EQ(fftAnyObj_getLength(makeEngine(n).get()), static_cast<int>(n));
    for (const std::string& path : availablePaths()) {
        // Lengths too odd for the path's vector width still belong to it.
        EXPECT_EQ(fftAnyObj_getSimdPath(makeEngine(400, path.c_str()).get()), path);
        // The path is a std::string, so this compares the text of the names and not two pointers.
        EXPECT_EQ(fftAnyObj_getSimdPath(makeEngine(7, path.c_str()).get()), path);
    }
    // The process's path, which is the best this CPU runs unless SPEECH_DSP_SIMD forces another.
    const std::string best = fftAnyObj_getSimdPath(makeEngine(64).get());
    EXPECT_EQ(best, simd_pathName(simd_processPath()));
    if (std::getenv("SPEECH_DSP_SIMD") == nullptr) {
        EXPECT_EQ(best, availablePaths().back());
    }
}

TEST(AnyCreation, FailedAllocationCreatesNothingAndLeaksNothing) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    // One length made of small factors (400 = 2^4 * 5^2) and one prime, so both kinds of object
    // are tried.
    for (size_t n : {400, 1009}) {
        FftAnyObject* sentinel = reinterpret_cast<FftAnyObject*>(static_cast<uintptr_t>(0x1234));
        FftAnyObject* object = sentinel;
        {
            alloc_failure::Scope allocs(0);
            EXPECT_EQ(fftAnyObj_new(&object, static_cast<int>(n)), SPEECH_DSP_ERR_NOMEM);
            EXPECT_TRUE(allocs.failed());
            EXPECT_EQ(allocs.outstanding(), 0);
        }
        EXPECT_EQ(object, sentinel);
        // One block per object: with that one allowed, creation succeeds.
        {
            alloc_failure::Scope allocs(1);
            // Has to stop the test on failure: object would still hold the sentinel, and the free
            // below would be handed an invalid pointer.
            ASSERT_EQ(fftAnyObj_new(&object, static_cast<int>(n)), SPEECH_DSP_OK);
            EXPECT_FALSE(allocs.failed());
            EXPECT_EQ(allocs.callocs(), 1);
            fftAnyObj_free(object);
            EXPECT_EQ(allocs.outstanding(), 0);
        }
    }
}

// Runs inside the death test's child process, so the lowered limit does not reach the other tests.
// The exit code carries the result of body back.
[[noreturn]] void runWithAddressSpaceHeadroom(size_t bytes, bool (*body)()) {
    test_support::limitAddressSpace(bytes);
    std::exit(body() ? 0 : 1);
}

TEST(AnyCreationDeathTest, ReportsExhaustedStorageAndCreatesNothing) {
    SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    // The headroom is 256 MiB. The largest length has 2^28 points, so even a single float per
    // point would need 1 GiB.
    EXPECT_EXIT(runWithAddressSpaceHeadroom(
                    size_t{256} << 20,
                    [] {
                        FftAnyObject* sentinel = reinterpret_cast<FftAnyObject*>(static_cast<uintptr_t>(0x1234));
                        FftAnyObject* object = sentinel;
                        // Gigabytes: the largest length, and a prime one that needs Bluestein.
                        const bool refused = fftAnyObj_new(&object, 1 << 28) == SPEECH_DSP_ERR_NOMEM &&
                                             fftAnyObj_new(&object, 100000007) == SPEECH_DSP_ERR_NOMEM &&
                                             object == sentinel;
                        // A small object must still be created under the same limit, which shows
                        // that the refusals came from size and left the library usable.
                        const bool smallWorks = fftAnyObj_new(&object, 1000) == SPEECH_DSP_OK && object != sentinel;
                        if (smallWorks)
                            fftAnyObj_free(object);
                        return refused && smallWorks;
                    }),
                ::testing::ExitedWithCode(0), "");
}

// The heap reading is taken after the object and all four buffers exist, so only memory kept by
// the transform calls can change it.
TEST(AnyCalls, AllocateNothing) {
    for (size_t n : {15, 400, 1009, 65536}) {
        const Engine f = makeEngine(n);
        Floats a = randomSignal(n, 1), b = randomSignal(n, 2), c(n + 2), d(n + 2);
        const size_t before = heapInUse();
        // Later rounds would show memory that grows with each call. The inverse calls overwrite a,
        // which does not matter because only heap use is checked.
        for (int round = 0; round < 3; ++round) {
            fftAnyObj_fft(f.get(), a.data(), b.data(), c.data(), d.data());
            fftAnyObj_ifft(f.get(), a.data(), b.data(), c.data(), d.data());
            fftAnyObj_rfft(f.get(), a.data(), c.data(), d.data());
            fftAnyObj_irfft(f.get(), c.data(), d.data(), a.data());
            fftAnyObj_rfftInterleaved(f.get(), a.data(), c.data());
            fftAnyObj_irfftInterleaved(f.get(), c.data(), a.data());
        }
        EXPECT_EQ(heapInUse(), before) << "n=" << n;
    }
}

TEST(AnyCalls, DistinctObjectsRunOnThreadsAtOnce) {
    for (size_t n : {960, 1009}) {
        const Floats x = randomSignal(n, 8);
        const Spectrum want = rfft(makeEngine(n).get(), x);
        // Each thread writes only its own element, so no lock is needed as long as the vector is
        // not resized.
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < mismatches.size(); ++t) {
            // t is copied because the loop changes it while threads run. The rest is captured by
            // reference, which holds because the threads are joined before those variables go out
            // of scope.
            threads.emplace_back([&, t] {
                FftAnyObject* object = nullptr;
                if (fftAnyObj_new(&object, static_cast<int>(n)) != SPEECH_DSP_OK) {
                    // A failed creation is marked with -1, so it fails the final check for zero
                    // just as a mismatch does.
                    mismatches[t] = -1;
                    return;
                }
                Floats re(n / 2 + 1), im(n / 2 + 1);
                for (int round = 0; round < 50; ++round) {
                    fftAnyObj_rfft(object, x.data(), re.data(), im.data());
                    if (re != want.re || im != want.im)
                        ++mismatches[t];
                }
                fftAnyObj_free(object);
            });
        }
        // Joining comes before the counts are read, and it is required: destroying a thread that
        // is still joinable ends the program.
        for (std::thread& t : threads)
            t.join();
        for (int m : mismatches)
            EXPECT_EQ(m, 0) << "n=" << n;
    }
}

}  // namespace
