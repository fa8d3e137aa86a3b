// Internal: the scalar vocabulary, one float per "vector". Every other
// vocabulary must agree with it bit for bit (tests/native/simd_test.cpp).
#ifndef SPEECH_DSP_ENGINE_SIMD_SCALAR_H
#define SPEECH_DSP_ENGINE_SIMD_SCALAR_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/canonical_nan.h"

namespace {

// Gives the plain C++ meaning of each vector operation on a single float, with the same member
// names as the wider structs so that one kernel template compiles against any of them. With one
// lane the shuffles reduce to copies, and the comparison masks use bit 0 alone. T and F64 are
// simply float and double, and bitsOf and floatsOf move between a float and its bit pattern.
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
    // The dropped value is -0.0f because x + -0.0f returns x even when x is -0.0f, whereas adding
    // +0.0f would turn it into +0.0f.
    static inline T keepFirst(T a, int n) { return n >= 1 ? a : -0.0f; }
    // Any non-zero entry keeps the float here, while the SSE2 and NEON forms blend bits and need
    // -1.
    static inline T keepWhere(T a, const std::int32_t* keep) { return keep[0] != 0 ? a : -0.0f; }
    // A 1 x 1 block is its own transpose.
    static inline void transpose(T*) {}
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        lo = a;
        hi = b;
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        even = a;
        odd = b;
    }
    // One lane means a matrix of one row, so each input is already a column.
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

    using I32 = std::int32_t;
    using F64 = double;
    static inline I32 bitsOf(T a) {
        I32 bits;
        // Copying the bytes is defined behaviour; reading the float through an integer pointer
        // would break the aliasing rules.
        std::memcpy(&bits, &a, sizeof bits);
        return bits;
    }
    static inline T floatsOf(I32 bits) {
        T a;
        std::memcpy(&a, &bits, sizeof a);
        return a;
    }
    static inline I32 set1I(std::int32_t v) { return v; }
    // Wrapping, as the vector instructions do.
    static inline I32 subI(I32 a, I32 b) {
        // Signed overflow is undefined, so the subtraction is done unsigned: -2147483648 minus 1
        // wraps to 2147483647.
        return static_cast<I32>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    }
    static inline I32 andI(I32 a, I32 b) { return a & b; }
    template <int n>
    static inline I32 shiftRightI(I32 a) {
        // The sign bit fills in from the left, so -8 shifted by 1 is -4; n must stay below 32.
        return a >> n;
    }
    static inline unsigned maskLessEqual(T a, T b) { return a <= b ? 1u : 0u; }
    static inline F64 toDouble(T a) { return static_cast<double>(a); }
    static inline F64 toDoubleI(I32 a) { return static_cast<double>(a); }
    static inline T toFloat(F64 a) { return static_cast<float>(a); }
    static inline F64 set1D(double v) { return v; }
    static inline F64 loadD(const double* p) { return *p; }
    static inline void storeD(double* p, F64 a) { *p = a; }
    static inline F64 addD(F64 a, F64 b) { return a + b; }
    static inline F64 subD(F64 a, F64 b) { return a - b; }
    static inline F64 mulD(F64 a, F64 b) { return a * b; }
    static inline F64 gatherD(const double* table, I32 index) { return table[index]; }
    // Zeros of either sign compare equal, and a NaN on either side gives 0.
    static inline unsigned maskEqualD(F64 a, F64 b) { return a == b ? 1u : 0u; }
};

}  // namespace

#endif
