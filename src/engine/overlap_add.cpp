// The any-length inverse STFT's overlap-add, on the STFT engine's steps.
#include "speech_dsp/engine/overlap_add.h"

#include <algorithm>
#include <cstddef>

#include "engine/overlap_add.h"

namespace overlap = speech::engine::overlap;

extern "C" {

// Rebuilds a signal from half spectra by inverse transform and overlap-add, with argument checks
// around the shared STFT steps. The window weights come first, their normalisation is then summed
// over all frames, and synthesis finally divides by those sums. Window length, hop and frame count
// must agree between the last two steps, because each derives the output length from them.
int overlapAdd_windowWeights(const float* window, size_t n, int method, float* synthesis, float* normalisation) {
    if (window == nullptr || synthesis == nullptr || normalisation == nullptr || n == 0) return SPEECH_DSP_ERR_ARG;
    overlap::windowPowers(window, n, method, synthesis, normalisation);
    return SPEECH_DSP_OK;
}

int overlapAdd_windowSums(const float* normalisation, size_t n, size_t hop, size_t frames, double floor,
                          float* sums) {
    if (normalisation == nullptr || sums == nullptr || n == 0 || hop == 0 || frames == 0) return SPEECH_DSP_ERR_ARG;
    // The last frame starts at (frames - 1) * hop: 3 frames of 400 at hop 160 span 720 samples.
    const size_t length = (frames - 1) * hop + n;
    std::fill(sums, sums + length, 0.0f);
    for (size_t f = 0; f < frames; ++f) overlap::addFrame(nullptr, nullptr, normalisation, n, nullptr, sums + f * hop);
    overlap::floorSums(sums, length, floor);
    return SPEECH_DSP_OK;
}

int overlapAdd_synthesise(FftAnyObject* fft, const float* spectra, size_t frames, size_t frameStride, size_t hop,
                          const float* synthesis, const float* sums, float* frame, float* y) {
    if (fft == nullptr || spectra == nullptr || synthesis == nullptr || sums == nullptr || frame == nullptr ||
        y == nullptr || frames == 0 || hop == 0)
        return SPEECH_DSP_ERR_ARG;
    const size_t n = static_cast<size_t>(fftAnyObj_getLength(fft));
    if (frameStride < n / 2 + 1) return SPEECH_DSP_ERR_ARG;
    const size_t length = (frames - 1) * hop + n;
    std::fill(y, y + length, 0.0f);
    for (size_t f = 0; f < frames; ++f) {
        // frameStride counts complex bins of two floats each, hence the factor 2.
        fftAnyObj_irfftInterleaved(fft, spectra + 2 * f * frameStride, frame);
        overlap::addFrame(frame, synthesis, nullptr, n, y + f * hop, nullptr);
    }
    // Only valid after the last frame is added, since neighbouring frames share samples.
    overlap::divideBySums(y, sums, length);
    return SPEECH_DSP_OK;
}

}  // extern "C"
