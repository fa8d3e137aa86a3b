// Kernels of the resampler: resample_lanes.inc compiled once per vector path
// against that path's vocabulary (engine/simd/vocabulary.h), its stream
// blocks against two more: 8 lanes (from two vectors where a vector has 4)
// and, on AVX2, 16 from two vectors, so that one broadcast sample serves
// both. Built with
// -ffp-contract=off like resample.cpp: a fused multiply-add would change the
// rounding the kernels must reproduce.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/resample_plan.h"
#include "speech_dsp/engine/simd/simd.h"
#include "engine/simd/vocabulary.h"

namespace speech::engine::resampling {

#if SPEECH_DSP_HAS_X86

namespace sse2 {
using Vec = Sse2Vocabulary;
using NarrowBlockVec = WideVocabulary<Sse2Vocabulary, 8>;
using WideBlockVec = NarrowBlockVec;
#include "engine/resample_lanes.inc"
}  // namespace sse2

SPEECH_DSP_TARGET_AVX2_BEGIN
namespace avx2 {
using Vec = Avx2Vocabulary;
using NarrowBlockVec = Avx2Vocabulary;
using WideBlockVec = Avx2PairVocabulary;
#include "engine/resample_lanes.inc"
}  // namespace avx2
SPEECH_DSP_TARGET_AVX2_END

SPEECH_DSP_TARGET_AVX512_BEGIN
namespace avx512 {
using Vec = Avx512Vocabulary;
using NarrowBlockVec = Avx512Vocabulary;
using WideBlockVec = Avx512Vocabulary;
#include "engine/resample_lanes.inc"
}  // namespace avx512
SPEECH_DSP_TARGET_AVX512_END

#endif

#if SPEECH_DSP_HAS_NEON
namespace neon {
using Vec = NeonVocabulary;
using NarrowBlockVec = WideVocabulary<NeonVocabulary, 8>;
using WideBlockVec = NarrowBlockVec;
#include "engine/resample_lanes.inc"
}  // namespace neon
#endif

bool lanesRunnable(int path) {
    if (path == SPEECH_DSP_SIMD_SCALAR || simd_pathSupported(path) == 0) return false;
    return path == SPEECH_DSP_SIMD_SSE2 || path == SPEECH_DSP_SIMD_AVX2 || path == SPEECH_DSP_SIMD_AVX512 ||
           path == SPEECH_DSP_SIMD_NEON;
}

int blockLanes(int path, bool wide) {
    switch (path) {
#if SPEECH_DSP_HAS_X86
    case SPEECH_DSP_SIMD_SSE2: return wide ? sse2::wide::kBlockLanes : sse2::narrow::kBlockLanes;
    case SPEECH_DSP_SIMD_AVX2: return wide ? avx2::wide::kBlockLanes : avx2::narrow::kBlockLanes;
    case SPEECH_DSP_SIMD_AVX512: return wide ? avx512::wide::kBlockLanes : avx512::narrow::kBlockLanes;
#endif
#if SPEECH_DSP_HAS_NEON
    case SPEECH_DSP_SIMD_NEON: return wide ? neon::wide::kBlockLanes : neon::narrow::kBlockLanes;
#endif
    default: return 0;
    }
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

}  // namespace speech::engine::resampling
