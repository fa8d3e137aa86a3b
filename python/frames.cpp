// Spectra and mel features of any frame length: frames of n_fft samples, a
// window of win_length points centred in them, the speech front end's frame
// options, and the any-length FFT; Whisper's log-mel, whose 400-point frames
// need it too. The power-of-two settings without frame options stay with the
// classes (arrays.cpp); the package routes here only what they cannot
// express.
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "array_rows.h"
#include "unlocked.h"
#include "arrays.h"
#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/dsp/mfcc.h"
#include "engine/dct_plan.h"
#include "engine/exact_math.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/simd/simd.h"

namespace nb = nanobind;
namespace exact = speech::engine::exact;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

using InputWindow = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

constexpr float kLogFloor = 1e-10f;  // as the MFCC class: log(1e-10 + energy)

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

// Each row's dither has its own stream, from the seed and the row number
// only, so results do not depend on the number of workers.
std::uint64_t ditherState(std::uint64_t seed, std::size_t row) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(row) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct FrameSettings {
    std::size_t nFft, hop;
    std::vector<float> window;  // n_fft points, zero outside the window's span
    std::size_t offset, winLength;
    float preemphasis, dither;
    std::uint64_t seed;
    bool removeDc;

    std::size_t frames(std::size_t samples) const { return samples < nFft ? 0 : 1 + (samples - nFft) / hop; }
    std::size_t bins() const { return nFft / 2 + 1; }
};

FrameSettings frameSettings(const InputWindow& window, std::size_t hop, std::size_t offset, std::size_t winLength,
                            float preemphasis, float dither, std::uint64_t seed, bool removeDc) {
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

    void startRow(std::size_t row) { state_ = ditherState(s_.seed, row); }

    // Spectrum of frame f in re(), im(); returns the frame's energy before
    // pre-emphasis and window when asked for it (0 otherwise: the sum costs
    // as much as the window).
    float analyse(const float* signal, std::size_t f, bool energyWanted = true) {
        std::copy(signal + f * s_.hop, signal + f * s_.hop + s_.nFft, frame_.begin());
        float* span = frame_.data() + s_.offset;
        const int length = static_cast<int>(s_.winLength);
        frontend_dither(span, length, s_.dither, &state_);
        if (s_.removeDc) frontend_removeDc(span, length);
        double energy = 0.0;
        if (energyWanted)
            for (std::size_t j = 0; j < s_.winLength; ++j) energy += static_cast<double>(span[j]) * span[j];
        if (s_.preemphasis != 0.0f) frontend_preemphasize(span, length, s_.preemphasis);
        windowed(frame_.data(), frame_.data());
        fftAnyObj_rfft(fft_.get(), frame_.data(), re_.data(), im_.data());
        return static_cast<float>(energy);
    }
    // The spectrum of frame f straight into dst (n_fft / 2 + 1 bins), for
    // settings without frame options: window and copy in one pass, the bins
    // written interleaved where they belong. The values are analyse()'s.
    void plainSpectrum(const float* signal, std::size_t f, Complex* dst) {
        windowed(signal + f * s_.hop, frame_.data());
        fftAnyObj_rfftInterleaved(fft_.get(), frame_.data(), reinterpret_cast<float*>(dst));
    }
    const float* re() const { return re_.data(); }
    const float* im() const { return im_.data(); }

private:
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

std::size_t checkedFrames(const FrameSettings& s, std::size_t samples) {
    if (samples > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("input longer than 2147483647 samples.");
    return s.frames(samples);
}

Output<Complex> stft(const InputRows& y, std::size_t hop, const InputWindow& window, std::size_t offset,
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
                const bool plain = settings.dither == 0.0f && !settings.removeDc && settings.preemphasis == 0.0f;
                for (std::size_t f = 0; f < end - first; ++f, dst += bins) {
                    if (plain) {
                        a.plainSpectrum(x, f, dst);
                    } else {
                        a.analyse(x, f, false);
                        for (std::size_t k = 0; k < half; ++k) dst[k] = Complex(a.re()[k], a.im()[k]);
                    }
                    for (std::size_t k = half; k < bins; ++k) dst[k] = std::conj(dst[n - k]);
                }
            });
    }
    return out.release({signal.rows(), frames, bins});
}

// Weighted overlap-add as the class's istft: "wola" synthesises with the
// window and divides by the summed squared windows, "ola" divides by the
// summed windows; sums below `floor` count as 1 (librosa leaves samples
// alone only where the sum is below the smallest normal float).
Output<float> istft(const InputFrames& spectra, std::size_t hop, const InputWindow& window, int methodType,
                    int workers, double floor) {
    const std::size_t rows = spectra.shape(0), frames = spectra.shape(1), bins = spectra.shape(2);
    const std::size_t n = window.shape(0);
    if (hop < 1) throw std::invalid_argument("hop_length must be at least 1.");
    if (bins != n && bins != n / 2 + 1) throw std::invalid_argument("spectra must have n_fft or n_fft // 2 + 1 bins.");
    if (frames < 1) throw std::invalid_argument("at least one frame is needed.");
    const std::size_t length = (frames - 1) * hop + n;
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("output longer than 2147483647 samples.");
    std::vector<float> synthesis(n), weight(n);
    for (std::size_t j = 0; j < n; ++j) {
        const float w = window.data()[j];
        synthesis[j] = methodType == 0 ? w : 1.0f;
        weight[j] = methodType == 0 ? w * w : w;
    }
    std::vector<float> norm(length, 0.0f);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t j = 0; j < n; ++j) norm[f * hop + j] += weight[j];
    for (float& v : norm)
        if (static_cast<double>(v) < floor) v = 1.0f;
    Buffer<float> out(rows * length);
    {
        speech_dsp_py::Unlocked unlocked;
        const Complex* source = spectra.data();
        float* base = out.data();
        const std::size_t half = n / 2 + 1;
        forEachRow(
            rows, workers, std::make_unique<AnyFft>(n), [&] { return std::make_unique<AnyFft>(n); },
            [&](AnyFft& fft, std::vector<float>& scratch, std::size_t r) {
                scratch.resize(2 * half + n);
                float* re = scratch.data();
                float* im = re + half;
                float* frame = im + half;
                float* y = base + r * length;
                std::fill(y, y + length, 0.0f);
                for (std::size_t f = 0; f < frames; ++f) {
                    const Complex* spectrum = source + (r * frames + f) * bins;
                    for (std::size_t k = 0; k < half; ++k) {
                        re[k] = spectrum[k].real();
                        im[k] = spectrum[k].imag();
                    }
                    fftAnyObj_irfft(fft.get(), re, im, frame);
                    float* dst = y + f * hop;
                    for (std::size_t j = 0; j < n; ++j) dst[j] = frame[j] * synthesis[j] + dst[j];
                }
                for (std::size_t i = 0; i < length; ++i) y[i] = y[i] / norm[i];
            });
    }
    return out.release({rows, length});
}

using InputFilters = nb::ndarray<const float, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// What becomes of the mel energies: the library's natural log, librosa's
// power_to_db, or nothing (librosa's melspectrogram).
enum class MelLog { Natural = 0, Decibel = 1, None = 2 };

struct MelSettings {
    std::vector<std::vector<float>> bank;
    std::vector<std::size_t> first, end;  // each filter's non-zero bins
    int mfcc;                             // 0: log mel energies
    std::vector<float> lifter;            // empty: none
    bool replaceC0, appendEnergy;
    float power;  // exponent of the magnitude
    MelLog log;
    double ref, amin, topDb;

    std::size_t width() const {
        return static_cast<std::size_t>(mfcc > 0 ? mfcc : static_cast<int>(bank.size())) + (appendEnergy ? 1 : 0);
    }
};

std::vector<std::vector<float>> melBank(int nMels, std::size_t nFft, int sr, float fmin, float fmax) {
    if (nMels < 2) throw std::invalid_argument("n_mels must be at least 2.");
    if (sr < 1) throw std::invalid_argument("sr must be at least 1.");
    const float upper = fmax > 0.0f ? fmax : static_cast<float>(sr) * 0.5f;
    return speech::dsp::MFCC::buildMelFilterBank(nMels, static_cast<int>(nFft), sr, fmin, upper);
}

std::vector<std::vector<float>> bankRows(const InputFilters& filters, std::size_t bins) {
    if (filters.shape(0) < 1 || filters.shape(1) != bins)
        throw std::invalid_argument("filters must have n_fft // 2 + 1 columns.");
    std::vector<std::vector<float>> bank(filters.shape(0));
    for (std::size_t m = 0; m < bank.size(); ++m) bank[m].assign(filters.data() + m * bins, filters.data() + (m + 1) * bins);
    return bank;
}

MelSettings melSettings(std::vector<std::vector<float>> bank, int nMfcc, float lifter, bool replaceC0,
                        bool appendEnergy, float power, int log, double ref, double amin, double topDb) {
    if (!(power > 0.0f) || !std::isfinite(power)) throw std::invalid_argument("power must be positive and finite.");
    if (log < 0 || log > 2) throw std::invalid_argument("unknown log kind.");
    MelSettings m{std::move(bank), {}, {},    nMfcc, {}, replaceC0, appendEnergy, power, static_cast<MelLog>(log),
                  ref,             amin, topDb};
    if (m.log == MelLog::Decibel) {
        const float probe = 1.0f;
        float out = 0.0f;  // a checked call, so a worker's cannot fail
        if (frontend_powerToDb(&probe, 1, ref, amin, topDb, &out) != SPEECH_DSP_OK)
            throw std::invalid_argument("ref must be >= 0, amin > 0 and top_db >= 0.");
    }
    for (const auto& row : m.bank) {
        std::size_t lo = 0, hi = 0;
        for (std::size_t k = 0; k < row.size(); ++k)
            if (row[k] != 0.0f) {
                if (hi == 0) lo = k;
                hi = k + 1;
            }
        m.first.push_back(lo);
        m.end.push_back(hi);
    }
    if (nMfcc > static_cast<int>(m.bank.size())) throw std::invalid_argument("n_mfcc must not exceed n_mels.");
    if (lifter != 0.0f) {
        if (nMfcc < 1) throw std::invalid_argument("lifter applies to cepstra only.");
        m.lifter.resize(static_cast<std::size_t>(nMfcc));
        if (frontend_kaldiLifter(nMfcc, lifter, m.lifter.data()) != SPEECH_DSP_OK)
            throw std::invalid_argument("lifter must be positive.");
    }
    return m;
}

// Mel energies of one frame's spectrum, summed from the first bin up (all
// bins when a power is not finite: inf * 0 is NaN). The squared magnitude
// is used as it is for power 2, so the default keeps the classes' bits.
void melEnergies(const MelSettings& m, const float* re, const float* im, std::vector<float>& power, float* out) {
    bool finite = true;
    for (std::size_t k = 0; k < power.size(); ++k) {
        float p = re[k] * re[k] + im[k] * im[k];
        if (m.power == 1.0f)
            p = std::sqrt(p);
        else if (m.power != 2.0f)
            p = exact::pow(p, 0.5f * m.power);
        power[k] = p;
        finite = finite && std::isfinite(p);
    }
    for (std::size_t b = 0; b < m.bank.size(); ++b) {
        const float* w = m.bank[b].data();
        const std::size_t lo = finite ? m.first[b] : 0, hi = finite ? m.end[b] : power.size();
        float sum = 0.0f;
        for (std::size_t k = lo; k < hi; ++k) sum += power[k] * w[k];
        out[b] = sum;
    }
}

// The log of one item's mel energies, all frames at once: the decibel
// floor (top_db) is relative to the item's largest value.
void scaleEnergies(const MelSettings& m, std::vector<float>& energies, std::vector<float>& scratch) {
    if (m.log == MelLog::Natural) {
        for (float& e : energies) e = exact::log(kLogFloor + e);
    } else if (m.log == MelLog::Decibel) {
        scratch.resize(energies.size());
        frontend_powerToDb(energies.data(), energies.size(), m.ref, m.amin, m.topDb, scratch.data());
        energies.swap(scratch);
    }
}

Output<float> melFeatures(const InputRows& y, std::size_t hop, const InputWindow& window, std::size_t offset,
                          std::size_t winLength, float preemphasis, float dither, std::uint64_t seed, bool removeDc,
                          const InputFilters& filters, int nMfcc, float lifter, bool replaceC0, bool appendEnergy,
                          float power, int log, double ref, double amin, double topDb, int workers) {
    const Signal signal(y);
    const FrameSettings settings =
        frameSettings(window, hop, offset, winLength, preemphasis, dither, seed, removeDc);
    const MelSettings mel = melSettings(bankRows(filters, settings.bins()), nMfcc, lifter, replaceC0, appendEnergy,
                                        power, log, ref, amin, topDb);
    auto probe = std::make_unique<FrameAnalyser>(settings);
    const std::size_t frames = checkedFrames(settings, signal.length());
    const std::size_t width = mel.width(), mels = mel.bank.size();
    const std::size_t coefficients = width - (mel.appendEnergy ? 1 : 0);
    // One plan for every frame of every row; each worker keeps its own scratch.
    std::unique_ptr<const speech::engine::dct::DctIIPlan> cepstrum;
    if (mel.mfcc != 0) cepstrum = std::make_unique<const speech::engine::dct::DctIIPlan>(mels, coefficients, true);
    Buffer<float> out(signal.rows() * frames * width);
    {
        speech_dsp_py::Unlocked unlocked;
        float* base = out.data();
        forEachRow(
            signal.rows(), workers, std::move(probe), [&] { return std::make_unique<FrameAnalyser>(settings); },
            [&](FrameAnalyser& a, std::vector<float>& scratch, std::size_t r) {
                std::vector<float> spectrum(settings.bins()), energies(frames * mels), logEnergy(frames);
                std::vector<double> dctScratch(cepstrum ? cepstrum->scratchSize() : 0);
                const float* x = signal.row(r, scratch);
                a.startRow(r);
                const bool energyWanted = mel.replaceC0 || mel.appendEnergy;
                for (std::size_t f = 0; f < frames; ++f) {
                    const float energy = a.analyse(x, f, energyWanted);
                    if (energyWanted) logEnergy[f] = exact::log(kLogFloor + energy);
                    melEnergies(mel, a.re(), a.im(), spectrum, energies.data() + f * mels);
                }
                std::vector<float> decibels;
                scaleEnergies(mel, energies, decibels);
                for (std::size_t f = 0; f < frames; ++f) {
                    float* dst = base + (r * frames + f) * width;
                    const float* frameMels = energies.data() + f * mels;
                    if (mel.mfcc == 0) {
                        std::copy(frameMels, frameMels + mels, dst);
                    } else {
                        cepstrum->apply(frameMels, dst, dctScratch.data());
                        for (std::size_t i = 0; i < mel.lifter.size(); ++i) dst[i] *= mel.lifter[i];
                        if (mel.replaceC0) dst[0] = logEnergy[f];
                    }
                    if (mel.appendEnergy) dst[width - 1] = logEnergy[f];
                }
            });
    }
    return out.release({signal.rows(), frames, width});
}

Output<float> melFilterbank(int nMels, std::size_t nFft, int sr, float fmin, float fmax) {
    const auto bank = melBank(nMels, nFft, sr, fmin, fmax);
    const std::size_t bins = nFft / 2 + 1;
    Buffer<float> out(bank.size() * bins);
    for (std::size_t m = 0; m < bank.size(); ++m) std::copy(bank[m].begin(), bank[m].end(), out.data() + m * bins);
    return out.release({bank.size(), bins});
}

std::vector<float> slaneyBank(int nMels, int nFft, float sr) {
    if (nMels < 1 || nFft < 2) throw std::invalid_argument("n_mels must be at least 1 and n_fft at least 2.");
    std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(nFft / 2 + 1));
    if (frontend_slaneyMelBanks(nMels, nFft, sr, 0.0f, 0.0f, weights.data()) != SPEECH_DSP_OK)
        throw std::invalid_argument("sr must be a positive finite rate.");
    return weights;
}

// librosa's filters with continuous edges, (n_mels, n_fft // 2 + 1).
Output<float> melBanks(int nMels, std::size_t nFft, double sr, double fmin, double fmax, int scale, int norm) {
    if (nMels < 1 || nFft < 2 || nFft > (std::size_t{1} << 30))
        throw std::invalid_argument("n_mels must be at least 1 and n_fft in [2, 2**30].");
    const std::size_t mels = static_cast<std::size_t>(nMels), bins = nFft / 2 + 1;
    Buffer<float> out(mels * bins);
    if (frontend_melBanks(nMels, static_cast<int>(nFft), static_cast<float>(sr), static_cast<float>(fmin),
                          static_cast<float>(fmax), scale, norm, out.data()) != SPEECH_DSP_OK)
        throw std::invalid_argument("the band must satisfy 0 <= fmin < fmax <= sr / 2.");
    return out.release({mels, bins});
}

template <typename T>
using InputItems = nb::ndarray<const T, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// librosa's power_to_db, each row an item with its own top_db floor.
template <typename T>
Output<T> powerToDb(const InputItems<T>& power, double ref, double amin, double topDb) {
    const std::size_t rows = power.shape(0), count = power.shape(1);
    Buffer<T> out(rows * count);
    int status = SPEECH_DSP_OK;
    {
        speech_dsp_py::Unlocked unlocked;
        for (std::size_t r = 0; r < rows && status == SPEECH_DSP_OK; ++r) {
            const T* in = power.data() + r * count;
            T* dst = out.data() + r * count;
            if constexpr (std::is_same_v<T, float>)
                status = frontend_powerToDb(in, count, ref, amin, topDb, dst);
            else
                status = frontend_powerToDbDouble(in, count, ref, amin, topDb, dst);
        }
    }
    if (status != SPEECH_DSP_OK) throw std::invalid_argument("ref must be >= 0, amin > 0 and top_db >= 0.");
    return out.release({rows, count});
}

// Slaney's mel filters as the engine builds them, (n_mels, n_fft // 2 + 1).
Output<float> slaneyFilterbank(int nMels, int nFft, float sr) {
    const auto weights = slaneyBank(nMels, nFft, sr);
    const std::size_t mels = static_cast<std::size_t>(nMels), bins = static_cast<std::size_t>(nFft / 2 + 1);
    Buffer<float> out(mels * bins);
    std::copy(weights.begin(), weights.end(), out.data());
    return out.release({mels, bins});
}

// The filters of a bank that weight no bin: their log energy is the floor in
// every frame. Whole-bin triangles (mel_filterbank) or Slaney's (Whisper's, sr
// 16000 over 0 .. Nyquist).
std::vector<int> emptyMelBands(int nMels, std::size_t nFft, int sr, float fmin, float fmax, bool slaney) {
    const auto isZero = [](float w) { return w == 0.0f; };
    std::vector<int> empty;
    if (slaney) {
        const auto weights = slaneyBank(nMels, static_cast<int>(nFft), static_cast<float>(sr));
        const std::size_t bins = nFft / 2 + 1;
        for (int m = 0; m < nMels; ++m) {
            const auto row = weights.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m) * bins);
            if (std::all_of(row, row + static_cast<std::ptrdiff_t>(bins), isZero)) empty.push_back(m);
        }
        return empty;
    }
    const auto bank = melBank(nMels, nFft, sr, fmin, fmax);
    for (std::size_t m = 0; m < bank.size(); ++m)
        if (std::all_of(bank[m].begin(), bank[m].end(), isZero)) empty.push_back(static_cast<int>(m));
    return empty;
}

// Whisper's log-mel: the window and filters are shared by the threads, each
// of which has its own FFT and scratch.
struct WhisperTables {
    std::vector<float> window, filters;
};

WhisperTables whisperTables(int nMels) {
    if (nMels < 1) throw std::invalid_argument("n_mels must be at least 1.");
    WhisperTables t{std::vector<float>(FRONTEND_WHISPER_FRAME_LENGTH + 1),
                    std::vector<float>(static_cast<std::size_t>(nMels) * FRONTEND_WHISPER_BINS)};
    // The periodic window: the symmetric one a point longer, its last point cut.
    frontend_kaldiWindow(FRONTEND_WINDOW_HANNING, FRONTEND_WHISPER_FRAME_LENGTH + 1, 0.0f, t.window.data());
    t.window.pop_back();
    frontend_slaneyMelBanks(nMels, FRONTEND_WHISPER_FRAME_LENGTH, 16000.0f, 0.0f, 0.0f, t.filters.data());
    return t;
}

class WhisperWorker {
public:
    explicit WhisperWorker(int mels) : fft_(FRONTEND_WHISPER_FRAME_LENGTH), work_(frontend_whisperWorkLength(mels)) {}
    FftAnyObject* fft() const { return fft_.get(); }
    float* work() { return work_.data(); }

private:
    AnyFft fft_;
    std::vector<float> work_;
};

Output<float> whisperLogMel(const InputRows& y, int nMels, std::int64_t padding, int workers) {
    const Signal signal(y);
    const WhisperTables tables = whisperTables(nMels);
    const auto length = static_cast<std::int64_t>(signal.length());
    const std::int64_t count = frontend_whisperFrameCount(length, padding);
    if (count < 0) throw std::invalid_argument("the padded signal must have more than 200 samples.");
    const std::size_t frames = static_cast<std::size_t>(count), mels = static_cast<std::size_t>(nMels);
    Buffer<float> out(signal.rows() * frames * mels);
    {
        speech_dsp_py::Unlocked unlocked;
        float* base = out.data();
        auto make = [&] { return std::make_unique<WhisperWorker>(nMels); };
        forEachRow(signal.rows(), workers, make(), make,
                   [&](WhisperWorker& w, std::vector<float>& scratch, std::size_t r) {
                       const int status =
                           frontend_whisperLogMel(w.fft(), tables.window.data(), tables.filters.data(), nMels,
                                                  signal.row(r, scratch), length, padding, w.work(),
                                                  base + r * frames * mels);
                       if (status != SPEECH_DSP_OK)
                           throw std::invalid_argument("y contains NaN or infinity; the log-mel spectrogram needs "
                                                       "finite samples");
                   });
    }
    return out.release({signal.rows(), frames, mels});
}

}  // namespace

void defineFrameArrays(nb::module_ m) {
    m.def("any_stft", &stft, "y"_a.noconvert(), "hop"_a, "window"_a.noconvert(), "offset"_a, "win_length"_a,
          "preemphasis"_a, "dither"_a, "seed"_a, "remove_dc"_a, "full"_a, "workers"_a);
    m.def("any_istft", &istft, "spectra"_a.noconvert(), "hop"_a, "window"_a.noconvert(), "method"_a, "workers"_a,
          "floor"_a = 1e-6);
    m.def("any_mel", &melFeatures, "y"_a.noconvert(), "hop"_a, "window"_a.noconvert(), "offset"_a, "win_length"_a,
          "preemphasis"_a, "dither"_a, "seed"_a, "remove_dc"_a, "filters"_a.noconvert(), "n_mfcc"_a, "lifter"_a,
          "replace_c0"_a, "append_energy"_a, "power"_a, "log"_a, "ref"_a, "amin"_a, "top_db"_a, "workers"_a);
    m.def("any_mel_filterbank", &melFilterbank, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a);
    m.def("mel_banks", &melBanks, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a, "scale"_a, "norm"_a);
    m.def("power_to_db", &powerToDb<float>, "power"_a.noconvert(), "ref"_a, "amin"_a, "top_db"_a);
    m.def("power_to_db", &powerToDb<double>, "power"_a.noconvert(), "ref"_a, "amin"_a, "top_db"_a);
    m.def("slaney_filterbank", &slaneyFilterbank, "n_mels"_a, "n_fft"_a, "sr"_a);
    m.def("empty_mel_bands", &emptyMelBands, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a, "slaney"_a);
    m.def("whisper_log_mel", &whisperLogMel, "y"_a.noconvert(), "n_mels"_a, "padding"_a, "workers"_a);
}
