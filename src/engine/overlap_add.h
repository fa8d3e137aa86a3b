// The inverse STFT's weighted overlap-add, written once for the STFT engine
// and the any-length inverse (overlap_add.cpp): window powers, the frame
// sums in frame order, the floor and the division.
#pragma once

#include <cstddef>

#include "engine/canonical_nan.h"
#include "engine/exact_math.h"

namespace speech::engine::overlap {

// Synthesis weights window^p and normalisation weights window^(p + 1), p = 1
// for "wola" (method 0) and 0 otherwise; any value to the power 0 is 1.
inline void windowPowers(const float* window, std::size_t n, int method, float* synthesis, float* normalisation) {
    const float p = method == 0 ? 1.0f : 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
        synthesis[j] = exact::pow(window[j], p);
        normalisation[j] = exact::pow(window[j], p + 1.0f);
    }
}

// out[j] = frame[j] synthesis[j] + out[j] and sums[j] = sums[j] + weights[j]:
// frame f's contribution where it lands, f hop samples in. Either sum may be
// skipped (nullptr) when the caller has the other already.
inline void addFrame(const float* frame, const float* synthesis, const float* weights, std::size_t n, float* out,
                     float* sums) {
    if (out != nullptr)
        for (std::size_t j = 0; j < n; ++j) out[j] = frame[j] * synthesis[j] + out[j];
    if (sums != nullptr)
        for (std::size_t j = 0; j < n; ++j) sums[j] = sums[j] + weights[j];
}

// Sums below the floor count as 1: samples no window reaches keep their value.
inline void floorSums(float* sums, std::size_t length, double floor) {
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<double>(sums[i]) < floor) sums[i] = 1.0f;
}

// The caller's array may hold NaNs of any payload; the quotient's operand
// order must not pick among them.
inline void divideBySums(float* y, const float* sums, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) y[i] = nan::canonical(y[i] / sums[i]);
}

}  // namespace speech::engine::overlap
