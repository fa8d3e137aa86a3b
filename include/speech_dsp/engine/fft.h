/*
 * Power-of-two FFT / DCT engine.
 *
 * An FftObject is bound to one length N = 2^radix2Exp, radix2Exp in [1, 30].
 * All buffers are arrays of N floats, real and imaginary parts in separate
 * arrays; they need no particular alignment. Arithmetic is single precision
 * (tables are computed in double and stored as floats); the relative L2
 * error against the exact transform stays below 1e-6 up to N = 4096 and
 * below 3e-6 up to N = 2^20.
 *
 * Transforms never allocate: everything an object needs is obtained when it
 * is created. Outputs may be the very arrays passed as inputs (in-place use);
 * otherwise inputs are only read, except where stated. One object must not
 * serve two calls at once; distinct objects share nothing and may run on
 * different threads at the same time.
 *
 * A NULL object: every function returns 0 where it returns a length, NULL
 * where it returns a name, and otherwise does nothing; fftObj_free(NULL) is a
 * no-op.
 *
 * Non-finite results: every NaN a transform (fft, ifft, dct, idct) writes is
 * the canonical NaN (SPEECH_DSP_NAN_BITS), whatever the signs and payloads of
 * the NaNs that produced it; infinities and finite values are as computed.
 * All paths run one plan, so NaNs and infinities land at the same bins on
 * every path and the outputs agree bit for bit, non-finite ones included.
 */
#ifndef SPEECH_DSP_ENGINE_FFT_H
#define SPEECH_DSP_ENGINE_FFT_H

#include "speech_dsp/engine/common.h"

SPEECH_DSP_EXTERN_C_BEGIN

typedef struct FftObject FftObject;

/* 0 on success; SPEECH_DSP_ERR_RADIX2EXP (-100) for an exponent outside
 * [1, 30]; SPEECH_DSP_ERR_NOMEM (-101) when the object's storage (about 34
 * bytes per point, in one block) cannot be obtained or exceeds the machine's
 * physical memory; SPEECH_DSP_ERR_ARG (-102) for a NULL fftObj;
 * SPEECH_DSP_ERR_SIMD (-103) when SPEECH_DSP_SIMD was refused. On failure
 * nothing is created and *fftObj is left unchanged. */
SPEECH_DSP_API int fftObj_new(FftObject** fftObj, int radix2Exp);
SPEECH_DSP_API int fftObj_getFFTLength(const FftObject* fftObj);

/* Forward DFT, unscaled: X[k] = sum_n x[n] e^(-2 pi i k n / N).
 * Either input may be NULL (all zeros). A NULL imaginary (or real) input
 * takes the real-input path: an N/2-point complex transform plus a split
 * step, writing all N bins, the upper half as exact conjugates. */
SPEECH_DSP_API void fftObj_fft(FftObject* fftObj, const float* realIn, const float* imagIn,
                               float* realOut, float* imagOut);
/* Bins 0 .. N/2 of the real-input path of fftObj_fft, the same bits,
 * interleaved into `out` (N/2 + 1 re, im pairs: N + 2 floats, the layout of
 * complex64); the conjugate half is not formed. In place: `out` may be `in`
 * when that array has room for N + 2 floats. */
SPEECH_DSP_API void fftObj_rfftInterleaved(FftObject* fftObj, const float* in, float* out);
/* Inverse DFT, scaled by 1/N: x[n] = (1/N) sum_k X[k] e^(+2 pi i k n / N).
 * NULL inputs as for fftObj_fft. */
SPEECH_DSP_API void fftObj_ifft(FftObject* fftObj, const float* realIn, const float* imagIn,
                                float* realOut, float* imagOut);
/* DCT-II without factor 2: X[k] = sum_n x[n] cos(pi k (2n+1) / 2N).
 * isNorm != 0 then scales X[0] by sqrt(1/N) and X[k>0] by sqrt(2/N)
 * (the orthonormal DCT-II). `in` must not be NULL. */
SPEECH_DSP_API void fftObj_dct(FftObject* fftObj, const float* in, float* out, int isNorm);
/* Inverse of fftObj_dct with the same flag:
 * x[n] = X[0]/N + (2/N) sum_{k>0} X[k] cos(pi k (2n+1) / 2N), after dividing
 * by the orthonormal factors when isNorm != 0. Callers must treat `in` as
 * scratch (its contents afterwards are unspecified); this implementation
 * happens to leave it unchanged. */
SPEECH_DSP_API void fftObj_idct(FftObject* fftObj, float* in, float* out, int isNorm);
/* Releases the object and all its storage; NULL is a no-op. */
SPEECH_DSP_API void fftObj_free(FftObject* fftObj);

/* Vector paths (engine/simd/simd.h). Each object runs the kernels of one path,
 * chosen when it is created; every path gives the same bits (one plan, the
 * same operations in the same order, no fused multiply-add). Names:
 * "avx512" (AVX-512F), "avx2", "sse2" and "scalar" on x86-64; "neon" and
 * "scalar" on aarch64. Lengths too short for a path's vector width run
 * narrower kernels of the same object. fftObj_new takes the process's path:
 * SPEECH_DSP_SIMD when set, else the best this CPU runs; when SPEECH_DSP_SIMD
 * is refused it creates nothing and returns SPEECH_DSP_ERR_SIMD (-103). */

/* The path fftObj_new chooses in this process (a static string); NULL when
 * SPEECH_DSP_SIMD was refused. */
SPEECH_DSP_API const char* fftObj_simdPath(void);
/* The path an object was created for (a static string). */
SPEECH_DSP_API const char* fftObj_getSimdPath(const FftObject* fftObj);
/* fftObj_new restricted to the named path (NULL: as fftObj_new), for tests
 * and benchmarks; a named path overrides SPEECH_DSP_SIMD. Returns
 * SPEECH_DSP_ERR_ARG, creating nothing, when the name is unknown or this CPU
 * cannot run that path. */
SPEECH_DSP_API int fftObj_newWithSimdPath(FftObject** fftObj, int radix2Exp, const char* simdPath);

SPEECH_DSP_EXTERN_C_END

#endif
