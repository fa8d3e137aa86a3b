// Amplitude-preserving sample-rate conversion of whole signals.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/resample.h"
#include "speech_dsp/engine/window.h"

namespace speech::dsp {

// Where a down-sampling filter reads its taps (resampleObj_newWithWindowAndStride):
// a whole table stride apart (floored), the defined bits of every other
// constructor, or at their exact positions, which keep the level at DC and
// the stop band where the stride is not whole (44.1 or 48 -> 16 kHz) and
// give the same bits where it is.
enum class ResampleStride { floored, exact };

// Owns one resampler engine configured from two rates; equal rates make an
// identity passthrough that owns none. Not copyable; one instance must not
// serve two threads at once.
class SPEECH_DSP_API Resample {
public:
    // Preset 0 (64 zero crossings, Kaiser beta 14.769656, cut-off 0.9475937),
    // one-shot, no energy scaling. Throws std::invalid_argument for unequal
    // rates of which one is not positive or whose ratio is below the table's
    // resolution, std::bad_alloc when storage fails, std::runtime_error when
    // the engine cannot be created otherwise.
    Resample(int sourceRate, int targetRate);
    // Every engine setting explicit; out-of-range values take the engine's
    // defaults. Ignored in identity passthrough.
    Resample(int sourceRate, int targetRate, int zeroCrossings, int tableBits, WindowType windowType,
             float windowParam, float cutoff, bool scale, bool continuous);
    // The same, with the tap positions chosen.
    Resample(int sourceRate, int targetRate, int zeroCrossings, int tableBits, WindowType windowType,
             float windowParam, float cutoff, bool scale, bool continuous, ResampleStride stride);
    ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // One block, resampled as a signal of its own; a copy in passthrough.
    // Throws std::logic_error after reset(), std::length_error for more than
    // 2147483647 samples, std::invalid_argument when the ratio set directly
    // is below the table's resolution, std::runtime_error when no output
    // results (for example an input too short for one output sample).
    std::vector<float> resample(const std::vector<float>& input);
    // Samples resample() gives at most for n input samples: one-shot,
    // floor(n * target / source) exactly (floor(n * ratio) in double after
    // setSampleRateRatio); n in passthrough; 0 after reset() or for more
    // than 2147483647 samples.
    std::size_t outputLength(std::size_t n);
    // resample() on n samples the caller keeps alive, written to out, which
    // holds outputLength(n) floats. Returns the count written; logs and
    // throws as resample().
    std::size_t resampleInto(const float* input, std::size_t n, float* out);
    // Replaces the ratio derived from the rates (continuous mode then yields
    // nothing). The engine ignores a ratio that is negative, 0 or NaN.
    void setSampleRateRatio(float ratio);
    // Continuous mode: only a whole multiple of the reduced source factor is used.
    void enableContinuous(bool on);
    // Releases the engine; the object can then only be destroyed.
    void reset();

private:
    EnginePtr<ResampleObject, resampleObj_free> engine;
    bool identity;
};

// A signal resampled as it arrives, in pieces of any length: the outputs of
// every process() call and of the closing flush() are, concatenated, the
// one-shot Resample result of the whole signal with the same settings, bit
// for bit. Holds back latency() input samples (the filter's right wing) and
// keeps a history of a few filter lengths, however long the stream. Equal
// rates pass the samples through. Not copyable; one instance must not serve
// two threads at once.
class SPEECH_DSP_API ResampleStream {
public:
    // Preset 0, no energy scaling. Throws as the Resample constructors.
    ResampleStream(int sourceRate, int targetRate);
    // Engine preset 0, 1 or 2 (other values mean 0) and energy scaling.
    ResampleStream(int sourceRate, int targetRate, int quality, bool scale);
    // Every filter setting explicit, as the custom Resample constructor.
    ResampleStream(int sourceRate, int targetRate, int zeroCrossings, int tableBits, WindowType windowType,
                   float windowParam, float cutoff, bool scale);
    // The same, with the tap positions chosen.
    ResampleStream(int sourceRate, int targetRate, int zeroCrossings, int tableBits, WindowType windowType,
                   float windowParam, float cutoff, bool scale, ResampleStride stride);
    ~ResampleStream();
    ResampleStream(const ResampleStream&) = delete;
    ResampleStream& operator=(const ResampleStream&) = delete;

    // The outputs that the next `count` samples complete. Throws
    // std::logic_error on a closed stream (after flush()), std::invalid_argument for a null
    // `samples` with a non-zero count, std::bad_alloc when the result cannot
    // be stored; a call that throws leaves the stream as it was.
    std::vector<float> process(const float* samples, std::size_t count);
    std::vector<float> process(const std::vector<float>& samples);
    // The same into `output`, which must hold processLength(count) floats;
    // returns the number written.
    std::size_t process(const float* samples, std::size_t count, float* output);
    std::size_t processLength(std::size_t count) const;

    // Ends the stream with the outputs that need the signal's end. Throws
    // std::logic_error when already closed.
    std::vector<float> flush();
    std::size_t flush(float* output);
    std::size_t flushLength() const;

    // Input samples held back (0 for a passthrough).
    std::size_t latency() const;
    // After flush() (or a failed restart()) until the next restart().
    bool closed() const { return done; }
    // Starts a new signal with the same settings, flushed or not. Throws
    // std::bad_alloc when the history cannot be stored; the stream is then
    // closed (process() and flush() refuse) until a restart succeeds.
    void restart();

private:
    void begin();
    void checkOpen(const char* function) const;

    EnginePtr<ResampleObject, resampleObj_free> engine;  // null in passthrough
    bool done = false;
    std::size_t received = 0;
    std::size_t produced = 0;
};

}  // namespace speech::dsp
