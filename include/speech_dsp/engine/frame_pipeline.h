/*
 * One frame pipeline under every speech front end: framing, the frame
 * options in Kaldi's order, a window centred in the frame, a real FFT, the
 * spectrum, mel filters, log, DCT-II, lifter and an energy column, all
 * configured from one options record.
 *
 * A pipeline is a stream: framePipeline_begin starts a signal,
 * framePipeline_process takes any chunk (0 samples included) and writes the
 * frames that chunk completes, framePipeline_flush writes those that need
 * the signal's end. A one-shot computation is the stream with one chunk:
 * every chunking of a signal gives the same frames, bit for bit.
 *
 * Threads: no shared state, no locks. One object serves one call at a time;
 * distinct objects are independent and may run on any threads at once.
 *
 * Ownership: framePipeline_new copies everything the options point to; the
 * caller keeps its arrays. framePipeline_free releases the object (NULL is a
 * no-op). Output arrays are the caller's and must not overlap the input.
 *
 * Storage: everything a stream needs is allocated by framePipeline_new and
 * framePipeline_begin; process and flush allocate nothing, except with wrap
 * padding at the start (the first frame reads the signal's end, so the
 * stream keeps every sample and frames them at flush) and for frames and
 * hops of more than about half a million samples (begin reserves at most
 * a million floats of history).
 *
 * Status codes: SPEECH_DSP_OK; SPEECH_DSP_ERR_ARG for a NULL pointer or a
 * setting outside its documented range; SPEECH_DSP_ERR_NOMEM when storage
 * could not be obtained (nothing is created or changed then);
 * SPEECH_DSP_ERR_STATE for process or flush without begin, or after flush.
 */
#ifndef SPEECH_DSP_ENGINE_FRAME_PIPELINE_H
#define SPEECH_DSP_ENGINE_FRAME_PIPELINE_H

#include <stddef.h>
#include <stdint.h>

#include "speech_dsp/engine/common.h"

SPEECH_DSP_EXTERN_C_BEGIN

typedef struct FramePipeline FramePipeline;

/* Framing rules. */
#define FRAME_PIPELINE_PLAIN 0        /* frame f is x[f hop, f hop + frameLength) */
#define FRAME_PIPELINE_PADDED 1       /* the padded signal of the STFT class, see padPosition */
#define FRAME_PIPELINE_KALDI_MIRROR 2 /* Kaldi's snip_edges=false: centred on f hop + hop / 2, mirrored ends */
#define FRAME_PIPELINE_CENTRED_REFLECT 3 /* torch.stft(center=True) less its last frame, see trailingZeros */

/* Padding of FRAME_PIPELINE_PADDED: the samples that whole hops cover,
 * (N / hop) hop of them, get frameLength / 2 samples at each end (centre) or
 * frameLength at one end, so N / hop + 1 frames. */
#define FRAME_PIPELINE_PAD_CENTRE 0
#define FRAME_PIPELINE_PAD_RIGHT 1
#define FRAME_PIPELINE_PAD_LEFT 2
#define FRAME_PIPELINE_PAD_CONSTANT 0 /* padLeft before the samples, padRight after them */
#define FRAME_PIPELINE_PAD_REFLECT 1  /* numpy's "reflect": the edge sample not repeated */
#define FRAME_PIPELINE_PAD_WRAP 2     /* numpy's "wrap" */

/* FRAME_PIPELINE_CENTRED_REFLECT (Whisper's framing): the N samples, then
 * trailingZeros zeros, T = N + trailingZeros in all, mirrored by
 * frameLength / 2 at each end without repeating the edge sample; frame f
 * starts at f hop - frameLength / 2. Of the frames of that padded signal the
 * last is dropped: T / hop frames for an even frameLength. T must exceed
 * frameLength / 2 (the mirror needs it): framePipeline_frameCount gives -1
 * and flush refuses a shorter signal. */

/* What a frame becomes. */
#define FRAME_PIPELINE_SPECTRUM 0 /* fftLength / 2 + 1 complex bins, (re, im) float pairs */
#define FRAME_PIPELINE_MEL 1      /* numMels (logged) mel energies */
#define FRAME_PIPELINE_CEPSTRA 2  /* numCeps coefficients of the DCT-II of the logged mel energies */
#define FRAME_PIPELINE_FULL_SPECTRUM 3 /* all fftLength bins: the radix-2 engine's own, else conjugates */

/* Arithmetic of the mel energies, the log and the DCT-II.
 * LIBRARY: float sums over each filter's non-zero bins (all bins when a
 *   power is not finite: inf * 0 is NaN), natural log(1e-10 + e) in float,
 *   the energy's log(1e-10 + (float)energy), the orthonormal DCT-II of
 *   dct_plan.h.
 * KALDI: double sums, log(max(e, FLT_EPSILON)) in double rounded to float,
 *   the energy's log(max(energy, FLT_EPSILON)) raised to log(energyFloor)
 *   when energyFloor > 0, Kaldi's DCT-II matrix in float with double sums. */
#define FRAME_PIPELINE_LIBRARY 0
#define FRAME_PIPELINE_KALDI 1

/* Mel filter banks (frontend.h builds them). */
#define FRAME_PIPELINE_BANK_BINS 0       /* frontend_binMelBanks: HTK scale, edges on whole bins */
#define FRAME_PIPELINE_BANK_CONTINUOUS 1 /* frontend_melBanks with melScale and melNorm */
#define FRAME_PIPELINE_BANK_KALDI 2      /* frontend_kaldiMelBanks */
#define FRAME_PIPELINE_BANK_GIVEN 3      /* melWeights, numMels x (fftLength / 2 + 1), copied */

/* Log of the mel energies. DB is librosa's power_to_db without top_db (a
 * floor relative to a whole signal's largest value is no frame's own; see
 * framePipeline_signal). LOG_10 is log10(max(e, (float)amin)) in float
 * (Whisper's), library arithmetic only. */
#define FRAME_PIPELINE_LOG_NONE 0
#define FRAME_PIPELINE_LOG_NATURAL 1
#define FRAME_PIPELINE_LOG_DB 2
#define FRAME_PIPELINE_LOG_10 3

/* Energy: the frame's sum of squares over the window's span in double,
 * before pre-emphasis and window (RAW) or after both (WINDOWED), logged as
 * the arithmetic says. energyColumn is a set of places for it: as the first
 * value's replacement (REPLACE_C0, cepstra only), before the values
 * (PREPEND), after them (APPEND). */
#define FRAME_PIPELINE_ENERGY_NONE 0
#define FRAME_PIPELINE_ENERGY_RAW 1
#define FRAME_PIPELINE_ENERGY_WINDOWED 2
#define FRAME_PIPELINE_ENERGY_REPLACE_C0 1
#define FRAME_PIPELINE_ENERGY_PREPEND 2
#define FRAME_PIPELINE_ENERGY_APPEND 4

/* FFT engines. AUTO takes the radix-2 engine of fft.h (the STFT and MFCC
 * classes' bits) for a power-of-two frame with a full-length window, no
 * frame options, the library arithmetic and (mel output) the whole-bin bank,
 * power 2, natural log and no lifter or energy; the any-length FFT of
 * fft_any.h (the front end's bits) everywhere else. */
#define FRAME_PIPELINE_FFT_AUTO 0
#define FRAME_PIPELINE_FFT_ANY 1

typedef struct FramePipelineOptions {
    /* Framing: frameLength >= 1 samples read per frame, every hop >= 1. */
    int framing;
    int frameLength;
    int hop;
    int padPosition, padMode; /* FRAME_PIPELINE_PADDED only */
    float padLeft, padRight;  /* FRAME_PIPELINE_PAD_CONSTANT only */

    /* Frame options in Kaldi's order over the window's span: dither
     * (dither * a standard normal per sample, frontend_dither; its generator
     * starts from framePipeline_ditherState(seed, channel)), DC removal,
     * energy, pre-emphasis. Both coefficients finite. */
    float dither;
    uint64_t seed;
    int removeDc;
    int energy;
    float preemphasis;

    /* Window: winLength points (1 .. frameLength) copied from `window`,
     * placed in the frame as frontend_centerWindow does, zeros around it.
     * The frame is zero-padded to fftLength (frameLength .. 2^28) for the
     * transform. */
    int winLength;
    const float* window;
    int fftLength;
    int fftEngine;

    /* Output. power: exponent of the magnitude the mel filters weight
     * (> 0; 2: power, 1: magnitude). */
    int output;
    int arithmetic;
    float power;

    /* Mel filters (MEL and CEPSTRA): numMels >= 1 over 0 .. sampleRate / 2,
     * band lowFreq .. highFreq as the bank's builder reads them. */
    int melBank, melScale, melNorm;
    int numMels;
    float sampleRate, lowFreq, highFreq;
    int log;
    double ref, amin; /* LOG_DB: ref >= 0, amin > 0 */

    /* Cepstra: 1 <= numCeps <= numMels; lifter Q >= 0 (0: none). */
    int numCeps;
    float lifter;
    int energyColumn;
    float energyFloor; /* KALDI arithmetic: > 0 floors the energy */

    /* Nonzero: process refuses a chunk with a NaN or infinite sample. */
    int finiteOnly;

    /* FRAME_PIPELINE_CENTRED_REFLECT: zeros after the signal (>= 0). */
    int64_t trailingZeros;
    /* FRAME_PIPELINE_BANK_GIVEN: the filters, read by framePipeline_new. */
    const float* melWeights;
    /* framePipeline_signal under a finite topDb: after the floor, every mel
     * value v becomes (v + rescaleAdd) / rescaleDivisor (Whisper's
     * (v + 4) / 4); rescaleDivisor 0 leaves the values as floored. */
    float rescaleAdd, rescaleDivisor;
    /* LOG_10, mel output without energy columns: nonzero makes process,
     * flush and framePipeline_signal without a floor write each mel energy
     * as max(e, (float)amin), unlogged, for framePipeline_floorFrames to log
     * under its floor (which logs only the energies above it). */
    int deferLog10;
} FramePipelineOptions;

/* Every field at its neutral value, for the caller to change: plain 512-point
 * frames every 128 samples, spectrum output, no frame options or energy,
 * power 2, natural log, 40 whole-bin mel filters over 0 .. 8 kHz at 16 kHz,
 * 13 cepstra. window is NULL and winLength 512: a caller must give one. */
SPEECH_DSP_API void framePipeline_defaults(FramePipelineOptions* options);

/* Checks the options and builds the window, filters, lifter, DCT and FFT.
 * Returns SPEECH_DSP_OK and stores the object in *pipeline; otherwise
 * creates nothing: SPEECH_DSP_ERR_ARG for a setting out of range (including
 * mel filters that weight no bin with the KALDI arithmetic, as Kaldi
 * refuses them), SPEECH_DSP_ERR_NOMEM. */
SPEECH_DSP_API int framePipeline_new(FramePipeline** pipeline, const FramePipelineOptions* options);
SPEECH_DSP_API void framePipeline_free(FramePipeline* pipeline);

/* Floats per frame of output (a complex bin counts two). 0 for NULL. */
SPEECH_DSP_API size_t framePipeline_width(const FramePipeline* pipeline);

/* The dither generator's first state for a channel: a SplitMix64 step over
 * seed + 0x9E3779B97F4A7C15 (channel + 1), so channels of one seed differ
 * and none depends on how many there are. */
SPEECH_DSP_API uint64_t framePipeline_ditherState(uint64_t seed, uint64_t channel);

/* Frames a whole signal of `samples` samples gives (-1 for samples < 0,
 * NULL, or a signal too short for FRAME_PIPELINE_CENTRED_REFLECT). */
SPEECH_DSP_API int64_t framePipeline_frameCount(const FramePipeline* pipeline, int64_t samples);

/* Starts a signal (forgetting any earlier one) for channel `channel` of the
 * dither seeding. Returns SPEECH_DSP_OK, SPEECH_DSP_ERR_ARG, or
 * SPEECH_DSP_ERR_NOMEM (the object then has no signal). */
SPEECH_DSP_API int framePipeline_begin(FramePipeline* pipeline, uint64_t channel);

/* Frames the next `samples` samples complete (0 without a signal begun). */
SPEECH_DSP_API int64_t framePipeline_framesAfter(const FramePipeline* pipeline, int64_t samples);
/* Frames flush would write now (0 without a signal begun). */
SPEECH_DSP_API int64_t framePipeline_framesAtFlush(const FramePipeline* pipeline);

/* Samples a frame may wait for past its own last sample before process
 * gives it: 0 without padding; hop - 1 with padding (a sample counts once a
 * later hop boundary has come); with reflect padding at the start, the
 * padding before the signal plus a hop, for the first frames; with
 * FRAME_PIPELINE_CENTRED_REFLECT, 1 for an even frameLength (the first
 * frame mirrors the sample just past it), else 0. Frames that
 * read padded or mirrored samples past the end come from flush. -1 for
 * NULL. */
SPEECH_DSP_API int64_t framePipeline_latency(const FramePipeline* pipeline);

/* Takes `samples` samples and writes the frames they complete to out
 * (framePipeline_framesAfter(samples) rows of framePipeline_width floats,
 * at most `capacity` rows). *written (may be NULL) receives the row count.
 * signal may be NULL when samples == 0. Returns SPEECH_DSP_OK;
 * SPEECH_DSP_ERR_ARG for NULL pointers, samples < 0, a capacity short of
 * the frames or (finiteOnly) a sample that is NaN or infinite (nothing is
 * taken then); SPEECH_DSP_ERR_STATE without begin or
 * after flush; SPEECH_DSP_ERR_NOMEM (wrap padding at the start only). */
SPEECH_DSP_API int framePipeline_process(FramePipeline* pipeline, const float* signal, int64_t samples, float* out,
                                         int64_t capacity, int64_t* written);

/* Writes the remaining frames (framePipeline_framesAtFlush of them) and
 * ends the signal; process then refuses until the next begin. Statuses as
 * for process. */
SPEECH_DSP_API int framePipeline_flush(FramePipeline* pipeline, float* out, int64_t capacity, int64_t* written);

/* A whole signal as one call: framePipeline_begin(channel), process and
 * flush, framePipeline_frameCount(samples) rows into out (capacity rows at
 * most). topDb = +inf gives the stream's bits. A finite topDb (LOG_DB or
 * LOG_10) is librosa's power_to_db top_db over the whole signal: every mel
 * value raised to at least the signal's largest minus topDb, as
 * frontend_powerToDb floors, then rescaled (see rescaleDivisor), before the
 * DCT-II of cepstra (energy columns are not floored). That floor needs
 * every frame: cepstra under it keep the mel values of the signal's frames
 * for the call. The stream gives the same bits when its frames are floored
 * so, except for one rule of LOG_10, which knows the whole signal here: a
 * signal with a sample of magnitude 2^40 or more (whose power could
 * overflow in frames of a few hundred samples) is scaled down by a power of
 * two below it, and the logarithms and the floor amin shifted back, so that
 * every value stays finite (without energy and dither only, which would not
 * follow the scale back). Returns
 * SPEECH_DSP_OK; SPEECH_DSP_ERR_ARG for what process and flush refuse, a
 * NaN or infinite sample with LOG_10 (nothing written then), topDb
 * negative or NaN, or finite without LOG_DB or LOG_10;
 * SPEECH_DSP_ERR_NOMEM. The signal is ended either way. */
SPEECH_DSP_API int framePipeline_signal(FramePipeline* pipeline, const float* signal, int64_t samples, uint64_t channel,
                                        double topDb, float* out, int64_t capacity, int64_t* written);

/* framePipeline_signal's floor under a finite topDb (and the rescale) on
 * `frames` rows a stream of this pipeline wrote, in place: what a caller
 * who splits a signal into items of its own floors each item by. With
 * deferLog10 the rows are energies and are logged here. Returns
 * SPEECH_DSP_OK, or SPEECH_DSP_ERR_ARG for a NULL pointer (rows with
 * frames > 0), frames < 0, topDb negative, NaN or infinite, or a pipeline
 * without LOG_DB or LOG_10 mel output. */
SPEECH_DSP_API int framePipeline_floorFrames(FramePipeline* pipeline, float* rows, int64_t frames, double topDb);

/* One frame cut by the caller (frameLength samples, read only) through the
 * rest of the pipeline, dithered from *ditherState (advanced as a stream
 * advances its own), written to out (framePipeline_width floats): the bits
 * a stream gives that frame. The stream's position is untouched. Returns
 * SPEECH_DSP_OK, or SPEECH_DSP_ERR_ARG for a NULL pointer. */
SPEECH_DSP_API int framePipeline_computeFrame(FramePipeline* pipeline, const float* frame, uint64_t* ditherState,
                                              float* out);

SPEECH_DSP_EXTERN_C_END

#endif
