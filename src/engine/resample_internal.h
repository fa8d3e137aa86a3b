// Internal to the resampler engine and its tests: state that only speed
// depends on, so it has no place among the exported queries.
#pragma once

#include "speech_dsp/engine/resample.h"

namespace speech::engine::resampling {

// Stride the lane tables are laid out for; 0 when there are none (short
// tables, or storage refused) and every kernel runs the plain loop.
int laneStride(const ResampleObject* resampleObj);

// Phases whose weights are kept (upFactor), 0 when every weight is computed
// per output (a ratio set directly, too many phases, storage refused).
int phaseCount(const ResampleObject* resampleObj);

// Lanes of the blocks the current stream was laid out with, 0 without any
// (no stream yet, the scalar path, no per-phase weights).
int streamBlockLanes(const ResampleObject* resampleObj);

}  // namespace speech::engine::resampling
