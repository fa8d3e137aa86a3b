// Analysis windows as sample vectors.
#pragma once

#include <vector>

#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/window.h"

namespace speech::dsp::window {

// The analysis window of `type` with `length` values (window_calFFTWindow).
// Throws std::invalid_argument for length < 1, std::runtime_error when the
// window cannot be allocated.
SPEECH_DSP_API std::vector<float> generate(WindowType type, int length);

// A window of `type` in a chosen variant: the symmetric one, or the variant
// generate() uses (periodic, except the symmetric Bartlett, triangular,
// Bartlett-Hann and Bohman windows). `param` (may be null) is Kaiser's beta
// or the Gaussian or Tukey alpha, handled as the generators do. Throws as
// generate(), and std::invalid_argument for a type above 13 or a param for a
// kind that takes none.
SPEECH_DSP_API std::vector<float> create(WindowType type, int length, bool symmetric, const float* param);

}  // namespace speech::dsp::window
