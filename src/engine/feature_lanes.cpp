// The feature stages' sums on every path, one kernel source (feature_lanes.inc).
#include "engine/feature_lanes.h"

#include "engine/simd/vocabulary.h"
#include "speech_dsp/engine/simd/simd.h"

#if defined(__FAST_MATH__)
#error "feature_lanes.cpp needs IEEE rounding of every operation: build it without -ffast-math"
#endif
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

using speech::engine::featureLanes::Band;
using speech::engine::featureLanes::Kernels;
using speech::engine::featureLanes::kRow;

namespace {
namespace base {
#include "engine/feature_lanes.inc"

const Kernels kScalar = kernels<ScalarVocabulary>();
#if SPEECH_DSP_HAS_X86
const Kernels kSse2 = kernels<Sse2Vocabulary>();
#endif
#if SPEECH_DSP_HAS_NEON
const Kernels kNeon = kernels<NeonVocabulary>();
#endif
}  // namespace base
}  // namespace

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN
namespace {
namespace avx2 {
#include "engine/feature_lanes.inc"

const Kernels kKernels = kernels<Avx2Vocabulary>();
}  // namespace avx2
}  // namespace
SPEECH_DSP_TARGET_AVX2_END
#endif

namespace {

// A row of kRow floats is one AVX2 vector and the sums are a few rows long:
// the AVX-512 path runs the AVX2 kernels, which its CPUs all have.
const Kernels* kernelsOfPath(int path) {
    if (path < 0 || simd_pathSupported(path) == 0) return nullptr;
    switch (path) {
        case SPEECH_DSP_SIMD_SCALAR: return &base::kScalar;
#if SPEECH_DSP_HAS_X86
        case SPEECH_DSP_SIMD_SSE2: return &base::kSse2;
        case SPEECH_DSP_SIMD_AVX2:
        case SPEECH_DSP_SIMD_AVX512: return &avx2::kKernels;
#endif
#if SPEECH_DSP_HAS_NEON
        case SPEECH_DSP_SIMD_NEON: return &base::kNeon;
#endif
        default: return nullptr;
    }
}

}  // namespace

namespace speech::engine::featureLanes {

const Kernels& processKernels() {
    static const Kernels* const kernels = kernelsOfPath(simd_processPath());
    return kernels != nullptr ? *kernels : base::kScalar;
}

const Kernels* kernelsOnPath(int path) { return kernelsOfPath(path); }

}  // namespace speech::engine::featureLanes
