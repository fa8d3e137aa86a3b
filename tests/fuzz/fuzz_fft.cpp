// FFT/DCT engine and classes: arbitrary exponents (creation refused outside
// [1, 30] without touching the out-pointer), every vector path, null inputs,
// in-place use, and the class and direct DCT-II with vectors of any length.
// For finite inputs the transforms must invert each other and the real-input
// path must agree with the complex one. Every path gives the scalar path's
// bits for any input, every NaN output is the canonical NaN, and a
// non-finite input leaves some output non-finite.
// The any-length engine: arbitrary lengths (refused outside [1, 2^28]), every
// path, both layouts, in-place use.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "speech_dsp/dsp/dct.h"
#include "speech_dsp/dsp/fft.h"
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/fft_any.h"
#include "fuzz_support.h"

namespace {

// Larger objects need megabytes per call: the logic is the same.
constexpr int kMaxExp = 13;

// Lets unique_ptr release the object through the engine's own free function, on early returns as
// well.
struct FftDeleter {
    void operator()(FftObject* p) const { fftObj_free(p); }
};
using Fft = std::unique_ptr<FftObject, FftDeleter>;

// Draws exponents from both sides of the accepted range. For a valid exponent it still makes only
// calls that must fail, so no object is ever built here and even exponent 30 needs no memory for
// one.
void checkCreation(fuzz::Input& in) {
    const int exp = in.anyInt(-2, 33);
    int marker = 0;
    // The address of a local is neither null nor an object the engine could hand out, so a failed
    // call that stores anything, even null, is noticed. It is only compared, never dereferenced.
    FftObject* const sentinel = reinterpret_cast<FftObject*>(&marker);
    FftObject* out = sentinel;
    if (exp < 1 || exp > 30) {
        FUZZ_CHECK(fftObj_new(&out, exp) == SPEECH_DSP_ERR_RADIX2EXP);
        FUZZ_CHECK(out == sentinel);
        try {
            speech::dsp::FFT refused(exp);
            // Reached only when the constructor did not throw, which is the failure being looked
            // for.
            FUZZ_CHECK(false);
        } catch (const std::invalid_argument&) {
        }
        return;
    }
    FUZZ_CHECK(fftObj_new(nullptr, exp) == SPEECH_DSP_ERR_ARG);
    const char* bogus = in.flag() ? "" : "avx-9000";
    // The exponent is valid here, so the path name alone must cause the refusal.
    FUZZ_CHECK(fftObj_newWithSimdPath(&out, exp, bogus) == SPEECH_DSP_ERR_ARG);
    FUZZ_CHECK(out == sentinel);
}

// Looks at the bits because a NaN compares unequal even to itself, and == could not tell one NaN
// pattern from another.
bool isCanonicalNaN(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == SPEECH_DSP_NAN_BITS;
}

// One transform's outputs (one or two arrays) against the NaN rule above.
void checkNonFinite(std::initializer_list<const std::vector<float>*> outputs, bool nonFiniteInput) {
    bool anyNonFinite = false;
    for (const auto* out : outputs)
        for (float v : *out) {
            anyNonFinite = anyNonFinite || !std::isfinite(v);
            // Holds for every value that is not NaN; a NaN passes only with the canonical bits.
            FUZZ_CHECK(!std::isnan(v) || isCanonicalNaN(v));
        }
    // The rule runs one way. Finite input may overflow to infinity and still pass, but non-finite
    // input must not vanish into wholly finite output.
    FUZZ_CHECK(anyNonFinite || !nonFiniteInput);
}

// Stricter than ==: 0.0 and -0.0 differ, while equal NaN patterns match. That lets two paths be
// compared even when their results hold NaN.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Builds one object on a fuzzed path and a scalar one of the same size, then runs up to six
// operations on fresh samples. Both objects are reused across the operations, so state left behind
// by one call would show in a later comparison.
void checkEngine(fuzz::Input& in) {
    const int exp = in.intIn(1, kMaxExp);
    const char* path = in.pick<const char*>({nullptr, "scalar", "sse2", "avx2", "avx512", "neon"});
    FftObject* raw = nullptr;
    const int status = fftObj_newWithSimdPath(&raw, exp, path);
    // The exponent is in range and the out-pointer is valid, so the path is the only argument left
    // to refuse. Nothing has been created yet, so there is nothing to free.
    if (status == SPEECH_DSP_ERR_ARG) return;  // a path this CPU cannot run
    FUZZ_CHECK(status == SPEECH_DSP_OK && raw != nullptr);
    Fft fft(raw);
    const size_t n = static_cast<size_t>(fftObj_getFFTLength(raw));
    FUZZ_CHECK(n == (size_t{1} << exp));
    FftObject* scalarRaw = nullptr;
    FUZZ_CHECK(fftObj_newWithSimdPath(&scalarRaw, exp, "scalar") == SPEECH_DSP_OK);
    Fft scalar(scalarRaw);

    for (int op = 0; op < 6 && !in.empty(); ++op) {
        // Decides whether the tolerance checks below run. The bit comparisons with the scalar path
        // run either way.
        const bool tame = in.flag();
        std::vector<float> re = in.samples(n, tame), im = in.samples(n, tame);
        // A non-zero fill exposes outputs that were never written: the scalar results start from
        // 0, so a skipped element would read 7 against 0.
        std::vector<float> outRe(n, 7.0f), outIm(n, 7.0f);
        // Which inputs are given: both, real only, imaginary only, none.
        const int given = in.intIn(0, 3);
        // A null pointer stands for an array of zeros: 1 drops the imaginary part, 2 the real part
        // and 3 both.
        const float* reIn = given == 0 || given == 1 ? re.data() : nullptr;
        const float* imIn = given == 0 || given == 2 ? im.data() : nullptr;
        // An absent input counts as finite, whatever its unused vector holds.
        const bool reFinite = !reIn || fuzz::allFinite(reIn, n), imFinite = !imIn || fuzz::allFinite(imIn, n);
        const bool finiteIn = reFinite && imFinite;
        switch (in.intIn(0, 4)) {
            case 0: {
                fftObj_fft(raw, reIn, imIn, outRe.data(), outIm.data());
                checkNonFinite({&outRe, &outIm}, !finiteIn);
                std::vector<float> plainRe(n), plainIm(n);
                fftObj_fft(scalarRaw, reIn, imIn, plainRe.data(), plainIm.data());
                FUZZ_CHECK(sameBits(plainRe, outRe) && sameBits(plainIm, outIm));
                if (given == 1) {
                    // The half spectrum is the real path's first bins, bit for bit.
                    std::vector<float> half(n + 2, 7.0f), want(n + 2);
                    fftObj_rfftInterleaved(raw, re.data(), half.data());
                    // Bins 0 to n/2 inclusive, as real and imaginary pairs: n = 8 gives 5 bins and
                    // 10 floats, which is the n + 2 allocated.
                    for (size_t k = 0; k <= n / 2; ++k) {
                        want[2 * k] = outRe[k];
                        want[2 * k + 1] = outIm[k];
                    }
                    FUZZ_CHECK(sameBits(want, half));
                }
                if (!tame) break;
                // Back again, and against the complex path with explicit zeros.
                std::vector<float> backRe(n), backIm(n);
                // The result is compared with the input directly, so the inverse itself must carry
                // the 1/n scale.
                fftObj_ifft(raw, outRe.data(), outIm.data(), backRe.data(), backIm.data());
                std::vector<float> zeros(n, 0.0f), fullRe(n), fullIm(n);
                fftObj_fft(raw, reIn ? reIn : zeros.data(), imIn ? imIn : zeros.data(), fullRe.data(),
                           fullIm.data());
                // What the round trip must return: the given samples, or zeros where the pointer
                // was null.
                const std::vector<float> wantRe = reIn ? re : zeros, wantIm = imIn ? im : zeros;
                FUZZ_CHECK(fuzz::relativeError(wantRe.data(), wantIm.data(), backRe.data(), backIm.data(), n) < 1e-4);
                FUZZ_CHECK(fuzz::relativeError(fullRe.data(), fullIm.data(), outRe.data(), outIm.data(), n) < 1e-4);
                break;
            }
            case 1: {
                fftObj_ifft(raw, reIn, imIn, outRe.data(), outIm.data());
                checkNonFinite({&outRe, &outIm}, !finiteIn);
                std::vector<float> plainRe(n), plainIm(n);
                fftObj_ifft(scalarRaw, reIn, imIn, plainRe.data(), plainIm.data());
                FUZZ_CHECK(sameBits(plainRe, outRe) && sameBits(plainIm, outIm));
                if (reIn == nullptr && imIn == nullptr) {
                    // With no input the result must be exactly zero, not merely small; the 7
                    // filled in earlier would fail here.
                    for (size_t i = 0; i < n; ++i) FUZZ_CHECK(outRe[i] == 0.0f && outIm[i] == 0.0f);
                }
                break;
            }
            case 2: {
                const int norm = in.anyInt(0, 1);
                fftObj_dct(raw, re.data(), outRe.data(), norm);
                // The DCT reads re whatever was drawn for given, so finiteIn does not fit. With
                // given = 3 it is true even when re holds a NaN.
                checkNonFinite({&outRe}, !fuzz::allFinite(re.data(), n));
                std::vector<float> plain(n);
                fftObj_dct(scalarRaw, re.data(), plain.data(), norm);
                FUZZ_CHECK(sameBits(plain, outRe));
                if (!tame) break;
                // The same norm in both directions must give the input back, with no scaling by
                // the caller.
                std::vector<float> scratch(outRe), back(n);
                fftObj_idct(raw, scratch.data(), back.data(), norm);
                FUZZ_CHECK(fuzz::relativeError(re.data(), back.data(), n) < 1e-4);
                break;
            }
            case 3:
                // In place: outputs are the inputs.
                fftObj_fft(raw, re.data(), im.data(), re.data(), im.data());
                // No values are compared in this case; it exercises the transforms with input and
                // output sharing memory.
                fftObj_ifft(raw, re.data(), im.data(), re.data(), im.data());
                break;
            default: {
                const int norm = in.anyInt(0, 1);
                std::vector<float> scratch(re), plain(n);  // idct may use its input as scratch
                fftObj_idct(raw, re.data(), outRe.data(), norm);
                // Finiteness is read from the copy because re may be overwritten by now. It has to
                // be read before the scalar run below, which may overwrite the copy too.
                checkNonFinite({&outRe}, !fuzz::allFinite(scratch.data(), n));
                fftObj_idct(scalarRaw, scratch.data(), plain.data(), norm);
                FUZZ_CHECK(sameBits(plain, outRe));
                break;
            }
        }
    }
}

// Tests acceptance in both directions. Getting past a call means the lengths had to be valid, and
// landing in the catch means they had to be invalid, so a wrong refusal fails just as a wrong
// acceptance does.
void checkClasses(fuzz::Input& in) {
    const int exp = in.intIn(1, 8);
    speech::dsp::FFT fft(exp);
    const size_t n = static_cast<size_t>(fft.size());
    // Either the right length or one from 0 to 2n + 1, so empty, short and overlong vectors all
    // occur.
    auto length = [&] { return in.flag() ? n : static_cast<size_t>(in.intIn(0, 2 * static_cast<int>(n) + 1)); };
    const std::vector<float> a = in.samples(length(), in.flag()), b = in.samples(length(), in.flag());
    // forward takes an empty vector as an absent part, so both may be empty; any other length than
    // n must throw.
    auto ok = [n](const std::vector<float>& v) { return v.empty() || v.size() == n; };
    try {
        const auto out = fft.forward(a, b);
        FUZZ_CHECK(ok(a) && ok(b) && out.first.size() == n && out.second.size() == n);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!ok(a) || !ok(b));
    }
    try {
        const auto out = fft.inverse(a, b);
        // Unlike forward, the inverse takes no empty part: both vectors must have n values.
        FUZZ_CHECK(a.size() == n && b.size() == n && out.first.size() == n);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(a.size() != n || b.size() != n);
    }
    const bool norm = in.flag();
    try {
        // Kept to show that the caller's vector is unchanged, since the engine's inverse DCT may
        // use its input as scratch.
        const std::vector<float> before(a);
        const auto out = fft.idct(fft.dct(a, norm), norm);
        FUZZ_CHECK(a.size() == n && out.size() == n);
        FUZZ_CHECK(std::memcmp(a.data(), before.data(), n * sizeof(float)) == 0);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(a.size() != n);
    }
    // Negative asks for as many outputs as inputs, and zero is refused. With 5 inputs, -3 gives 5
    // outputs, 3 gives 3, and 6 throws. The upper bound is one more than the longest b can be.
    const int numOutputs = in.anyInt(-3, 2 * static_cast<int>(n) + 2);
    try {
        const auto out = speech::dsp::dctII(b, numOutputs, norm);
        FUZZ_CHECK(!b.empty() && numOutputs != 0 && (numOutputs < 0 || size_t(numOutputs) <= b.size()));
        FUZZ_CHECK(out.size() == (numOutputs < 0 ? b.size() : size_t(numOutputs)));
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(b.empty() || numOutputs == 0 || (numOutputs > 0 && size_t(numOutputs) > b.size()));
    }
}


// Lengths up to a few thousand cover every kind of plan (mixed radix, odd
// primes, Bluestein, vector tails); larger ones only cost time.
constexpr int kMaxAnyLength = 5000;

struct AnyDeleter {
    void operator()(FftAnyObject* p) const { fftAnyObj_free(p); }
};
using AnyFft = std::unique_ptr<FftAnyObject, AnyDeleter>;

// Same scheme as checkCreation: lengths reach past both limits, and valid ones are used only in
// calls that must fail, so no large plan is built.
void checkAnyCreation(fuzz::Input& in) {
    const int length = in.anyInt(-2, 1 << 29);
    int marker = 0;
    FftAnyObject* const sentinel = reinterpret_cast<FftAnyObject*>(&marker);
    FftAnyObject* out = sentinel;
    if (length < 1 || length > (1 << 28)) {
        FUZZ_CHECK(fftAnyObj_new(&out, length) == SPEECH_DSP_ERR_ARG);
        FUZZ_CHECK(out == sentinel);
        return;
    }
    FUZZ_CHECK(fftAnyObj_new(nullptr, length) == SPEECH_DSP_ERR_ARG);
    FUZZ_CHECK(fftAnyObj_newWithSimdPath(&out, length, in.flag() ? "" : "avx2-fma") == SPEECH_DSP_ERR_ARG);
    FUZZ_CHECK(out == sentinel);
}

// There is no scalar object to compare with here. Results are checked by round trips, by the real
// transform agreeing with the complex one, and by the two layouts agreeing with each other, the
// first two within a tolerance and for tame samples only.
void checkAnyEngine(fuzz::Input& in) {
    const int length = in.flag() ? in.intIn(1, 64) : in.intIn(1, kMaxAnyLength);
    const char* path = in.pick<const char*>({nullptr, "scalar", "sse2", "avx2", "avx512", "neon"});
    FftAnyObject* raw = nullptr;
    const int status = fftAnyObj_newWithSimdPath(&raw, length, path);
    if (status == SPEECH_DSP_ERR_ARG) return;  // a path this CPU cannot run
    FUZZ_CHECK(status == SPEECH_DSP_OK && raw != nullptr);
    AnyFft fft(raw);
    const size_t n = static_cast<size_t>(length);
    // Integer division serves both parities: length 8 has 5 bins and length 5 has 3.
    const size_t bins = n / 2 + 1;
    FUZZ_CHECK(fftAnyObj_getLength(raw) == length);

    for (int op = 0; op < 6 && !in.empty(); ++op) {
        const bool tame = in.flag();
        std::vector<float> re = in.samples(n, tame), im = in.samples(n, tame);
        std::vector<float> outRe(n + 2, 7.0f), outIm(n + 2, 7.0f);
        switch (in.intIn(0, 4)) {
            case 0: {
                fftAnyObj_fft(raw, re.data(), im.data(), outRe.data(), outIm.data());
                if (!tame) break;
                std::vector<float> backRe(n), backIm(n);
                fftAnyObj_ifft(raw, outRe.data(), outIm.data(), backRe.data(), backIm.data());
                FUZZ_CHECK(fuzz::relativeError(re.data(), im.data(), backRe.data(), backIm.data(), n) < 1e-4);
                break;
            }
            case 1: {
                // The real transform is the first half of the complex one.
                fftAnyObj_rfft(raw, re.data(), outRe.data(), outIm.data());
                if (!tame) break;
                const std::vector<float> zeros(n, 0.0f);
                std::vector<float> fullRe(n), fullIm(n), back(n);
                fftAnyObj_fft(raw, re.data(), zeros.data(), fullRe.data(), fullIm.data());
                // Only the first bins values are compared; the real transform gives no others,
                // though the complex one fills all n.
                FUZZ_CHECK(fuzz::relativeError(fullRe.data(), fullIm.data(), outRe.data(), outIm.data(), bins) < 1e-4);
                fftAnyObj_irfft(raw, outRe.data(), outIm.data(), back.data());
                FUZZ_CHECK(fuzz::relativeError(re.data(), back.data(), n) < 1e-4);
                break;
            }
            case 2: {
                // Both hold the same bins: pairs alternates real and imaginary parts, split has
                // all real parts and then all imaginary ones. For 3 bins, the imaginary part of
                // bin 1 is pairs[3] and split[4].
                std::vector<float> pairs(2 * bins), split(2 * bins);
                fftAnyObj_rfftInterleaved(raw, re.data(), pairs.data());
                fftAnyObj_rfft(raw, re.data(), split.data(), split.data() + bins);
                for (size_t k = 0; k < bins; ++k) {
                    // Compared as bytes, so the layout may not change a single bit and NaN results
                    // can still match.
                    FUZZ_CHECK(std::memcmp(&pairs[2 * k], &split[k], sizeof(float)) == 0);
                    FUZZ_CHECK(std::memcmp(&pairs[2 * k + 1], &split[bins + k], sizeof(float)) == 0);
                }
                fftAnyObj_irfftInterleaved(raw, pairs.data(), outRe.data());
                break;
            }
            case 3:
                // In place: outputs are the inputs.
                fftAnyObj_fft(raw, re.data(), im.data(), re.data(), im.data());
                fftAnyObj_ifft(raw, re.data(), im.data(), re.data(), im.data());
                // The spectrum is larger than the signal and needs 2 * bins floats: 10 for length
                // 8, 6 for length 5. n + 2 covers both.
                re.resize(n + 2);
                fftAnyObj_rfftInterleaved(raw, re.data(), re.data());
                fftAnyObj_irfftInterleaved(raw, re.data(), re.data());
                break;
            default:
                // Fuzzed samples serve as the half spectrum, so it need not be one that a real
                // signal could produce. re and im have n values, never fewer than bins.
                fftAnyObj_irfft(raw, re.data(), im.data(), outRe.data());
                break;
        }
    }
}

}  // namespace

// The first number drawn selects one group of checks for the whole input. All later draws come
// from the same bytes in sequence, so changing the order or number of draws changes what a saved
// input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::Input in(data, size);
    switch (in.intIn(0, 4)) {
        case 0: checkCreation(in); break;
        case 1: checkEngine(in); break;
        case 2: checkAnyCreation(in); break;
        case 3: checkAnyEngine(in); break;
        default: checkClasses(in); break;
    }
    return 0;
}
