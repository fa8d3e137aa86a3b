// Internal: the NEON vocabulary (aarch64), 4 lanes.
#ifndef SPEECH_DSP_ENGINE_SIMD_NEON_H
#define SPEECH_DSP_ENGINE_SIMD_NEON_H

#include <cstddef>
#include <cstdint>

#include "engine/canonical_nan.h"
#include "engine/simd/target.h"

#if SPEECH_DSP_HAS_NEON
namespace {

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
        return vbslq_f32(vceqq_f32(a, a), a, vdupq_n_f32(speech::engine::nan::canonical()));
    }
    static inline T reverse(T a) {
        const T pairs = vrev64q_f32(a);
        return vextq_f32(pairs, pairs, 2);
    }
    static inline T keepFirst(T a, int n) {
        if (n >= 4) return a;
        const uint32_t lanes[4] = {0, 1, 2, 3};
        const uint32x4_t keep = vcltq_u32(vld1q_u32(lanes), vdupq_n_u32(n > 0 ? static_cast<uint32_t>(n) : 0u));
        return vbslq_f32(keep, a, vdupq_n_f32(-0.0f));
    }
    static inline T keepWhere(T a, const std::int32_t* keep) {
        return vbslq_f32(vreinterpretq_u32_s32(vld1q_s32(keep)), a, vdupq_n_f32(-0.0f));
    }
    static inline void transpose(T& r0, T& r1, T& r2, T& r3) {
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

}  // namespace
#endif

#endif
