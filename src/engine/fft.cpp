/*
 * Power-of-two FFT / DCT engine.
 *
 * Every transform reduces to one forward complex DFT: the n-point one for
 * complex input, the n/2-point one (plus a split step) for real input and for
 * the DCT pair; inverses run the forward transform on swapped real and
 * imaginary parts. Kernels are compiled once per instruction set (scalar,
 * SSE2, AVX2+FMA) from engine/fft_kernels.inl; an object picks its kernels at
 * creation and keeps them, so one process may hold objects of several paths.
 */
#include "engine/fft.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/exact_math.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define SPEECH_DSP_FFT_X86 1
#include <immintrin.h>
#else
#define SPEECH_DSP_FFT_X86 0
#endif

namespace exact = speech::exact;

namespace {

// ---- data shared by all kernels --------------------------------------------

struct ComplexSpan {
    float* re;
    float* im;
};

// One Stockham pass over vector elements.
struct Pass {
    unsigned radix;         // 4, or 2 for the last pass when log2(m) is odd
    size_t len;             // sub-transform length before the pass
    size_t stride;          // len * stride == m
    const float* twiddles;  // radix 4: {W^p, W^2p, W^3p} as 6 floats per p
};

constexpr unsigned kMaxPasses = 16;

// A forward complex DFT of n points run as `lanes` interleaved transforms of
// m = n / lanes points.
struct ComplexPlan {
    size_t n;
    size_t lanes;
    size_t m;
    unsigned numPasses;
    Pass passes[kMaxPasses];
    const float* laneTwiddles;  // per block of `lanes` bins: W_n^(v k), v = 1 .. lanes-1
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
    void (*dct)(const RealContext&, const float*, float*, int);
    void (*idct)(const RealContext&, const float*, float*, int);
};

// ---- vector vocabularies ---------------------------------------------------

struct ScalarVocabulary {
    using T = float;
    static constexpr size_t kLanes = 1;
    static inline T load(const float* p) { return *p; }
    static inline void store(float* p, T v) { *p = v; }
    static inline T bcast(const float* p) { return *p; }
    static inline T set1(float v) { return v; }
    static inline T add(T a, T b) { return a + b; }
    static inline T sub(T a, T b) { return a - b; }
    static inline T mul(T a, T b) { return a * b; }
    static inline T mulAdd(T a, T b, T c) { return a * b + c; }
    static inline T mulSub(T a, T b, T c) { return a * b - c; }
    static inline T neg(T a) { return -a; }
    static inline T reverse(T a) { return a; }
    static inline void transpose(T*) {}
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        even = a;
        odd = b;
    }
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        c0 = x0;
        c1 = x1;
        c2 = x2;
        c3 = x3;
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        x0 = c0;
        x1 = c1;
        x2 = c2;
        x3 = c3;
    }
};

#if SPEECH_DSP_FFT_X86
struct Sse2Vocabulary {
    using T = __m128;
    static constexpr size_t kLanes = 4;
    static inline T load(const float* p) { return _mm_loadu_ps(p); }
    static inline void store(float* p, T v) { _mm_storeu_ps(p, v); }
    static inline T bcast(const float* p) { return _mm_load1_ps(p); }
    static inline T set1(float v) { return _mm_set1_ps(v); }
    static inline T add(T a, T b) { return _mm_add_ps(a, b); }
    static inline T sub(T a, T b) { return _mm_sub_ps(a, b); }
    static inline T mul(T a, T b) { return _mm_mul_ps(a, b); }
    static inline T mulAdd(T a, T b, T c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static inline T mulSub(T a, T b, T c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
    static inline T neg(T a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static inline T reverse(T a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
    static inline void transpose(T* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
        c0 = x0;
        c1 = x1;
        c2 = x2;
        c3 = x3;
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        x0 = c0;
        x1 = c1;
        x2 = c2;
        x3 = c3;
    }
};
#endif

// Scalar and SSE2 kernels: baseline target.
namespace base {
#include "engine/fft_kernels.inl"

const KernelTable kScalar = kernelTable<ScalarVocabulary>("scalar");
#if SPEECH_DSP_FFT_X86
const KernelTable kSse2 = kernelTable<Sse2Vocabulary>("sse2");
#endif
}  // namespace base

}  // namespace

#if SPEECH_DSP_FFT_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {
namespace avx2 {

struct Avx2Vocabulary {
    using T = __m256;
    static constexpr size_t kLanes = 8;
    static inline T load(const float* p) { return _mm256_loadu_ps(p); }
    static inline void store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static inline T bcast(const float* p) { return _mm256_broadcast_ss(p); }
    static inline T set1(float v) { return _mm256_set1_ps(v); }
    static inline T add(T a, T b) { return _mm256_add_ps(a, b); }
    static inline T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static inline T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static inline T mulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
    static inline T mulSub(T a, T b, T c) { return _mm256_fmsub_ps(a, b, c); }
    static inline T neg(T a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static inline T permute(T a, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    }
    static inline T reverse(T a) { return permute(a, 7, 6, 5, 4, 3, 2, 1, 0); }
    // 4x4 transposes within each 128-bit half.
    static inline void transposeHalves(T& r0, T& r1, T& r2, T& r3) {
        const T t0 = _mm256_unpacklo_ps(r0, r1);
        const T t1 = _mm256_unpackhi_ps(r0, r1);
        const T t2 = _mm256_unpacklo_ps(r2, r3);
        const T t3 = _mm256_unpackhi_ps(r2, r3);
        r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    static inline void transpose(T* r) {
        T a0 = r[0], a1 = r[1], a2 = r[2], a3 = r[3];
        T b0 = r[4], b1 = r[5], b2 = r[6], b3 = r[7];
        transposeHalves(a0, a1, a2, a3);
        transposeHalves(b0, b1, b2, b3);
        r[0] = _mm256_permute2f128_ps(a0, b0, 0x20);
        r[1] = _mm256_permute2f128_ps(a1, b1, 0x20);
        r[2] = _mm256_permute2f128_ps(a2, b2, 0x20);
        r[3] = _mm256_permute2f128_ps(a3, b3, 0x20);
        r[4] = _mm256_permute2f128_ps(a0, b0, 0x31);
        r[5] = _mm256_permute2f128_ps(a1, b1, 0x31);
        r[6] = _mm256_permute2f128_ps(a2, b2, 0x31);
        r[7] = _mm256_permute2f128_ps(a3, b3, 0x31);
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        // In-half shuffles give {a0 a2 b0 b2 | a4 a6 b4 b6}; reorder the 64-bit pairs.
        const __m256d e = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d o = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        even = _mm256_castpd_ps(_mm256_permute4x64_pd(e, _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(o, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // Columns of the 8x4 matrix held row-major in x0..x3 (x[4j + c] -> c_c[j]).
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        transposeHalves(x0, x1, x2, x3);
        c0 = permute(x0, 0, 4, 1, 5, 2, 6, 3, 7);
        c1 = permute(x1, 0, 4, 1, 5, 2, 6, 3, 7);
        c2 = permute(x2, 0, 4, 1, 5, 2, 6, 3, 7);
        c3 = permute(x3, 0, 4, 1, 5, 2, 6, 3, 7);
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        x0 = permute(c0, 0, 2, 4, 6, 1, 3, 5, 7);
        x1 = permute(c1, 0, 2, 4, 6, 1, 3, 5, 7);
        x2 = permute(c2, 0, 2, 4, 6, 1, 3, 5, 7);
        x3 = permute(c3, 0, 2, 4, 6, 1, 3, 5, 7);
        transposeHalves(x0, x1, x2, x3);
    }
};

#include "engine/fft_kernels.inl"

const KernelTable kAvx2 = kernelTable<Avx2Vocabulary>("avx2-fma");

}  // namespace avx2
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif  // SPEECH_DSP_FFT_X86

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
    void* storage;  // one block: tables, then scratch
};

namespace {

// ---- path selection ----------------------------------------------------------

bool cpuHasAvx2Fma() {
#if SPEECH_DSP_FFT_X86 && (defined(__GNUC__) || defined(__clang__))
    // The explicit init keeps the answer right even when the first object is
    // created from another library's static constructor.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

// The widest kernels allowed for the path named `name` (NULL: the best this
// CPU runs), or NULL for an unknown or unsupported path.
const KernelTable* pathKernels(const char* name) {
#if SPEECH_DSP_FFT_X86
    if (name == nullptr) {
        return cpuHasAvx2Fma() ? &avx2::kAvx2 : &base::kSse2;
    }
    if (std::strcmp(name, avx2::kAvx2.name) == 0) {
        return cpuHasAvx2Fma() ? &avx2::kAvx2 : nullptr;
    }
    if (std::strcmp(name, base::kSse2.name) == 0) {
        return &base::kSse2;
    }
#else
    if (name == nullptr) {
        return &base::kScalar;
    }
#endif
    if (std::strcmp(name, base::kScalar.name) == 0) {
        return &base::kScalar;
    }
    return nullptr;
}

// Lane-parallel layout needs at least lanes^2 points (one full block);
// shorter transforms step down to narrower kernels.
const KernelTable* kernelsForLength(const KernelTable* widest, size_t n) {
#if SPEECH_DSP_FFT_X86
    if (widest->lanes >= 8 && n >= 64) {
        return &avx2::kAvx2;
    }
    if (widest->lanes >= 4 && n >= 16) {
        return &base::kSse2;
    }
#else
    (void)widest;
    (void)n;
#endif
    return &base::kScalar;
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

size_t planTableFloats(size_t n, size_t lanes) {
    const size_t m = n / lanes;
    size_t floats = 0;
    for (size_t len = m; len >= 4; len /= 4) {
        floats += roundUp(6 * (len / 4));
    }
    floats += roundUp((m / lanes) * (lanes - 1) * 2 * lanes);
    return floats;
}

// Fills `plan` and its tables (taken from `tables`); returns the floats used.
size_t buildPlan(ComplexPlan& plan, size_t n, size_t lanes, float* tables, const TwiddleSource& tw) {
    const size_t base = 8 * tw.octant;  // twiddle index unit: one turn = base
    plan.n = n;
    plan.lanes = lanes;
    plan.m = n / lanes;
    plan.numPasses = 0;
    float* cursor = tables;
    const unsigned logM = log2Of(plan.m);
    size_t len = plan.m;
    size_t stride = 1;
    for (unsigned i = 0; i < logM / 2; ++i) {
        Pass& pass = plan.passes[plan.numPasses++];
        pass.radix = 4;
        pass.len = len;
        pass.stride = stride;
        pass.twiddles = cursor;
        const size_t unit = base / len;
        for (size_t p = 0; p < len / 4; ++p) {
            for (size_t j = 1; j <= 3; ++j) {
                tw.at(j * p * unit, cursor[6 * p + 2 * (j - 1)], cursor[6 * p + 2 * (j - 1) + 1]);
            }
        }
        cursor += roundUp(6 * (len / 4));
        len /= 4;
        stride *= 4;
    }
    if (logM % 2 == 1) {
        Pass& pass = plan.passes[plan.numPasses++];
        pass.radix = 2;
        pass.len = 2;
        pass.stride = stride;
        pass.twiddles = nullptr;
    }
    plan.laneTwiddles = cursor;
    const size_t unit = base / n;
    float* block = cursor;
    for (size_t k = 0; k < plan.m; k += lanes) {
        for (size_t v = 1; v < lanes; ++v, block += 2 * lanes) {
            for (size_t l = 0; l < lanes; ++l) {
                tw.at(v * (k + l) * unit, block[l], block[lanes + l]);
            }
        }
    }
    cursor += roundUp((plan.m / lanes) * (lanes - 1) * 2 * lanes);
    return static_cast<size_t>(cursor - tables);
}

size_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return SIZE_MAX;
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(pageSize);
}

int createObject(FftObject** out, int radix2Exp, const KernelTable* widest) {
    const size_t n = size_t{1} << radix2Exp;
    const size_t h = n / 2;
    const KernelTable* full = kernelsForLength(widest, n);
    const KernelTable* half = kernelsForLength(widest, h);

    const size_t dctFloats = roundUp(h + 1);
    const size_t splitFloats = roundUp(h / 2);
    const size_t tableFloats =
        2 * dctFloats + 2 * splitFloats + planTableFloats(n, full->lanes) + planTableFloats(h, half->lanes);
    const size_t scratchFloats = 4 * roundUp(n);
    const size_t bytes = (tableFloats + scratchFloats) * sizeof(float);
    // Storage beyond the machine's memory could only be had by overcommit and
    // would end in the out-of-memory killer on first use; refuse it here.
    if (bytes > physicalMemoryBytes()) {
        return SPEECH_DSP_ERR_NOMEM;
    }
    FftObject* obj = static_cast<FftObject*>(std::calloc(1, sizeof(FftObject)));
    if (obj == nullptr) {
        return SPEECH_DSP_ERR_NOMEM;
    }
    void* storage = nullptr;
    if (posix_memalign(&storage, kBlockFloats * sizeof(float), bytes) != 0) {
        std::free(obj);
        return SPEECH_DSP_ERR_NOMEM;
    }
    float* cursor = static_cast<float*>(storage);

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

    cursor += buildPlan(obj->fullPlan, n, full->lanes, cursor, tw);
    cursor += buildPlan(obj->halfPlan, h, half->lanes, cursor, tw);

    const size_t stride = roundUp(n);
    obj->scratch.buf[0] = ComplexSpan{cursor, cursor + stride};
    obj->scratch.buf[1] = ComplexSpan{cursor + 2 * stride, cursor + 3 * stride};

    obj->radix2Exp = radix2Exp;
    obj->length = static_cast<int>(n);
    obj->pathName = widest->name;
    obj->fullKernels = full;
    obj->halfKernels = half;
    obj->storage = storage;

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
    const KernelTable* widest = pathKernels(simdPath);
    if (widest == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    return createObject(fftObj, radix2Exp, widest);
}

int fftObj_new(FftObject** fftObj, int radix2Exp) {
    return fftObj_newWithSimdPath(fftObj, radix2Exp, nullptr);
}

const char* fftObj_simdPath(void) {
    return pathKernels(nullptr)->name;
}

const char* fftObj_getSimdPath(const FftObject* fftObj) {
    return fftObj->pathName;
}

int fftObj_getFFTLength(const FftObject* fftObj) {
    return fftObj->length;
}

void fftObj_fft(FftObject* fftObj, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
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

void fftObj_ifft(FftObject* fftObj, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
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
    fftObj->halfKernels->dct(fftObj->real, in, out, isNorm);
}

void fftObj_idct(FftObject* fftObj, float* in, float* out, int isNorm) {
    fftObj->halfKernels->idct(fftObj->real, in, out, isNorm);
}

void fftObj_free(FftObject* fftObj) {
    if (fftObj == nullptr) {
        return;
    }
    std::free(fftObj->storage);
    std::free(fftObj);
}

}  // extern "C"
