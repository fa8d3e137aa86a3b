/*
 * Weighted overlap-add: the inverse STFT's synthesis for frames of any
 * length, with the arithmetic of stftObj_istft. Frame f of n samples lands
 * f hop samples in, so t frames make (t - 1) hop + n samples. Method 0
 * ("wola") weights each frame by the window and divides by the summed
 * squared windows; any other method ("ola") adds the frames as they are and
 * divides by the summed windows. Sums below a floor count as 1, so samples
 * that no window reaches keep their value.
 *
 * The three steps are separate so that many signals of one shape share the
 * weights and sums: overlapAdd_windowWeights once, overlapAdd_windowSums
 * once per frame count, overlapAdd_synthesise per signal.
 *
 * Nothing allocates; arrays are the caller's and must not overlap. Functions
 * return SPEECH_DSP_OK, or SPEECH_DSP_ERR_ARG for a NULL pointer or a length
 * or hop of 0 (nothing written then).
 */
#ifndef SPEECH_DSP_ENGINE_OVERLAP_ADD_H
#define SPEECH_DSP_ENGINE_OVERLAP_ADD_H

#include <stddef.h>

#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/fft_any.h"

SPEECH_DSP_EXTERN_C_BEGIN

/* synthesis[j] = window[j]^p and normalisation[j] = window[j]^(p + 1), p = 1
 * for method 0 and 0 otherwise, with the single-precision power (any value
 * to the power 0 is 1); n floats each. */
SPEECH_DSP_API int overlapAdd_windowWeights(const float* window, size_t n, int method, float* synthesis,
                                            float* normalisation);
/* sums: the (frames - 1) hop + n floats of the normalisation weights added
 * where each frame lands, in frame order, then those below `floor` set
 * to 1. frames >= 1. */
SPEECH_DSP_API int overlapAdd_windowSums(const float* normalisation, size_t n, size_t hop, size_t frames, double floor,
                                         float* sums);
/* y ((frames - 1) hop + n floats, overwritten): the inverse real FFT of each
 * frame's half spectrum (bins 0 .. n/2 as re, im pairs, frame f starting
 * at spectra + 2 f frameStride floats; fftAnyObj_irfftInterleaved of `fft`,
 * whose length is n) times the synthesis weights, added where the frame
 * lands, then divided by `sums` (the quotient's NaNs canonical). `frame` is
 * scratch for n floats. frameStride >= n/2 + 1 bins. */
SPEECH_DSP_API int overlapAdd_synthesise(FftAnyObject* fft, const float* spectra, size_t frames, size_t frameStride,
                                         size_t hop, const float* synthesis, const float* sums, float* frame,
                                         float* y);

SPEECH_DSP_EXTERN_C_END

#endif
