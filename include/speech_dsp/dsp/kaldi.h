// Kaldi's filter-bank energies and MFCCs, frame by frame: a configuration of
// the engine's frame pipeline (frame_pipeline.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/frame_pipeline.h"

namespace speech::dsp {

class SPEECH_DSP_API KaldiFeatures {
public:
    struct Options {
        float sampleRate = 16000.0f;
        int frameLength = 400;  // samples
        int frameShift = 160;   // samples
        bool snipEdges = true;
        bool roundToPowerOfTwo = true;
        float dither = 0.0f;
        float preemphasis = 0.97f;
        bool removeDc = true;
        int window = 2;  // FRONTEND_WINDOW_*, povey
        float blackmanCoeff = 0.42f;
        bool rawEnergy = true;
        bool useEnergy = false;
        float energyFloor = 0.0f;  // <= 0: none
        bool useLogFbank = true;
        bool usePower = true;
        int numMelBins = 23;
        float lowFreq = 20.0f;
        float highFreq = 0.0f;  // <= 0: counted down from Nyquist
        int numCeps = 0;        // 0: filter-bank energies; else MFCCs
        float cepstralLifter = 22.0f;
    };

    // Throws std::invalid_argument for settings the engine refuses.
    explicit KaldiFeatures(const Options& options);
    ~KaldiFeatures();
    KaldiFeatures(const KaldiFeatures&) = delete;
    KaldiFeatures& operator=(const KaldiFeatures&) = delete;

    // Values per frame: numCeps, or numMelBins plus one for the energy.
    int width() const;
    // Frames of a signal of `samples` samples, by Kaldi's rules.
    int64_t numFrames(int64_t samples) const;
    // First sample (possibly negative) that frame `index` reads.
    int64_t frameStart(int64_t index) const;

    // Features of frames first .. first + count into out (count x width).
    // `samples` holds the signal's samples base .. base + available; `total`
    // is the signal's length, or -1 while it is unknown (no frame then may
    // reach past the samples held). Frames read samples mirrored at the ends
    // as Kaldi does. `ditherState` is the row's generator; frames must come
    // in order for a stream to dither as one call does.
    void computeFrames(const float* samples, int64_t base, int64_t available, int64_t total, int64_t first,
                       int64_t count, uint64_t* ditherState, float* out);

    // These features as the frame pipeline's options; `window` points to
    // this object's window, valid while it lives.
    const FramePipelineOptions& pipelineOptions() const { return pipelineOptions_; }
    const std::vector<float>& window() const { return window_; }

private:
    Options options_;
    std::vector<float> window_, frame_;
    FramePipelineOptions pipelineOptions_{};
    EnginePtr<FramePipeline, framePipeline_free> pipeline_;
};

}  // namespace speech::dsp
