// Internal: the SSE2 vocabulary, 4 lanes. SSE2 is part of x86-64 itself, so
// it needs no target switch.
#ifndef SPEECH_DSP_ENGINE_SIMD_SSE2_H
#define SPEECH_DSP_ENGINE_SIMD_SSE2_H

#include <cstddef>
#include <cstdint>

#include "engine/canonical_nan.h"
#include "engine/simd/target.h"

#if SPEECH_DSP_HAS_X86
namespace {

// Wraps SSE2 intrinsics as stateless static functions for kernels templated on a vocabulary.
// Values travel as T between load and store, and the work in double splits the four lanes over the
// two registers of an F64. SSE2 lacks a blend and a gather instruction, so selections are built
// from and, andnot and or, and table lookups go through memory. Comparison results come back as
// integers with lane l in bit l.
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
    // Flipping the sign bit also turns +0.0f into -0.0f, which 0 - a would not do.
    static inline T neg(T a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static inline T canonicalNaN(T a) {
        // The unordered compare of a value with itself is true just for NaN, giving an all-ones
        // mask there.
        const T isNaN = _mm_cmpunord_ps(a, a);
        return _mm_or_ps(_mm_andnot_ps(isNaN, a), _mm_and_ps(isNaN, _mm_set1_ps(speech::engine::nan::canonical())));
    }
    // The macro lists sources from lane 3 down to lane 0, so lane 3 takes lane 0 and lane 0 takes
    // lane 3.
    static inline T reverse(T a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
    static inline T keepFirst(T a, int n) {
        if (n >= 4) return a;
        // The compare is signed, so a zero or negative n keeps no lane without clamping; n = 3
        // keeps lanes 0, 1 and 2.
        const T keep = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n)));
        return _mm_or_ps(_mm_and_ps(keep, a), _mm_andnot_ps(keep, _mm_set1_ps(-0.0f)));
    }
    // Reads four entries with no alignment needed. They are used as bit masks, so each must be 0
    // or -1.
    static inline T keepWhere(T a, const std::int32_t* keep) {
        const T mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keep)));
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, _mm_set1_ps(-0.0f)));
    }
    static inline void transpose(T* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        lo = _mm_unpacklo_ps(a, b);
        hi = _mm_unpackhi_ps(a, b);
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        // The shuffle fills its low two lanes from a and its high two from b: a0 a2 b0 b2 here, a1
        // a3 b1 b3 for odd.
        even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        // The macro overwrites its arguments, which are by-value copies, so the caller's inputs
        // survive.
        _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
        c0 = x0;
        c1 = x1;
        c2 = x2;
        c3 = x3;
    }
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        // Transposing twice restores the block, so this reverses deinterleave4.
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        x0 = c0;
        x1 = c1;
        x2 = c2;
        x3 = c3;
    }

    using I32 = __m128i;
    // lo carries lanes 0 and 1, hi lanes 2 and 3; loadD and storeD keep that order in memory.
    struct F64 {
        __m128d lo, hi;
    };
    static inline I32 bitsOf(T a) { return _mm_castps_si128(a); }
    static inline T floatsOf(I32 a) { return _mm_castsi128_ps(a); }
    static inline I32 set1I(std::int32_t v) { return _mm_set1_epi32(v); }
    static inline I32 subI(I32 a, I32 b) { return _mm_sub_epi32(a, b); }
    static inline I32 andI(I32 a, I32 b) { return _mm_and_si128(a, b); }
    template <int n>
    static inline I32 shiftRightI(I32 a) {
        return _mm_srai_epi32(a, n);
    }
    // movemask gathers the sign bit of each lane's mask; an ordered compare leaves it clear where
    // either side is NaN.
    static inline unsigned maskLessEqual(T a, T b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(a, b))); }
    // The conversion reads just the low two floats, so movehl first brings lanes 2 and 3 down.
    static inline F64 toDouble(T a) { return {_mm_cvtps_pd(a), _mm_cvtps_pd(_mm_movehl_ps(a, a))}; }
    static inline F64 toDoubleI(I32 a) {
        return {_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 2, 3, 2)))};
    }
    // Each conversion leaves its two floats in the low half, and movelh places the second pair
    // above the first.
    static inline T toFloat(F64 a) { return _mm_movelh_ps(_mm_cvtpd_ps(a.lo), _mm_cvtpd_ps(a.hi)); }
    static inline F64 set1D(double v) { return {_mm_set1_pd(v), _mm_set1_pd(v)}; }
    static inline F64 loadD(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    static inline void storeD(double* p, F64 a) {
        _mm_storeu_pd(p, a.lo);
        _mm_storeu_pd(p + 2, a.hi);
    }
    static inline F64 addD(F64 a, F64 b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
    static inline F64 subD(F64 a, F64 b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
    static inline F64 mulD(F64 a, F64 b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
    static inline F64 gatherD(const double* table, I32 index) {
        // The aligned store faults on an address that is not a multiple of 16, hence the alignas.
        alignas(16) std::int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        // Each index must be valid for the table, as nothing checks it; setr takes the lowest lane
        // first.
        return {_mm_setr_pd(table[i[0]], table[i[1]]), _mm_setr_pd(table[i[2]], table[i[3]])};
    }
    static inline unsigned maskEqualD(F64 a, F64 b) {
        // Each half yields two bits and the high pair moves up by two: equality in lanes 1 and 2
        // gives 2 | (1 << 2) = 6.
        return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(a.lo, b.lo)) |
                                     (_mm_movemask_pd(_mm_cmpeq_pd(a.hi, b.hi)) << 2));
    }
};

}  // namespace
#endif

#endif
