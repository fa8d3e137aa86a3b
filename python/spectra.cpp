// The one-shot short-time Fourier transform and its inverse on arrays, in the
// _arrays submodule: power-of-two frames through the STFT class, with half
// spectra written by it straight into the complex64 result; other lengths,
// shorter windows and frame options through the any-length real FFT.
#include "spectra.h"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "array_rows.h"
#include "frame_analysis.h"
#include "speech_dsp/engine/overlap_add.h"
#include "unlocked.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

// Half spectra go straight from the class into the result; full spectra
// come in blocks of kFramesPerBlock.
Output<Complex> stft(const InputRows& y, int radix2Exp, int hop, unsigned int window, int padPosition, int padMode,
                     float padLeft, float padRight, bool full, int workers) {
    const Signal signal(y);
    const StftSettings settings{radix2Exp, hop, static_cast<WindowType>(window), padPosition, padMode, padLeft,
                                padRight};
    auto probe = settings.make();  // refuses bad settings before any thread starts
    const std::size_t frames = static_cast<std::size_t>(frameCount(*probe, signal.length()));
    const std::size_t fftLength = static_cast<std::size_t>(probe->fftLength());
    const std::size_t bins = full ? fftLength : fftLength / 2 + 1;
    Buffer<Complex> out(signal.rows() * frames * bins);
    {
        speech_dsp_py::Unlocked unlocked;
        Complex* base = out.data();
        forEachRow(
            signal.rows(), workers, std::move(probe), [&] { return settings.make(); },
            [&](speech::dsp::STFT& object, std::vector<float>& scratch, std::size_t r) {
                Complex* dst = base + r * frames * bins;
                if (!full) {
                    object.halfSpectraInto(signal.row(r, scratch), signal.length(), dst);
                    return;
                }
                object.stftBlocks(signal.row(r, scratch), signal.length(), kFramesPerBlock,
                                  [&](int count, const float* re, const float* im) {
                                      for (std::size_t f = 0; f < static_cast<std::size_t>(count); ++f, dst += bins)
                                          for (std::size_t k = 0; k < bins; ++k)
                                              dst[k] = Complex(re[f * fftLength + k], im[f * fftLength + k]);
                                  });
            });
    }
    return out.release({signal.rows(), frames, bins});
}

// Spectra of fftLength / 2 + 1 bins are completed by conjugate symmetry.
void splitSpectrum(const Complex* frame, std::size_t bins, std::size_t fftLength, float* re, float* im) {
    for (std::size_t k = 0; k < bins; ++k) {
        re[k] = frame[k].real();
        im[k] = frame[k].imag();
    }
    for (std::size_t k = bins; k < fftLength; ++k) {
        re[k] = frame[fftLength - k].real();
        im[k] = -frame[fftLength - k].imag();
    }
}

Output<float> istft(const InputFrames& spectra, int radix2Exp, int hop, unsigned int window, int methodType,
                    int workers) {
    const std::size_t rows = spectra.shape(0), frames = spectra.shape(1), bins = spectra.shape(2);
    const StftSettings settings{radix2Exp, hop, static_cast<WindowType>(window), -1, 0, 0.0f, 0.0f};
    auto probe = settings.make();
    const std::size_t fftLength = static_cast<std::size_t>(probe->fftLength());
    if (bins != fftLength && bins != fftLength / 2 + 1)
        throw std::invalid_argument("istft(): spectra must have n_fft or n_fft // 2 + 1 bins.");
    if (frames < 1 || frames > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("istft(): at least one frame is needed.");
    const std::size_t length = static_cast<std::size_t>(probe->calDataLength(static_cast<int>(frames)));
    Buffer<float> out(rows * length);
    {
        speech_dsp_py::Unlocked unlocked;
        const Complex* source = spectra.data();
        float* base = out.data();
        forEachRow(
            rows, workers, std::move(probe), [&] { return settings.make(); },
            [&](speech::dsp::STFT& object, std::vector<float>& scratch, std::size_t r) {
                scratch.resize(2 * frames * fftLength);
                float* re = scratch.data();
                float* im = re + frames * fftLength;
                for (std::size_t f = 0; f < frames; ++f)
                    splitSpectrum(source + (r * frames + f) * bins, bins, fftLength, re + f * fftLength,
                                  im + f * fftLength);
                object.istftInto(re, im, static_cast<int>(frames), methodType, base + r * length);
            });
    }
    return out.release({rows, length});
}

Output<Complex> anyStft(const InputRows& y, std::size_t hop, const InputWindow& window, std::size_t offset,
                     std::size_t winLength, float preemphasis, float dither, std::uint64_t seed, bool removeDc,
                     bool full, int workers) {
    const Signal signal(y);
    const FrameSettings settings =
        frameSettings(window, hop, offset, winLength, preemphasis, dither, seed, removeDc);
    auto probe = std::make_unique<FrameAnalyser>(settings);
    const std::size_t frames = checkedFrames(settings, signal.length());
    const std::size_t n = settings.nFft, half = settings.bins();
    const std::size_t bins = full ? n : half;
    Buffer<Complex> out(signal.rows() * frames * bins);
    // Fewer rows than workers: the frames of a row are shared out in
    // blocks, which changes nothing but when frames are computed (dither,
    // a stream along each row, keeps rows whole). Many small blocks rather
    // than one per worker: on a busy machine a worker that starts late takes
    // fewer of them instead of holding the whole call back.
    constexpr std::size_t kFramesPerBlock = 32;
    const std::size_t rows = signal.rows(), threads = static_cast<std::size_t>(std::max(workers, 1));
    const std::size_t blocks =
        settings.dither != 0.0f || rows >= threads ? 1 : std::max<std::size_t>(1, frames / kFramesPerBlock);
    {
        speech_dsp_py::Unlocked unlocked;
        Complex* base = out.data();
        forEachRow(
            rows * blocks, workers, std::move(probe), [&] { return std::make_unique<FrameAnalyser>(settings); },
            [&](FrameAnalyser& a, std::vector<float>& scratch, std::size_t unit) {
                const std::size_t r = unit / blocks, block = unit % blocks;
                const std::size_t first = block * frames / blocks, end = (block + 1) * frames / blocks;
                if (first == end) return;
                // x holds the block's samples: frame f starts at (f - first) hops.
                const float* x = signal.span(r, first * hop, (end - 1) * hop + n, scratch);
                a.startRow(r);
                Complex* dst = base + (r * frames + first) * bins;
                for (std::size_t f = 0; f < end - first; ++f, dst += bins) {
                    a.spectrumInto(x, f, dst);
                    for (std::size_t k = half; k < bins; ++k) dst[k] = std::conj(dst[n - k]);
                }
            });
    }
    return out.release({signal.rows(), frames, bins});
}

// The class's istft for frames of any length: "wola" synthesises with the
// window and divides by the summed squared windows, "ola" divides by the
// summed windows; sums below `floor` count as 1 (librosa leaves samples
// alone only where the sum is below the smallest normal float).
Output<float> anyIstft(const InputFrames& spectra, std::size_t hop, const InputWindow& window, int methodType,
                       int workers, double floor) {
    const std::size_t rows = spectra.shape(0), frames = spectra.shape(1), bins = spectra.shape(2);
    const std::size_t n = window.shape(0);
    if (hop < 1) throw std::invalid_argument("hop_length must be at least 1.");
    if (bins != n && bins != n / 2 + 1) throw std::invalid_argument("spectra must have n_fft or n_fft // 2 + 1 bins.");
    if (frames < 1) throw std::invalid_argument("at least one frame is needed.");
    const std::size_t length = (frames - 1) * hop + n;
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("output longer than 2147483647 samples.");
    std::vector<float> synthesis(n), normalisation(n), sums(length);
    overlapAdd_windowWeights(window.data(), n, methodType, synthesis.data(), normalisation.data());
    overlapAdd_windowSums(normalisation.data(), n, hop, frames, floor, sums.data());
    Buffer<float> out(rows * length);
    {
        speech_dsp_py::Unlocked unlocked;
        const float* source = reinterpret_cast<const float*>(spectra.data());
        float* base = out.data();
        forEachRow(
            rows, workers, std::make_unique<AnyFft>(n), [&] { return std::make_unique<AnyFft>(n); },
            [&](AnyFft& fft, std::vector<float>& scratch, std::size_t r) {
                scratch.resize(n);
                overlapAdd_synthesise(fft.get(), source + 2 * r * frames * bins, frames, bins, hop,
                                      synthesis.data(), sums.data(), scratch.data(), base + r * length);
            });
    }
    return out.release({rows, length});
}

}  // namespace

void defineSpectra(nb::module_ m) {
    m.def("stft", &stft, "y"_a.noconvert(), "radix2_exp"_a, "hop"_a, "window"_a, "pad_position"_a, "pad_mode"_a,
          "pad_left"_a, "pad_right"_a, "full"_a, "workers"_a);
    m.def("istft", &istft, "spectra"_a.noconvert(), "radix2_exp"_a, "hop"_a, "window"_a, "method"_a, "workers"_a);
    m.def("any_stft", &anyStft, "y"_a.noconvert(), "hop"_a, "window"_a.noconvert(), "offset"_a, "win_length"_a,
          "preemphasis"_a, "dither"_a, "seed"_a, "remove_dc"_a, "full"_a, "workers"_a);
    m.def("any_istft", &anyIstft, "spectra"_a.noconvert(), "hop"_a, "window"_a.noconvert(), "method"_a, "workers"_a,
          "floor"_a = 1e-6);
}
