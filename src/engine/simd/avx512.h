// Internal: the AVX-512F vocabulary, 16 lanes, compiled for AVX-512F (kernels
// that use it must sit between SPEECH_DSP_TARGET_AVX512_BEGIN and _END too).
#ifndef SPEECH_DSP_ENGINE_SIMD_AVX512_H
#define SPEECH_DSP_ENGINE_SIMD_AVX512_H

#include <cstddef>
#include <cstdint>

#include "engine/canonical_nan.h"
#include "engine/simd/target.h"

#if SPEECH_DSP_HAS_X86
// Gives kernels 16 float lanes per register under the member names that the 8-lane AVX2 set also
// uses for its shared operations, so one kernel source can be compiled against either. The
// functions hold no state: data goes from load through arithmetic, masks and permutes to store.
// Selections use mask registers with one bit per lane instead of full-width vector masks, and
// reorderings mostly use index permutes that reach across the whole register. Where the direct
// instruction would need more than AVX-512F, the bits are viewed as integers or doubles, which
// converts nothing.
SPEECH_DSP_TARGET_AVX512_BEGIN
namespace {

struct Avx512Vocabulary {
    using T = __m512;
    static constexpr size_t kLanes = 16;
    // Unaligned, but all sixteen floats from p on must be readable, including those a later mask
    // drops.
    static inline T load(const float* p) { return _mm512_loadu_ps(p); }
    static inline void store(float* p, T v) { _mm512_storeu_ps(p, v); }
    static inline T bcast(const float* p) { return _mm512_set1_ps(*p); }
    static inline T set1(float v) { return _mm512_set1_ps(v); }
    static inline T add(T a, T b) { return _mm512_add_ps(a, b); }
    static inline T sub(T a, T b) { return _mm512_sub_ps(a, b); }
    static inline T mul(T a, T b) { return _mm512_mul_ps(a, b); }
    static inline T neg(T a) {
        // The XOR goes through the integer view because the float form needs AVX512DQ. INT32_MIN
        // has only the sign bit set, so zeros and NaNs change sign too.
        return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
    }
    static inline T canonicalNaN(T a) {
        // Only a NaN compares unordered with itself, so the mask marks exactly the lanes to be
        // replaced by the canonical pattern.
        const __mmask16 isNaN = _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q);
        return _mm512_mask_mov_ps(a, isNaN, _mm512_set1_ps(speech::engine::nan::canonical()));
    }
    static inline __m512i index(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l,
                                int m, int n, int o, int p) {
        // Lists lane 0 first. In the two-source permutes below, 0 to 15 select from the first
        // vector and 16 to 31 from the second.
        return _mm512_setr_epi32(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
    }
    static inline T reverse(T a) {
        return _mm512_permutexvar_ps(index(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), a);
    }
    // Lanes from n on become -0.0, which adds nothing to any sum and keeps a -0.0 total negative.
    static inline T keepFirst(T a, int n) {
        if (n >= 16) return a;
        // n = 5 gives (1 << 5) - 1 = 31, lanes 0 to 4. Values of n <= 0 are handled apart since a
        // negative shift count is undefined; the return above keeps the count at 15 or less.
        const __mmask16 keep = n <= 0 ? __mmask16{0} : static_cast<__mmask16>((1u << n) - 1u);
        return _mm512_mask_blend_ps(keep, _mm512_set1_ps(-0.0f), a);
    }
    static inline T keepWhere(T a, const std::int32_t* keep) {
        const __m512i mask = _mm512_loadu_si512(keep);
        // The test sets a lane's bit when its entry is nonzero. AVX2 looks at the entry's top bit
        // instead; the two agree for the values 0 and -1.
        return _mm512_mask_blend_ps(_mm512_test_epi32_mask(mask, mask), _mm512_set1_ps(-0.0f), a);
    }
    // Within each 128-bit quarter first (as for 4x4), then the quarters.
    static inline void transpose(T* r) {
        // The first loop puts its results here, so r is read completely before the second loop
        // overwrites it.
        T t[16];
        SPEECH_DSP_UNROLL
        for (int g = 0; g < 16; g += 4) {
            // In every quarter u0 is {row g, row g + 1, row g, row g + 1} at two neighbouring
            // columns, and u2 the same of the next two rows. Joining their low pairs gives one
            // column of four rows.
            const T u0 = _mm512_unpacklo_ps(r[g], r[g + 1]);
            const T u1 = _mm512_unpackhi_ps(r[g], r[g + 1]);
            const T u2 = _mm512_unpacklo_ps(r[g + 2], r[g + 3]);
            const T u3 = _mm512_unpackhi_ps(r[g + 2], r[g + 3]);
            t[g] = _mm512_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0));
            t[g + 1] = _mm512_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2));
            t[g + 2] = _mm512_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0));
            t[g + 3] = _mm512_shuffle_ps(u1, u3, _MM_SHUFFLE(3, 2, 3, 2));
        }
        // t[4g + j], quarter q, holds column 4q + j of rows 4g .. 4g + 3.
        SPEECH_DSP_UNROLL
        for (int j = 0; j < 4; ++j) {
            // x0 takes quarters 0 and 2 of both inputs, which are columns j and 8 + j of rows 0 to
            // 7; x1 takes quarters 1 and 3, columns 4 + j and 12 + j. y0 and y1 are the same for
            // rows 8 to 15.
            const T x0 = _mm512_shuffle_f32x4(t[j], t[4 + j], _MM_SHUFFLE(2, 0, 2, 0));
            const T x1 = _mm512_shuffle_f32x4(t[j], t[4 + j], _MM_SHUFFLE(3, 1, 3, 1));
            const T y0 = _mm512_shuffle_f32x4(t[8 + j], t[12 + j], _MM_SHUFFLE(2, 0, 2, 0));
            const T y1 = _mm512_shuffle_f32x4(t[8 + j], t[12 + j], _MM_SHUFFLE(3, 1, 3, 1));
            // Quarters 0 and 2 of x0 are column j of rows 0 to 3 and 4 to 7, and y0 supplies rows
            // 8 to 15. Quarters 1 and 3, taken for r[8 + j], are column 8 + j.
            r[j] = _mm512_shuffle_f32x4(x0, y0, _MM_SHUFFLE(2, 0, 2, 0));
            r[4 + j] = _mm512_shuffle_f32x4(x1, y1, _MM_SHUFFLE(2, 0, 2, 0));
            r[8 + j] = _mm512_shuffle_f32x4(x0, y0, _MM_SHUFFLE(3, 1, 3, 1));
            r[12 + j] = _mm512_shuffle_f32x4(x1, y1, _MM_SHUFFLE(3, 1, 3, 1));
        }
    }
    static inline T spread4(const float* p) {
        // Reads four floats and gives lane l the value p[l / 4]. The cast leaves the lanes above 3
        // undefined, so the indices must stay within 0 to 3.
        return _mm512_permutexvar_ps(index(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                     _mm512_castps128_ps512(_mm_loadu_ps(p)));
    }
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        // Index 16 + l selects b[l], so lo is a0 b0 up to a7 b7 and hi continues from a8 b8.
        lo = _mm512_permutex2var_ps(a, index(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b);
        hi = _mm512_permutex2var_ps(a, index(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), b);
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        // Indices up to 14 take the even lanes of a, those from 16 on the even lanes of b, which
        // undoes interleave2.
        even = _mm512_permutex2var_ps(a, index(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
        odd = _mm512_permutex2var_ps(a, index(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
    }
    // Column c of the 16x4 matrix held row-major in x0..x3: rows 0..7 from
    // x0:x1, rows 8..15 from x2:x3.
    static inline T column(T x0, T x1, T x2, T x3, int c) {
        // A permute has two sources only, so four registers need two of them. For c = 2 the
        // indices 2, 6, 10, 14 read x0 and 18, 22, 26, 30 read x1; the list is repeated, so each
        // half of low holds the same eight rows.
        const __m512i pick = index(c, 4 + c, 8 + c, 12 + c, 16 + c, 20 + c, 24 + c, 28 + c, c, 4 + c, 8 + c, 12 + c,
                                   16 + c, 20 + c, 24 + c, 28 + c);
        const T low = _mm512_permutex2var_ps(x0, pick, x1);
        const T high = _mm512_permutex2var_ps(x2, pick, x3);
        // Joins the lower halves: rows 0 to 7 from low, then rows 8 to 15 from high.
        return _mm512_shuffle_f32x4(low, high, _MM_SHUFFLE(1, 0, 1, 0));
    }
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        // The inputs are copies, so the caller may pass the same variables for the x and c
        // arguments.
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
        // p01Low is c0[0] c1[0] up to c0[7] c1[7]. Each such pair then moves as one 64-bit
        // element; the casts only relabel bits, so no value is converted.
        const __m512d p01Low = _mm512_castps_pd(_mm512_permutex2var_ps(c0, lowPairs, c1));
        const __m512d p01High = _mm512_castps_pd(_mm512_permutex2var_ps(c0, highPairs, c1));
        const __m512d p23Low = _mm512_castps_pd(_mm512_permutex2var_ps(c2, lowPairs, c3));
        const __m512d p23High = _mm512_castps_pd(_mm512_permutex2var_ps(c2, highPairs, c3));
        const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
        const __m512i second = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
        // Element 8 + n selects pair n of the second source, so x0 becomes c0[0] c1[0] c2[0] c3[0]
        // and so on for rows 0 to 3. x1 holds rows 4 to 7, x2 rows 8 to 11 and x3 rows 12 to 15.
        x0 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01Low, first, p23Low));
        x1 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01Low, second, p23Low));
        x2 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01High, first, p23High));
        x3 = _mm512_castpd_ps(_mm512_permutex2var_pd(p01High, second, p23High));
    }
    static inline void interleave4Quads(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        // t0 holds quarters 0 and 1 of c0 and then of c1, t2 the same of c2 and c3; t1 and t3 hold
        // quarters 2 and 3.
        const T t0 = _mm512_shuffle_f32x4(c0, c1, _MM_SHUFFLE(1, 0, 1, 0));
        const T t1 = _mm512_shuffle_f32x4(c0, c1, _MM_SHUFFLE(3, 2, 3, 2));
        const T t2 = _mm512_shuffle_f32x4(c2, c3, _MM_SHUFFLE(1, 0, 1, 0));
        const T t3 = _mm512_shuffle_f32x4(c2, c3, _MM_SHUFFLE(3, 2, 3, 2));
        // Picks quarter 0 of c0, c1, c2 and c3 in that order. x1, x2 and x3 do the same for
        // quarters 1, 2 and 3, so each output has four lanes of every input.
        x0 = _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(2, 0, 2, 0));
        x1 = _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(3, 1, 3, 1));
        x2 = _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(2, 0, 2, 0));
        x3 = _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(3, 1, 3, 1));
    }

    using I32 = __m512i;
    // Sixteen doubles for the sixteen float lanes: lanes 0 to 7 in lo, 8 to 15 in hi.
    struct F64 {
        __m512d lo, hi;
    };
    static inline I32 bitsOf(T a) { return _mm512_castps_si512(a); }
    static inline T floatsOf(I32 a) { return _mm512_castsi512_ps(a); }
    static inline I32 set1I(std::int32_t v) { return _mm512_set1_epi32(v); }
    static inline I32 subI(I32 a, I32 b) { return _mm512_sub_epi32(a, b); }
    static inline I32 andI(I32 a, I32 b) { return _mm512_and_si512(a, b); }
    template <int n>
    static inline I32 shiftRightI(I32 a) {
        // Copies the sign bit in from the left, so a negative lane stays negative.
        return _mm512_srai_epi32(a, n);
    }
    // One bit per lane, lane 0 lowest; a comparison with NaN gives 0.
    static inline unsigned maskLessEqual(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    // The upper eight lanes through the double view: extracting 256 float bits needs AVX512DQ.
    static inline __m256 upperHalf(T a) { return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)); }
    static inline F64 toDouble(T a) { return {_mm512_cvtps_pd(_mm512_castps512_ps256(a)), _mm512_cvtps_pd(upperHalf(a))}; }
    static inline F64 toDoubleI(I32 a) {
        return {_mm512_cvtepi32_pd(_mm512_castsi512_si256(a)), _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1))};
    }
    static inline T toFloat(F64 a) {
        // The cast leaves the upper half undefined and the insert below fills it. The insert works
        // on the double view because the one for eight floats needs AVX512DQ.
        const __m512d low = _mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(a.lo)));
        return _mm512_castpd_ps(_mm512_insertf64x4(low, _mm256_castps_pd(_mm512_cvtpd_ps(a.hi)), 1));
    }
    static inline F64 set1D(double v) { return {_mm512_set1_pd(v), _mm512_set1_pd(v)}; }
    static inline F64 loadD(const double* p) { return {_mm512_loadu_pd(p), _mm512_loadu_pd(p + 8)}; }
    static inline void storeD(double* p, F64 a) {
        _mm512_storeu_pd(p, a.lo);
        _mm512_storeu_pd(p + 8, a.hi);
    }
    static inline F64 addD(F64 a, F64 b) { return {_mm512_add_pd(a.lo, b.lo), _mm512_add_pd(a.hi, b.hi)}; }
    static inline F64 subD(F64 a, F64 b) { return {_mm512_sub_pd(a.lo, b.lo), _mm512_sub_pd(a.hi, b.hi)}; }
    static inline F64 mulD(F64 a, F64 b) { return {_mm512_mul_pd(a.lo, b.lo), _mm512_mul_pd(a.hi, b.hi)}; }
    static inline F64 gatherD(const double* table, I32 index) {
        // The scale of 8 is the size of a double in bytes, so index counts table entries. All
        // sixteen lanes are read, and each index must lie within the table.
        return {_mm512_i32gather_pd(_mm512_castsi512_si256(index), table, 8),
                _mm512_i32gather_pd(_mm512_extracti64x4_epi64(index, 1), table, 8)};
    }
    static inline unsigned maskEqualD(F64 a, F64 b) {
        // The eight bits of hi move up by 8, so lane 11, bit 3 of its half, becomes bit 11. NaN
        // lanes give 0.
        return static_cast<unsigned>(_mm512_cmp_pd_mask(a.lo, b.lo, _CMP_EQ_OQ)) |
               (static_cast<unsigned>(_mm512_cmp_pd_mask(a.hi, b.hi, _CMP_EQ_OQ)) << 8);
    }
};

}  // namespace
SPEECH_DSP_TARGET_AVX512_END
#endif

#endif
