// Short-time Fourier transform of sample vectors.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/stft.h"
#include "speech_dsp/engine/window.h"

namespace speech::dsp {

// The codes of STFT::setPadding (and of the engine's padding).
enum class PadPosition : int { centre = 0, right = 1, left = 2 };
enum class PadMode : int { constant = 0, reflect = 1, wrap = 2 };

// Frames of fftLength = 2^radix2Exp samples, slideLength apart, each
// multiplied by the analysis window of `windowType` and transformed with an
// unscaled forward FFT; the inverse rebuilds the signal by overlap-add.
// Frames never extend past the signal. One object must not be used by two
// threads at once.
class SPEECH_DSP_API STFT {
public:
    using Matrix = std::vector<std::vector<float>>;
    using Spectrogram = std::pair<Matrix, Matrix>;  // (real, imaginary), t rows of fftLength values

    // slideLength <= 0 selects fftLength / 4 (at least 1). Throws
    // std::invalid_argument for radix2Exp outside [1, 30], std::bad_alloc when
    // the engine cannot get its storage.
    STFT(int radix2Exp, WindowType windowType, int slideLength);

    int fftLength() const;
    int slideLength() const;

    // Frames produced for n samples: (n - fftLength) / slideLength + 1, or 0 when n < fftLength.
    int calTimeLength(int dataLength) const;
    // Samples produced for t frames: (t - 1) * slideLength + fftLength.
    // Throws std::overflow_error when that does not fit an int.
    int calDataLength(int timeLength) const;

    // Throws std::length_error for more than INT_MAX samples.
    Spectrogram stft(const std::vector<float>& data);

    // The frames of stft(data), computed and handed over in consecutive blocks
    // of at most maxFrames frames: visit(frames, re, im) receives frame-major
    // arrays of frames x fftLength values, valid during the call. Lets callers
    // consume long signals without holding the whole spectrogram. Logs and
    // throws as stft() does.
    using BlockVisitor = std::function<void(int frames, const float* re, const float* im)>;
    void stftBlocks(const std::vector<float>& data, int maxFrames, const BlockVisitor& visit);
    // The same on n samples that the caller keeps alive (no copy of the signal).
    void stftBlocks(const float* data, std::size_t n, int maxFrames, const BlockVisitor& visit);

    // The frames of stft(data) as half spectra, bins 0 .. fftLength / 2,
    // written straight into out (calTimeLength(n) * (fftLength / 2 + 1)
    // values, frame-major): the values of stft()'s first bins, bit for bit,
    // without forming the conjugate half. Logs and throws as stft() does.
    void halfSpectraInto(const float* data, std::size_t n, std::complex<float>* out);

    // Padding of the engine, off unless set: the signal is extended at its
    // ends before framing (position 0 centre, 1 right, 2 left; mode 0
    // constant, 1 reflect, 2 wrap; `left`/`right` are the constant values,
    // `left` alone for the right and left positions). Padded signals give
    // n / slideLength + 1 frames.
    // Throws std::invalid_argument for a position or mode outside 0..2.
    void setPadding(int position, int mode, float left, float right);
    bool padded() const;
    // methodType 0: weighted overlap-add normalised by the summed squared
    // windows; any other value: plain overlap-add normalised by the summed windows.
    std::vector<float> istft(const Matrix& real, const Matrix& imag, int methodType);
    // istft() of `frames` frame-major spectra of fftLength bins each, written
    // to out (calDataLength(frames) floats). Logs and throws as istft().
    void istftInto(const float* real, const float* imag, int frames, int methodType, float* out);

private:
    EnginePtr<StftObject, stftObj_free> engine_;

    void plainFrames(const float* data, int first, int count, int blockFrames, const BlockVisitor& visit);
    void engineFrames(const float* data, int n, int skip, int count, const BlockVisitor& visit);
    // A padded framing of t frames split into frames [0, head) from the
    // padded prefix of `prefix` samples, plain frames [head, tail), and
    // frames [tail, t) from the padded suffix starting at suffixStart.
    struct PaddedPieces {
        std::int64_t head, tail, prefix, suffixStart;
    };
    bool paddedPieces(int t, PaddedPieces& pieces) const;
    bool paddedInPieces(const float* data, int n, int t, int blockFrames, const BlockVisitor& visit);
    void halfInPieces(const float* data, int n, int t, const PaddedPieces& pieces, std::complex<float>* out);
    int callFrames(std::size_t size) const;
    void checkEngineStatus(const char* function) const;
};

}  // namespace speech::dsp
