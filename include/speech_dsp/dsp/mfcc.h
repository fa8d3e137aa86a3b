// Mel-frequency cepstral coefficients, one row per analysis frame.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/frame_pipeline.h"

namespace speech::dsp {

class STFT;

class SPEECH_DSP_API MFCC {
public:
    struct Params {
        int sample_rate = 0;
        int num_mel_filters = 40;
        int num_coefficients = 13;
        float low_freq_hz = 0.0f;
        float high_freq_hz = 0.0f;  // <= 0 means half the sample rate
        int radix2_exp = 10;
        int slide_length = 0;       // <= 0 selects the STFT's default hop
    };

    // Throws std::invalid_argument for a bad filter or coefficient count, or
    // (from the STFT) a bad radix2_exp.
    explicit MFCC(Params params);
    ~MFCC();
    MFCC(const MFCC&) = delete;
    MFCC& operator=(const MFCC&) = delete;

    // F x num_coefficients; F = 0 when the signal is shorter than one frame.
    // A frame with a non-finite sample (or an overflowing spectrum) is NaN
    // throughout: every filter then sums all bins, and 0 * inf is NaN. Every
    // NaN is the canonical one (SPEECH_DSP_NAN_BITS).
    std::vector<std::vector<float>> compute(const std::vector<float>& signal);

    // Frames F that compute() gives for n samples. Throws std::length_error
    // for more than INT_MAX samples.
    int numFrames(std::size_t n) const;
    // compute() on n samples, written row by row to out (numFrames(n) x
    // num_coefficients floats), bit for bit the same values.
    void computeInto(const float* signal, std::size_t n, float* out);
    // The log mel energies compute() takes its DCT of: numFrames(n) x
    // num_mel_filters floats, log(1e-10 + filter energy) per frame.
    void logMelInto(const float* signal, std::size_t n, float* out);
    // The per-frame steps of computeInto() / logMelInto() on `frames`
    // frame-major spectra of fftLength bins each (as the STFT hands them
    // over): a caller that frames the signal itself, e.g. in a stream, gets
    // the same bits. out takes frames x num_coefficients (num_mel_filters) floats.
    void cepstraOfSpectra(const float* re, const float* im, std::size_t frames, float* out);
    void logMelOfSpectra(const float* re, const float* im, std::size_t frames, float* out);
    int fftLength() const;
    int slideLength() const;

    // numMelFilters rows of fftLength / 2 + 1 triangular weights.
    static std::vector<std::vector<float>> buildMelFilterBank(int numMelFilters, int fftLength, int sampleRate,
                                                              float lowFreqHz, float highFreqHz);

    const Params& params() const { return params_; }
    const std::vector<std::vector<float>>& melFilterBank() const { return melFilterBank_; }

private:
    Params params_;
    std::unique_ptr<STFT> stft_;
    std::vector<std::vector<float>> melFilterBank_;
    // The frame pipeline configured as this MFCC: the STFT's spectra go
    // through its mel filters, log and DCT-II.
    EnginePtr<FramePipeline, framePipeline_free> pipeline_;

    void spectraInto(const float* re, const float* im, std::size_t frames, bool melOnly, float* out);
};

}  // namespace speech::dsp
