// Power-of-two FFT, inverse FFT, DCT-II and its inverse on sample vectors.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/fft.h"

namespace speech::dsp {

// Transforms of one length N = 2^radix2Exp (radix2Exp in [1, 30]) through one
// engine object it owns. Not copyable; one object must not be used by two
// threads at once (every call writes the engine's work buffers).
class SPEECH_DSP_API FFT {
public:
    // Throws std::invalid_argument for an exponent outside [1, 30] and
    // std::bad_alloc when the engine cannot get its storage.
    explicit FFT(int radix2Exp);

    FFT(const FFT&) = delete;
    FFT& operator=(const FFT&) = delete;

    // Forward DFT (unscaled). Each part has N values or is empty (all zeros).
    std::pair<std::vector<float>, std::vector<float>> forward(const std::vector<float>& real,
                                                              const std::vector<float>& imag);
    // Inverse DFT (scaled by 1/N). Both parts must hold N values.
    std::pair<std::vector<float>, std::vector<float>> inverse(const std::vector<float>& real,
                                                              const std::vector<float>& imag);
    // DCT-II without factor 2; isNorm gives the orthonormal DCT-II.
    std::vector<float> dct(const std::vector<float>& data, bool isNorm);
    // Inverse of dct with the same flag; `data` is left unchanged.
    std::vector<float> idct(const std::vector<float>& data, bool isNorm);

    int size() const { return length; }

private:
    EnginePtr<FftObject, fftObj_free> engine;
    int length = 0;
};

}  // namespace speech::dsp
