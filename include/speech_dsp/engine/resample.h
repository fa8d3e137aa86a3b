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
 * A NULL object: every function returns SPEECH_DSP_ERR_ARG where it returns
 * a status, 0 where it returns a count, a length or a setting, and otherwise
 * does nothing; resampleObj_free(NULL) is a no-op.
 *
 * Threads: no shared state and no locks. One object must not serve two calls
 * at once (resampling writes the object's scratch rows, streams its history);
 * distinct objects are independent.
 *
 * Time: output i lies at input time i * downFactor / upFactor, exact: the
 * input sample at or left of it and the fraction past it come from 64-bit
 * integer arithmetic, and only the fraction is rounded to float, once, as
 * (float)((double)remainder / upFactor). After a ratio set directly the time
 * is (double)i / ratio, computed from i (never accumulated), and its
 * fraction rounded to float. Outputs are therefore as accurate at the end of
 * a long signal as at its start.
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

#include "speech_dsp/engine/common.h"

SPEECH_DSP_EXTERN_C_BEGIN

typedef struct ResampleObject ResampleObject;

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

/* resampleObj_newWithWindow with the tap-position setting (NULL or 0: off).
 * Off, a wing's taps lie a whole table stride apart, floor(min(ratio, 1) *
 * entriesPerZero) entries; where that product is not whole (44.1 or 48 kHz
 * -> 16 kHz) the floor stretches the wings unequally around each output, the
 * level at DC rises (1.0027 at those pairs) and the stop band stays near
 * -62 dB. On, tap m of a wing is read at its exact position,
 * (t + m) * min(ratio, 1) * entriesPerZero for an output t input samples past
 * the wing's first sample: for a rate pair the rational (a + m * upFactor) *
 * entriesPerZero / downFactor (a = t * upFactor, whole), split into entry and
 * interpolation weight in integers, that weight rounded to float once as the
 * time's fraction is; after a ratio set directly the position in double. A
 * wing keeps the taps that lie at least one stride before the table's end,
 * as the floored rule does. Same table, window, cut-off and sums, so where
 * the stride is whole (any up-sampling, 16 -> 8 kHz, 48 -> 24 kHz) every
 * output keeps the bits of the setting off. Per-phase weight rows hold the
 * exact weights, so the vector paths run as fast; without them (a ratio set
 * directly, too many phases) the outputs take the plain loop on every path.
 * Streams, latency and lengths are those of the setting off. */
SPEECH_DSP_API int resampleObj_newWithWindowAndStride(ResampleObject** resampleObj, const int* zeroCrossings,
                                                      const int* tableBits, const int* windowType,
                                                      const float* windowParam, const float* cutoff,
                                                      const int* isScale, const int* isContinue,
                                                      const int* exactStride);

/* Kaiser-tapered presets with 512 entries per zero crossing:
 *   quality 0 (and NULL, any other value): 64 zero crossings, beta 14.769656, cutoff 0.9475937;
 *   quality 1: 32 zero crossings, beta 11.6625805, cutoff 0.8987969;
 *   quality 2: 16 zero crossings, beta 8.555505, cutoff 0.85.
 * Status as resampleObj_newWithWindow. */
SPEECH_DSP_API int resampleObj_new(ResampleObject** resampleObj, const int* quality, const int* isScale,
                                   const int* isContinue);
/* resampleObj_new with the tap-position setting of
 * resampleObj_newWithWindowAndStride. */
SPEECH_DSP_API int resampleObj_newWithStride(ResampleObject** resampleObj, const int* quality, const int* isScale,
                                             const int* isContinue, const int* exactStride);

/* Sets ratio = target / source and the reduced factors; a rate below 1 is
 * ignored. Rescales the table in place when the ratio changes. */
SPEECH_DSP_API void resampleObj_setSamplate(ResampleObject* resampleObj, int sourceRate, int targetRate);

/* Sets the ratio directly (upFactor = downFactor = 0, so continuous mode
 * then yields nothing). A ratio that is negative, 0 or NaN is ignored. */
SPEECH_DSP_API void resampleObj_setSamplateRatio(ResampleObject* resampleObj, float ratio);

/* Output length for an input of dataLength samples; also stores usedLength
 * and outputLength. One-shot: floor(dataLength * upFactor / downFactor),
 * exact in 64-bit integers, or floor((double)dataLength * ratio) after a
 * ratio set directly. Continuous:
 * upFactor * used / downFactor with used = dataLength - dataLength % downFactor,
 * 0 when downFactor < 2. Gives 0 (and usedLength 0) for dataLength <= 0, for
 * a result that does not fit an int, and when the stride is 0. */
SPEECH_DSP_API int resampleObj_calDataLength(ResampleObject* resampleObj, int dataLength);

SPEECH_DSP_API void resampleObj_enableContinue(ResampleObject* resampleObj, int flag);

/* Queries of the state the functions above set. Rates, factors and ratio
 * as the last resampleObj_setSamplate or resampleObj_setSamplateRatio left
 * them; used and output length of the last resampleObj_calDataLength (or
 * resampling call); the creation settings after defaults were applied. */
SPEECH_DSP_API float resampleObj_getRatio(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getUpFactor(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getDownFactor(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getSourceRate(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getTargetRate(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getUsedLength(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getOutputLength(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_isContinueEnabled(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_isScaleEnabled(const ResampleObject* resampleObj);
/* 1 when created with exact tap positions (whether or not the current
 * stride is whole). */
SPEECH_DSP_API int resampleObj_isExactStrideEnabled(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getWindowType(const ResampleObject* resampleObj);
SPEECH_DSP_API float resampleObj_getWindowParam(const ResampleObject* resampleObj);
SPEECH_DSP_API float resampleObj_getCutoff(const ResampleObject* resampleObj);
SPEECH_DSP_API int resampleObj_getZeroCrossings(const ResampleObject* resampleObj);
/* 2^tableBits. */
SPEECH_DSP_API int resampleObj_getEntriesPerZero(const ResampleObject* resampleObj);
/* zeroCrossings * entriesPerZero + 1: the length of each table. */
SPEECH_DSP_API int resampleObj_getTableLength(const ResampleObject* resampleObj);

/* Copies the windowed-sinc table (times min(ratio, 1)) to filterTable and its
 * forward differences (last entry 0) to deltaTable; either may be NULL and is
 * then skipped. Returns the table length, or SPEECH_DSP_ERR_ARG, copying
 * nothing, when capacity is below it. */
SPEECH_DSP_API int resampleObj_copyTables(const ResampleObject* resampleObj, float* filterTable, float* deltaTable,
                                          int capacity);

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
 * For a rate pair with at most 4 MiB of them (2 x upFactor rows of about
 * 2 x zeroCrossings / min(ratio, 1) floats), the vector paths read the
 * weights of every phase from rows computed when the rates are set, with
 * the plain loop's expression; otherwise, and after a ratio set directly,
 * they compute each weight as the plain loop does.
 * resampleObj_resample on the path of that name ("scalar", "sse2", ...: the
 * names of SPEECH_DSP_SIMD and fftObj_newWithSimdPath); -1 (nothing written)
 * when that path is unknown or cannot run on this CPU or build. */
SPEECH_DSP_API int resampleObj_resampleWithSimdPath(ResampleObject* resampleObj, const float* input, int dataLength,
                                                    float* output, const char* simdPath);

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
SPEECH_DSP_API int resampleObj_beginStreamWithSimdPath(ResampleObject* resampleObj, const char* simdPath);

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
 * are due. Allocates nothing: the history's room is set when the stream begins. */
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
