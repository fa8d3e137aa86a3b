// Direct DCT-II of a sample vector of any length.
#pragma once

#include <cstddef>
#include <vector>

#include "speech_dsp/engine/common.h"

namespace speech::dsp {

// The first numOutputs coefficients (negative: all n) of the DCT-II of
// `input` (n >= 1), evaluated term by term in double precision with the
// single-precision value of pi: y[k] = 2 * sum_i input[i] cos(pi_f k (2i+1) / 2n),
// scaled by sqrt(1/4n) (k = 0) and sqrt(1/2n) (k >= 1) when orthonormal.
// Every NaN coefficient is the canonical NaN (SPEECH_DSP_NAN_BITS).
// O(n * numOutputs). Throws std::invalid_argument for an empty input or a
// numOutputs of 0 or more than n.
SPEECH_DSP_API std::vector<float> dctII(const std::vector<float>& input, int numOutputs, bool orthonormal);
// dctII on n samples the caller keeps alive, written to out (the count it
// returns, at most n floats). Logs and throws as dctII.
SPEECH_DSP_API std::size_t dctIIInto(const float* input, std::size_t n, int numOutputs, bool orthonormal, float* out);

}  // namespace speech::dsp
