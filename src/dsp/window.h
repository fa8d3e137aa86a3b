// Analysis windows as sample vectors.
#pragma once

#include <vector>

#include "engine/common.h"
#include "engine/window.h"

namespace speech::dsp::window {

// The analysis window of `type` with `length` values (window_calFFTWindow).
// Throws std::invalid_argument for length < 1, std::runtime_error when the
// window cannot be allocated.
SPEECH_DSP_API std::vector<float> generate(WindowType type, int length);

}  // namespace speech::dsp::window
