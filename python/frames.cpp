// Mel features of any frame length: frames of n_fft samples, a window of
// win_length points centred in them, the speech front end's frame options,
// and the any-length FFT; Whisper's log-mel, whose 400-point frames need it
// too. The power-of-two settings without frame options stay with the classes
// (arrays.cpp); the package routes here only what they cannot express.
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
#include "frame_analysis.h"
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

constexpr float kLogFloor = 1e-10f;  // as the MFCC class: log(1e-10 + energy)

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
