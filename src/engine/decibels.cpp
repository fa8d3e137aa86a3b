// librosa's power_to_db. Compiled without trapping math (set in
// CMakeLists.txt): it changes no value, and lets the compiler turn the loop
// over normal floats into vector code, branch-free, which is most of the
// cost of decibels of whole spectra.
#include "engine/decibels.h"
#include "engine/exact_math.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/simd/simd.h"
#include "engine/simd/target.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace exact = speech::engine::exact;
using speech::engine::decibels::LogUnderPeak;
using speech::engine::decibels::Rescale;

namespace {

// 10 log10(v) for v > amin: floats take the short series, which keeps
// decibels of whole spectra cheap; doubles the correctly rounded log10.
template <typename T>
double decibels(T v) {
    if constexpr (std::is_same_v<T, float>) {
        if (v >= FLT_MIN && v <= FLT_MAX) return 10.0 * exact::log10OfNormal(v);
    }
    return 10.0 * exact::log10(static_cast<double>(v));
}

// 10 log10(v) - offset of a positive normal float in float arithmetic: an
// error near 1e-4 dB at worst, far inside what decibels of spectra resolve,
// at twice the lanes of double. Plain IEEE operations (no FMA: sources build
// with -ffp-contract=off), so every vector width gives the same bits.
inline float decibelsOfNormal(float v, float offset) {
    // ln m = 2 atanh(s); the series to s^9 leaves 0.172^10 / 11 < 2^-28.
    const exact::NormalSplit split = exact::splitNormal(v);
    const int k = split.exponent;
    const float m = split.mantissa;
    const float s = (m - 1.0f) / (m + 1.0f);
    const float z = s * s;
    float p = 1.0f / 9.0f;
    p = 1.0f / 7.0f + z * p;
    p = 1.0f / 5.0f + z * p;
    p = 1.0f / 3.0f + z * p;
    p = 1.0f + z * p;
    // 10 log10(2) and 20 log10(e): the factor 2 of 2 s p folded in.
    return static_cast<float>(k) * 3.01029995663981195f + (s * p * 8.68588963806503655f - offset);
}

// The floats above max(amin, FLT_MIN) in one branch-free pass the compiler
// vectorises (others get a stand-in); returns whether any other value was
// met, which the caller then redoes one by one.
inline bool decibelsOfNormalsBody(const float* power, size_t count, uint32_t leastBits, float offset, float* out) {
    // Positive floats order as their bit patterns, and integer comparisons
    // (unlike float ones) leave the loop free of branches.
    const uint32_t infinityBits = 0x7f800000u;
    uint32_t others = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, power + i, sizeof bits);
        const uint32_t normal = static_cast<uint32_t>(bits >= leastBits) & static_cast<uint32_t>(bits < infinityBits);
        others |= normal ^ 1u;
        const uint32_t chosen = normal ? bits : 0x3f800000u;  // 1.0f stands in for the others
        float v;
        std::memcpy(&v, &chosen, sizeof v);
        out[i] = decibelsOfNormal(v, offset);
    }
    return others != 0;
}

// Largest non-NaN value; lanes of separate maxima so the compiler can keep
// them in one vector (the order of a maximum changes no result).
inline float peakBody(const float* values, size_t count) {
    constexpr size_t kLanes = 16;
    float lanes[kLanes];
    for (float& lane : lanes) lane = -std::numeric_limits<float>::infinity();
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (size_t j = 0; j < kLanes; ++j) lanes[j] = values[i + j] > lanes[j] ? values[i + j] : lanes[j];
    }
    for (; i < count; ++i) lanes[0] = values[i] > lanes[0] ? values[i] : lanes[0];
    float peak = lanes[0];
    for (float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

// Raises values below the floor to it; NaN stays.
inline void floorBody(float* values, size_t count, float floor) {
    for (size_t i = 0; i < count; ++i) values[i] = floor > values[i] ? floor : values[i];
}

// The correctly rounded log10 of each x from the double series (within
// 2^-40 of log10 x) where that settles it: its float when no midpoint
// between two floats lies within 2^-36 of it (far beyond the series'
// error), else NaN, as for x not a positive normal float; the caller takes
// exact::log10 then. Two branch-free loops, the series in double lanes and
// the rounding check after it, which the compiler turns into vector code.
constexpr size_t kLogBlock = 256;

inline void log10OrNaN(const float* x, size_t count, float* out) {
    double y[kLogBlock];
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        const uint32_t normal = static_cast<uint32_t>(bits - 0x00800000u < 0x7f000000u);
        const uint32_t chosen = normal ? bits : 0x3f800000u;  // 1.0f stands in for the others
        float v;
        std::memcpy(&v, &chosen, sizeof v);
        y[i] = normal ? exact::log10OfNormal(v) : 0.0;  // 0: sent back below
    }
    for (size_t i = 0; i < count; ++i) {
        const float f = static_cast<float>(y[i]);
        uint32_t fBits;
        std::memcpy(&fBits, &f, sizeof fBits);
        const uint32_t scaleBits = fBits & 0x7f800000u;  // 2^e of |f|; 0 for f = 0, sent back
        float scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        const double magnitude = std::fabs(y[i]);
        const double fMagnitude = std::fabs(static_cast<double>(f));
        // The midpoint on y's side of f: half an ulp, or a quarter below a power of two.
        const bool belowPowerOfTwo = (fBits & 0x7fffffu) == 0 && magnitude < fMagnitude;
        const double toMidpoint = static_cast<double>(scale) * (belowPowerOfTwo ? 0x1p-25 : 0x1p-24);
        const double off = std::fabs(magnitude - fMagnitude);
        const bool settled = toMidpoint - off > 0x1p-36 * magnitude;
        out[i] = settled ? f : std::numeric_limits<float>::quiet_NaN();
    }
}

inline float rescaled(float v, Rescale r) { return r.divisor == 0.0f ? v : (v + r.add) / r.divisor; }

// logUnderPeak's values from their energies (at most kLogBlock); NaN where
// log10OrNaN leaves the logarithm to the caller (NaN + shift and
// max(NaN, lowest) stay NaN).
inline void logUnderPeakBody(const float* energies, size_t count, const LogUnderPeak& stage, float* out) {
    const float floored = rescaled(stage.lowest, stage.rescale);
    log10OrNaN(energies, count, out);
    for (size_t i = 0; i < count; ++i) {
        const float logged = out[i] + stage.shift;
        const float kept = logged < stage.lowest ? stage.lowest : logged;
        out[i] = energies[i] < stage.threshold ? floored : rescaled(kept, stage.rescale);
    }
}

// The loops of one vector path, compiled once per target from the bodies
// above (as the FFT's kernel tables are); every build gives the same bits.
struct DecibelLoops {
    bool (*decibelsOfNormals)(const float* power, size_t count, uint32_t leastBits, float offset, float* out);
    float (*peak)(const float* values, size_t count);
    void (*raiseToFloor)(float* values, size_t count, float floor);
    void (*logUnderPeak)(const float* energies, size_t count, const LogUnderPeak& stage, float* out);
};

namespace base {
bool decibelsOfNormals(const float* power, size_t count, uint32_t leastBits, float offset, float* out) {
    return decibelsOfNormalsBody(power, count, leastBits, offset, out);
}
float peak(const float* values, size_t count) { return peakBody(values, count); }
void raiseToFloor(float* values, size_t count, float floor) { floorBody(values, count, floor); }
void logUnderPeak(const float* energies, size_t count, const LogUnderPeak& stage, float* out) {
    logUnderPeakBody(energies, count, stage, out);
}

const DecibelLoops kLoops{decibelsOfNormals, peak, raiseToFloor, logUnderPeak};
}  // namespace base

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN
namespace avx2 {
bool decibelsOfNormals(const float* power, size_t count, uint32_t leastBits, float offset, float* out) {
    return decibelsOfNormalsBody(power, count, leastBits, offset, out);
}
float peak(const float* values, size_t count) { return peakBody(values, count); }
void raiseToFloor(float* values, size_t count, float floor) { floorBody(values, count, floor); }
void logUnderPeak(const float* energies, size_t count, const LogUnderPeak& stage, float* out) {
    logUnderPeakBody(energies, count, stage, out);
}

const DecibelLoops kLoops{decibelsOfNormals, peak, raiseToFloor, logUnderPeak};
}  // namespace avx2
SPEECH_DSP_TARGET_AVX2_END
#endif

// The loops of this process's path: the AVX2 build of them on the AVX-512
// path too (eight lanes already outrun memory here).
const DecibelLoops& loops() {
    switch (simd_processPath()) {
#if SPEECH_DSP_HAS_X86
        case SPEECH_DSP_SIMD_AVX2:
        case SPEECH_DSP_SIMD_AVX512: return avx2::kLoops;
#endif
        default: return base::kLoops;
    }
}

bool decibelsOfNormals(const float* power, size_t count, double amin, double offset, float* out) {
    const double lowest = std::max(amin, static_cast<double>(FLT_MIN));
    float least = static_cast<float>(lowest);
    if (!(static_cast<double>(least) > lowest)) least = std::nextafter(least, FLT_MAX);
    uint32_t leastBits;
    std::memcpy(&leastBits, &least, sizeof leastBits);
    return loops().decibelsOfNormals(power, count, leastBits, static_cast<float>(offset), out);
}

template <typename T>
double decibelOf(T p, double amin, double offset, double floorDb) {
    // NaN stays NaN.
    if (p != p) return static_cast<double>(p);
    return static_cast<double>(p) <= amin ? floorDb : decibels(p) - offset;
}

template <typename T>
int powerToDb(const T* power, size_t count, double ref, double amin, double topDb, T* out) {
    if ((count > 0 && (power == nullptr || out == nullptr)) || !(amin > 0.0) || !std::isfinite(amin) ||
        !(ref >= 0.0) || std::isnan(topDb) || (topDb < 0.0 && !std::isinf(topDb))) {
        return SPEECH_DSP_ERR_ARG;
    }
    const double offset = 10.0 * exact::log10(std::max(amin, ref));
    const double floorDb = 10.0 * exact::log10(amin) - offset;
    bool others = true;
    if constexpr (std::is_same_v<T, float>) {
        others = decibelsOfNormals(power, count, amin, offset, out);
    }
    if (others) {
        const double lowest = std::max(amin, static_cast<double>(FLT_MIN));
        for (size_t i = 0; i < count; ++i) {
            const T p = power[i];
            if (!std::is_same_v<T, float> || !(static_cast<double>(p) > lowest && p <= FLT_MAX))
                out[i] = static_cast<T>(decibelOf(p, amin, offset, floorDb));
        }
    }
    if (!(topDb < std::numeric_limits<double>::infinity())) return SPEECH_DSP_OK;
    if constexpr (std::is_same_v<T, float>) {
        speech::engine::decibels::floorUnderPeak(out, 1, count, count, topDb);
    } else {
        double peak = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < count; ++i) {
            // NaN is no candidate for the peak.
            peak = std::max(peak, out[i]);
        }
        const T floor = peak - topDb;
        for (size_t i = 0; i < count; ++i) {
            if (out[i] < floor) out[i] = floor;
        }
    }
    return SPEECH_DSP_OK;
}

}  // namespace

namespace speech::engine::decibels {

float floorOf(float peak, double topDb) { return static_cast<float>(static_cast<double>(peak) - topDb); }

void floorUnderPeak(float* values, std::size_t rows, std::size_t columns, std::size_t stride, double topDb,
                    Rescale rescale) {
    const DecibelLoops& pathLoops = loops();
    float peak = -std::numeric_limits<float>::infinity();
    for (std::size_t r = 0; r < rows; ++r) {
        const float rowPeak = pathLoops.peak(values + r * stride, columns);
        peak = rowPeak > peak ? rowPeak : peak;
    }
    const float floor = floorOf(peak, topDb);
    for (std::size_t r = 0; r < rows; ++r) {
        float* run = values + r * stride;
        pathLoops.raiseToFloor(run, columns, floor);
        if (rescale.divisor == 0.0f) continue;
        for (std::size_t i = 0; i < columns; ++i) run[i] = (run[i] + rescale.add) / rescale.divisor;
    }
}

void logUnderPeak(float* values, std::size_t count, const LogUnderPeak& stage) {
    const DecibelLoops& pathLoops = loops();
    // Blocks small enough to keep their energies for the values sent back.
    float energies[kLogBlock];
    for (std::size_t start = 0; start < count; start += kLogBlock) {
        const std::size_t n = std::min(kLogBlock, count - start);
        float* out = values + start;
        std::memcpy(energies, out, n * sizeof(float));
        pathLoops.logUnderPeak(energies, n, stage, out);
        for (std::size_t i = 0; i < n; ++i) {
            if (out[i] == out[i]) continue;
            const float logged = exact::log10(energies[i]) + stage.shift;
            out[i] = rescaled(std::max(logged, stage.lowest), stage.rescale);
        }
    }
}

}  // namespace speech::engine::decibels

extern "C" {

int frontend_powerToDb(const float* power, size_t count, double ref, double amin, double topDb, float* out) {
    return powerToDb(power, count, ref, amin, topDb, out);
}

int frontend_powerToDbDouble(const double* power, size_t count, double ref, double amin, double topDb,
                             double* out) {
    return powerToDb(power, count, ref, amin, topDb, out);
}

}  // extern "C"
