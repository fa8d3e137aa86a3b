// The one-shot STFT and its inverse on arrays (spectra.cpp), and the STFT
// class settings they share with the streams of arrays.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>

#include "speech_dsp/dsp/stft.h"

namespace speech::arrays {

// Full spectra (all fftLength bins) come from the class in blocks, so an
// hour of audio never holds more than one block of them beside the result.
constexpr int kFramesPerBlock = 256;

// Frames of n samples; the class takes at most INT_MAX of them.
inline int frameCount(speech::dsp::STFT& stft, std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("stft(): input longer than 2147483647 samples.");
    return std::max(0, stft.calTimeLength(static_cast<int>(n)));
}

struct StftSettings {
    int radix2Exp, hop;
    WindowType window;
    int padPosition, padMode;  // padPosition < 0: no padding
    float padLeft, padRight;

    std::unique_ptr<speech::dsp::STFT> make() const {
        auto stft = std::make_unique<speech::dsp::STFT>(radix2Exp, window, hop);
        if (padPosition >= 0) stft->setPadding(padPosition, padMode, padLeft, padRight);
        return stft;
    }
};

}  // namespace speech::arrays

// Registers stft, istft and any_istft in the _arrays submodule.
void defineSpectra(nanobind::module_ arrays);
