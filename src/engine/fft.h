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

/* Vector paths. Every object runs the kernels of one path, chosen when it is
 * created; paths differ only in float rounding. Names: "avx2-fma", "sse2",
 * "scalar" (the latter two on every x86-64 CPU). */

/* The path fftObj_new chooses on this CPU (a static string). */
SPEECH_DSP_API const char* fftObj_simdPath(void);
/* The path an object runs (lengths too short for the path's vector width run
 * narrower kernels internally). */
SPEECH_DSP_API const char* fftObj_getSimdPath(const FftObject* fftObj);
/* fftObj_new restricted to the named path (NULL: as fftObj_new). Returns
 * SPEECH_DSP_ERR_ARG, creating nothing, when the name is unknown or this CPU
 * cannot run that path. */
SPEECH_DSP_API int fftObj_newWithSimdPath(FftObject** fftObj, int radix2Exp, const char* simdPath);

SPEECH_DSP_EXTERN_C_END

#endif
