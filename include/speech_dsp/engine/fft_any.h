/*
 * FFT engine for any length.
 *
 * An FftAnyObject is bound to one length N in [1, 2^28]. Lengths whose prime
 * factors are 2, 3, 5 and other primes up to 31 run mixed-radix passes; a
 * larger prime factor makes the object run Bluestein's algorithm over a
 * power-of-two transform. Arithmetic is single precision (tables are computed
 * in double and stored as floats); the relative L2 error against the exact
 * transform stays below 1e-6 up to N = 4096 and below 3e-6 beyond.
 *
 * Layouts: "split" buffers are arrays of floats, real and imaginary parts
 * in separate arrays; "interleaved" buffers hold re, im pairs (the layout of
 * complex64 / std::complex<float>). A real signal of N samples has the half
 * spectrum of N/2 + 1 bins (rounded down), bins 0 .. N/2. No buffer needs
 * a particular alignment.
 *
 * Transforms never allocate: everything an object needs (tables and scratch,
 * in one block) is obtained when it is created. Every transform reads its
 * whole input before it writes its output, so an output may be the very
 * array passed as input (in-place use, the output starting at the same
 * address); other overlaps are not allowed. Inputs are only read. One
 * object must not serve two calls at once; distinct objects share nothing
 * and may run on different threads at the same time.
 *
 * A NULL object: every function returns 0 where it returns a length, NULL
 * where it returns a name, and otherwise does nothing; fftAnyObj_free(NULL) is a
 * no-op.
 */
#ifndef SPEECH_DSP_ENGINE_FFT_ANY_H
#define SPEECH_DSP_ENGINE_FFT_ANY_H

#include "speech_dsp/engine/common.h"

SPEECH_DSP_EXTERN_C_BEGIN

typedef struct FftAnyObject FftAnyObject;

/* 0 on success; SPEECH_DSP_ERR_ARG (-102) for a NULL fftObj or a length
 * outside [1, 2^28]; SPEECH_DSP_ERR_NOMEM (-101) when the object's storage
 * (a few dozen bytes per point; for Bluestein lengths, per point of the
 * power of two >= 2N - 1) cannot be obtained or exceeds the machine's
 * physical memory. On failure nothing is created and *fftObj is left
 * unchanged. */
SPEECH_DSP_API int fftAnyObj_new(FftAnyObject** fftObj, int length);
/* The length N; like every query, safe from any thread. */
SPEECH_DSP_API int fftAnyObj_getLength(const FftAnyObject* fftObj);

/* Forward DFT of complex input, unscaled, all N bins, split layout:
 * X[k] = sum_n x[n] e^(-2 pi i k n / N). No pointer may be NULL. In place:
 * realOut may be realIn and imagOut imagIn. One call per object at a time. */
SPEECH_DSP_API void fftAnyObj_fft(FftAnyObject* fftObj, const float* realIn, const float* imagIn, float* realOut,
                                  float* imagOut);
/* Inverse DFT, scaled by 1/N, split layout:
 * x[n] = (1/N) sum_k X[k] e^(+2 pi i k n / N). No pointer may be NULL. In
 * place as fftAnyObj_fft. One call per object at a time. */
SPEECH_DSP_API void fftAnyObj_ifft(FftAnyObject* fftObj, const float* realIn, const float* imagIn, float* realOut,
                                   float* imagOut);

/* Forward DFT of N real samples, unscaled: bins 0 .. N/2 into realOut and
 * imagOut (N/2 + 1 floats each). The imaginary parts of bin 0 and, for even
 * N, of bin N/2 are exactly 0. In place: realOut may be `in`. One call per
 * object at a time. */
SPEECH_DSP_API void fftAnyObj_rfft(FftAnyObject* fftObj, const float* in, float* realOut, float* imagOut);
/* As fftAnyObj_rfft, the bins interleaved into `out` (N/2 + 1 re, im pairs,
 * that is 2 (N/2 + 1) floats). In place: `out` may be `in` when that array
 * has room for the 2 (N/2 + 1) floats. One call per object at a time. */
SPEECH_DSP_API void fftAnyObj_rfftInterleaved(FftAnyObject* fftObj, const float* in, float* out);
/* Inverse of fftAnyObj_rfft, scaled by 1/N: the N real samples of the
 * Hermitian spectrum whose bins 0 .. N/2 are given (N/2 + 1 floats each).
 * The imaginary parts of bin 0 and, for even N, of bin N/2 are taken as 0
 * whatever they hold. In place: `out` may be realIn (or imagIn) when that
 * array has room for N floats. One call per object at a time. */
SPEECH_DSP_API void fftAnyObj_irfft(FftAnyObject* fftObj, const float* realIn, const float* imagIn, float* out);
/* As fftAnyObj_irfft, the bins read interleaved from `in` (2 (N/2 + 1)
 * floats). In place: `out` may be `in`. One call per object at a time. */
SPEECH_DSP_API void fftAnyObj_irfftInterleaved(FftAnyObject* fftObj, const float* in, float* out);

/* Releases the object and all its storage; NULL is a no-op. */
SPEECH_DSP_API void fftAnyObj_free(FftAnyObject* fftObj);

/* Vector paths (engine/simd/simd.h), named as those of the power-of-two engine
 * (fft.h): each object runs the kernels of one path, chosen when it is
 * created. Every path gives the same bits: the plan depends on the length
 * only, and no product is fused into an FMA. fftAnyObj_new takes the
 * process's path: SPEECH_DSP_SIMD when set, else the best this CPU runs;
 * when SPEECH_DSP_SIMD is refused it creates nothing and returns
 * SPEECH_DSP_ERR_SIMD (-103). */

/* The path an object was created for (a static string). */
SPEECH_DSP_API const char* fftAnyObj_getSimdPath(const FftAnyObject* fftObj);
/* fftAnyObj_new restricted to the named path (NULL: as fftAnyObj_new), for
 * tests and benchmarks; a named path overrides SPEECH_DSP_SIMD. Returns
 * SPEECH_DSP_ERR_ARG, creating nothing, when the name is unknown or this CPU
 * cannot run that path. */
SPEECH_DSP_API int fftAnyObj_newWithSimdPath(FftAnyObject** fftObj, int length, const char* simdPath);

SPEECH_DSP_EXTERN_C_END

#endif
