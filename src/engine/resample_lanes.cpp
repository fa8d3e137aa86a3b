// Lane kernels of the resampler: the lane kernel of resample_lanes.inc
// compiled once per vector path against that path's vocabulary
// (engine/simd/vocabulary.h), plus the AVX-512 phase-group kernel. Built with
// -ffp-contract=off like resample.cpp: a fused multiply-add would change the
// rounding the kernels must reproduce.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/resample_plan.h"
#include "engine/simd/simd.h"
#include "engine/simd/vocabulary.h"

namespace speech::dsp::resampling {

#if SPEECH_DSP_HAS_X86

namespace sse2 {
using Vec = Sse2Vocabulary;
inline std::int64_t groupSpans(const Plan&, float*, std::int64_t begin, std::int64_t) { return begin; }
#include "engine/resample_lanes.inc"
}  // namespace sse2

SPEECH_DSP_TARGET_AVX2_BEGIN
namespace avx2 {
using Vec = Avx2Vocabulary;
inline std::int64_t groupSpans(const Plan&, float*, std::int64_t begin, std::int64_t) { return begin; }
#include "engine/resample_lanes.inc"
}  // namespace avx2
SPEECH_DSP_TARGET_AVX2_END

SPEECH_DSP_TARGET_AVX512_BEGIN
namespace avx512 {
using Vec = Avx512Vocabulary;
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
SPEECH_DSP_TARGET_AVX512_END

#endif

#if SPEECH_DSP_HAS_NEON
namespace neon {
using Vec = NeonVocabulary;
inline std::int64_t groupSpans(const Plan&, float*, std::int64_t begin, std::int64_t) { return begin; }
#include "engine/resample_lanes.inc"
}  // namespace neon
#endif

bool lanesRunnable(int path) {
    if (path == SPEECH_DSP_SIMD_SCALAR || simd_pathSupported(path) == 0) return false;
    return path == SPEECH_DSP_SIMD_SSE2 || path == SPEECH_DSP_SIMD_AVX2 || path == SPEECH_DSP_SIMD_AVX512 ||
           path == SPEECH_DSP_SIMD_NEON;
}

void runLanes(int path, const Plan& p, float* output, std::int64_t from, std::int64_t to) {
    switch (path) {
#if SPEECH_DSP_HAS_X86
    case SPEECH_DSP_SIMD_SSE2: sse2::run(p, output, from, to); return;
    case SPEECH_DSP_SIMD_AVX2: avx2::run(p, output, from, to); return;
    case SPEECH_DSP_SIMD_AVX512: avx512::run(p, output, from, to); return;
#endif
#if SPEECH_DSP_HAS_NEON
    case SPEECH_DSP_SIMD_NEON: neon::run(p, output, from, to); return;
#endif
    default: runReference(p, output, from, to); return;
    }
}

}  // namespace speech::dsp::resampling
