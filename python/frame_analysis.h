// The frame analysis of the any-length paths: a frame of n_fft samples, the
// speech front end's frame options over the span the window covers, the
// window, and the any-length real FFT. One FrameAnalyser per thread.
#pragma once

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "array_rows.h"
#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frame_pipeline.h"
#include "speech_dsp/engine/frontend.h"

namespace speech::arrays {

using InputWindow = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

class AnyFft {
public:
    explicit AnyFft(std::size_t length) {
        if (length < 2 || length > (std::size_t{1} << 28))
            throw std::invalid_argument("n_fft must be in [2, 2**28].");
        FftAnyObject* raw = nullptr;
        const int status = fftAnyObj_new(&raw, static_cast<int>(length));
        if (status != SPEECH_DSP_OK) speech::dsp::throwEngineStatus<std::invalid_argument>(status, "n_fft cannot be transformed.");
        object_.reset(raw);
    }
    FftAnyObject* get() const { return object_.get(); }

private:
    speech::dsp::EnginePtr<FftAnyObject, fftAnyObj_free> object_;
};

struct FrameSettings {
    std::size_t nFft, hop;
    std::vector<float> window;  // n_fft points, zero outside the window's span
    std::size_t offset, winLength;
    float preemphasis, dither;
    std::uint64_t seed;
    bool removeDc;

    std::size_t frames(std::size_t samples) const { return samples < nFft ? 0 : 1 + (samples - nFft) / hop; }
    bool plain() const { return dither == 0.0f && !removeDc && preemphasis == 0.0f; }
    std::size_t bins() const { return nFft / 2 + 1; }
};

inline FrameSettings frameSettings(const InputWindow& window, std::size_t hop, std::size_t offset,
                                   std::size_t winLength, float preemphasis, float dither, std::uint64_t seed,
                                   bool removeDc) {
    const std::size_t n = window.shape(0);
    if (hop < 1) throw std::invalid_argument("hop_length must be at least 1.");
    if (winLength < 1 || offset + winLength > n) throw std::invalid_argument("the window must lie in the frame.");
    return FrameSettings{n,          hop,         std::vector<float>(window.data(), window.data() + n),
                         offset,     winLength,   preemphasis,
                         dither,     seed,        removeDc};
}

// One thread's frame analysis: frame options in Kaldi's order (dither, DC
// removal, energy, pre-emphasis) over the span the window covers, then the
// window over the whole frame and a real FFT.
class FrameAnalyser {
public:
    explicit FrameAnalyser(const FrameSettings& settings)
        : s_(settings), fft_(settings.nFft), frame_(settings.nFft), re_(settings.bins()), im_(settings.bins()) {}

    // Each row's dither has its own stream, from the seed and the row number
    // only (the pipeline's rule), so results do not depend on the workers.
    void startRow(std::size_t row) { state_ = framePipeline_ditherState(s_.seed, row); }

    // Spectrum of frame f in re(), im(); returns the frame's energy before
    // pre-emphasis and window when asked for it (0 otherwise: the sum costs
    // as much as the window).
    float analyse(const float* signal, std::size_t f, bool energyWanted = true) {
        const float energy = frameOptions(signal, f, energyWanted);
        windowed(frame_.data(), frame_.data());
        fftAnyObj_rfft(fft_.get(), frame_.data(), re_.data(), im_.data());
        return energy;
    }
    // The spectrum of frame f straight into dst (n_fft / 2 + 1 bins,
    // interleaved where they belong); the values are analyse()'s. Without
    // frame options the window is applied as the frame is read.
    void spectrumInto(const float* signal, std::size_t f, Complex* dst) {
        if (s_.plain()) {
            windowed(signal + f * s_.hop, frame_.data());
        } else {
            frameOptions(signal, f, false);
            windowed(frame_.data(), frame_.data());
        }
        fftAnyObj_rfftInterleaved(fft_.get(), frame_.data(), reinterpret_cast<float*>(dst));
    }
    const float* re() const { return re_.data(); }
    const float* im() const { return im_.data(); }

private:
    // Frame f into frame_ with the frame options applied; its energy before
    // pre-emphasis when asked for.
    float frameOptions(const float* signal, std::size_t f, bool energyWanted) {
        std::copy(signal + f * s_.hop, signal + f * s_.hop + s_.nFft, frame_.begin());
        float* span = frame_.data() + s_.offset;
        const int length = static_cast<int>(s_.winLength);
        frontend_dither(span, length, s_.dither, &state_);
        if (s_.removeDc) frontend_removeDc(span, length);
        double energy = 0.0;
        if (energyWanted)
            for (std::size_t j = 0; j < s_.winLength; ++j) energy += static_cast<double>(span[j]) * span[j];
        if (s_.preemphasis != 0.0f) frontend_preemphasize(span, length, s_.preemphasis);
        return static_cast<float>(energy);
    }

    // out = x times the window. Plain pointers: through the members the
    // compiler must assume each store may move them, and leaves the loop
    // scalar.
    void windowed(const float* x, float* out) const {
        const float* window = s_.window.data();
        const std::size_t n = s_.nFft;
        for (std::size_t j = 0; j < n; ++j) out[j] = x[j] * window[j];
    }

    const FrameSettings& s_;
    AnyFft fft_;
    std::vector<float> frame_, re_, im_;
    std::uint64_t state_ = 0;
};

inline std::size_t checkedFrames(const FrameSettings& s, std::size_t samples) {
    if (samples > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("input longer than 2147483647 samples.");
    return s.frames(samples);
}

}  // namespace speech::arrays
