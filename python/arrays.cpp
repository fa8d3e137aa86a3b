// speech_dsp_py._arrays: the array entry points behind the package speech_dsp.
// Inputs arrive as C-contiguous (rows, samples) float32/float64 arrays, already
// checked by the package; each result is written once into a buffer that the
// returned array owns. Rows run on a pool of native threads, one class object
// per thread, with the interpreter lock released: nothing in a released region
// touches a Python object.
#include "arrays.h"
#include "pipeline_options.h"
#include "array_rows.h"
#include "constants.h"
#include "resampler_pool.h"
#include "spectra.h"
#include "stream_chunks.h"
#include "unlocked.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#include <nanobind/stl/unique_ptr.h>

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

#include "speech_dsp/dsp/kaldi.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/dsp/window.h"
#include "engine/dct_plan.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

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
        speech_dsp_py::Unlocked unlocked;
        float* base = out.data();
        const speech::engine::dct::DctIIPlan plan(signal.length(), width, orthonormal);
        struct Scratch {
            std::vector<double> values;
        };
        const auto scratch = [&] { return std::make_unique<Scratch>(Scratch{std::vector<double>(plan.scratchSize())}); };
        forEachRow(signal.rows(), workers, scratch(), scratch,
                   [&](Scratch& s, std::vector<float>& samples, std::size_t r) {
                       plan.apply(signal.row(r, samples), base + r * width, s.values.data());
                   });
    }
    return out.release({signal.rows(), width});
}

speech::dsp::ResampleStride strideOf(bool exact) {
    return exact ? speech::dsp::ResampleStride::exact : speech::dsp::ResampleStride::floored;
}

// Rows too short for one output sample give empty rows (the class refuses
// them); an input too long for the engine is still refused by it.
Output<float> resample(const InputRows& y, int source, int target, bool preset0, int zeroCrossings, int tableBits,
                       unsigned int window, float windowParam, float cutoff, bool scale, bool exactStride,
                       int workers) {
    const Signal signal(y);
    const ResampleSettings settings{source,      target, zeroCrossings, tableBits, static_cast<WindowType>(window),
                                    windowParam, cutoff, scale,         preset0,   strideOf(exactStride)};
    ResamplerPool& pool = ResamplerPool::instance();
    auto probe = pool.take(settings);
    const std::size_t capacity = (*probe)->outputLength(signal.length());
    if (capacity == 0 && signal.length() <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Buffer<float>(0).release({signal.rows(), 0});
    Buffer<float> out(signal.rows() * capacity);
    std::vector<std::size_t> written(signal.rows());
    {
        speech_dsp_py::Unlocked unlocked;
        float* base = out.data();
        forEachRow(
            signal.rows(), workers, std::move(probe), [&] { return pool.take(settings); },
            [&](ResamplerPool::Lease& object, std::vector<float>& scratch, std::size_t r) {
                written[r] = object->resampleInto(signal.row(r, scratch), signal.length(), base + r * capacity);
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

// One native stream per channel, fed the rows of each chunk in turn. The
// mutex keeps calls from interleaving, by the frame streams' rule: no thread
// holds it while it waits for the interpreter lock.
class StreamRows {
public:
    StreamRows(std::size_t channels, int source, int target, bool preset0, int zeroCrossings, int tableBits,
               unsigned int window, float windowParam, float cutoff, bool scale, bool exactStride) {
        for (std::size_t c = 0; c < channels; ++c) {
            streams_.push_back(preset0 ? std::make_unique<speech::dsp::ResampleStream>(source, target)
                                       : std::make_unique<speech::dsp::ResampleStream>(
                                             source, target, zeroCrossings, tableBits, static_cast<WindowType>(window),
                                             windowParam, cutoff, scale, strideOf(exactStride)));
        }
    }
    StreamRows(const StreamRows&) = delete;
    StreamRows& operator=(const StreamRows&) = delete;

    Output<float> process(const InputRows& y) {
        const Signal signal(y);
        checkChannels(signal.rows());
        std::unique_ptr<Buffer<float>> out;
        std::size_t count = 0;
        {
            speech_dsp_py::Unlocked unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            count = streams_.front()->processLength(signal.length());
            out = std::make_unique<Buffer<float>>(signal.rows() * count);
            convert(signal, out->data(), count);
        }
        return out->release({signal.rows(), count});
    }

    // The short road: a chunk of the layout start() fixed, as one call that
    // returns the outputs shaped as the chunk's leading axes; None for any
    // other chunk, unprocessed.
    nb::object processChunk(nb::handle chunk) {
        std::unique_lock<std::mutex> lock = speech_dsp_py::lockStream(mutex_);
        if (!layout_) return nb::none();
        const speech_dsp_py::ChunkView view(chunk.ptr(), *layout_);
        if (!view.fits() || view.rows() != streams_.size()) return nb::none();
        const std::size_t count = streams_.front()->processLength(view.length());
        speech_dsp_py::NewArray out(shapes_, layout_->batch, {count}, speech_dsp_py::NumpyNames::get().float32);
        if (view.rows() * view.length() <= kSamplesUnderLock) {
            convert(view, out.floats(), count);
        } else {
            speech_dsp_py::Unlocked unlocked;
            std::unique_lock<std::mutex> held = std::move(lock);  // let go before the interpreter lock is back
            convert(view, out.floats(), count);
        }
        return out.release();
    }

    // Fixes the layout of the short road: leading shape `batch`, dtype of
    // character code `dtype`. Cleared by flush().
    void start(const std::vector<Py_ssize_t>& batch, const std::string& dtype) {
        speech_dsp_py::ChunkLayout layout = speech_dsp_py::chunkLayout(batch, dtype, false);
        checkChannels(layout.rows());
        speech_dsp_py::NumpyNames::get();
        const auto lock = speech_dsp_py::lockStream(mutex_);
        layout_ = std::move(layout);
    }

    Output<float> flush() {
        std::unique_ptr<Buffer<float>> out;
        std::size_t count = 0;
        {
            speech_dsp_py::Unlocked unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            layout_.reset();
            count = streams_.front()->flushLength();
            out = std::make_unique<Buffer<float>>(streams_.size() * count);
            for (std::size_t r = 0; r < streams_.size(); ++r) streams_[r]->flush(out->data() + r * count);
        }
        return out->release({streams_.size(), count});
    }

    std::size_t latency() const { return streams_.front()->latency(); }

private:
    // Short chunks cost microseconds: the interpreter lock stays held for them.
    static constexpr std::size_t kSamplesUnderLock = 4096;

    void checkChannels(std::size_t rows) const {
        if (rows != streams_.size()) throw std::invalid_argument("chunk has another number of channels");
    }

    // Called with the mutex held. Every allocation happens before the first
    // channel takes its chunk, so that the channels never fall out of step.
    template <typename Rows>
    void convert(const Rows& rows, float* out, std::size_t count) {
        scratch_.reserve(rows.length());
        for (std::size_t r = 0; r < rows.rows(); ++r)
            streams_[r]->process(rows.row(r, scratch_), rows.length(), out + r * count);
    }

    std::vector<std::unique_ptr<speech::dsp::ResampleStream>> streams_;
    std::vector<float> scratch_;  // float64 rows rounded to float
    std::optional<speech_dsp_py::ChunkLayout> layout_;
    std::mutex mutex_;
    speech_dsp_py::ShapeCache shapes_;  // under mutex_
};

Output<float> window(unsigned int kind, int length, bool symmetric, std::optional<float> param) {
    const std::vector<float> values =
        speech::dsp::window::create(static_cast<WindowType>(kind), length, symmetric, param ? &*param : nullptr);
    Buffer<float> out(values.size());
    std::copy(values.begin(), values.end(), out.data());
    return out.release({values.size()});
}

using KaldiOptions = speech::dsp::KaldiFeatures::Options;

// KaldiFeatures' options record, checked by the package before it is filled.
void defineKaldiOptions(nb::module_& m) {
    if (nb::type<KaldiOptions>().is_valid()) {  // a fresh import of the module: see ResampleStream below
        m.attr("KaldiFeaturesOptions") = nb::type<KaldiOptions>();
        return;
    }
    nb::class_<KaldiOptions>(m, "KaldiFeaturesOptions", "KaldiFeatures' options, at the class's defaults until set.")
        .def(nb::init<>())
        .def_rw("sample_rate", &KaldiOptions::sampleRate, "Hz.")
        .def_rw("frame_length", &KaldiOptions::frameLength, "Samples.")
        .def_rw("frame_shift", &KaldiOptions::frameShift, "Samples.")
        .def_rw("snip_edges", &KaldiOptions::snipEdges)
        .def_rw("round_to_power_of_two", &KaldiOptions::roundToPowerOfTwo)
        .def_rw("dither", &KaldiOptions::dither)
        .def_rw("preemphasis", &KaldiOptions::preemphasis)
        .def_rw("remove_dc", &KaldiOptions::removeDc)
        .def_rw("window", &KaldiOptions::window, "The engine's Kaldi window kind (2: povey).")
        .def_rw("blackman_coeff", &KaldiOptions::blackmanCoeff)
        .def_rw("raw_energy", &KaldiOptions::rawEnergy)
        .def_rw("use_energy", &KaldiOptions::useEnergy)
        .def_rw("energy_floor", &KaldiOptions::energyFloor)
        .def_rw("use_log_fbank", &KaldiOptions::useLogFbank)
        .def_rw("use_power", &KaldiOptions::usePower)
        .def_rw("num_mel_bins", &KaldiOptions::numMelBins)
        .def_rw("low_freq", &KaldiOptions::lowFreq)
        .def_rw("high_freq", &KaldiOptions::highFreq, "<= 0: counted down from the Nyquist frequency.")
        .def_rw("num_ceps", &KaldiOptions::numCeps, "0: filter-bank energies; else MFCCs.")
        .def_rw("cepstral_lifter", &KaldiOptions::cepstralLifter);
}

}  // namespace

void defineArrays(nb::module_ parent) {
    nb::module_ m = parent.def_submodule("_arrays", "Array entry points of the package speech_dsp (private).");
    // Registered by the package with atexit: see unlocked.h.
    m.def("_close", [] { speech_dsp_py::UnlockedRegions::instance().close(); });
    m.def("window", &window, "kind"_a, "length"_a, "symmetric"_a, "param"_a.none());
    m.def("mel_filterbank", &melFilterbank, "n_mels"_a, "radix2_exp"_a, "sr"_a, "fmin"_a, "fmax"_a);
    defineKaldiOptions(m);
    m.def(
        "kaldi_pipeline",
        [](const KaldiOptions& options) {
            const speech::dsp::KaldiFeatures features(options);
            PipelineOptions out;
            out.raw = features.pipelineOptions();
            out.window = features.window();
            return out;
        },
        "options"_a,
        "Kaldi's features of these options as the frame pipeline's options (refused as KaldiFeatures refuses them).");
    m.def(
        "kaldi_width", [](const KaldiOptions& options) { return speech::dsp::KaldiFeatures(options).width(); },
        "options"_a, "Values per frame of Kaldi's features of these options.");
    m.def("dct", &dct, "x"_a.noconvert(), "n_out"_a, "orthonormal"_a, "workers"_a);
    m.def("resample", &resample, "y"_a.noconvert(), "orig_sr"_a, "target_sr"_a, "preset0"_a, "zero_crossings"_a,
          "table_bits"_a, "window"_a, "window_param"_a, "cutoff"_a, "scale"_a, "exact_stride"_a, "workers"_a);

    // The submodule outlives its parent in sys.modules, and its class with it:
    // a fresh import of the parent takes the class already registered.
    if (nb::type<StreamRows>().is_valid()) {
        m.attr("ResampleStream") = nb::type<StreamRows>();
    } else {
        nb::class_<StreamRows>(m, "ResampleStream")
            .def(nb::init<std::size_t, int, int, bool, int, int, unsigned int, float, float, bool, bool>(),
                 "channels"_a, "orig_sr"_a, "target_sr"_a, "preset0"_a, "zero_crossings"_a, "table_bits"_a, "window"_a,
                 "window_param"_a, "cutoff"_a, "scale"_a, "exact_stride"_a)
            .def("process", &StreamRows::process, "y"_a.noconvert())
            .def("process_chunk", &StreamRows::processChunk,
                 nb::sig("def process_chunk(self, chunk: object) -> numpy.typing.NDArray[numpy.float32] | None"),
                 "chunk"_a.none(),
                 "A chunk of the layout start() fixed, any leading axes: its outputs as (..., samples_out); None for "
                 "any other chunk, unprocessed.")
            .def("start", &StreamRows::start, "batch"_a, "dtype"_a,
                 "Fixes the layout process_chunk takes: leading shape and dtype character code ('f' or 'd').")
            .def("flush", &StreamRows::flush)
            .def_prop_ro("latency", &StreamRows::latency);
    }

    defineConstants(m);
    defineSpectra(m);
    defineFrameArrays(m);
    defineFramePipeline(m);
}
