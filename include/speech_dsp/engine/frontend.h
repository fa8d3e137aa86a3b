/*
 * Frame preparation for speech front ends: a window shorter than the FFT
 * frame placed in it, frames cut from a signal by Kaldi's rules, dither, DC
 * removal, pre-emphasis, Kaldi's window shapes, mel filters and lifter,
 * Slaney's mel filters, and Whisper's log-mel spectrogram over the frame
 * pipeline.
 *
 * Functions keep no state (the dither generator's state is the caller's) and
 * may run on any thread at once; the Whisper stream is an object. Frames are arrays of floats without
 * alignment needs; functions that work in place say so.
 */
#ifndef SPEECH_DSP_ENGINE_FRONTEND_H
#define SPEECH_DSP_ENGINE_FRONTEND_H

#include <stddef.h>
#include <stdint.h>

#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frame_pipeline.h"

SPEECH_DSP_EXTERN_C_BEGIN

/* Kaldi's window kinds. */
#define FRONTEND_WINDOW_HAMMING 0
#define FRONTEND_WINDOW_HANNING 1
#define FRONTEND_WINDOW_POVEY 2
#define FRONTEND_WINDOW_RECTANGULAR 3
#define FRONTEND_WINDOW_BLACKMAN 4
#define FRONTEND_WINDOW_SINE 5

/* Writes Kaldi's symmetric window of `length` points to out, evaluated in
 * double and stored as floats, with a = 2 pi / (length - 1):
 *   hanning      0.5 - 0.5 cos(a i)
 *   hamming      0.54 - 0.46 cos(a i)
 *   povey        (0.5 - 0.5 cos(a i))^0.85
 *   rectangular  1
 *   blackman     b - 0.5 cos(a i) + (0.5 - b) cos(2 a i), b = blackmanCoeff
 *                (Kaldi's default 0.42; a float, as Kaldi's option is)
 *   sine         sin(a i / 2)
 * A window of one point is 1 for every kind. Returns 0, or
 * SPEECH_DSP_ERR_ARG for an unknown kind, length < 1 or a NULL out. */
SPEECH_DSP_API int frontend_kaldiWindow(int kind, int length, float blackmanCoeff, float* out);

/* Places a window of winLength points in a frame of frameLength points as
 * librosa's pad_center does: (frameLength - winLength) / 2 zeros (rounded
 * down) before it, zeros after it. Returns 0, or SPEECH_DSP_ERR_ARG when
 * winLength < 1, winLength > frameLength or a pointer is NULL; out must not
 * overlap window. */
SPEECH_DSP_API int frontend_centerWindow(const float* window, int winLength, int frameLength, float* out);

/* The number of frames Kaldi cuts from signalLength samples (>= 0): with
 * snipEdges != 0 the frames that lie wholly in the signal (frame f starts at
 * f * frameShift), otherwise (signalLength + frameShift / 2) / frameShift
 * frames centred on f * frameShift + frameShift / 2. Returns -1 when
 * signalLength < 0, frameLength < 1 or frameShift < 1. */
SPEECH_DSP_API int64_t frontend_frameCount(int64_t signalLength, int frameLength, int frameShift, int snipEdges);

/* Copies frame `index` (placed as frontend_frameCount describes; without
 * snipped edges it starts at index * frameShift + frameShift / 2 -
 * frameLength / 2) into out[0 .. frameLength). Samples before the start or
 * past the end of the signal are mirrored into it as Kaldi does
 * (x[-1-j] = x[j], x[N+j] = x[N-1-j]). Returns 0, or SPEECH_DSP_ERR_ARG for
 * an index outside [0, frame count), bad lengths or NULL pointers. */
SPEECH_DSP_API int frontend_extractFrame(const float* signal, int64_t signalLength, int64_t index, int frameLength,
                                         int frameShift, int snipEdges, float* out);

/* In place: subtracts the frame's mean (summed in double) from every sample. */
SPEECH_DSP_API void frontend_removeDc(float* frame, int length);

/* In place, Kaldi's pre-emphasis: x[i] -= coefficient * x[i-1] from the
 * last sample down to i = 1, then x[0] -= coefficient * x[0]. */
SPEECH_DSP_API void frontend_preemphasize(float* frame, int length, float coefficient);

/* In place: adds amount * g to every sample, g standard normal (Box-Muller
 * over a SplitMix64 stream). *state is the generator: any value seeds it,
 * each sample advances it, so the same state gives the same dither whether a
 * signal is treated in one call or in consecutive pieces. amount == 0 leaves
 * the frame and the state as they are. */
SPEECH_DSP_API void frontend_dither(float* frame, int length, float amount, uint64_t* state);

/* Kaldi's triangular mel filters as a dense numBins x (paddedLength/2 + 1)
 * matrix, row-major, for a power spectrum of bins 0 .. paddedLength/2 at
 * sampleRate: mel(f) = 1127 ln(1 + f/700), the triangles equally spaced in
 * mel between lowFreq and highFreq (highFreq <= 0 means Nyquist + highFreq),
 * weights linear in mel, computed in single precision as Kaldi does. Kaldi
 * never weights the Nyquist bin: the last column is 0. Returns 0, or
 * SPEECH_DSP_ERR_ARG when numBins < 1, paddedLength < 2, sampleRate is not a
 * positive finite number, lowFreq < 0, the resolved highFreq is not above
 * lowFreq or lies above Nyquist, or weights is NULL. */
SPEECH_DSP_API int frontend_kaldiMelBanks(int numBins, int paddedLength, float sampleRate, float lowFreq,
                                          float highFreq, float* weights);

/* Slaney's mel filters as librosa builds them by default (htk=False,
 * norm='slaney'; Whisper's log-mel uses them): a dense numMels x
 * (fftLength/2 + 1) matrix, row-major, for the power spectrum of bins
 * 0 .. fftLength/2 at sampleRate. The mel scale is linear below 1 kHz
 * (3 mel / 200 Hz) and logarithmic above it; numMels + 2 edges equally spaced
 * in mel between minFreq and maxFreq (maxFreq <= 0 means Nyquist); filter i
 * rises linearly in Hz from edge i to edge i+1, falls to edge i+2 and is
 * scaled by 2 / (edge(i+2) - edge(i)) so that its area in Hz is 1. Computed
 * in double; as in librosa, each weight is rounded to float before and after
 * the scaling. Returns 0, or SPEECH_DSP_ERR_ARG when
 * numMels < 1, fftLength < 2, sampleRate is not a positive finite number,
 * minFreq < 0, the resolved maxFreq is not above minFreq or lies above
 * Nyquist, or weights is NULL. */
SPEECH_DSP_API int frontend_slaneyMelBanks(int numMels, int fftLength, float sampleRate, float minFreq,
                                           float maxFreq, float* weights);

/* The MFCC class's mel filters: numMels triangles over fftLength / 2 + 1
 * columns (row-major), HTK's scale 2595 log10(1 + f / 700) in float, the
 * numMels + 2 edges equally spaced in mel from lowFreq to highFreq
 * (highFreq <= 0 means sampleRate / 2) and rounded down to whole bins
 * (f (fftLength + 1) / sampleRate, clamped to 0 .. fftLength / 2); filter m
 * rises (k - l) / (c - l) from edge l and falls (r - k) / (r - c) to edge r.
 * Filters whose edges meet are all zero (every one of them for a sampleRate
 * below 1). Returns 0, or SPEECH_DSP_ERR_ARG for numMels < 1, fftLength < 2
 * or a NULL weights. */
SPEECH_DSP_API int frontend_binMelBanks(int numMels, int fftLength, int sampleRate, float lowFreq, float highFreq,
                                        float* weights);

/* Mel scales and filter norms of frontend_melBanks. */
#define FRONTEND_MEL_SLANEY 0 /* linear below 1 kHz (3 mel / 200 Hz), logarithmic above */
#define FRONTEND_MEL_HTK 1    /* 2595 log10(1 + f / 700) */
#define FRONTEND_MEL_NORM_NONE 0
#define FRONTEND_MEL_NORM_SLANEY 1 /* each filter's area in Hz is 1 */

/* librosa's filters.mel(htk=, norm=None or 'slaney') with continuous edges:
 * as frontend_slaneyMelBanks for either scale, filter i scaled by
 * 2 / (edge(i+2) - edge(i)) only with FRONTEND_MEL_NORM_SLANEY (peaks of 1
 * otherwise). Filters narrower than a bin may be all zero. Returns 0, or
 * SPEECH_DSP_ERR_ARG for what frontend_slaneyMelBanks refuses or an unknown
 * scale or norm. */
SPEECH_DSP_API int frontend_melBanks(int numMels, int fftLength, float sampleRate, float minFreq, float maxFreq,
                                     int scale, int norm, float* weights);

/* librosa's power_to_db: out[i] = 10 log10(max(amin, power[i])) -
 * 10 log10(max(amin, ref)), evaluated in double, then (topDb finite) every
 * value raised to at least the largest minus topDb. NaN stays NaN and is
 * ignored by the largest. topDb = +inf means no clamp. power and out must
 * not overlap. Returns 0, or SPEECH_DSP_ERR_ARG for NULL arrays with
 * count > 0, amin not positive and finite, ref negative or NaN, topDb
 * negative or NaN. */
SPEECH_DSP_API int frontend_powerToDb(const float* power, size_t count, double ref, double amin, double topDb,
                                      float* out);
SPEECH_DSP_API int frontend_powerToDbDouble(const double* power, size_t count, double ref, double amin, double topDb,
                                            double* out);

/* Kaldi's cepstral lifter: out[i] = 1 + (q / 2) sin(pi i / q) for
 * i < numCeps, in double, stored as floats (multiply cepstra by it).
 * Returns 0, or SPEECH_DSP_ERR_ARG for numCeps < 1, q <= 0 or a NULL out. */
SPEECH_DSP_API int frontend_kaldiLifter(int numCeps, float q, float* out);

/* Whisper's log-mel spectrogram (its log_mel_spectrogram) at 16 kHz: frames
 * of 400 samples every 160, the signal followed by `padding` zeros and then
 * mirrored by 200 samples at each end without repeating the edge sample
 * (x[-j] = x[j], as torch.stft(center=True)), the frame centred on the last
 * hop dropped. It is a configuration of the frame pipeline
 * (frame_pipeline.h): frontend_whisperOptions. */
#define FRONTEND_WHISPER_FRAME_LENGTH 400
#define FRONTEND_WHISPER_HOP 160
#define FRONTEND_WHISPER_BINS 201
/* The clamp under an item's largest log10 mel energy: framePipeline_signal's
 * topDb for Whisper's options. */
#define FRONTEND_WHISPER_FLOOR_RANGE 8.0

/* Frames of Whisper's log-mel of signalLength samples and `padding` zeros:
 * (signalLength + padding) / 160. Returns -1 when a length is negative or
 * the two add up to 200 samples or fewer (the mirror needs more). */
SPEECH_DSP_API int64_t frontend_whisperFrameCount(int64_t signalLength, int64_t padding);

/* Whisper's log-mel as frame pipeline options, for numMels filters and
 * `padding` trailing zeros: FRAME_PIPELINE_CENTRED_REFLECT framing of 400
 * samples every 160, Whisper's periodic Hann (the first 400 points of
 * frontend_kaldiWindow(FRONTEND_WINDOW_HANNING, 401)) written to window
 * (400 floats, the caller's; the options point to it), the any-length FFT,
 * the power re * re + im * im of the 201 bins, Slaney's filters
 * (frontend_slaneyMelBanks(numMels, 400, 16000, 0, 0)) each summed from its
 * first non-zero bin to its last, LOG_10 with the floor 1e-10, and the
 * whole-signal stage (v + 4) / 4 after framePipeline_signal's floor under
 * the peak by FRONTEND_WHISPER_FLOOR_RANGE. Other fields at
 * framePipeline_defaults. Returns 0, or SPEECH_DSP_ERR_ARG for NULL
 * pointers, numMels < 1 or padding < 0. */
SPEECH_DSP_API int frontend_whisperOptions(FramePipelineOptions* options, int numMels, int64_t padding,
                                           float* window);

/* Floats of scratch the earlier form of frontend_whisperLogMel took for
 * numMels filters (0 for numMels < 1); it needs none now. */
SPEECH_DSP_API size_t frontend_whisperWorkLength(int numMels);

/* Whisper's log-mel of one signal, frontend_whisperFrameCount frames of
 * numMels values into out (frame-major): framePipeline_signal over
 * frontend_whisperOptions with the caller's `window` (400 points) and
 * `filters` (numMels x 201, row-major) in place of Whisper's own, under
 * FRONTEND_WHISPER_FLOOR_RANGE. That is, in single precision as Whisper
 * computes it, v = log10(max(mel, 1e-10)), clamped from below at the
 * signal's largest v minus 8, and (v + 4) / 4; a signal with a sample of
 * magnitude 2^40 or more is scaled down by a power of two first, the
 * logarithms shifted back, so every output stays finite. fft (an object of
 * length 400) and work are checked and otherwise unused: the pipeline holds
 * its own. Returns 0; SPEECH_DSP_ERR_ARG, writing nothing to out, for a
 * NULL pointer, numMels < 1, an fft of another length, lengths
 * frontend_whisperFrameCount refuses or a sample that is NaN or infinite;
 * SPEECH_DSP_ERR_NOMEM. */
SPEECH_DSP_API int frontend_whisperLogMel(FftAnyObject* fft, const float* window, const float* filters, int numMels,
                                          const float* signal, int64_t signalLength, int64_t padding, float* work,
                                          float* out);

/* Whisper's log-mel as a stream of items: the signal cut into items of
 * itemLength samples (Whisper's 30 s: 480000), each item's frames exactly
 * frontend_whisperLogMel of that item alone with no padding (its own
 * mirrored edges, its own clamp), the last item padded with zeros to
 * itemLength at flush, as Whisper's pad_or_trim does. The clamp needs the
 * whole item: frames come out an item at a time, when its last sample has
 * come. Each item is itemLength / 160 frames of numMels floats.
 *
 * One object serves one call at a time. Storage is allocated by
 * whisperStream_new (the item's samples and frames); process and flush
 * allocate nothing. Statuses as for the frame pipeline: SPEECH_DSP_ERR_ARG
 * for NULL pointers, numMels < 1, itemLength <= 200, samples < 0, a
 * capacity short of the items, or a NaN or infinite sample in a chunk
 * (nothing is taken then); SPEECH_DSP_ERR_STATE for process or flush after
 * flush until whisperStream_reset; SPEECH_DSP_ERR_NOMEM from new. */
typedef struct WhisperStream WhisperStream;
SPEECH_DSP_API int whisperStream_new(WhisperStream** stream, int numMels, int64_t itemLength);
SPEECH_DSP_API void whisperStream_free(WhisperStream* stream);
/* Frames per item (0 for NULL). */
SPEECH_DSP_API int64_t whisperStream_itemFrames(const WhisperStream* stream);
/* Items the next `samples` samples complete (0 after flush or for NULL). */
SPEECH_DSP_API int64_t whisperStream_itemsAfter(const WhisperStream* stream, int64_t samples);
/* Items flush would write now: 1 when samples wait in an unfinished item. */
SPEECH_DSP_API int64_t whisperStream_itemsAtFlush(const WhisperStream* stream);
/* Takes `samples` samples, writes the items they complete to out (capacity
 * items at most); *written (may be NULL) receives the item count. */
SPEECH_DSP_API int whisperStream_process(WhisperStream* stream, const float* signal, int64_t samples, float* out,
                                         int64_t capacity, int64_t* written);
/* Writes the unfinished item, padded, if any, and ends the signal. */
SPEECH_DSP_API int whisperStream_flush(WhisperStream* stream, float* out, int64_t capacity, int64_t* written);
/* Forgets the signal: the next sample starts the first item. */
SPEECH_DSP_API void whisperStream_reset(WhisperStream* stream);

SPEECH_DSP_EXTERN_C_END

#endif
