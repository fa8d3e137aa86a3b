// Amplitude-preserving sample-rate conversion of whole signals.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/common.h"
#include "engine/resample.h"
#include "engine/window.h"

namespace speech::dsp {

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
    ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // One block, resampled as a signal of its own; a copy in passthrough.
    // Throws std::logic_error after reset(), std::length_error for more than
    // 2147483647 samples, std::invalid_argument when the ratio set directly
    // is below the table's resolution, std::runtime_error when no output
    // results (for example an input too short for one output sample).
    std::vector<float> resample(const std::vector<float>& input);
    // Samples resample() gives at most for n input samples (n in passthrough;
    // 0 after reset() or for more than 2147483647 samples).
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
    struct EngineDeleter {
        void operator()(ResampleObject* obj) const { resampleObj_free(obj); }
    };

    std::unique_ptr<ResampleObject, EngineDeleter> engine;
    bool identity;
};

}  // namespace speech::dsp
