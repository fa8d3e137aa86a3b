// Internal: the NEON vocabulary (aarch64), 4 lanes.
#ifndef SPEECH_DSP_ENGINE_SIMD_NEON_H
#define SPEECH_DSP_ENGINE_SIMD_NEON_H

#include <cstddef>
#include <cstdint>

#include "engine/canonical_nan.h"
#include "engine/simd/target.h"

#if SPEECH_DSP_HAS_NEON
namespace {

// Wraps NEON intrinsics as stateless static functions, so a kernel template can take this struct
// as a parameter and name no instruction itself. Floats enter through load, bcast or set1, pass
// through arithmetic and shuffles as T, and leave through store. For work in double, a T is
// widened to an F64 or its bits are handled as I32, and toFloat brings the result back to one T.
// Comparisons leave the vector domain as an unsigned integer with lane l in bit l, built by
// maskOf.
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
    // A NaN compares unequal to itself, so its lane mask is zero and the select takes the
    // constant; other lanes, infinities and -0.0f included, keep their bits.
    static inline T canonicalNaN(T a) {
        return vbslq_f32(vceqq_f32(a, a), a, vdupq_n_f32(speech::engine::nan::canonical()));
    }
    static inline T reverse(T a) {
        // Lanes 0 1 2 3 become 1 0 3 2 here, and the rotation by two then gives 3 2 1 0.
        const T pairs = vrev64q_f32(a);
        return vextq_f32(pairs, pairs, 2);
    }
    static inline T keepFirst(T a, int n) {
        if (n >= 4) return a;
        const uint32_t lanes[4] = {0, 1, 2, 3};
        // The compare is unsigned, so a negative n is clamped to 0 first; cast directly it would
        // be huge and keep every lane. With n = 2 lanes 0 and 1 survive.
        const uint32x4_t keep = vcltq_u32(vld1q_u32(lanes), vdupq_n_u32(n > 0 ? static_cast<uint32_t>(n) : 0u));
        return vbslq_f32(keep, a, vdupq_n_f32(-0.0f));
    }
    static inline T keepWhere(T a, const std::int32_t* keep) {
        // The select works bit by bit, so an entry of 1 would take just the lowest bit from a;
        // entries must be 0 or -1.
        return vbslq_f32(vreinterpretq_u32_s32(vld1q_s32(keep)), a, vdupq_n_f32(-0.0f));
    }
    static inline void transpose(T& r0, T& r1, T& r2, T& r3) {
        // With rows a and b, val[0] is a0 b0 a2 b2 and val[1] is a1 b1 a3 b3, so the low halves
        // build columns 0 and 1 and the high halves columns 2 and 3.
        const float32x4x2_t t01 = vtrnq_f32(r0, r1);
        const float32x4x2_t t23 = vtrnq_f32(r2, r3);
        r0 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
        r1 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
        r2 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
        r3 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
    }
    static inline void transpose(T* r) { transpose(r[0], r[1], r[2], r[3]); }
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        lo = vzip1q_f32(a, b);
        hi = vzip2q_f32(a, b);
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        even = vuzp1q_f32(a, b);
        odd = vuzp2q_f32(a, b);
    }
    // The inputs are copies, so the in-place transpose leaves the caller's vectors alone and
    // outputs may name the same variables as inputs.
    static inline void deinterleave4(T x0, T x1, T x2, T x3, T& c0, T& c1, T& c2, T& c3) {
        transpose(x0, x1, x2, x3);
        c0 = x0;
        c1 = x1;
        c2 = x2;
        c3 = x3;
    }
    // A 4 x 4 transpose is its own inverse, so the same step undoes deinterleave4.
    static inline void interleave4(T c0, T c1, T c2, T c3, T& x0, T& x1, T& x2, T& x3) {
        transpose(c0, c1, c2, c3);
        x0 = c0;
        x1 = c1;
        x2 = c2;
        x3 = c3;
    }

    using I32 = int32x4_t;
    // lo holds lanes 0 and 1, hi lanes 2 and 3.
    struct F64 {
        float64x2_t lo, hi;
    };
    static inline I32 bitsOf(T a) { return vreinterpretq_s32_f32(a); }
    static inline T floatsOf(I32 a) { return vreinterpretq_f32_s32(a); }
    static inline I32 set1I(std::int32_t v) { return vdupq_n_s32(v); }
    static inline I32 subI(I32 a, I32 b) { return vsubq_s32(a, b); }
    static inline I32 andI(I32 a, I32 b) { return vandq_s32(a, b); }
    template <int n>
    static inline I32 shiftRightI(I32 a) {
        return vshrq_n_s32(a, n);
    }
    // Expects lanes of all ones or all zeros. Each true lane keeps its weight and the sum joins
    // them: lanes 0 and 2 true give 1 + 4 = 5.
    static inline unsigned maskOf(uint32x4_t m) {
        const uint32_t weights[4] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(m, vld1q_u32(weights)));
    }
    static inline unsigned maskLessEqual(T a, T b) { return maskOf(vcleq_f32(a, b)); }
    static inline F64 toDouble(T a) { return {vcvt_f64_f32(vget_low_f32(a)), vcvt_high_f64_f32(a)}; }
    static inline F64 toDoubleI(I32 a) {
        // The integers are widened to 64 bits first because the conversion works between equal
        // widths; each 32-bit value is exact in a double.
        return {vcvtq_f64_s64(vmovl_s32(vget_low_s32(a))), vcvtq_f64_s64(vmovl_high_s32(a))};
    }
    static inline T toFloat(F64 a) { return vcvt_high_f32_f64(vcvt_f32_f64(a.lo), a.hi); }
    static inline F64 set1D(double v) { return {vdupq_n_f64(v), vdupq_n_f64(v)}; }
    static inline F64 loadD(const double* p) { return {vld1q_f64(p), vld1q_f64(p + 2)}; }
    static inline void storeD(double* p, F64 a) {
        vst1q_f64(p, a.lo);
        vst1q_f64(p + 2, a.hi);
    }
    static inline F64 addD(F64 a, F64 b) { return {vaddq_f64(a.lo, b.lo), vaddq_f64(a.hi, b.hi)}; }
    static inline F64 subD(F64 a, F64 b) { return {vsubq_f64(a.lo, b.lo), vsubq_f64(a.hi, b.hi)}; }
    static inline F64 mulD(F64 a, F64 b) { return {vmulq_f64(a.lo, b.lo), vmulq_f64(a.hi, b.hi)}; }
    // Indices count doubles, not bytes, and are not checked, so all four must be valid even if a
    // lane's result is later dropped.
    static inline F64 gatherD(const double* table, I32 index) {
        const double lo[2] = {table[vgetq_lane_s32(index, 0)], table[vgetq_lane_s32(index, 1)]};
        const double hi[2] = {table[vgetq_lane_s32(index, 2)], table[vgetq_lane_s32(index, 3)]};
        return {vld1q_f64(lo), vld1q_f64(hi)};
    }
    static inline unsigned maskEqualD(F64 a, F64 b) {
        // Narrowing a 64-bit mask keeps it all ones or all zeros, which gives maskOf four lanes in
        // order.
        const uint32x4_t equal = vcombine_u32(vmovn_u64(vceqq_f64(a.lo, b.lo)), vmovn_u64(vceqq_f64(a.hi, b.hi)));
        return maskOf(equal);
    }
};

}  // namespace
#endif

#endif
