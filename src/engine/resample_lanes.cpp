// SIMD kernels of the resampler: one small vocabulary per instruction set and
// the lane kernel of resample_lanes.inc compiled against each. Built with
// -ffp-contract=off like resample.cpp: the AVX targets imply FMA, and a fused
// multiply-add would change the rounding the kernels must reproduce.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/resample_plan.h"
#include "engine/simd.h"

#if defined(__x86_64__) || defined(_M_X64)
#define SPEECH_DSP_RESAMPLE_X86 1
#include <immintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#if defined(SPEECH_DSP_RESAMPLE_X86) && defined(__GNUC__) && !defined(__clang__)
#define SPEECH_DSP_RESAMPLE_WIDE 1
#define SPEECH_DSP_TARGET_BEGIN(isa) _Pragma("GCC push_options") _Pragma(isa)
#define SPEECH_DSP_TARGET_END _Pragma("GCC pop_options")
#elif defined(SPEECH_DSP_RESAMPLE_X86) && defined(__clang__)
#define SPEECH_DSP_RESAMPLE_WIDE 1
#define SPEECH_DSP_TARGET_BEGIN(isa) _Pragma(isa)
#define SPEECH_DSP_TARGET_END _Pragma("clang attribute pop")
#endif

// The lane loops must unroll fully so that the rows stay in registers.
#if defined(__clang__)
#define SPEECH_DSP_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define SPEECH_DSP_UNROLL _Pragma("GCC unroll 16")
#else
#define SPEECH_DSP_UNROLL
#endif

namespace speech::dsp::resampling {

#ifdef SPEECH_DSP_RESAMPLE_X86

// SSE2 is part of x86-64 itself: no target switch needed.
namespace sse2 {
struct Vec {
    static constexpr int kLanes = 4;
    using Reg = __m128;
    static Reg load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, Reg v) { _mm_storeu_ps(p, v); }
    static Reg set1(float x) { return _mm_set1_ps(x); }
    static Reg add(Reg a, Reg b) { return _mm_add_ps(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }
    static Reg reversed(Reg v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static Reg keepFirst(Reg v, int n) {
        if (n >= kLanes) return v;
        const Reg keep = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n)));
        return _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, _mm_set1_ps(-0.0f)));
    }
    static void transpose(Reg* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
    static constexpr bool kVectorTime = false;  // SSE2 has no float floor
};
inline std::int64_t groupSpans(const Plan&, float*, std::int64_t begin, std::int64_t) { return begin; }
#include "engine/resample_lanes.inc"
}  // namespace sse2

#endif

#ifdef SPEECH_DSP_RESAMPLE_WIDE

#if defined(__clang__)
SPEECH_DSP_TARGET_BEGIN("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#else
SPEECH_DSP_TARGET_BEGIN("GCC target(\"avx2\")")
#endif
namespace avx2 {
struct Vec {
    static constexpr int kLanes = 8;
    using Reg = __m256;
    static Reg load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
    static Reg set1(float x) { return _mm256_set1_ps(x); }
    static Reg add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
    static Reg reversed(Reg v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static Reg keepFirst(Reg v, int n) {
        if (n >= kLanes) return v;
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const Reg keep = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane));
        return _mm256_blendv_ps(_mm256_set1_ps(-0.0f), v, keep);
    }
    static void transpose(Reg* r) {
        const Reg t0 = _mm256_unpacklo_ps(r[0], r[1]);
        const Reg t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const Reg t2 = _mm256_unpacklo_ps(r[2], r[3]);
        const Reg t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const Reg t4 = _mm256_unpacklo_ps(r[4], r[5]);
        const Reg t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const Reg t6 = _mm256_unpacklo_ps(r[6], r[7]);
        const Reg t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const Reg s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const Reg s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const Reg s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const Reg s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const Reg s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const Reg s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const Reg s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const Reg s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
        r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
        r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
        r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
        r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
        r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
        r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
        r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
    }
    static constexpr bool kVectorTime = true;
    // (float)((double)(first + l * step) / ratio) for every lane l; the
    // indices are whole numbers below 2^53, exact in double.
    static Reg times(std::int64_t first, int step, double ratio) {
        const __m256d lane = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
        const __m256d start = _mm256_set1_pd(static_cast<double>(first));
        const __m256d stepd = _mm256_set1_pd(static_cast<double>(step));
        const __m256d r = _mm256_set1_pd(ratio);
        const __m256d loIndex = _mm256_add_pd(start, _mm256_mul_pd(stepd, lane));
        const __m256d hiIndex = _mm256_add_pd(start, _mm256_mul_pd(stepd, _mm256_add_pd(lane, _mm256_set1_pd(4.0))));
        const __m128 lo = _mm256_cvtpd_ps(_mm256_div_pd(loIndex, r));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_div_pd(hiIndex, r));
        return _mm256_set_m128(hi, lo);
    }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_ps(a, b); }
    static Reg floor(Reg v) { return _mm256_floor_ps(v); }
    // Truncation of whole values below 2^31.
    static void storeInts(int* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_cvttps_epi32(v)); }
};
inline std::int64_t groupSpans(const Plan&, float*, std::int64_t begin, std::int64_t) { return begin; }
#include "engine/resample_lanes.inc"
}  // namespace avx2
SPEECH_DSP_TARGET_END

#if defined(__clang__)
SPEECH_DSP_TARGET_BEGIN("clang attribute push (__attribute__((target(\"avx512f\"))), apply_to = function)")
#else
SPEECH_DSP_TARGET_BEGIN("GCC target(\"avx512f\")")
// GCC 12's AVX-512 header seeds its "undefined" registers from themselves,
// which -W(maybe-)uninitialized reports at every inlined intrinsic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace avx512 {
struct Vec {
    static constexpr int kLanes = 16;
    using Reg = __m512;
    static Reg load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, Reg v) { _mm512_storeu_ps(p, v); }
    static Reg set1(float x) { return _mm512_set1_ps(x); }
    static Reg add(Reg a, Reg b) { return _mm512_add_ps(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm512_mul_ps(a, b); }
    static Reg reversed(Reg v) {
        return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    static Reg keepFirst(Reg v, int n) {
        if (n >= kLanes) return v;
        const __mmask16 keep = n <= 0 ? __mmask16{0} : static_cast<__mmask16>((1u << n) - 1u);
        return _mm512_mask_blend_ps(keep, _mm512_set1_ps(-0.0f), v);
    }
    // Within each 128-bit quarter first (as for 4x4), then the quarters.
    static void transpose(Reg* r) {
        Reg t[16];
        SPEECH_DSP_UNROLL
        for (int g = 0; g < 16; g += 4) {
            const Reg u0 = _mm512_unpacklo_ps(r[g], r[g + 1]);
            const Reg u1 = _mm512_unpackhi_ps(r[g], r[g + 1]);
            const Reg u2 = _mm512_unpacklo_ps(r[g + 2], r[g + 3]);
            const Reg u3 = _mm512_unpackhi_ps(r[g + 2], r[g + 3]);
            t[g] = _mm512_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0));
            t[g + 1] = _mm512_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2));
            t[g + 2] = _mm512_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0));
            t[g + 3] = _mm512_shuffle_ps(u1, u3, _MM_SHUFFLE(3, 2, 3, 2));
        }
        // t[4g + j], quarter q, holds column 4q + j of rows 4g .. 4g + 3.
        SPEECH_DSP_UNROLL
        for (int j = 0; j < 4; ++j) {
            const Reg x0 = _mm512_shuffle_f32x4(t[j], t[4 + j], _MM_SHUFFLE(2, 0, 2, 0));
            const Reg x1 = _mm512_shuffle_f32x4(t[j], t[4 + j], _MM_SHUFFLE(3, 1, 3, 1));
            const Reg y0 = _mm512_shuffle_f32x4(t[8 + j], t[12 + j], _MM_SHUFFLE(2, 0, 2, 0));
            const Reg y1 = _mm512_shuffle_f32x4(t[8 + j], t[12 + j], _MM_SHUFFLE(3, 1, 3, 1));
            r[j] = _mm512_shuffle_f32x4(x0, y0, _MM_SHUFFLE(2, 0, 2, 0));
            r[4 + j] = _mm512_shuffle_f32x4(x1, y1, _MM_SHUFFLE(2, 0, 2, 0));
            r[8 + j] = _mm512_shuffle_f32x4(x0, y0, _MM_SHUFFLE(3, 1, 3, 1));
            r[12 + j] = _mm512_shuffle_f32x4(x1, y1, _MM_SHUFFLE(3, 1, 3, 1));
        }
    }
    static constexpr bool kVectorTime = true;
    // (float)((double)(first + l * step) / ratio) for every lane l; the
    // indices are whole numbers below 2^53, exact in double.
    static Reg times(std::int64_t first, int step, double ratio) {
        const __m512d lane = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
        const __m512d start = _mm512_set1_pd(static_cast<double>(first));
        const __m512d stepd = _mm512_set1_pd(static_cast<double>(step));
        const __m512d r = _mm512_set1_pd(ratio);
        const __m512d loIndex = _mm512_add_pd(start, _mm512_mul_pd(stepd, lane));
        const __m512d hiIndex = _mm512_add_pd(start, _mm512_mul_pd(stepd, _mm512_add_pd(lane, _mm512_set1_pd(8.0))));
        const __m256 lo = _mm512_cvtpd_ps(_mm512_div_pd(loIndex, r));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_div_pd(hiIndex, r));
        return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
    }
    static Reg sub(Reg a, Reg b) { return _mm512_sub_ps(a, b); }
    static Reg floor(Reg v) { return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
    // Truncation of whole values below 2^31.
    static void storeInts(int* p, Reg v) { _mm512_storeu_si512(p, _mm512_cvttps_epi32(v)); }
};
std::int64_t groupSpans(const Plan& p, float* output, std::int64_t begin, std::int64_t end);
#include "engine/resample_lanes.inc"

// Phase groups. Outputs first + l * G (l = 0 .. 15, G = groupOutputs) share
// their phase: as a rule both wings start at the same table rows k, and the
// base samples b_l lie exactly l * D apart (D = groupInputs). With the input
// regrouped into rows, row j holding samples origin + j + l * D for l = 0 ..
// 15, term m of all 16 outputs is then one broadcast weight pair, one vector
// eta and one row of samples: the four float operations per tap and nothing
// else. The few groups whose lanes differ (a row or an entry off, where the
// float time axis rounds across a boundary) take the transposing lanes.

struct PhaseWing {
    const float* filter;  // lane table row k
    const float* delta;
    __m512 eta;
    int count;
};

struct PhaseGroup {
    std::int64_t first;  // output of lane 0
    const float* base;   // the row holding sample b_l of every lane l
    PhaseWing left;
    PhaseWing right;
};

constexpr int kGroupMargin = 16;  // rows beyond the wings, as the engine sizes them
constexpr int kGroupsAtOnce = 2;  // independent sums in flight to hide the add latency

inline __m512 phaseTerm(const PhaseWing& w, int m, const float* samples) {
    const __m512 weight =
        _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(w.delta[m]), w.eta), _mm512_set1_ps(w.filter[m]));
    return _mm512_mul_ps(weight, _mm512_loadu_ps(samples));
}

inline bool sameInEveryLane(__m512 v) {
    return _mm512_cmp_ps_mask(v, _mm512_permutexvar_ps(_mm512_setzero_si512(), v), _CMP_NEQ_UQ) == 0;
}

inline PhaseWing phaseWing(const Plan& p, __m512 pos, __m512 k) {
    const int row = static_cast<int>(_mm512_cvtss_f32(k));
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(row) * p.rowLength;
    return PhaseWing{p.laneFilter + offset, p.laneDelta + offset, _mm512_sub_ps(pos, k),
                     static_cast<int>(tableTerms<true>(p, row))};
}

// Lane offsets l * D (input samples) and l * G (outputs), the same for every group.
struct GroupLanes {
    __m512i inputs;
    __m512i outputs;
};

inline GroupLanes groupLanes(const Plan& p) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return GroupLanes{_mm512_mullo_epi32(_mm512_set1_epi32(p.groupInputs), lane),
                      _mm512_mullo_epi32(_mm512_set1_epi32(p.groupOutputs), lane)};
}

// locate() for the 16 outputs of a group, in vectors; false when the lanes
// differ in their rows or lie outside the interior or the regrouped rows.
inline bool locateGroup(const Plan& p, const GroupLanes& lanes, std::int64_t rowOrigin, std::int64_t first,
                        PhaseGroup& g) {
    const __m512 t = Vec::times(first, p.groupOutputs, static_cast<double>(p.ratio));
    const __m512 baseFloor = Vec::floor(t);
    alignas(64) float bases[16];
    _mm512_store_ps(bases, baseFloor);
    if (!(bases[15] < 2147483648.0f)) return false;
    if (!interior(p, static_cast<std::int64_t>(bases[0])) || !interior(p, static_cast<std::int64_t>(bases[15]))) {
        return false;
    }
    const __m512 frac = _mm512_mul_ps(_mm512_sub_ps(t, baseFloor), _mm512_set1_ps(p.scale));
    const __m512 posLeft = _mm512_mul_ps(frac, _mm512_set1_ps(p.entriesPerZero));
    const __m512 posRight = _mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(p.scale), frac), _mm512_set1_ps(p.entriesPerZero));
    const __m512 kLeft = Vec::floor(posLeft);
    const __m512 kRight = Vec::floor(posRight);
    if (!sameInEveryLane(kLeft) || !sameInEveryLane(kRight)) return false;
    // Row of b_l in lane l: b_l - l * D - rowOrigin, the same in every lane.
    const __m512i rows = _mm512_sub_epi32(_mm512_cvttps_epi32(baseFloor), lanes.inputs);
    const int row = _mm_cvtsi128_si32(_mm512_castsi512_si128(rows));
    if (_mm512_cmpneq_epi32_mask(rows, _mm512_set1_epi32(row)) != 0) return false;
    const std::int64_t d = row - rowOrigin;
    if (d - p.strideQuotient < 0 || d + p.strideQuotient + 1 >= p.groupRowCount) return false;
    g.first = first;
    g.base = p.groupRows + d * 16;
    g.left = phaseWing(p, posLeft, kLeft);
    g.right = phaseWing(p, posRight, kRight);
    return true;
}

// Adds both wings of N groups, the terms of each in order, N sums in flight.
template <int N>
inline void addGroups(const Plan& p, const GroupLanes& lanes, const PhaseGroup* g, float* output) {
    __m512 acc[N];
    SPEECH_DSP_UNROLL
    for (int n = 0; n < N; ++n) {
        acc[n] = _mm512_i32gather_ps(lanes.outputs, output + (g[n].first - p.outputOrigin), 4);
    }
    int both = g[0].left.count;
    for (int n = 1; n < N; ++n) both = std::min(both, g[n].left.count);
    for (int m = 0; m < both; ++m) {
        SPEECH_DSP_UNROLL
        for (int n = 0; n < N; ++n) acc[n] = _mm512_add_ps(acc[n], phaseTerm(g[n].left, m, g[n].base - m * 16));
    }
    SPEECH_DSP_UNROLL
    for (int n = 0; n < N; ++n) {
        for (int m = both; m < g[n].left.count; ++m) {
            acc[n] = _mm512_add_ps(acc[n], phaseTerm(g[n].left, m, g[n].base - m * 16));
        }
    }
    both = g[0].right.count;
    for (int n = 1; n < N; ++n) both = std::min(both, g[n].right.count);
    for (int m = 0; m < both; ++m) {
        SPEECH_DSP_UNROLL
        for (int n = 0; n < N; ++n) acc[n] = _mm512_add_ps(acc[n], phaseTerm(g[n].right, m, g[n].base + (1 + m) * 16));
    }
    SPEECH_DSP_UNROLL
    for (int n = 0; n < N; ++n) {
        for (int m = both; m < g[n].right.count; ++m) {
            acc[n] = _mm512_add_ps(acc[n], phaseTerm(g[n].right, m, g[n].base + (1 + m) * 16));
        }
    }
    SPEECH_DSP_UNROLL
    for (int n = 0; n < N; ++n) storeLanes(output + (g[n].first - p.outputOrigin), p.groupOutputs, 16, acc[n]);
}

// Regroups the input of the span whose first output is `first`: row j, lane
// l holds sample origin + j + l * D. False when the rows would reach past the
// readable samples.
inline bool regroup(const Plan& p, std::int64_t first, std::int64_t& origin) {
    const auto base = static_cast<std::int64_t>(std::floor(timeOf(p.ratio, first)));
    origin = base - p.strideQuotient - kGroupMargin;
    const std::int64_t shift = p.groupInputs;
    if (origin < p.inputOrigin || origin + p.groupRowCount + 15 * shift > p.readable) return false;
    const float* source = p.input + (origin - p.inputOrigin);
    for (int r = 0; r < p.groupRowCount; r += 16) {
        __m512 rows[16];
        SPEECH_DSP_UNROLL
        for (int l = 0; l < 16; ++l) rows[l] = _mm512_loadu_ps(source + l * shift + r);
        Vec::transpose(rows);
        SPEECH_DSP_UNROLL
        for (int j = 0; j < 16; ++j) _mm512_storeu_ps(p.groupRows + (r + j) * 16, rows[j]);
    }
    return true;
}

// Spans of 16 * G consecutive interior outputs from begin on; returns the
// first output it left. Groups are located one batch ahead of the sums, so
// that the divisions of the time axis run while the previous batch adds.
std::int64_t groupSpans(const Plan& p, float* output, std::int64_t begin, std::int64_t end) {
    constexpr int N = kGroupsAtOnce;
    const std::int64_t G = p.groupOutputs;
    if (G == 0 || p.groupRows == nullptr || p.laneFilter == nullptr) return begin;
    const GroupLanes lanes = groupLanes(p);
    const std::int64_t span = 16 * G;
    std::int64_t i = begin;
    for (; end - i >= span; i += span) {
        std::int64_t origin = 0;
        if (!regroup(p, i, origin)) break;
        PhaseGroup queue[2 * N];
        int queued = 0;
        for (std::int64_t r = 0; r < G; ++r) {
            if (locateGroup(p, lanes, origin, i + r, queue[queued])) {
                ++queued;
            } else if (!laneGroup(p, output, i + r, static_cast<int>(G))) {
                for (int l = 0; l < 16; ++l) plain(p, output, i + r + l * G);
            }
            if (queued == 2 * N) {
                addGroups<N>(p, lanes, queue, output);
                std::copy(queue + N, queue + 2 * N, queue);
                queued = N;
            }
        }
        int n = 0;
        for (; queued - n >= N; n += N) addGroups<N>(p, lanes, queue + n, output);
        for (; n < queued; ++n) addGroups<1>(p, lanes, queue + n, output);
    }
    return i;
}
}  // namespace avx512
SPEECH_DSP_TARGET_END
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
namespace neon {
struct Vec {
    static constexpr int kLanes = 4;
    using Reg = float32x4_t;
    static Reg load(const float* p) { return vld1q_f32(p); }
    static void store(float* p, Reg v) { vst1q_f32(p, v); }
    static Reg set1(float x) { return vdupq_n_f32(x); }
    static Reg add(Reg a, Reg b) { return vaddq_f32(a, b); }
    static Reg mul(Reg a, Reg b) { return vmulq_f32(a, b); }
    static Reg reversed(Reg v) {
        const Reg pairs = vrev64q_f32(v);
        return vextq_f32(pairs, pairs, 2);
    }
    static Reg keepFirst(Reg v, int n) {
        if (n >= kLanes) return v;
        const uint32_t lanes[kLanes] = {0, 1, 2, 3};
        const uint32x4_t keep = vcltq_u32(vld1q_u32(lanes), vdupq_n_u32(n > 0 ? static_cast<uint32_t>(n) : 0u));
        return vbslq_f32(keep, v, vdupq_n_f32(-0.0f));
    }
    static void transpose(Reg* r) {
        const float32x4x2_t t01 = vtrnq_f32(r[0], r[1]);
        const float32x4x2_t t23 = vtrnq_f32(r[2], r[3]);
        r[0] = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
        r[1] = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
        r[2] = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
        r[3] = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
    }
    static constexpr bool kVectorTime = false;
};
inline std::int64_t groupSpans(const Plan&, float*, std::int64_t begin, std::int64_t) { return begin; }
#include "engine/resample_lanes.inc"
}  // namespace neon
#endif

bool kernelSupported(int kernel) {
    switch (kernel) {
#ifdef SPEECH_DSP_RESAMPLE_X86
    case kSse2: return true;
#endif
#ifdef SPEECH_DSP_RESAMPLE_WIDE
    case kAvx2: return simd_pathSupported(SPEECH_DSP_SIMD_AVX2) != 0;
    case kAvx512: return simd_pathSupported(SPEECH_DSP_SIMD_AVX512) != 0;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
    case kNeon: return true;
#endif
    default: return false;
    }
}

void runLanes(int kernel, const Plan& p, float* output, std::int64_t from, std::int64_t to) {
    switch (kernel) {
#ifdef SPEECH_DSP_RESAMPLE_X86
    case kSse2: sse2::run(p, output, from, to); return;
#endif
#ifdef SPEECH_DSP_RESAMPLE_WIDE
    case kAvx2: avx2::run(p, output, from, to); return;
    case kAvx512: avx512::run(p, output, from, to); return;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
    case kNeon: neon::run(p, output, from, to); return;
#endif
    default: runReference(p, output, from, to); return;
    }
}

}  // namespace speech::dsp::resampling
