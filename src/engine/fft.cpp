/*
 * Power-of-two FFT / DCT engine.
 *
 * Every transform reduces to one forward complex DFT: the n-point one for
 * complex input, the n/2-point one (plus a split step) for real input and for
 * the DCT pair; inverses run the forward transform on swapped real and
 * imaginary parts. Kernels are compiled once per instruction set (scalar,
 * SSE2, AVX2, AVX-512F, NEON) from engine/fft_kernels.inl; an object picks its
 * kernels at creation and keeps them, so one process may hold objects of
 * several paths. All paths run one plan and give the same bits.
 */
#include "engine/fft.h"
#include "engine/simd.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/canonical_nan.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define SPEECH_DSP_FFT_X86 1
#include <immintrin.h>
#else
#define SPEECH_DSP_FFT_X86 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
#define SPEECH_DSP_FFT_NEON 1
#include <arm_neon.h>
#else
#define SPEECH_DSP_FFT_NEON 0
#endif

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
    void (*dct)(const RealContext&, const float*, float*, int);
    void (*idct)(const RealContext&, const float*, float*, int);
};

// ---- vector vocabularies ---------------------------------------------------
//
// What every vocabulary offers: load, store, bcast (one float to all lanes),
// set1, add, sub, mul, neg (sign flip), canonicalNaN (each NaN lane becomes
// the canonical NaN), reverse (lane order), and the shuffles deinterleave2
// (even and odd floats of two vectors), deinterleave4 (columns of the L x 4
// matrix held row-major in four vectors) and its inverse interleave4. Vocabularies wider than 4 lanes add spread4 (lane l
// takes p[l / 4]) and interleave4Quads (the same as interleave4 on groups of
// four floats). There is deliberately no fused multiply-add.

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
    static inline T neg(T a) { return -a; }
    static inline T canonicalNaN(T a) { return speech::dsp::nan::canonical(a); }
    static inline T reverse(T a) { return a; }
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
    static inline T neg(T a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static inline T canonicalNaN(T a) {
        const T isNaN = _mm_cmpunord_ps(a, a);
        return _mm_or_ps(_mm_andnot_ps(isNaN, a), _mm_and_ps(isNaN, _mm_set1_ps(speech::dsp::nan::canonical())));
    }
    static inline T reverse(T a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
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

#if SPEECH_DSP_FFT_NEON
struct NeonVocabulary {
    using T = float32x4_t;
    static constexpr size_t kLanes = 4;
    static inline T load(const float* p) { return vld1q_f32(p); }
    static inline void store(float* p, T v) { vst1q_f32(p, v); }
    static inline T bcast(const float* p) { return vld1q_dup_f32(p); }
    static inline T set1(float v) { return vdupq_n_f32(v); }
    static inline T add(T a, T b) { return vaddq_f32(a, b); }
    static inline T sub(T a, T b) { return vsubq_f32(a, b); }
    static inline T mul(T a, T b) { return vmulq_f32(a, b); }
    static inline T neg(T a) { return vnegq_f32(a); }
    static inline T canonicalNaN(T a) {
        return vbslq_f32(vceqq_f32(a, a), a, vdupq_n_f32(speech::dsp::nan::canonical()));
    }
    static inline T reverse(T a) {
        const T pairs = vrev64q_f32(a);
        return vextq_f32(pairs, pairs, 2);
    }
    static inline void transpose(T& r0, T& r1, T& r2, T& r3) {
        const float32x4x2_t t01 = vtrnq_f32(r0, r1);
        const float32x4x2_t t23 = vtrnq_f32(r2, r3);
        r0 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
        r1 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
        r2 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
        r3 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        even = vuzp1q_f32(a, b);
        odd = vuzp2q_f32(a, b);
    }
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        transpose(x0, x1, x2, x3);
        c0 = x0;
        c1 = x1;
        c2 = x2;
        c3 = x3;
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        transpose(c0, c1, c2, c3);
        x0 = c0;
        x1 = c1;
        x2 = c2;
        x3 = c3;
    }
};
#endif

// Scalar and SSE2 (or NEON) kernels: baseline target.
namespace base {
#include "engine/fft_kernels.inl"

const KernelTable kScalar = kernelTable<ScalarVocabulary>("scalar");
#if SPEECH_DSP_FFT_X86
const KernelTable kSse2 = kernelTable<Sse2Vocabulary>("sse2");
#endif
#if SPEECH_DSP_FFT_NEON
const KernelTable kNeon = kernelTable<NeonVocabulary>("neon");
#endif
}  // namespace base

}  // namespace

#if SPEECH_DSP_FFT_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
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
    static inline T neg(T a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static inline T canonicalNaN(T a) {
        return _mm256_blendv_ps(a, _mm256_set1_ps(speech::dsp::nan::canonical()), _mm256_cmp_ps(a, a, _CMP_UNORD_Q));
    }
    static inline T permute(T a, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    }
    static inline T reverse(T a) { return permute(a, 7, 6, 5, 4, 3, 2, 1, 0); }
    static inline T spread4(const float* p) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(p[0])), _mm_set1_ps(p[1]), 1);
    }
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
    static inline void interleave4Quads(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        x0 = _mm256_permute2f128_ps(c0, c1, 0x20);
        x1 = _mm256_permute2f128_ps(c2, c3, 0x20);
        x2 = _mm256_permute2f128_ps(c0, c1, 0x31);
        x3 = _mm256_permute2f128_ps(c2, c3, 0x31);
    }
};

#include "engine/fft_kernels.inl"

const KernelTable kAvx2 = kernelTable<Avx2Vocabulary>("avx2");

}  // namespace avx2
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's AVX-512 header seeds its "undefined" registers from themselves,
// which -W(maybe-)uninitialized reports at every inlined intrinsic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {
namespace avx512 {

struct Avx512Vocabulary {
    using T = __m512;
    static constexpr size_t kLanes = 16;
    static inline T load(const float* p) { return _mm512_loadu_ps(p); }
    static inline void store(float* p, T v) { _mm512_storeu_ps(p, v); }
    static inline T bcast(const float* p) { return _mm512_set1_ps(*p); }
    static inline T set1(float v) { return _mm512_set1_ps(v); }
    static inline T add(T a, T b) { return _mm512_add_ps(a, b); }
    static inline T sub(T a, T b) { return _mm512_sub_ps(a, b); }
    static inline T mul(T a, T b) { return _mm512_mul_ps(a, b); }
    static inline T neg(T a) {
        return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
    }
    static inline T canonicalNaN(T a) {
        const __mmask16 isNaN = _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q);
        return _mm512_mask_mov_ps(a, isNaN, _mm512_set1_ps(speech::dsp::nan::canonical()));
    }
    static inline __m512i index(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l,
                                int m, int n, int o, int p) {
        return _mm512_setr_epi32(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
    }
    static inline T reverse(T a) {
        return _mm512_permutexvar_ps(index(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), a);
    }
    static inline T spread4(const float* p) {
        return _mm512_permutexvar_ps(index(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                     _mm512_castps128_ps512(_mm_loadu_ps(p)));
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        even = _mm512_permutex2var_ps(a, index(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
        odd = _mm512_permutex2var_ps(a, index(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
    }
    // Column c of the 16x4 matrix held row-major in x0..x3: rows 0..7 from
    // x0:x1, rows 8..15 from x2:x3.
    static inline T column(T x0, T x1, T x2, T x3, int c) {
        const __m512i pick = index(c, 4 + c, 8 + c, 12 + c, 16 + c, 20 + c, 24 + c, 28 + c, c, 4 + c, 8 + c, 12 + c,
                                   16 + c, 20 + c, 24 + c, 28 + c);
        const T low = _mm512_permutex2var_ps(x0, pick, x1);
        const T high = _mm512_permutex2var_ps(x2, pick, x3);
        return _mm512_shuffle_f32x4(low, high, _MM_SHUFFLE(1, 0, 1, 0));
    }
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        c0 = column(x0, x1, x2, x3, 0);
        c1 = column(x0, x1, x2, x3, 1);
        c2 = column(x0, x1, x2, x3, 2);
        c3 = column(x0, x1, x2, x3, 3);
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        // Pairs (c0[j], c1[j]) and (c2[j], c3[j]) as 64-bit elements, then
        // the pairs of both interleaved.
        const __m512i lowPairs = index(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i highPairs = index(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const __m512d p01Low = _mm512_castps_pd(_mm512_permutex2var_ps(c0, lowPairs, c1));
        const __m512d p01High = _mm512_castps_pd(_mm512_permutex2var_ps(c0, highPairs, c1));
        const __m512d p23Low = _mm512_castps_pd(_mm512_permutex2var_ps(c2, lowPairs, c3));
        const __m512d p23High = _mm512_castps_pd(_mm512_permutex2var_ps(c2, highPairs, c3));
        const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
        const __m512i second = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
        x0 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01Low, first, p23Low));
        x1 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01Low, second, p23Low));
        x2 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01High, first, p23High));
        x3 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01High, second, p23High));
    }
    static inline void interleave4Quads(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        const T t0 = _mm512_shuffle_f32x4(c0, c1, _MM_SHUFFLE(1, 0, 1, 0));
        const T t1 = _mm512_shuffle_f32x4(c0, c1, _MM_SHUFFLE(3, 2, 3, 2));
        const T t2 = _mm512_shuffle_f32x4(c2, c3, _MM_SHUFFLE(1, 0, 1, 0));
        const T t3 = _mm512_shuffle_f32x4(c2, c3, _MM_SHUFFLE(3, 2, 3, 2));
        x0 = _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(2, 0, 2, 0));
        x1 = _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(3, 1, 3, 1));
        x2 = _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(2, 0, 2, 0));
        x3 = _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(3, 1, 3, 1));
    }
};

#include "engine/fft_kernels.inl"

const KernelTable kAvx512 = kernelTable<Avx512Vocabulary>("avx512");

}  // namespace avx512
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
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

// The kernels of a path, NULL when this build has none.
const KernelTable* kernelsOfPath(int path) {
    switch (path) {
        case SPEECH_DSP_SIMD_SCALAR: return &base::kScalar;
#if SPEECH_DSP_FFT_X86
        case SPEECH_DSP_SIMD_SSE2: return &base::kSse2;
        case SPEECH_DSP_SIMD_AVX2: return &avx2::kAvx2;
        case SPEECH_DSP_SIMD_AVX512: return &avx512::kAvx512;
#endif
#if SPEECH_DSP_FFT_NEON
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
#if SPEECH_DSP_FFT_X86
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
        2 * dctFloats + 2 * splitFloats + planTableFloats(n) + planTableFloats(h);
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
        cosTab[k] = static_cast<float>(std::cos(angle));
        negSinTab[k] = static_cast<float>(-std::sin(angle));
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
