// Internal: power_to_db's top_db floor, shared by frontend_powerToDb and the
// frame pipeline's whole-signal decibels.
#ifndef SPEECH_DSP_ENGINE_DECIBELS_H
#define SPEECH_DSP_ENGINE_DECIBELS_H

#include <cstddef>

namespace speech::engine::decibels {

// Raises every value of `rows` runs of `columns` floats, `stride` apart, to
// at least (float)(largest - topDb), the largest over all runs; NaN stays and
// is no candidate. topDb finite and >= 0.
void floorUnderPeak(float* values, std::size_t rows, std::size_t columns, std::size_t stride, double topDb);

}  // namespace speech::engine::decibels

#endif
