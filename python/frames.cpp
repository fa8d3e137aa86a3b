// Mel filter banks of any FFT length, librosa's power_to_db on arrays, and
// Whisper's log-mel (its 400-point frames take the any-length FFT).
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "array_rows.h"
#include "any_fft.h"
#include "unlocked.h"
#include "arrays.h"
#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/simd/simd.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

std::vector<std::vector<float>> melBank(int nMels, std::size_t nFft, int sr, float fmin, float fmax) {
    if (nMels < 2) throw std::invalid_argument("n_mels must be at least 2.");
    if (sr < 1) throw std::invalid_argument("sr must be at least 1.");
    const float upper = fmax > 0.0f ? fmax : static_cast<float>(sr) * 0.5f;
    return speech::dsp::MFCC::buildMelFilterBank(nMels, static_cast<int>(nFft), sr, fmin, upper);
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
    m.def("any_mel_filterbank", &melFilterbank, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a);
    m.def("mel_banks", &melBanks, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a, "scale"_a, "norm"_a);
    m.def("power_to_db", &powerToDb<float>, "power"_a.noconvert(), "ref"_a, "amin"_a, "top_db"_a);
    m.def("power_to_db", &powerToDb<double>, "power"_a.noconvert(), "ref"_a, "amin"_a, "top_db"_a);
    m.def("slaney_filterbank", &slaneyFilterbank, "n_mels"_a, "n_fft"_a, "sr"_a);
    m.def("empty_mel_bands", &emptyMelBands, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a, "slaney"_a);
    m.def("whisper_log_mel", &whisperLogMel, "y"_a.noconvert(), "n_mels"_a, "padding"_a, "workers"_a);
}
