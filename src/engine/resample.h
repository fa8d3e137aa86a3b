/*
 * Windowed-sinc resampler engine.
 *
 * A ResampleObject holds a one-sided windowed-sinc table (read with linear
 * interpolation between entries), the current rate ratio and a few flags.
 * resampleObj_resample keeps no samples: every call converts the block it is
 * given as a signal of its own, its first output sample sitting on its first
 * input sample. A stream (resampleObj_beginStream and after) keeps the samples
 * its next outputs need, so that a signal can arrive in pieces.
 *
 * Calling order: create, set the rates (or a ratio), then any number of
 * length computations and resampling calls; rates, ratio and mode may change
 * between calls. Release last with resampleObj_free.
 *
 * Threads: no shared state and no locks. One object must not serve two calls
 * at once (resampling writes the object's scratch rows, streams its history);
 * distinct objects are independent.
 *
 * Results are fixed to the rounding: every output sample is one sequential
 * float sum, left wing then right wing, each weight formed as
 * delta * eta + filter with a separate multiply and add. Every vector path gives
 * bit-identical results to the plain loop (the scalar path), NaNs included: every
 * NaN output is the one NaN of SPEECH_DSP_NAN_BITS, whatever the signs and
 * payloads of the NaN samples (or of the values already in the output) that
 * produced it, since the vector paths add the same terms in another operand order.
 */
#ifndef SPEECH_DSP_ENGINE_RESAMPLE_H
#define SPEECH_DSP_ENGINE_RESAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include "common.h"

SPEECH_DSP_EXTERN_C_BEGIN

/* Fields are described for tests and debuggers; callers go through the
 * functions below and never write them. */
struct ResampleStreamState;

typedef struct ResampleObject {
    int continueEnabled; /* continuous mode: use a whole multiple of downFactor */
    int scaleEnabled;    /* divide every output by sqrt(ratio) */
    int windowType;      /* taper kind, 1..13 */
    float windowParam;   /* Kaiser beta, Gauss or Tukey alpha */
    float cutoff;        /* fraction of the lower Nyquist frequency, (0, 1] */
    int zeroCrossings;   /* sinc zero crossings kept on one side */
    int entriesPerZero;  /* 2^tableBits */
    int tableLength;     /* zeroCrossings * entriesPerZero + 1 */
    float* filterTable;  /* windowed sinc times min(ratio, 1) */
    float* deltaTable;   /* forward differences of filterTable, last entry 0 */
    float ratio;         /* target rate / source rate, always > 0 */
    int upFactor;        /* target / gcd; 0 after a ratio was set directly */
    int downFactor;      /* source / gcd; 0 after a ratio was set directly */
    int sourceRate;
    int targetRate;
    int usedLength;   /* input samples the last length computation uses */
    int outputLength; /* output samples of the last length computation */

    /* Lane tables: filterTable and deltaTable regrouped so that the weights
     * of one wing (entries k, k + stride, k + 2 stride, ...) are contiguous,
     * one row per k from 0 to stride. Rebuilt whenever the table or the
     * stride changes (never while resampling); NULL when absent. */
    float* laneFilter;
    float* laneDelta;
    size_t laneCapacity; /* floats each lane table holds */
    int laneStride;      /* stride they are laid out for, 0 = none */
    int laneRowLength;   /* floats per row */

    /* Phase groups: outputs groupOutputs apart share their phase and lie
     * groupInputs input samples apart; the widest kernel resamples 16 such
     * outputs at once from groupRows, the input regrouped into rows of 16
     * (one per output) of groupRowCount rows. Set with the rates; 0 and NULL
     * when absent (a ratio set directly, or storage refused). */
    float* groupRows;
    int groupRowCount;
    int groupOutputs;
    int groupInputs;

    struct ResampleStreamState* stream; /* history of a stream, NULL before the first */
} ResampleObject;

/* Creates an object with explicit settings. Every pointer may be NULL and is
 * only read; NULL or out-of-range values select the default:
 *   zeroCrossings >= 1, else 64;  tableBits 1..29, else 9;
 *   windowType 0..13 (0 means 1, Hann), NULL means Hann;
 *   windowParam handed to the Kaiser (4), Gauss (8) and Tukey (13) tapers;
 *   cutoff in (0, 1], else 0.945;  isScale, isContinue: flags, else 0.
 * The new object converts 32000 Hz to 16000 Hz until its rates are set.
 * Returns SPEECH_DSP_OK and stores the object in *resampleObj, or, creating
 * nothing and leaving *resampleObj unchanged: SPEECH_DSP_ERR_ARG for a window
 * kind outside 0..13 or a table too long for 32-bit lengths (the taper is
 * 2 * tableLength - 1 points), SPEECH_DSP_ERR_NOMEM when storage fails,
 * SPEECH_DSP_ERR_SIMD when SPEECH_DSP_SIMD was refused (engine/simd/simd.h). */
SPEECH_DSP_API int resampleObj_newWithWindow(ResampleObject** resampleObj, const int* zeroCrossings,
                                             const int* tableBits, const int* windowType,
                                             const float* windowParam, const float* cutoff,
                                             const int* isScale, const int* isContinue);

/* Kaiser-tapered presets with 512 entries per zero crossing:
 *   quality 0 (and NULL, any other value): 64 zero crossings, beta 14.769656, cutoff 0.9475937;
 *   quality 1: 32 zero crossings, beta 11.6625805, cutoff 0.8987969;
 *   quality 2: 16 zero crossings, beta 8.555505, cutoff 0.85.
 * Status as resampleObj_newWithWindow. */
SPEECH_DSP_API int resampleObj_new(ResampleObject** resampleObj, const int* quality, const int* isScale,
                                   const int* isContinue);

/* Sets ratio = target / source and the reduced factors; a rate below 1 is
 * ignored. Rescales the table in place when the ratio changes. */
SPEECH_DSP_API void resampleObj_setSamplate(ResampleObject* resampleObj, int sourceRate, int targetRate);

/* Sets the ratio directly (upFactor = downFactor = 0, so continuous mode
 * then yields nothing). A ratio that is negative, 0 or NaN is ignored. */
SPEECH_DSP_API void resampleObj_setSamplateRatio(ResampleObject* resampleObj, float ratio);

/* Output length for an input of dataLength samples; also stores usedLength
 * and outputLength. One-shot: floor((float)dataLength * ratio). Continuous:
 * upFactor * used / downFactor with used = dataLength - dataLength % downFactor,
 * 0 when downFactor < 2. Gives 0 (and usedLength 0) for dataLength <= 0, for
 * a result that does not fit an int, and when the stride is 0. */
SPEECH_DSP_API int resampleObj_calDataLength(ResampleObject* resampleObj, int dataLength);

SPEECH_DSP_API void resampleObj_enableContinue(ResampleObject* resampleObj, int flag);

/* Table entries between the weights of two neighbouring input samples,
 * floor(min(ratio, 1) * entriesPerZero). 0 means the ratio is below the
 * table's resolution: resampling then produces nothing. */
SPEECH_DSP_API int resampleObj_getTableStride(const ResampleObject* resampleObj);

/* Resamples dataLength samples of input (only read) and ADDS the results onto
 * output, which must hold resampleObj_calDataLength(dataLength) floats
 * (zero-filled for plain results) and must not overlap input. Reads only the
 * first usedLength input samples. Returns the number of outputs written, 0
 * when there are none or a pointer is NULL. Allocates nothing. */
SPEECH_DSP_API int resampleObj_resample(ResampleObject* resampleObj, const float* input, int dataLength,
                                        float* output);

/* Vector paths (engine/simd/simd.h): resampleObj_resample runs the
 * process's path, and returns -1 (nothing written) when SPEECH_DSP_SIMD was
 * refused. The scalar path is the plain loop; the others (SSE2 and NEON 4
 * lanes, AVX2 8, AVX-512 16; a lane is one output sample) give its bits.
 * resampleObj_resample on a chosen path (SPEECH_DSP_SIMD_*); -1 (nothing
 * written) when that path is unknown or cannot run on this CPU or build. */
SPEECH_DSP_API int resampleObj_resampleOnPath(ResampleObject* resampleObj, const float* input, int dataLength,
                                              float* output, int path);

/* Streams. A stream resamples a signal that arrives in pieces of any length
 * (0 included) with the same result, bit for bit, as one resampleObj_resample
 * call in one-shot mode on the whole signal: the outputs of every
 * resampleObj_process call followed by those of resampleObj_flush are that
 * call's outputs, in order. It keeps the last samples the filter still needs
 * (a few times the filter's length, never the whole signal); counters are
 * 64-bit, so a stream may run past the 32-bit lengths of one-shot calls.
 * The energy scaling flag applies, the continuous flag does not. All lengths
 * are in samples, all counts of outputs exact. The same paths serve
 * streams and one-shot calls.
 *
 * Starts a stream with the current rates and settings, ending any stream in
 * progress. Setting the rates or a ratio ends a stream; so does flushing.
 * Returns SPEECH_DSP_OK, SPEECH_DSP_ERR_ARG when the ratio is below the
 * table's resolution (stride 0), SPEECH_DSP_ERR_NOMEM when the history cannot
 * be stored (no stream is then in progress), SPEECH_DSP_ERR_SIMD when
 * SPEECH_DSP_SIMD was refused. */
SPEECH_DSP_API int resampleObj_beginStream(ResampleObject* resampleObj);
/* resampleObj_beginStream on a chosen path (see above) for every call of the
 * stream; SPEECH_DSP_ERR_ARG when that path cannot run here. */
SPEECH_DSP_API int resampleObj_beginStreamOnPath(ResampleObject* resampleObj, int path);

/* Input samples a stream holds back: an output whose time lies at input
 * sample t is written once sample floor(t) + latency has arrived (and by the
 * flush at the latest). Defined whether or not a stream is in progress; 0 when
 * the ratio is below the table's resolution. */
SPEECH_DSP_API int64_t resampleObj_latency(const ResampleObject* resampleObj);

/* Outputs that resampleObj_process will write for the next dataLength
 * samples; 0 without a stream in progress. */
SPEECH_DSP_API int64_t resampleObj_processLength(const ResampleObject* resampleObj, int64_t dataLength);

/* Takes the next dataLength samples of the stream from input (only read, may
 * be NULL when dataLength is 0) and WRITES the outputs they complete to
 * output, which must hold resampleObj_processLength(dataLength) floats and
 * must not overlap input. Returns the number written, or a negative status
 * that leaves the stream as it was: SPEECH_DSP_ERR_STATE without a stream in
 * progress (never begun, flushed, or ended by a rate change),
 * SPEECH_DSP_ERR_ARG for a negative length or a NULL pointer where samples
 * are due, SPEECH_DSP_ERR_NOMEM when a stream past some 2^37 samples needs a
 * longer history and storage fails. */
SPEECH_DSP_API int64_t resampleObj_process(ResampleObject* resampleObj, const float* input, int64_t dataLength,
                                           float* output);

/* Outputs that resampleObj_flush will write; 0 without a stream in progress. */
SPEECH_DSP_API int64_t resampleObj_flushLength(const ResampleObject* resampleObj);

/* Ends the stream: writes the outputs still held back (those that need the
 * signal's end: the right wing cut short, and the last outputs of the one-shot
 * length rule) to output, which must hold resampleObj_flushLength() floats.
 * Returns the number written, SPEECH_DSP_ERR_STATE without a stream in
 * progress, or SPEECH_DSP_ERR_ARG (the stream going on) for a NULL output
 * when outputs are due. The history's storage is kept for the next
 * resampleObj_beginStream. */
SPEECH_DSP_API int64_t resampleObj_flush(ResampleObject* resampleObj, float* output);

/* NULL is a no-op. */
SPEECH_DSP_API void resampleObj_free(ResampleObject* resampleObj);
/* Does nothing. */
SPEECH_DSP_API void resampleObj_debug(ResampleObject* resampleObj);

SPEECH_DSP_EXTERN_C_END

#endif
