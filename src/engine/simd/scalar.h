// Internal: the scalar vocabulary, one float per "vector". Every other
// vocabulary must agree with it bit for bit (tests/native/simd_test.cpp).
#ifndef SPEECH_DSP_ENGINE_SIMD_SCALAR_H
#define SPEECH_DSP_ENGINE_SIMD_SCALAR_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/canonical_nan.h"

namespace {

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
    static inline T canonicalNaN(T a) { return speech::engine::nan::canonical(a); }
    static inline T reverse(T a) { return a; }
    static inline T keepFirst(T a, int n) { return n >= 1 ? a : -0.0f; }
    static inline T keepWhere(T a, const std::int32_t* keep) { return keep[0] != 0 ? a : -0.0f; }
    static inline void transpose(T*) {}
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        lo = a;
        hi = b;
    }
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

}  // namespace

#endif
