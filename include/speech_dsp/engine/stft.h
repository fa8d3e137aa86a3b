/*
 * Short-time Fourier transform engine.
 *
 * A StftObject cuts a signal into frames of fftLength = 2^radix2Exp samples
 * whose starts lie slideLength samples apart, multiplies each frame by an
 * analysis window and transforms it with an unscaled forward FFT; the inverse
 * rebuilds a signal from spectra by weighted overlap-add.
 *
 * Layouts: a signal is a contiguous float array, sample 0 first. A
 * spectrogram is two float arrays (real, imaginary) of t x fftLength values,
 * frame-major: bin k of frame f at f * fftLength + k; every frame holds all
 * fftLength bins of the complex DFT.
 *
 * Modes of stftObj_stft, first match wins:
 *   padding  - the signal is extended at its ends (centre/right/left;
 *              constant/reflect/wrap) before framing; resets the continue carry;
 *   continue - samples that do not yet complete a frame are carried into the
 *              next call, so feeding a signal in pieces gives exactly the
 *              frames of one call on the whole signal;
 *   plain    - frames are read straight from the caller's array.
 *
 * Threads: frames are spread over up to K OpenMP workers (K = __kernelNum,
 * fixed per object at creation), each with its own FFT object, so results do
 * not depend on the distribution. In a process forked from a parent that
 * loaded this library, every loop runs on the calling thread instead, since
 * the OpenMP runtime cannot survive fork(); results are identical.
 * One object must not be used by two threads at once; distinct objects are
 * independent. Engine functions never log and never throw.
 *
 * A NULL object: every function returns SPEECH_DSP_ERR_ARG where it returns
 * a status, 0 where it returns a count, a length or a setting, NULL where it
 * returns an array, and otherwise does nothing; stftObj_free(NULL) is a no-op.
 *
 * Non-finite samples: every NaN a frame's spectrum holds is the canonical NaN
 * (SPEECH_DSP_NAN_BITS), as fftObj_fft gives it, and so is every NaN
 * stftObj_istft writes; infinities are as computed. So parallel, serial,
 * continue and plain calls agree bit for bit, NaNs included.
 */
#ifndef SPEECH_DSP_ENGINE_STFT_H
#define SPEECH_DSP_ENGINE_STFT_H

#include <stdint.h>

#include "speech_dsp/engine/common.h"

SPEECH_DSP_EXTERN_C_BEGIN

typedef struct StftObject StftObject;

/* Worker count K shared by all objects: 0 at load; the first stftObj_new
 * that finds it 0 sets it to omp_get_max_threads() / 2 (at least 1). A
 * native caller may store another positive value before creating objects;
 * an object treats a value below 1 as 1. */
SPEECH_DSP_API extern int __kernelNum;

/* Creates an object. windowType (WindowType value, NULL: 0 = rectangular),
 * slideLength (NULL or <= 0: fftLength / 4, at least 1) and isContinue
 * (NULL: 0) are only read. Returns SPEECH_DSP_OK; SPEECH_DSP_ERR_RADIX2EXP
 * for radix2Exp outside [1, 30]; SPEECH_DSP_ERR_NOMEM when storage cannot be
 * obtained; SPEECH_DSP_ERR_SIMD when SPEECH_DSP_SIMD was refused
 * (engine/simd/simd.h). On failure nothing is created and *stftObj is left
 * unchanged. */
SPEECH_DSP_API int stftObj_new(StftObject** stftObj, int radix2Exp, const int* windowType, const int* slideLength,
                               const int* isContinue);

/* Values <= 0 are ignored. */
SPEECH_DSP_API void stftObj_setSlideLength(StftObject* stftObj, int slideLength);
SPEECH_DSP_API void stftObj_enableContinue(StftObject* stftObj, int flag);
SPEECH_DSP_API void stftObj_enablePadding(StftObject* stftObj, int flag);

/* Padding settings, each pointer may be NULL (setting kept): position 0
 * centre, 1 right, 2 left; mode 0 constant, 1 reflect, 2 wrap; value1 fills
 * the left side of centre padding and the whole left/right padding, value2
 * the right side of centre padding. Ignored entirely while padding is off.
 * Padding that cannot be formed (reflect/wrap of fewer than 2 samples, a
 * position or mode outside 0..2) is zeros; the signal then sits at offset 0
 * for an unknown position. */
SPEECH_DSP_API void stftObj_setPadding(StftObject* stftObj, const int* position, const int* mode,
                                       const float* value1, const float* value2);

/* Copies fftLength floats over the analysis window (NULL is ignored). The
 * inverse transform picks up the new window on its next call. */
SPEECH_DSP_API void stftObj_useWindowDataArr(StftObject* stftObj, const float* windowDataArr);
/* The object's own window of fftLength floats, valid until stftObj_free. */
SPEECH_DSP_API float* stftObj_getWindowDataArr(StftObject* stftObj);

/* Settings as the setters left them: fftLength = 2^radix2Exp, the hop, the
 * mode flags, and the padding settings (each pointer may be NULL: skipped). */
SPEECH_DSP_API int stftObj_getFFTLength(const StftObject* stftObj);
SPEECH_DSP_API int stftObj_getSlideLength(const StftObject* stftObj);
SPEECH_DSP_API int stftObj_isContinueEnabled(const StftObject* stftObj);
SPEECH_DSP_API int stftObj_isPaddingEnabled(const StftObject* stftObj);
SPEECH_DSP_API void stftObj_getPadding(const StftObject* stftObj, int* position, int* mode, float* value1,
                                       float* value2);
/* Samples of padding before the signal's first sample in the padded signal
 * (fftLength / 2 centre, fftLength left, 0 right or an unknown position); the
 * other fftLength - offset samples of padding follow the signal part. 0 while
 * padding is off. */
SPEECH_DSP_API int stftObj_getPaddingOffset(const StftObject* stftObj);

/* Frame count stftObj_stft would produce for dataLength samples now (it
 * depends on the mode and, in continue mode, on the carried samples). */
SPEECH_DSP_API int stftObj_calTimeLength(StftObject* stftObj, int dataLength);
/* (timeLength - 1) * slideLength + fftLength, saturated to the int range. */
SPEECH_DSP_API int stftObj_calDataLength(StftObject* stftObj, int timeLength);
/* The same in 64 bits, saturated only at the int64_t range. */
SPEECH_DSP_API int64_t stftObj_calDataLength64(const StftObject* stftObj, int64_t timeLength);

/* Forward transform of dataLength samples into realArr/imagArr, each sized
 * stftObj_calTimeLength(dataLength) * fftLength by the caller just before.
 * NULL data or dataLength <= 0: nothing happens. Fewer samples than a frame:
 * no frame, outputs untouched. When scratch storage cannot be obtained the
 * outputs and the carried state are left untouched and stftObj_getStatus
 * reports SPEECH_DSP_ERR_NOMEM. */
SPEECH_DSP_API void stftObj_stft(StftObject* stftObj, const float* dataArr, int dataLength, float* realArr,
                                 float* imagArr);

/* stftObj_stft with the half spectra of its frames, the same bits: bins
 * 0 .. fftLength / 2 of frame f as interleaved re, im pairs at
 * f * (fftLength + 2) in spectraArr, which the caller sizes
 * stftObj_calTimeLength(dataLength) * (fftLength + 2) floats (the layout of
 * complex64). Modes, state and status as stftObj_stft; the conjugate half is
 * never formed. */
SPEECH_DSP_API void stftObj_stftHalf(StftObject* stftObj, const float* dataArr, int dataLength, float* spectraArr);

/* Inverse transform of timeLength >= 1 frames by overlap-add, ADDED into
 * dataArr of stftObj_calDataLength(timeLength) floats (pass zeros).
 * methodType 0: synthesis weight = window, normaliser = sum of squared
 * windows; any other value: weight 1, normaliser = sum of windows.
 * Normalisers below 1e-6 count as 1. Inputs are only read. timeLength < 1 or
 * a NULL array: nothing happens. When storage cannot be obtained dataArr is
 * left untouched and stftObj_getStatus reports SPEECH_DSP_ERR_NOMEM; when the
 * output length exceeds INT_MAX (where stftObj_calDataLength saturates) it is
 * left untouched and the status is SPEECH_DSP_ERR_ARG. */
SPEECH_DSP_API void stftObj_istft(StftObject* stftObj, const float* realArr, const float* imagArr, int timeLength,
                                  int methodType, float* dataArr);

/* SPEECH_DSP_OK, or SPEECH_DSP_ERR_NOMEM when the last stftObj_stft or
 * stftObj_istft could not obtain storage and did nothing, or
 * SPEECH_DSP_ERR_ARG when the last stftObj_istft refused an output longer
 * than INT_MAX. */
SPEECH_DSP_API int stftObj_getStatus(const StftObject* stftObj);

/* NULL is a no-op. */
SPEECH_DSP_API void stftObj_free(StftObject* stftObj);

/* Prints "stft params is: fftLength=%d, slideLength=%d, timeLength=%d\n" on
 * standard output. */
SPEECH_DSP_API void stftObj_debug(StftObject* stftObj);

SPEECH_DSP_EXTERN_C_END

#endif
