// speech_dsp_py._arrays: the array entry points behind the package speech_dsp.
// Inputs arrive as C-contiguous (rows, samples) float32/float64 arrays, already
// checked by the package; each result is written once into a buffer that the
// returned array owns. Rows run on a pool of native threads, one class object
// per thread, with the interpreter lock released: nothing in a released region
// touches a Python object.
#include "arrays.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dsp/dct.h"
#include "dsp/mfcc.h"
#include "dsp/resample.h"
#include "dsp/stft.h"
#include "dsp/window.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Complex = std::complex<float>;
using InputRows = nb::ndarray<nb::ndim<2>, nb::c_contig, nb::device::cpu, nb::ro>;
using InputFrames = nb::ndarray<const Complex, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
template <typename T>
using Output = nb::ndarray<nb::numpy, T>;

// A result buffer, filled without the interpreter lock and then handed to
// the array that owns it.
template <typename T>
class Buffer {
public:
    explicit Buffer(std::size_t count) : data_(new T[std::max<std::size_t>(count, 1)]) {}
    T* data() { return data_.get(); }
    Output<T> release(std::initializer_list<std::size_t> shape) {
        nb::capsule owner(data_.get(), [](void* p) noexcept { delete[] static_cast<T*>(p); });
        T* data = data_.release();
        return Output<T>(data, shape, owner);
    }

private:
    std::unique_ptr<T[]> data_;
};

// The rows of a float32 or float64 input as float samples: float32 rows are
// read in place, float64 rows are rounded into a per-thread scratch row, as
// the list conversion of speech_dsp_py rounds each Python float.
class Signal {
public:
    explicit Signal(const InputRows& rows)
        : data_(rows.data()), rows_(rows.shape(0)), length_(rows.shape(1)),
          isDouble_(rows.dtype() == nb::dtype<double>()) {
        if (!isDouble_ && rows.dtype() != nb::dtype<float>())
            throw nb::type_error("expected a float32 or float64 array");
    }
    std::size_t rows() const { return rows_; }
    std::size_t length() const { return length_; }

    const float* row(std::size_t r, std::vector<float>& scratch) const {
        if (!isDouble_) return static_cast<const float*>(data_) + r * length_;
        const double* source = static_cast<const double*>(data_) + r * length_;
        scratch.resize(length_);
        for (std::size_t i = 0; i < length_; ++i) scratch[i] = static_cast<float>(source[i]);
        return scratch.data();
    }

private:
    const void* data_;
    std::size_t rows_, length_;
    bool isDouble_;
};

// Runs work(state, scratch, row) for every row on up to `workers` threads,
// the calling thread with `first`, every other one with its own state from
// make(). Rows are handed out in order; after every thread has joined, the
// failure of the lowest failing row is rethrown.
template <typename State, typename Make, typename Work>
void forEachRow(std::size_t rows, int workers, std::unique_ptr<State> first, const Make& make, const Work& work) {
    if (rows == 0) return;
    const std::size_t threads = std::min(rows, static_cast<std::size_t>(std::max(workers, 1)));
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::size_t failedRow = std::numeric_limits<std::size_t>::max();
    std::exception_ptr failure;
    auto run = [&](std::unique_ptr<State> state) noexcept {
        std::size_t row = next.load();
        try {
            if (!state) state = make();
            std::vector<float> scratch;
            while ((row = next.fetch_add(1)) < rows) work(*state, scratch, row);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure || row < failedRow) {
                failedRow = row;
                failure = std::current_exception();
            }
            next.store(rows);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            pool.emplace_back(run, nullptr);
        } catch (const std::system_error&) {
            break;  // fewer threads; the rows still all run
        }
    }
    run(std::move(first));
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

int frameCount(speech::dsp::STFT& stft, std::size_t n) {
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

// Frames are delivered in blocks, so an hour of audio never holds more than
// one block of full spectra beside the result.
constexpr int kFramesPerBlock = 256;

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
        nb::gil_scoped_release unlocked;
        Complex* base = out.data();
        forEachRow(
            signal.rows(), workers, std::move(probe), [&] { return settings.make(); },
            [&](speech::dsp::STFT& object, std::vector<float>& scratch, std::size_t r) {
                Complex* dst = base + r * frames * bins;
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
        nb::gil_scoped_release unlocked;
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

speech::dsp::MFCC::Params mfccParams(int sampleRate, int numMels, int numCoefficients, int radix2Exp, int hop,
                                     float fmin, float fmax) {
    speech::dsp::MFCC::Params params;
    params.sample_rate = sampleRate;
    params.num_mel_filters = numMels;
    params.num_coefficients = numCoefficients;
    params.low_freq_hz = fmin;
    params.high_freq_hz = fmax;
    params.radix2_exp = radix2Exp;
    params.slide_length = hop;
    return params;
}

// mfcc (cepstra) and log_mel (the energies they are the DCT of) share everything but the row kernel.
Output<float> mfccRows(const InputRows& y, const speech::dsp::MFCC::Params& params, bool cepstra, int workers) {
    const Signal signal(y);
    auto make = [&] { return std::make_unique<speech::dsp::MFCC>(params); };
    auto probe = make();
    const std::size_t frames = static_cast<std::size_t>(probe->numFrames(signal.length()));
    const std::size_t width = static_cast<std::size_t>(cepstra ? params.num_coefficients : params.num_mel_filters);
    Buffer<float> out(signal.rows() * frames * width);
    {
        nb::gil_scoped_release unlocked;
        float* base = out.data();
        forEachRow(signal.rows(), workers, std::move(probe), make,
                   [&](speech::dsp::MFCC& object, std::vector<float>& scratch, std::size_t r) {
                       float* dst = base + r * frames * width;
                       if (cepstra)
                           object.computeInto(signal.row(r, scratch), signal.length(), dst);
                       else
                           object.logMelInto(signal.row(r, scratch), signal.length(), dst);
                   });
    }
    return out.release({signal.rows(), frames, width});
}

Output<float> melFilterbank(int numMels, int radix2Exp, int sampleRate, float fmin, float fmax) {
    // The MFCC builds its bank from these settings; building one validates them as it does.
    const speech::dsp::MFCC mfcc(mfccParams(sampleRate, numMels, 1, radix2Exp, 0, fmin, fmax));
    const auto& bank = mfcc.melFilterBank();
    const std::size_t bins = bank.empty() ? 0 : bank.front().size();
    Buffer<float> out(bank.size() * bins);
    for (std::size_t m = 0; m < bank.size(); ++m) std::copy(bank[m].begin(), bank[m].end(), out.data() + m * bins);
    return out.release({bank.size(), bins});
}

Output<float> dct(const InputRows& x, int numOutputs, bool orthonormal, int workers) {
    const Signal signal(x);
    if (signal.length() < 1) throw std::invalid_argument("dctII() input must not be empty.");
    const std::size_t width = numOutputs > 0 ? static_cast<std::size_t>(numOutputs) : signal.length();
    if (width > signal.length()) throw std::invalid_argument("numOutputs must be in [1, input.size()].");
    Buffer<float> out(signal.rows() * width);
    {
        nb::gil_scoped_release unlocked;
        float* base = out.data();
        struct Stateless {};
        forEachRow(
            signal.rows(), workers, std::make_unique<Stateless>(), [] { return std::make_unique<Stateless>(); },
            [&](Stateless&, std::vector<float>& scratch, std::size_t r) {
                speech::dsp::dctIIInto(signal.row(r, scratch), signal.length(), static_cast<int>(width), orthonormal,
                                       base + r * width);
            });
    }
    return out.release({signal.rows(), width});
}

struct ResampleSettings {
    int source, target, zeroCrossings, tableBits;
    WindowType window;
    float windowParam, cutoff;
    bool scale, preset0;  // preset0: the two-rate constructor

    std::unique_ptr<speech::dsp::Resample> make() const {
        if (preset0) return std::make_unique<speech::dsp::Resample>(source, target);
        return std::make_unique<speech::dsp::Resample>(source, target, zeroCrossings, tableBits, window, windowParam,
                                                       cutoff, scale, false);
    }
};

Output<float> resample(const InputRows& y, int source, int target, bool preset0, int zeroCrossings, int tableBits,
                       unsigned int window, float windowParam, float cutoff, bool scale, int workers) {
    const Signal signal(y);
    const ResampleSettings settings{source,      target, zeroCrossings, tableBits, static_cast<WindowType>(window),
                                    windowParam, cutoff, scale,         preset0};
    auto probe = settings.make();
    const std::size_t capacity = probe->outputLength(signal.length());
    Buffer<float> out(signal.rows() * capacity);
    std::vector<std::size_t> written(signal.rows());
    {
        nb::gil_scoped_release unlocked;
        float* base = out.data();
        forEachRow(
            signal.rows(), workers, std::move(probe), [&] { return settings.make(); },
            [&](speech::dsp::Resample& object, std::vector<float>& scratch, std::size_t r) {
                written[r] = object.resampleInto(signal.row(r, scratch), signal.length(), base + r * capacity);
            });
    }
    // Rows of one length give one count; the engine writes what it announced.
    const std::size_t length = written.empty() ? capacity : written.front();
    if (std::any_of(written.begin(), written.end(), [&](std::size_t w) { return w != length; }) || length > capacity)
        throw std::runtime_error("Resampling gave rows of different lengths.");
    if (length < capacity) {  // close the gaps between the rows
        float* base = out.data();
        for (std::size_t r = 1; r < signal.rows(); ++r)
            std::copy(base + r * capacity, base + r * capacity + length, base + r * length);
    }
    return out.release({signal.rows(), length});
}

Output<float> window(unsigned int kind, int length, bool symmetric, std::optional<float> param) {
    const std::vector<float> values =
        speech::dsp::window::create(static_cast<WindowType>(kind), length, symmetric, param ? &*param : nullptr);
    Buffer<float> out(values.size());
    std::copy(values.begin(), values.end(), out.data());
    return out.release({values.size()});
}

}  // namespace

void defineArrays(nb::module_ parent) {
    nb::module_ m = parent.def_submodule("_arrays", "Array entry points of the package speech_dsp (private).");
    m.def("window", &window, "kind"_a, "length"_a, "symmetric"_a, "param"_a.none());
    m.def("stft", &stft, "y"_a.noconvert(), "radix2_exp"_a, "hop"_a, "window"_a, "pad_position"_a, "pad_mode"_a,
          "pad_left"_a, "pad_right"_a, "full"_a, "workers"_a);
    m.def("istft", &istft, "spectra"_a.noconvert(), "radix2_exp"_a, "hop"_a, "window"_a, "method"_a, "workers"_a);
    m.def("mel_filterbank", &melFilterbank, "n_mels"_a, "radix2_exp"_a, "sr"_a, "fmin"_a, "fmax"_a);
    m.def(
        "mfcc",
        [](const InputRows& y, int sr, int nMfcc, int nMels, int radix2Exp, int hop, float fmin, float fmax,
           int workers) {
            return mfccRows(y, mfccParams(sr, nMels, nMfcc, radix2Exp, hop, fmin, fmax), true, workers);
        },
        "y"_a.noconvert(), "sr"_a, "n_mfcc"_a, "n_mels"_a, "radix2_exp"_a, "hop"_a, "fmin"_a, "fmax"_a, "workers"_a);
    m.def(
        "log_mel",
        [](const InputRows& y, int sr, int nMels, int radix2Exp, int hop, float fmin, float fmax, int workers) {
            return mfccRows(y, mfccParams(sr, nMels, 1, radix2Exp, hop, fmin, fmax), false, workers);
        },
        "y"_a.noconvert(), "sr"_a, "n_mels"_a, "radix2_exp"_a, "hop"_a, "fmin"_a, "fmax"_a, "workers"_a);
    m.def("dct", &dct, "x"_a.noconvert(), "n_out"_a, "orthonormal"_a, "workers"_a);
    m.def("resample", &resample, "y"_a.noconvert(), "orig_sr"_a, "target_sr"_a, "preset0"_a, "zero_crossings"_a,
          "table_bits"_a, "window"_a, "window_param"_a, "cutoff"_a, "scale"_a, "workers"_a);
}
