/*
 * Power-of-two FFT / DCT engine.
 *
 * Every transform reduces to one forward complex DFT: the n-point one for
 * complex input, the n/2-point one (plus a split step) for real input and for
 * the DCT pair; inverses run the forward transform on swapped real and
 * imaginary parts. Kernels are compiled once per instruction set (scalar,
 * SSE2, AVX2, AVX-512F, NEON) from engine/fft_kernels.inc; an object picks its
 * kernels at creation and keeps them, so one process may hold objects of
 * several paths. All paths run one plan and give the same bits.
 */
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/simd/simd.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/exact_math.h"
#include "engine/simd/vocabulary.h"
#include "engine/storage.h"

namespace exact = speech::engine::exact;

namespace {

// ---- data shared by all kernels --------------------------------------------

struct ComplexSpan {
    float* re;
    float* im;
};

// One Stockham pass.
struct Pass {
    unsigned radix;         // 4, or 2 for the last pass when log2(n) is odd
    size_t len;             // sub-transform length before the pass
    size_t stride;          // len * stride == n
    const float* twiddles;  // radix 4: W^p, W^2p, W^3p (W = W_len), split into
                            // six arrays of len/4 floats: re, im, re, im, re, im
};

constexpr unsigned kMaxPasses = 16;

// A forward complex DFT of n points, the same for every path.
struct ComplexPlan {
    size_t n;
    unsigned numPasses;
    Pass passes[kMaxPasses];
};

// Two complex scratch arrays; passes ping-pong between them.
struct Scratch {
    ComplexSpan buf[2];

    ComplexSpan span(int i) const { return buf[i]; }
    ComplexSpan other(ComplexSpan cur) const { return cur.re == buf[0].re ? buf[1] : buf[0]; }
};

// What the half-length (real input, DCT) kernels need.
struct RealContext {
    const ComplexPlan* plan;  // the n/2-point plan
    Scratch scratch;
    const float* splitRe;  // W_n^k / 2, k < n/4
    const float* splitIm;
    const float* dctRe;  // exp(-i pi k / 2n), k <= n/2
    const float* dctIm;
    float normDc;     // sqrt(1/n)
    float normAc;     // sqrt(2/n)
    float invNormDc;  // sqrt(n)
    float invNormAc;  // sqrt(n/2)
    float sqrt2;
    float invHalf;  // 2/n
};

// Destination of a real-input spectrum (A + iB per bin): A goes to `a`, B to
// `b`, each times its factor when `scaled`. This covers the forward and the
// inverse transform of a purely real and of a purely imaginary input.
struct RealOutput {
    float* a;
    float aFactor;
    float* b;
    float bFactor;
    bool scaled;
};

struct KernelTable {
    const char* name;
    size_t lanes;
    void (*complexForward)(const ComplexPlan&, const float*, const float*, float*, float*, const Scratch&, float);
    void (*realForward)(const RealContext&, const float*, const RealOutput&);
    void (*realForwardHalf)(const RealContext&, const float*, float*);
    void (*dct)(const RealContext&, const float*, float*, int);
    void (*idct)(const RealContext&, const float*, float*, int);
};

// Scalar and SSE2 (or NEON) kernels: baseline target.
namespace base {
#include "engine/fft_kernels.inc"

const KernelTable kScalar = kernelTable<ScalarVocabulary>("scalar");
#if SPEECH_DSP_HAS_X86
const KernelTable kSse2 = kernelTable<Sse2Vocabulary>("sse2");
#endif
#if SPEECH_DSP_HAS_NEON
const KernelTable kNeon = kernelTable<NeonVocabulary>("neon");
#endif
}  // namespace base

}  // namespace

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN

namespace {
namespace avx2 {

#include "engine/fft_kernels.inc"

const KernelTable kAvx2 = kernelTable<Avx2Vocabulary>("avx2");

}  // namespace avx2
}  // namespace

SPEECH_DSP_TARGET_AVX2_END

SPEECH_DSP_TARGET_AVX512_BEGIN

namespace {
namespace avx512 {

#include "engine/fft_kernels.inc"

const KernelTable kAvx512 = kernelTable<Avx512Vocabulary>("avx512");

}  // namespace avx512
}  // namespace

SPEECH_DSP_TARGET_AVX512_END
#endif  // SPEECH_DSP_HAS_X86

struct FftObject {
    int radix2Exp;
    int length;
    const char* pathName;            // the path asked for at creation
    const KernelTable* fullKernels;  // n-point complex transforms
    const KernelTable* halfKernels;  // real input and DCT (n/2-point plan)
    ComplexPlan fullPlan;
    ComplexPlan halfPlan;
    RealContext real;
    Scratch scratch;
    // The object's block continues with its tables, then its scratch.
};

namespace {

// ---- path selection ----------------------------------------------------------

// The kernels of a path, NULL when this build has none.
const KernelTable* kernelsOfPath(int path) {
    switch (path) {
        case SPEECH_DSP_SIMD_SCALAR: return &base::kScalar;
#if SPEECH_DSP_HAS_X86
        case SPEECH_DSP_SIMD_SSE2: return &base::kSse2;
        case SPEECH_DSP_SIMD_AVX2: return &avx2::kAvx2;
        case SPEECH_DSP_SIMD_AVX512: return &avx512::kAvx512;
#endif
#if SPEECH_DSP_HAS_NEON
        case SPEECH_DSP_SIMD_NEON: return &base::kNeon;
#endif
        default: return nullptr;
    }
}

// The widest kernels allowed for a path (-1: the process's path), or NULL
// for an unknown, refused or unsupported path.
const KernelTable* pathKernels(int path) {
    if (path < 0 || simd_pathSupported(path) == 0) {
        return nullptr;
    }
    return kernelsOfPath(path);
}

// The next narrower kernels of the same CPU (all give the same bits).
const KernelTable* narrower(const KernelTable* kernels) {
#if SPEECH_DSP_HAS_X86
    if (kernels == &avx512::kAvx512) {
        return &avx2::kAvx2;
    }
    if (kernels == &avx2::kAvx2) {
        return &base::kSse2;
    }
#endif
    (void)kernels;
    return &base::kScalar;
}

// Every pass needs n/4 >= lanes (one vector per butterfly input); shorter
// transforms step down to narrower kernels.
const KernelTable* kernelsForLength(const KernelTable* widest, size_t n) {
    const KernelTable* kernels = widest;
    while (kernels->lanes > 1 && n < 4 * kernels->lanes) {
        kernels = narrower(kernels);
    }
    return kernels;
}

// ---- tables --------------------------------------------------------------------

// exp(-2 pi i k / (8e)) for any k, from the first-octant table
// (cos, -sin) of k = 0 .. e by the symmetries of sine and cosine, so that
// every twiddle is the correctly rounded float of a double evaluation and
// quarter turns are exact.
struct TwiddleSource {
    const float* cosTab;
    const float* negSinTab;
    size_t octant;

    void at(size_t k, float& re, float& im) const {
        k %= 8 * octant;
        const size_t o = k / octant;
        const size_t r = k % octant;
        const size_t q = octant - r;
        switch (o) {
            case 0:
                re = cosTab[r];
                im = negSinTab[r];
                break;
            case 1:
                re = -negSinTab[q];
                im = -cosTab[q];
                break;
            case 2:
                re = negSinTab[r];
                im = -cosTab[r];
                break;
            case 3:
                re = -cosTab[q];
                im = negSinTab[q];
                break;
            case 4:
                re = -cosTab[r];
                im = -negSinTab[r];
                break;
            case 5:
                re = negSinTab[q];
                im = cosTab[q];
                break;
            case 6:
                re = -negSinTab[r];
                im = cosTab[r];
                break;
            default:
                re = cosTab[q];
                im = -negSinTab[q];
                break;
        }
    }
};

unsigned log2Of(size_t n) {
    unsigned l = 0;
    while ((size_t{1} << l) < n) {
        ++l;
    }
    return l;
}

constexpr size_t kBlockFloats = 16;  // sub-arrays start on 64-byte boundaries

size_t roundUp(size_t floats) {
    return (floats + kBlockFloats - 1) / kBlockFloats * kBlockFloats;
}

size_t planTableFloats(size_t n) {
    size_t floats = 0;
    for (size_t len = n; len >= 4; len /= 4) {
        floats += roundUp(6 * (len / 4));
    }
    return floats;
}

// Fills `plan` and its tables (taken from `tables`); returns the floats used.
size_t buildPlan(ComplexPlan& plan, size_t n, float* tables, const TwiddleSource& tw) {
    const size_t base = 8 * tw.octant;  // twiddle index unit: one turn = base
    plan.n = n;
    plan.numPasses = 0;
    float* cursor = tables;
    const unsigned logN = log2Of(n);
    size_t len = n;
    size_t stride = 1;
    for (unsigned i = 0; i < logN / 2; ++i) {
        Pass& pass = plan.passes[plan.numPasses++];
        pass.radix = 4;
        pass.len = len;
        pass.stride = stride;
        pass.twiddles = cursor;
        const size_t unit = base / len;
        const size_t quarter = len / 4;
        for (size_t p = 0; p < quarter; ++p) {
            for (size_t j = 1; j <= 3; ++j) {
                tw.at(j * p * unit, cursor[(2 * j - 2) * quarter + p], cursor[(2 * j - 1) * quarter + p]);
            }
        }
        cursor += roundUp(6 * quarter);
        len /= 4;
        stride *= 4;
    }
    if (logN % 2 == 1) {
        Pass& pass = plan.passes[plan.numPasses++];
        pass.radix = 2;
        pass.len = 2;
        pass.stride = stride;
        pass.twiddles = nullptr;
    }
    return static_cast<size_t>(cursor - tables);
}

int createObject(FftObject** out, int radix2Exp, const KernelTable* widest) {
    const size_t n = size_t{1} << radix2Exp;
    const size_t h = n / 2;
    const KernelTable* full = kernelsForLength(widest, n);
    const KernelTable* half = kernelsForLength(widest, h);

    const size_t dctFloats = roundUp(h + 1);
    const size_t splitFloats = roundUp(h / 2);
    const size_t tableFloats =
        2 * dctFloats + 2 * splitFloats + planTableFloats(n) + planTableFloats(h);
    const size_t scratchFloats = 4 * roundUp(n);
    float* cursor = nullptr;
    FftObject* obj = speech::engine::storage::zeroedWithFloats<FftObject>(tableFloats + scratchFloats,
                                                                       kBlockFloats * sizeof(float), &cursor);
    if (obj == nullptr) {
        return SPEECH_DSP_ERR_NOMEM;
    }

    float* cosTab = cursor;
    float* negSinTab = cursor + dctFloats;
    cursor += 2 * dctFloats;
    const double quarterTurnStep = 3.14159265358979323846 / (2.0 * static_cast<double>(n));
    for (size_t k = 0; k <= h; ++k) {
        const double angle = quarterTurnStep * static_cast<double>(k);
        cosTab[k] = static_cast<float>(exact::cos(angle));
        negSinTab[k] = static_cast<float>(-exact::sin(angle));
    }
    const TwiddleSource tw{cosTab, negSinTab, h};

    float* splitRe = cursor;
    float* splitIm = cursor + splitFloats;
    cursor += 2 * splitFloats;
    for (size_t k = 0; k < h / 2; ++k) {
        float re, im;
        tw.at(4 * k, re, im);  // W_n^k
        splitRe[k] = 0.5f * re;
        splitIm[k] = 0.5f * im;
    }

    cursor += buildPlan(obj->fullPlan, n, cursor, tw);
    cursor += buildPlan(obj->halfPlan, h, cursor, tw);

    const size_t stride = roundUp(n);
    obj->scratch.buf[0] = ComplexSpan{cursor, cursor + stride};
    obj->scratch.buf[1] = ComplexSpan{cursor + 2 * stride, cursor + 3 * stride};

    obj->radix2Exp = radix2Exp;
    obj->length = static_cast<int>(n);
    obj->pathName = widest->name;
    obj->fullKernels = full;
    obj->halfKernels = half;

    RealContext& real = obj->real;
    real.plan = &obj->halfPlan;
    real.scratch = obj->scratch;
    real.splitRe = splitRe;
    real.splitIm = splitIm;
    real.dctRe = cosTab;
    real.dctIm = negSinTab;
    // The orthonormal factors are the square roots of the float values of 1/n and 2/n.
    real.normDc = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(1.0 / static_cast<double>(n)))));
    real.normAc = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(2.0 / static_cast<double>(n)))));
    real.invNormDc = static_cast<float>(std::sqrt(static_cast<double>(n)));
    real.invNormAc = static_cast<float>(std::sqrt(static_cast<double>(h)));
    real.sqrt2 = static_cast<float>(std::sqrt(2.0));
    real.invHalf = static_cast<float>(1.0 / static_cast<double>(h));

    *out = obj;
    return SPEECH_DSP_OK;
}

void fillZero(float* p, size_t n) {
    std::memset(p, 0, n * sizeof(float));
}

}  // namespace

extern "C" {

int fftObj_newWithSimdPath(FftObject** fftObj, int radix2Exp, const char* simdPath) {
    if (radix2Exp < 1 || radix2Exp > 30) {
        return SPEECH_DSP_ERR_RADIX2EXP;
    }
    if (fftObj == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    if (simdPath == nullptr && simd_processPath() < 0) {
        return SPEECH_DSP_ERR_SIMD;
    }
    const KernelTable* widest = pathKernels(simdPath == nullptr ? simd_processPath() : simd_pathOfName(simdPath));
    if (widest == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    return createObject(fftObj, radix2Exp, widest);
}

int fftObj_new(FftObject** fftObj, int radix2Exp) {
    return fftObj_newWithSimdPath(fftObj, radix2Exp, nullptr);
}

const char* fftObj_simdPath(void) {
    return simd_pathName(simd_processPath());
}

const char* fftObj_getSimdPath(const FftObject* fftObj) {
    return fftObj != nullptr ? fftObj->pathName : nullptr;
}

int fftObj_getFFTLength(const FftObject* fftObj) {
    return fftObj != nullptr ? fftObj->length : 0;
}

void fftObj_fft(FftObject* fftObj, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
    if (fftObj == nullptr) {
        return;
    }
    const size_t n = static_cast<size_t>(fftObj->length);
    if (realIn != nullptr && imagIn != nullptr) {
        fftObj->fullKernels->complexForward(fftObj->fullPlan, realIn, imagIn, realOut, imagOut, fftObj->scratch, 1.0f);
    } else if (realIn != nullptr) {
        fftObj->halfKernels->realForward(fftObj->real, realIn, RealOutput{realOut, 1.0f, imagOut, 1.0f, false});
    } else if (imagIn != nullptr) {
        // F(i y) = i F(y)
        fftObj->halfKernels->realForward(fftObj->real, imagIn, RealOutput{imagOut, 1.0f, realOut, -1.0f, true});
    } else {
        fillZero(realOut, n);
        fillZero(imagOut, n);
    }
}

void fftObj_rfftInterleaved(FftObject* fftObj, const float* in, float* out) {
    if (fftObj == nullptr) {
        return;
    }
    fftObj->halfKernels->realForwardHalf(fftObj->real, in, out);
}

void fftObj_ifft(FftObject* fftObj, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
    if (fftObj == nullptr) {
        return;
    }
    const size_t n = static_cast<size_t>(fftObj->length);
    const float scale = 1.0f / static_cast<float>(n);
    if (realIn != nullptr && imagIn != nullptr) {
        // ifft(x) = swap(F(swap(x))) / n
        fftObj->fullKernels->complexForward(fftObj->fullPlan, imagIn, realIn, imagOut, realOut, fftObj->scratch, scale);
    } else if (realIn != nullptr) {
        // ifft(x) = conj(F(x)) / n for real x
        fftObj->halfKernels->realForward(fftObj->real, realIn, RealOutput{realOut, scale, imagOut, -scale, true});
    } else if (imagIn != nullptr) {
        // ifft(i y) = i conj(F(y)) / n
        fftObj->halfKernels->realForward(fftObj->real, imagIn, RealOutput{imagOut, scale, realOut, scale, true});
    } else {
        fillZero(realOut, n);
        fillZero(imagOut, n);
    }
}

void fftObj_dct(FftObject* fftObj, const float* in, float* out, int isNorm) {
    if (fftObj == nullptr) {
        return;
    }
    fftObj->halfKernels->dct(fftObj->real, in, out, isNorm);
}

void fftObj_idct(FftObject* fftObj, float* in, float* out, int isNorm) {
    if (fftObj == nullptr) {
        return;
    }
    fftObj->halfKernels->idct(fftObj->real, in, out, isNorm);
}

void fftObj_free(FftObject* fftObj) {
    std::free(fftObj);
}

}  // extern "C"
