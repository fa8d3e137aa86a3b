// exact::log and exact::log10 of whole arrays: the scalar evaluation's
// operations on vectors of doubles, so each lane's double-double is the
// scalar's; only lanes whose rounding it leaves open, and special values,
// take the scalar call. Same bits on every path, by construction and by test
// (tests/native/exact_math_test.cpp, and every float by exact_math_exhaustive).
#include "engine/exact_math.h"
#include "engine/exact_math_log.h"
#include "engine/simd/vocabulary.h"
#include "speech_dsp/engine/simd/simd.h"

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__FAST_MATH__)
#error "exact_math_lanes.cpp needs IEEE rounding of every operation: build it without -ffast-math"
#endif
// As in exact_math.cpp: no fused multiply-add under any compiler default.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

namespace logConstants = speech::engine::exact::logConstants;

// The log table by column, for gathers by row.
constexpr std::array<double, 128> column(double logConstants::LogTableEntry::*field) {
    std::array<double, 128> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = logConstants::kLogTable[i].*field;
    return values;
}

constexpr std::array<double, 128> kInverse = column(&logConstants::LogTableEntry::inverse);
constexpr std::array<double, 128> kLogHigh = column(&logConstants::LogTableEntry::logHigh);
constexpr std::array<double, 128> kLogLow = column(&logConstants::LogTableEntry::logLow);

struct LogRuns {
    void (*log)(const float* x, std::size_t count, float* out);
    void (*log10)(const float* x, std::size_t count, float* out);
};

namespace base {
#include "engine/exact_math_lanes.inc"

const LogRuns kScalar = logRuns<ScalarVocabulary>();
#if SPEECH_DSP_HAS_X86
const LogRuns kSse2 = logRuns<Sse2Vocabulary>();
#endif
#if SPEECH_DSP_HAS_NEON
const LogRuns kNeon = logRuns<NeonVocabulary>();
#endif
}  // namespace base

}  // namespace

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN
namespace {
namespace avx2 {
#include "engine/exact_math_lanes.inc"

const LogRuns kRuns = logRuns<Avx2Vocabulary>();
}  // namespace avx2
}  // namespace
SPEECH_DSP_TARGET_AVX2_END

SPEECH_DSP_TARGET_AVX512_BEGIN
namespace {
namespace avx512 {
#include "engine/exact_math_lanes.inc"

const LogRuns kRuns = logRuns<Avx512Vocabulary>();
}  // namespace avx512
}  // namespace
SPEECH_DSP_TARGET_AVX512_END
#endif

namespace {

// The runs of a path, NULL when this build or CPU has none.
const LogRuns* runsOfPath(int path) {
    if (path < 0 || simd_pathSupported(path) == 0) return nullptr;
    switch (path) {
        case SPEECH_DSP_SIMD_SCALAR: return &base::kScalar;
#if SPEECH_DSP_HAS_X86
        case SPEECH_DSP_SIMD_SSE2: return &base::kSse2;
        case SPEECH_DSP_SIMD_AVX2: return &avx2::kRuns;
        case SPEECH_DSP_SIMD_AVX512: return &avx512::kRuns;
#endif
#if SPEECH_DSP_HAS_NEON
        case SPEECH_DSP_SIMD_NEON: return &base::kNeon;
#endif
        default: return nullptr;
    }
}

// The process's path; a refused SPEECH_DSP_SIMD leaves the scalar lanes,
// which give the same bits.
const LogRuns& processRuns() {
    static const LogRuns* const runs = runsOfPath(simd_processPath());
    return runs != nullptr ? *runs : base::kScalar;
}

}  // namespace

namespace speech::engine::exact {

void log(const float* x, std::size_t count, float* out) { processRuns().log(x, count, out); }

void log10(const float* x, std::size_t count, float* out) { processRuns().log10(x, count, out); }

bool logOnPath(int path, const float* x, std::size_t count, float* out) {
    const LogRuns* runs = runsOfPath(path);
    if (runs == nullptr) return false;
    runs->log(x, count, out);
    return true;
}

bool log10OnPath(int path, const float* x, std::size_t count, float* out) {
    const LogRuns* runs = runsOfPath(path);
    if (runs == nullptr) return false;
    runs->log10(x, count, out);
    return true;
}

}  // namespace speech::engine::exact
