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

}  // namespace speech::engine::decibels

#endif
