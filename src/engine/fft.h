/*
 * Power-of-two FFT / DCT engine.
 *
 * An FftObject is bound to one length N = 2^radix2Exp, radix2Exp in [1, 30].
 * All buffers are arrays of N floats. Transforms allocate nothing once an
 * object has served its first call of each kind. One object must not serve
 * two calls at once; distinct objects share nothing.
 */
#ifndef SPEECH_DSP_ENGINE_FFT_H
#define SPEECH_DSP_ENGINE_FFT_H

#include "common.h"

SPEECH_DSP_EXTERN_C_BEGIN

typedef struct FftObject FftObject;

/* 0 on success; SPEECH_DSP_ERR_RADIX2EXP (-100) for an exponent outside
 * [1, 30]; SPEECH_DSP_ERR_NOMEM when storage cannot be obtained. On failure
 * *fftObj is left unchanged. */
SPEECH_DSP_API int fftObj_new(FftObject** fftObj, int radix2Exp);
SPEECH_DSP_API int fftObj_getFFTLength(const FftObject* fftObj);

/* Forward DFT, unscaled: X[k] = sum_n x[n] e^(-2 pi i k n / N).
 * Either input may be NULL (all zeros); a NULL imaginary input takes the
 * real-input path. Inputs are only read. */
SPEECH_DSP_API void fftObj_fft(FftObject* fftObj, const float* realIn, const float* imagIn,
                               float* realOut, float* imagOut);
/* Inverse DFT, scaled by 1/N. */
SPEECH_DSP_API void fftObj_ifft(FftObject* fftObj, const float* realIn, const float* imagIn,
                                float* realOut, float* imagOut);
/* DCT-II without factor 2; isNorm != 0 scales to the orthonormal DCT-II. */
SPEECH_DSP_API void fftObj_dct(FftObject* fftObj, const float* in, float* out, int isNorm);
/* Inverse of fftObj_dct with the same flag. `in` is overwritten. */
SPEECH_DSP_API void fftObj_idct(FftObject* fftObj, float* in, float* out, int isNorm);
/* NULL is a no-op. */
SPEECH_DSP_API void fftObj_free(FftObject* fftObj);

SPEECH_DSP_EXTERN_C_END

#endif
