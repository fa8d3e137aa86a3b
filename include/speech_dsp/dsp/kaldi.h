// Kaldi's filter-bank energies and MFCCs, frame by frame, over the front-end
// engine (frontend.h) and the any-length FFT.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/fft_any.h"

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

private:
    void computeFrame(float* frame, uint64_t* ditherState, float* out);

    Options options_;
    int paddedLength_ = 0;
    std::vector<float> window_, banks_, lifter_, dct_;
    std::vector<std::pair<size_t, size_t>> support_;  // bins [first, second) of each triangle
    std::vector<float> frame_, spectrum_, mel_;
    EnginePtr<FftAnyObject, fftAnyObj_free> fft_;
};

}  // namespace speech::dsp
