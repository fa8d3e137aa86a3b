/*
 * Window generators.
 *
 * Every generator returns a new calloc'ed array holding the first `length`
 * values of the window (the caller releases it with free()), or NULL when
 * length < 1 or memory is exhausted. `periodic` != 0 selects the periodic
 * variant (the symmetric window of length + 1 points without its last point).
 * Generators keep no state and may run on any thread at once.
 */
#ifndef SPEECH_DSP_ENGINE_WINDOW_H
#define SPEECH_DSP_ENGINE_WINDOW_H

#include "speech_dsp/engine/common.h"

#ifdef __cplusplus
#include <cstdint>
/* The fourteen window kinds; Python sees values 0 to 8. */
enum WindowType : std::uint32_t {
    rect = 0,
    hann = 1,
    hamming = 2,
    blackman = 3,
    kaiser = 4,
    bartlett = 5,
    triang = 6,
    flattop = 7,
    gauss = 8,
    blackman_harris = 9,
    blackman_nuttall = 10,
    bartlett_hann = 11,
    bohman = 12,
    tukey = 13,
};
#endif

SPEECH_DSP_EXTERN_C_BEGIN

SPEECH_DSP_API float* window_createHann(int length, int periodic);
SPEECH_DSP_API float* window_createHamm(int length, int periodic);
SPEECH_DSP_API float* window_createBlackman(int length, int periodic);
SPEECH_DSP_API float* window_createBartlett(int length, int periodic);
SPEECH_DSP_API float* window_createTriang(int length, int periodic);
SPEECH_DSP_API float* window_createFlattop(int length, int periodic);
SPEECH_DSP_API float* window_createBlackmanHarris(int length, int periodic);
SPEECH_DSP_API float* window_createBlackmanNuttall(int length, int periodic);
SPEECH_DSP_API float* window_createBartlettHann(int length, int periodic);
SPEECH_DSP_API float* window_createBohman(int length, int periodic);

/* param (may be NULL, only read): beta for Kaiser (default 5.0), alpha for
 * Gauss (default 2.5) and Tukey (default 0.5; 0 gives all ones, 1 symmetric Hann). */
SPEECH_DSP_API float* window_createKaiser(int length, int periodic, const float* param);
SPEECH_DSP_API float* window_createGauss(int length, int periodic, const float* param);
SPEECH_DSP_API float* window_createTukey(int length, int periodic, const float* param);

/* The analysis window of a kind (WindowType value; above 13 means rect),
 * periodic except for Bartlett, triangular, Bartlett-Hann and Bohman. */
SPEECH_DSP_API float* window_calFFTWindow(unsigned int type, int length);

SPEECH_DSP_EXTERN_C_END

#endif
