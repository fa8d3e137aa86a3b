// librosa's power_to_db. Compiled without trapping math (set in
// CMakeLists.txt): it changes no value, and lets the compiler turn the loop
// over normal floats into vector code, branch-free, which is most of the
// cost of decibels of whole spectra.
#include "engine/exact_math.h"
#include "engine/frontend.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace exact = speech::exact;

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

// The floats above max(amin, FLT_MIN) in one branch-free pass the compiler
// can vectorise (others get a stand-in); returns whether any other value
// was met, which the caller then redoes one by one.
bool decibelsOfNormals(const float* power, size_t count, double amin, double offset, float* out) {
    // Positive floats order as their bit patterns, and integer comparisons
    // (unlike float ones) leave the loop free of branches.
    const double lowest = std::max(amin, static_cast<double>(FLT_MIN));
    float least = static_cast<float>(lowest);
    if (!(static_cast<double>(least) > lowest)) least = std::nextafter(least, FLT_MAX);
    uint32_t leastBits, infinityBits;
    const float infinity = std::numeric_limits<float>::infinity();
    std::memcpy(&leastBits, &least, sizeof leastBits);
    std::memcpy(&infinityBits, &infinity, sizeof infinityBits);
    uint32_t others = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, power + i, sizeof bits);
        const uint32_t normal = static_cast<uint32_t>(bits >= leastBits) & static_cast<uint32_t>(bits < infinityBits);
        others |= normal ^ 1u;
        const uint32_t chosen = normal ? bits : 0x3f800000u;  // 1.0f stands in for the others
        float v;
        std::memcpy(&v, &chosen, sizeof v);
        out[i] = static_cast<float>(10.0 * exact::log10OfNormal(v) - offset);
    }
    return others != 0;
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
    double peak = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < count; ++i) {
        // NaN is no candidate for the peak.
        peak = std::max(peak, static_cast<double>(out[i]));
    }
    if (topDb < std::numeric_limits<double>::infinity()) {
        const T floor = static_cast<T>(peak - topDb);
        for (size_t i = 0; i < count; ++i) {
            if (out[i] < floor) out[i] = floor;
        }
    }
    return SPEECH_DSP_OK;
}

}  // namespace

extern "C" {

int frontend_powerToDb(const float* power, size_t count, double ref, double amin, double topDb, float* out) {
    return powerToDb(power, count, ref, amin, topDb, out);
}

int frontend_powerToDbDouble(const double* power, size_t count, double ref, double amin, double topDb,
                             double* out) {
    return powerToDb(power, count, ref, amin, topDb, out);
}

}  // extern "C"
