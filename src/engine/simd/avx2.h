// Internal: the AVX2 vocabulary, 8 lanes, compiled for AVX2 (kernels that
// use it must sit between SPEECH_DSP_TARGET_AVX2_BEGIN and _END too).
#ifndef SPEECH_DSP_ENGINE_SIMD_AVX2_H
#define SPEECH_DSP_ENGINE_SIMD_AVX2_H

#include <cstddef>
#include <cstdint>

#include "engine/canonical_nan.h"
#include "engine/simd/target.h"

#if SPEECH_DSP_HAS_X86
// Wraps AVX2 intrinsics as stateless static functions on 8 float lanes, so that kernel source
// written against the member names can be compiled for this width or another. Values travel as
// registers from load through arithmetic, masking or reordering to store; the transposes alone
// work in place on what they are given. A second set of functions with 16 lanes runs the
// arithmetic on two registers and borrows the sign, NaN and mask handling of the first. Lanes that
// a mask drops become -0.0, so that adding them changes no sum.
SPEECH_DSP_TARGET_AVX2_BEGIN
namespace {

struct Avx2Vocabulary {
    using T = __m256;
    static constexpr size_t kLanes = 8;
    // Needs no alignment, but reads all eight floats: p[0] to p[7] must be readable even when some
    // lanes are masked off afterwards.
    static inline T load(const float* p) { return _mm256_loadu_ps(p); }
    static inline void store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static inline T bcast(const float* p) { return _mm256_broadcast_ss(p); }
    static inline T set1(float v) { return _mm256_set1_ps(v); }
    static inline T add(T a, T b) { return _mm256_add_ps(a, b); }
    static inline T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    // A product followed by add rounds twice, as the plain loop does with weight * sample and then
    // acc + term; joining the two into one fused operation would change low bits.
    static inline T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    // Flips the sign bit alone, so +0.0 becomes -0.0; computing 0 - a would give +0.0 there.
    static inline T neg(T a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static inline T canonicalNaN(T a) {
        // A lane compares unordered with itself exactly when it is NaN. Those lanes take the one
        // canonical bit pattern, the others pass through unchanged.
        return _mm256_blendv_ps(a, _mm256_set1_ps(speech::engine::nan::canonical()), _mm256_cmp_ps(a, a, _CMP_UNORD_Q));
    }
    // Result lane l takes lane il of a, from either 128-bit half, which the in-half shuffles below
    // cannot do. The indices are listed from lane 0 upwards.
    static inline T permute(T a, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    }
    static inline T reverse(T a) { return permute(a, 7, 6, 5, 4, 3, 2, 1, 0); }
    // Keeps lanes 0 to n - 1 and sets the rest to -0.0, the value that leaves any number unchanged
    // when added: with +0.0 instead, a sum of -0.0 would turn into +0.0.
    static inline T keepFirst(T a, int n) {
        if (n >= 8) return a;
        // Lane l is kept where n > l: n = 3 keeps lanes 0, 1 and 2, and n <= 0 keeps none.
        const T keep = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        return _mm256_blendv_ps(_mm256_set1_ps(-0.0f), a, keep);
    }
    // keep[l] is 0 or -1 (all bits set).
    static inline T keepWhere(T a, const std::int32_t* keep) {
        const T mask = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep)));
        // The blend looks at the top bit of each mask lane only, which is why an entry has to be 0
        // or -1: a positive entry such as 1 would drop its lane.
        return _mm256_blendv_ps(_mm256_set1_ps(-0.0f), a, mask);
    }
    // Reads two floats here, one per group of four lanes: p[0] fills lanes 0 to 3 and p[1] lanes 4
    // to 7. The cast leaves the upper half undefined until the insert fills it.
    static inline T spread4(const float* p) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(p[0])), _mm_set1_ps(p[1]), 1);
    }
    // 4x4 transposes within each 128-bit half.
    static inline void transposeHalves(T& r0, T& r1, T& r2, T& r3) {
        // In each half t0 is {r0[0] r1[0] r0[1] r1[1]} and t2 the same of r2 and r3, so their low
        // pairs joined give element 0 of all four rows. All inputs are consumed before r0 is
        // overwritten.
        const T t0 = _mm256_unpacklo_ps(r0, r1);
        const T t1 = _mm256_unpackhi_ps(r0, r1);
        const T t2 = _mm256_unpacklo_ps(r2, r3);
        const T t3 = _mm256_unpackhi_ps(r2, r3);
        r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    // In-place 8x8 transpose of r[0] to r[7]. The rows are copied to locals first because every
    // result mixes an upper and a lower row.
    static inline void transpose(T* r) {
        T a0 = r[0], a1 = r[1], a2 = r[2], a3 = r[3];
        T b0 = r[4], b1 = r[5], b2 = r[6], b3 = r[7];
        transposeHalves(a0, a1, a2, a3);
        transposeHalves(b0, b1, b2, b3);
        // After the half transposes a0 holds columns 0 and 4 of rows 0 to 3, and b0 the same
        // columns of rows 4 to 7. Selector 0x20 joins the low halves into column 0, 0x31 the high
        // halves into column 4.
        r[0] = _mm256_permute2f128_ps(a0, b0, 0x20);
        r[1] = _mm256_permute2f128_ps(a1, b1, 0x20);
        r[2] = _mm256_permute2f128_ps(a2, b2, 0x20);
        r[3] = _mm256_permute2f128_ps(a3, b3, 0x20);
        r[4] = _mm256_permute2f128_ps(a0, b0, 0x31);
        r[5] = _mm256_permute2f128_ps(a1, b1, 0x31);
        r[6] = _mm256_permute2f128_ps(a2, b2, 0x31);
        r[7] = _mm256_permute2f128_ps(a3, b3, 0x31);
    }
    // {a0 b0 a1 b1 ...}: in-half unpacks, then the 128-bit halves regrouped.
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        const T t0 = _mm256_unpacklo_ps(a, b);
        const T t1 = _mm256_unpackhi_ps(a, b);
        // t0 is {a0 b0 a1 b1 | a4 b4 a5 b5} and t1 {a2 b2 a3 b3 | a6 b6 a7 b7}, so the two low
        // halves make lanes 0 to 3 of both inputs in order.
        lo = _mm256_permute2f128_ps(t0, t1, 0x20);
        hi = _mm256_permute2f128_ps(t0, t1, 0x31);
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        // In-half shuffles give {a0 a2 b0 b2 | a4 a6 b4 b6}; reorder the 64-bit pairs.
        const __m256d e = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d o = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        // Takes the pairs in the order 0, 2, 1, 3, which turns {a0 a2 b0 b2 | a4 a6 b4 b6} into
        // {a0 a2 a4 a6 b0 b2 b4 b6}.
        even = _mm256_castpd_ps(_mm256_permute4x64_pd(e, _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(o, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // Columns of the 8x4 matrix held row-major in x0..x3 (x[4j + c] -> c_c[j]).
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        // x0 holds matrix rows 0 and 1, x1 rows 2 and 3, and so on. The half transposes therefore
        // leave column 0 as rows {0 2 4 6 | 1 3 5 7}, and the permutes below put the rows back in
        // order.
        transposeHalves(x0, x1, x2, x3);
        c0 = permute(x0, 0, 4, 1, 5, 2, 6, 3, 7);
        c1 = permute(x1, 0, 4, 1, 5, 2, 6, 3, 7);
        c2 = permute(x2, 0, 4, 1, 5, 2, 6, 3, 7);
        c3 = permute(x3, 0, 4, 1, 5, 2, 6, 3, 7);
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        // The steps of deinterleave4 undone in reverse: even rows go to the low half and odd rows
        // to the high half, so that the half transposes put rows 0 and 1 in x0, rows 2 and 3 in
        // x1.
        x0 = permute(c0, 0, 2, 4, 6, 1, 3, 5, 7);
        x1 = permute(c1, 0, 2, 4, 6, 1, 3, 5, 7);
        x2 = permute(c2, 0, 2, 4, 6, 1, 3, 5, 7);
        x3 = permute(c3, 0, 2, 4, 6, 1, 3, 5, 7);
        transposeHalves(x0, x1, x2, x3);
    }
    // Interleaves in runs of four lanes instead of single ones: the output reads c0[0..3],
    // c1[0..3], c2[0..3], c3[0..3], then lanes 4 to 7 of each in the same order.
    static inline void interleave4Quads(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        x0 = _mm256_permute2f128_ps(c0, c1, 0x20);
        x1 = _mm256_permute2f128_ps(c2, c3, 0x20);
        x2 = _mm256_permute2f128_ps(c0, c1, 0x31);
        x3 = _mm256_permute2f128_ps(c2, c3, 0x31);
    }

    using I32 = __m256i;
    // Eight doubles to match the eight float lanes: lo holds lanes 0 to 3, hi lanes 4 to 7.
    struct F64 {
        __m256d lo, hi;
    };
    static inline I32 bitsOf(T a) { return _mm256_castps_si256(a); }
    static inline T floatsOf(I32 a) { return _mm256_castsi256_ps(a); }
    static inline I32 set1I(std::int32_t v) { return _mm256_set1_epi32(v); }
    static inline I32 subI(I32 a, I32 b) { return _mm256_sub_epi32(a, b); }
    static inline I32 andI(I32 a, I32 b) { return _mm256_and_si256(a, b); }
    template <int n>
    static inline I32 shiftRightI(I32 a) {
        // Arithmetic shift: the sign bit is copied in, so negative values round downwards (-3
        // shifted by 1 is -2).
        return _mm256_srai_epi32(a, n);
    }
    // Bit l of the result is set where a[l] <= b[l]. The comparison is ordered, so a NaN on either
    // side leaves the bit clear.
    static inline unsigned maskLessEqual(T a, T b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LE_OQ)));
    }
    static inline F64 toDouble(T a) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(a)), _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))};
    }
    static inline F64 toDoubleI(I32 a) {
        return {_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1))};
    }
    static inline T toFloat(F64 a) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a.lo)), _mm256_cvtpd_ps(a.hi), 1);
    }
    static inline F64 set1D(double v) { return {_mm256_set1_pd(v), _mm256_set1_pd(v)}; }
    static inline F64 loadD(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
    static inline void storeD(double* p, F64 a) {
        _mm256_storeu_pd(p, a.lo);
        _mm256_storeu_pd(p + 4, a.hi);
    }
    static inline F64 addD(F64 a, F64 b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
    static inline F64 subD(F64 a, F64 b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
    static inline F64 mulD(F64 a, F64 b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
    // Loads one by one: on AMD's Zen, vgatherdpd measured slower than them.
    static inline F64 gatherD(const double* table, I32 index) {
        alignas(32) std::int32_t i[8];
        // This store needs a 32-byte aligned address, hence the alignas on i. All eight indices
        // are used, so each must lie within the table.
        _mm256_store_si256(reinterpret_cast<__m256i*>(i), index);
        return {_mm256_setr_pd(table[i[0]], table[i[1]], table[i[2]], table[i[3]]),
                _mm256_setr_pd(table[i[4]], table[i[5]], table[i[6]], table[i[7]])};
    }
    static inline unsigned maskEqualD(F64 a, F64 b) {
        // Each half yields four bits; shifting those of hi by 4 makes bit l stand for lane l. NaN
        // equals nothing, and +0.0 equals -0.0.
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a.lo, b.lo, _CMP_EQ_OQ)) |
                                     (_mm256_movemask_pd(_mm256_cmp_pd(a.hi, b.hi, _CMP_EQ_OQ)) << 4));
    }
};

// 16 lanes as two AVX2 vectors, for kernels where one broadcast serves both
// (the resampler's stream blocks): the arithmetic members and keepWhere, each
// applied per vector.
struct Avx2PairVocabulary {
    // Lanes 0 to 7 are in lo and 8 to 15 in hi, the order in which load and store walk memory.
    struct T {
        __m256 lo, hi;
    };
    static constexpr size_t kLanes = 16;
    static inline T load(const float* p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }
    static inline void store(float* p, T v) {
        _mm256_storeu_ps(p, v.lo);
        _mm256_storeu_ps(p + 8, v.hi);
    }
    static inline T bcast(const float* p) {
        // One memory read serves both vectors.
        const __m256 v = _mm256_broadcast_ss(p);
        return {v, v};
    }
    static inline T set1(float v) { return {_mm256_set1_ps(v), _mm256_set1_ps(v)}; }
    static inline T add(T a, T b) { return {_mm256_add_ps(a.lo, b.lo), _mm256_add_ps(a.hi, b.hi)}; }
    static inline T mul(T a, T b) { return {_mm256_mul_ps(a.lo, b.lo), _mm256_mul_ps(a.hi, b.hi)}; }
    static inline T sub(T a, T b) { return {_mm256_sub_ps(a.lo, b.lo), _mm256_sub_ps(a.hi, b.hi)}; }
    static inline T neg(T a) { return {Avx2Vocabulary::neg(a.lo), Avx2Vocabulary::neg(a.hi)}; }
    static inline T canonicalNaN(T a) { return {Avx2Vocabulary::canonicalNaN(a.lo), Avx2Vocabulary::canonicalNaN(a.hi)}; }
    static inline T keepWhere(T a, const std::int32_t* keep) {
        // keep has 16 entries, one per lane, so the second vector's masks begin at entry 8.
        return {Avx2Vocabulary::keepWhere(a.lo, keep), Avx2Vocabulary::keepWhere(a.hi, keep + 8)};
    }
};

}  // namespace
SPEECH_DSP_TARGET_AVX2_END
#endif

#endif
