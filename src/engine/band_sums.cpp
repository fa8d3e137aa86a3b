// The bands of a group of lanes side by side: one broadcast power times a
// vector of the group's weights per bin, each lane adding in rising k as the
// plain loop does (no fused multiply-add: the sources build with
// -ffp-contract=off).
#include "engine/band_sums.h"
#include "engine/simd/vocabulary.h"
#include "speech_dsp/engine/simd/simd.h"

#include <algorithm>
#include <cstring>

namespace {

using speech::engine::bands::BandGroup;

namespace base {
#include "engine/band_sums.inc"
}  // namespace base

}  // namespace

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN
namespace {
namespace avx2 {
#include "engine/band_sums.inc"
}  // namespace avx2
}  // namespace
SPEECH_DSP_TARGET_AVX2_END

SPEECH_DSP_TARGET_AVX512_BEGIN
namespace {
namespace avx512 {
#include "engine/band_sums.inc"
}  // namespace avx512
}  // namespace
SPEECH_DSP_TARGET_AVX512_END
#endif

namespace {

struct PathRun {
    std::size_t lanes;
    speech::engine::bands::BandSums::Run run;
};

PathRun runOfPath(int path) {
    if (path < 0) path = simd_processPath();
    if (path < 0 || simd_pathSupported(path) == 0) path = SPEECH_DSP_SIMD_SCALAR;
    switch (path) {
#if SPEECH_DSP_HAS_X86
        case SPEECH_DSP_SIMD_SSE2: return {Sse2Vocabulary::kLanes, base::bandSums<Sse2Vocabulary>};
        case SPEECH_DSP_SIMD_AVX2: return {Avx2Vocabulary::kLanes, avx2::bandSums<Avx2Vocabulary>};
        case SPEECH_DSP_SIMD_AVX512: return {Avx512Vocabulary::kLanes, avx512::bandSums<Avx512Vocabulary>};
#endif
#if SPEECH_DSP_HAS_NEON
        case SPEECH_DSP_SIMD_NEON: return {NeonVocabulary::kLanes, base::bandSums<NeonVocabulary>};
#endif
        default: return {ScalarVocabulary::kLanes, base::bandSums<ScalarVocabulary>};
    }
}

}  // namespace

namespace speech::engine::bands {

BandSums::BandSums(const float* bank, int bands, int bins, const int* first, const int* end, int path)
    : bands_(bands) {
    const PathRun chosen = runOfPath(path);
    lanes_ = chosen.lanes;
    run_ = chosen.run;
    const std::size_t L = lanes_;
    for (std::size_t band = 0; band < static_cast<std::size_t>(bands); band += L) {
        BandGroup group{bins, 0, weights_.size()};
        for (std::size_t m = band; m < std::min(band + L, static_cast<std::size_t>(bands)); ++m) {
            if (end[m] == 0) continue;  // no bin: its sum stays +0
            group.first = std::min(group.first, first[m]);
            group.end = std::max(group.end, end[m]);
        }
        if (group.end == 0) group.first = 0;
        weights_.resize(weights_.size() + static_cast<std::size_t>(group.end - group.first) * L, 0.0f);
        float* rows = weights_.data() + group.weights;
        for (int k = group.first; k < group.end; ++k, rows += L) {
            for (std::size_t l = 0; l < L && band + l < static_cast<std::size_t>(bands); ++l)
                rows[l] = bank[(band + l) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)];
        }
        groups_.push_back(group);
    }
}

void BandSums::apply(const float* power, float* sums) const {
    run_(weights_.data(), groups_.data(), groups_.size(), bands_, power, sums);
}

}  // namespace speech::engine::bands
