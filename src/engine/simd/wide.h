// Internal: P lanes made of P / W vectors of a W-lane vocabulary, for kernels
// written for more lanes than the instruction set has (the any-length FFT's
// 8-lane plans on SSE2, NEON and scalar).
#ifndef SPEECH_DSP_ENGINE_SIMD_WIDE_H
#define SPEECH_DSP_ENGINE_SIMD_WIDE_H

#include <cstddef>
#include <cstdint>

namespace {

// P lanes made of P / W vectors of a W-lane vocabulary V, every operation
// applied per vector: the same operations on the same floats as a native
// P-lane vocabulary, so kernels written for P lanes give the same bits on
// narrower instruction sets.
template <class V, size_t P>
struct WideVocabulary {
    static constexpr size_t kWidth = V::kLanes;
    static constexpr size_t kParts = P / kWidth;
    static_assert(kParts * kWidth == P, "the lane count must be a multiple of the vector width");
    struct T {
        typename V::T v[kParts];
    };
    static constexpr size_t kLanes = P;

    template <class F>
    static inline T each(F f) {
        T out;
        for (size_t i = 0; i < kParts; ++i) {
            out.v[i] = f(i);
        }
        return out;
    }
    static inline T load(const float* p) {
        return each([p](size_t i) { return V::load(p + i * kWidth); });
    }
    static inline void store(float* p, T a) {
        for (size_t i = 0; i < kParts; ++i) {
            V::store(p + i * kWidth, a.v[i]);
        }
    }
    static inline T bcast(const float* p) {
        return each([p](size_t) { return V::bcast(p); });
    }
    static inline T set1(float x) {
        return each([x](size_t) { return V::set1(x); });
    }
    static inline T add(T a, T b) {
        return each([&](size_t i) { return V::add(a.v[i], b.v[i]); });
    }
    static inline T sub(T a, T b) {
        return each([&](size_t i) { return V::sub(a.v[i], b.v[i]); });
    }
    static inline T mul(T a, T b) {
        return each([&](size_t i) { return V::mul(a.v[i], b.v[i]); });
    }
    static inline T neg(T a) {
        return each([&](size_t i) { return V::neg(a.v[i]); });
    }
    static inline T canonicalNaN(T a) {
        return each([&](size_t i) { return V::canonicalNaN(a.v[i]); });
    }
    static inline T reverse(T a) {
        return each([&](size_t i) { return V::reverse(a.v[kParts - 1 - i]); });
    }
    static inline T keepWhere(T a, const std::int32_t* keep) {
        return each([&](size_t i) { return V::keepWhere(a.v[i], keep + i * kWidth); });
    }
    // The P x P transpose as kParts x kParts blocks of W x W transposes.
    static inline void transpose(T* r) {
        T out[P];
        for (size_t a = 0; a < kParts; ++a) {
            for (size_t b = 0; b < kParts; ++b) {
                typename V::T block[kWidth];
                for (size_t i = 0; i < kWidth; ++i) {
                    block[i] = r[a * kWidth + i].v[b];
                }
                V::transpose(block);
                for (size_t i = 0; i < kWidth; ++i) {
                    out[b * kWidth + i].v[a] = block[i];
                }
            }
        }
        for (size_t i = 0; i < P; ++i) {
            r[i] = out[i];
        }
    }
    static inline void deinterleave2(T a, T b, T& even, T& odd) {
        for (size_t i = 0; i < kParts; ++i) {
            const size_t c = 2 * i;  // chunks c and c + 1 of a:b
            const typename V::T x = c < kParts ? a.v[c] : b.v[c - kParts];
            const typename V::T y = c + 1 < kParts ? a.v[c + 1] : b.v[c + 1 - kParts];
            V::deinterleave2(x, y, even.v[i], odd.v[i]);
        }
    }
    static inline void interleave2(T a, T b, T& lo, T& hi) {
        for (size_t i = 0; i < kParts; ++i) {
            typename V::T x, y;
            V::interleave2(a.v[i], b.v[i], x, y);
            const size_t c = 2 * i;  // chunks c and c + 1 of lo:hi
            (c < kParts ? lo.v[c] : hi.v[c - kParts]) = x;
            (c + 1 < kParts ? lo.v[c + 1] : hi.v[c + 1 - kParts]) = y;
        }
    }
};

}  // namespace

#endif
