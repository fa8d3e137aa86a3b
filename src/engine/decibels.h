// Internal: power_to_db's top_db floor, shared by frontend_powerToDb and the
// frame pipeline's whole-signal decibels.
#ifndef SPEECH_DSP_ENGINE_DECIBELS_H
#define SPEECH_DSP_ENGINE_DECIBELS_H

#include <cstddef>

namespace speech::engine::decibels {

// What follows the floor: v = (v + add) / divisor; divisor 0 leaves v.
struct Rescale {
    float add = 0.0f;
    float divisor = 0.0f;
};

// The floor of a value v under the peak: (float)(peak - topDb).
float floorOf(float peak, double topDb);

// Raises every value of `rows` runs of `columns` floats, `stride` apart, to
// at least floorOf(largest, topDb), the largest over all runs, then
// rescales it; NaN stays and is no candidate. topDb finite and >= 0.
void floorUnderPeak(float* values, std::size_t rows, std::size_t columns, std::size_t stride, double topDb,
                    Rescale rescale = {});

// Logarithms of energies under a floor below the peak, in place: each value
// v (no NaN) becomes rescale(floored) when v < threshold, else
// rescale(max(exact::log10(v) + shift, lowest)); the same bits, with the
// correctly rounded log10 taken from a short double series wherever that
// decides the rounding.
struct LogUnderPeak {
    float threshold, shift, lowest;
    Rescale rescale;
};
void logUnderPeak(float* values, std::size_t count, const LogUnderPeak& stage);

}  // namespace speech::engine::decibels

#endif
