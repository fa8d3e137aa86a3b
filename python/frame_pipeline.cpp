// speech_dsp_py._arrays.FramePipeline: the engine's frame pipeline
// (engine/frame_pipeline.h), one per channel, and its options record. The
// package's streams check their inputs, call these and shape the result.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "array_rows.h"
#include "arrays.h"
#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/frame_pipeline.h"
#include "pipeline_options.h"
#include "stream_chunks.h"
#include "unlocked.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

using Engine = PipelineEngine;

void check(int status, const char* what) {
    if (status == SPEECH_DSP_OK) return;
    if (status == SPEECH_DSP_ERR_NOMEM) throw std::bad_alloc();
    if (status == SPEECH_DSP_ERR_STATE) throw std::runtime_error(what);
    speech::dsp::throwEngineStatus<std::invalid_argument>(status, what);
}

Engine makeEngine(const PipelineOptions& options) {
    const FramePipelineOptions o = options.resolved();
    FramePipeline* raw = nullptr;
    check(framePipeline_new(&raw, &o), "the frame pipeline refused these options");
    return Engine(raw);
}

// One engine per channel, all at one position of the signal. A call that
// fails part-way leaves the channels out of step: the stream is then broken
// until reset().
//
// The mutex keeps calls from interleaving. A call that released the
// interpreter lock lets go of the mutex before it takes the interpreter lock
// back, and one that holds the interpreter lock takes the mutex through
// lockStream(): no thread holds the mutex while it waits for the
// interpreter lock.
bool allFinite(const float* x, std::size_t n) {
    return std::all_of(x, x + n, [](float v) { return std::isfinite(v); });
}

class Channels {
public:
    explicit Channels(const PipelineOptions& options)
        : options_(options), probe_(makeEngine(options)), width_(framePipeline_width(probe_.get())) {}

    std::size_t width() const { return width_; }
    std::int64_t latency() const { return framePipeline_latency(probe_.get()); }
    std::int64_t frameCount(std::int64_t samples) const { return framePipeline_frameCount(probe_.get(), samples); }

    // Frames the next n samples per channel complete.
    std::int64_t framesAfter(std::int64_t samples) {
        const auto lock = speech_dsp_py::lockStream(mutex_);
        checkUsable();
        if (channels_.empty()) return firstFrames(samples);
        return framePipeline_framesAfter(channels_.front().get(), samples);
    }

    // One call per chunk: the frames it completes, (rows, frames, width), or
    // (frames, width) for a 1-D chunk.
    template <typename Chunk>
    Output<float> process(const Chunk& y) {
        const Signal signal(y);
        std::optional<Buffer<float>> out;
        const std::size_t frames = processRows(signal, out);
        if (std::is_same_v<Chunk, InputRow>) return out->release({frames, width_});
        return out->release({signal.rows(), frames, width_});
    }
    // The short road: a chunk of the layout that start() fixed, as one call
    // that checks, frames and returns the result shaped as the chunk's
    // leading axes; None for anything else, which the package's checks
    // then take.
    nb::object processChunk(nb::handle chunk) {
        std::unique_lock<std::mutex> lock = speech_dsp_py::lockStream(mutex_);
        if (!layout_ || broken_) return nb::none();
        const speech_dsp_py::ChunkView view(chunk.ptr(), *layout_);
        if (!view.fits() || channels_.size() != view.rows()) return nb::none();
        const auto samples = static_cast<std::int64_t>(view.length());
        const std::int64_t frames = framePipeline_framesAfter(channels_.front().get(), samples);
        refuseNonFinite(view);
        const bool complex =
            options_.raw.output == FRAME_PIPELINE_SPECTRUM || options_.raw.output == FRAME_PIPELINE_FULL_SPECTRUM;
        const speech_dsp_py::NumpyNames& numpy = speech_dsp_py::NumpyNames::get();
        speech_dsp_py::NewArray out(shapes_, layout_->batch, {static_cast<std::size_t>(frames), complex ? width_ / 2 : width_},
                                    complex ? numpy.complex64 : numpy.float32);
        if (view.rows() * view.length() <= kSamplesUnderLock) {
            framesInto(view, samples, frames, out.floats());
        } else {
            speech_dsp_py::Unlocked unlocked;
            std::unique_lock<std::mutex> held = std::move(lock);  // let go before the interpreter lock is back
            framesInto(view, samples, frames, out.floats());
        }
        return out.release();
    }

    // Fixes the layout of the short road: chunks of leading shape `batch`
    // and the dtype of character code `dtype` (int16 PCM too, when
    // `int16_too`). Cleared by flush() and reset().
    void start(const std::vector<Py_ssize_t>& batch, const std::string& dtype, bool int16Too) {
        speech_dsp_py::ChunkLayout layout = speech_dsp_py::chunkLayout(batch, dtype, int16Too);
        speech_dsp_py::NumpyNames::get();
        const auto lock = speech_dsp_py::lockStream(mutex_);
        if (channels_.size() != layout.rows())
            throw std::invalid_argument("the layout's channels differ from the stream's");
        layout_ = std::move(layout);
    }

    // Samples per channel since the signal began.
    std::int64_t samples() {
        const auto lock = speech_dsp_py::lockStream(mutex_);
        return samples_;
    }

    Output<float> flush() {
        std::unique_ptr<Buffer<float>> out;
        std::size_t rows = 0, frames = 0;
        {
            speech_dsp_py::Unlocked unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            checkUsable();
            rows = channels_.size();
            frames = rows == 0 ? 0 : static_cast<std::size_t>(framePipeline_framesAtFlush(channels_.front().get()));
            out = std::make_unique<Buffer<float>>(rows * frames * width_);
            run([&](FramePipeline* p, std::size_t, float* row) {
                std::int64_t written = 0;
                check(framePipeline_flush(p, row, static_cast<std::int64_t>(frames), &written),
                      "flush() after flush(); call reset() to start a new signal");
                return written;
            }, static_cast<std::int64_t>(frames), out->data());
            channels_.clear();
            layout_.reset();
            samples_ = 0;
        }
        return out->release({rows, frames, width_});
    }

    void reset() {
        speech_dsp_py::Unlocked unlocked;
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.clear();
        layout_.reset();
        samples_ = 0;
        broken_ = false;
    }

private:
    PipelineOptions options_;
    Engine probe_;  // answers questions before the first chunk fixes the channels
    std::size_t width_;
    std::vector<Engine> channels_;
    std::vector<float> scratch_;  // float64 rows rounded to float
    std::optional<speech_dsp_py::ChunkLayout> layout_;
    std::int64_t samples_ = 0;
    bool broken_ = false;
    std::mutex mutex_;
    speech_dsp_py::ShapeCache shapes_;  // under mutex_

    // Chunks of a few thousand samples cost microseconds: releasing and
    // taking back the interpreter lock would be a good part of that.
    static constexpr std::size_t kSamplesUnderLock = 4096;

    std::size_t processRows(const Signal& signal, std::optional<Buffer<float>>& out) {
        const auto samples = static_cast<std::int64_t>(signal.length());
        std::optional<speech_dsp_py::Unlocked> unlocked;
        if (signal.rows() * signal.length() > kSamplesUnderLock) unlocked.emplace();
        const auto lock = unlocked ? std::unique_lock<std::mutex>(mutex_) : speech_dsp_py::lockStream(mutex_);
        checkUsable();
        if (channels_.empty()) {
            begin(signal.rows());
        } else if (channels_.size() != signal.rows()) {
            throw std::invalid_argument("the chunk's channel count differs from the stream's");
        }
        const std::int64_t frames = framePipeline_framesAfter(channels_.front().get(), samples);
        out.emplace(signal.rows() * static_cast<std::size_t>(frames) * width_);
        refuseNonFinite(signal);
        framesInto(signal, samples, frames, out->data());
        return static_cast<std::size_t>(frames);
    }

    // Called with the mutex held, the chunk checked.
    template <typename Rows>
    void framesInto(const Rows& rows, std::int64_t samples, std::int64_t frames, float* out) {
        run([&](FramePipeline* p, std::size_t r, float* row) {
            std::int64_t written = 0;
            check(framePipeline_process(p, rows.row(r, scratch_), samples, row, frames, &written),
                  "process() after flush(); call reset() to start a new signal");
            return written;
        }, frames, out);
        samples_ += samples;
    }

    void checkUsable() const {
        if (broken_)
            throw std::runtime_error("the stream failed part-way through an earlier call; call reset() to start a "
                                     "new signal");
    }

    // Every channel is checked before any takes the chunk, so that a refusal
    // leaves them in step (the engine refuses such a chunk too).
    template <typename Rows>
    void refuseNonFinite(const Rows& rows) {
        if (options_.raw.finiteOnly == 0) return;
        for (std::size_t r = 0; r < rows.rows(); ++r) {
            const float* x = rows.row(r, scratch_);
            if (!allFinite(x, rows.length()))
                throw std::invalid_argument("chunk contains NaN or infinity; Kaldi features need finite samples");
        }
    }

    std::int64_t firstFrames(std::int64_t samples) {
        check(framePipeline_begin(probe_.get(), 0), "the frame pipeline could not begin");
        return framePipeline_framesAfter(probe_.get(), samples);
    }

    void begin(std::size_t rows) {
        std::vector<Engine> fresh;
        fresh.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            fresh.push_back(makeEngine(options_));
            check(framePipeline_begin(fresh.back().get(), r), "the frame pipeline could not begin");
        }
        channels_ = std::move(fresh);
        samples_ = 0;
    }

    template <typename Step>
    void run(const Step& step, std::int64_t frames, float* base) {
        try {
            for (std::size_t r = 0; r < channels_.size(); ++r) {
                float* row = base + r * static_cast<std::size_t>(frames) * width_;
                if (step(channels_[r].get(), r, row) != frames)
                    throw std::logic_error("a channel gave another number of frames than announced");
            }
        } catch (...) {
            broken_ = true;
            throw;
        }
    }
};

// An engine for one call: a spare one of the options, or a new one; given
// back when the call is done.
class Lease {
public:
    explicit Lease(const PipelineOptions& options) : engines_(options.engines), engine_(engines_->take()) {
        if (!engine_) engine_ = makeEngine(options);
    }
    ~Lease() { engines_->give(std::move(engine_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    FramePipeline* get() const { return engine_.get(); }

private:
    std::shared_ptr<PipelineEngines> engines_;
    Engine engine_;
};

// Rows of float samples that every worker may read: float32 rows in place,
// float64 rows rounded once, as Signal::row rounds them.
class SharedRows {
public:
    explicit SharedRows(const Signal& signal) : signal_(signal) {
        std::vector<float> scratch;
        if (signal.rounds()) {
            rounded_.resize(signal.rows() * signal.length());
            for (std::size_t r = 0; r < signal.rows(); ++r) {
                const float* row = signal.row(r, scratch);
                std::copy(row, row + signal.length(), rounded_.begin() + static_cast<std::ptrdiff_t>(r * signal.length()));
            }
        }
    }
    const float* row(std::size_t r) const {
        std::vector<float> unused;
        return rounded_.empty() ? signal_.row(r, unused) : rounded_.data() + r * signal_.length();
    }

private:
    const Signal& signal_;
    std::vector<float> rounded_;
};

// Fewer rows than workers: each row's frames are shared out in blocks,
// which changes nothing but when frames are computed. Not with dither (a
// stream along each row), Whisper's log10 (scaled by the row's peak) nor
// under a whole row's decibel floor. Many small
// blocks rather than one per worker: on a busy machine a worker that starts
// late takes fewer of them instead of holding the whole call back.
std::size_t blocksPerRow(const PipelineOptions& options, std::size_t rows, int workers, std::size_t frames,
                         double topDb) {
    constexpr std::size_t kFramesPerBlock = 32;
    if (rows == 0 || rows >= static_cast<std::size_t>(std::max(workers, 1)) || options.raw.dither != 0.0f ||
        options.raw.log == FRAME_PIPELINE_LOG_10 || topDb < INFINITY)
        return 1;
    return std::max<std::size_t>(1, frames / kFramesPerBlock);
}

// The whole of each row through its own pipeline on up to `workers`
// threads: the one-shot features are the stream with one chunk, under
// librosa's top_db floor over each row when it is finite.
Output<float> compute(const PipelineOptions& options, const InputRows& y, int workers, double topDb) {
    const Signal signal(y);
    auto probe = std::make_unique<Lease>(options);
    const auto samples = static_cast<std::int64_t>(signal.length());
    const auto frames = static_cast<std::size_t>(framePipeline_frameCount(probe->get(), samples));
    const std::size_t width = framePipeline_width(probe->get());
    const std::size_t blocks = blocksPerRow(options, signal.rows(), workers, frames, topDb);
    Buffer<float> out(signal.rows() * frames * width);
    {
        speech_dsp_py::Unlocked unlocked;
        float* base = out.data();
        if (blocks == 1) {
            forEachRow(
                signal.rows(), workers, std::move(probe), [&] { return std::make_unique<Lease>(options); },
                [&](Lease& lease, std::vector<float>& scratch, std::size_t r) {
                    check(framePipeline_signal(lease.get(), signal.row(r, scratch), samples, r, topDb,
                                               base + r * frames * width, static_cast<std::int64_t>(frames), nullptr),
                          "the frame pipeline refused the signal");
                });
        } else {
            const SharedRows rows(signal);
            // Every block would check the whole row again: the rows are
            // checked once here, and the blocks' engines leave it out.
            if (options.raw.finiteOnly != 0)
                for (std::size_t r = 0; r < signal.rows(); ++r)
                    if (!allFinite(rows.row(r), signal.length()))
                        check(SPEECH_DSP_ERR_ARG, "the frame pipeline refused the signal");
            const PipelineOptions blockOptions = options.leftUnchecked();
            forEachRow(
                signal.rows() * blocks, workers, std::make_unique<Lease>(blockOptions),
                [&] { return std::make_unique<Lease>(blockOptions); },
                [&](Lease& lease, std::vector<float>&, std::size_t unit) {
                    const std::size_t r = unit / blocks, block = unit % blocks;
                    const std::size_t first = block * frames / blocks, end = (block + 1) * frames / blocks;
                    check(framePipeline_signalFrames(lease.get(), rows.row(r), samples, static_cast<std::int64_t>(first),
                                                     static_cast<std::int64_t>(end - first),
                                                     base + (r * frames + first) * width),
                          "the frame pipeline refused the signal");
                });
        }
    }
    return out.release({signal.rows(), frames, width});
}

template <typename T>
void field(nb::class_<PipelineOptions>& c, const char* name, T FramePipelineOptions::*member, const char* doc) {
    c.def_prop_rw(
        name, [member](const PipelineOptions& o) { return o.raw.*member; },
        [member](PipelineOptions& o, T value) {
            o.raw.*member = value;
            o.changed();
        },
        doc);
}

void defineOptions(nb::module_& m) {
    nb::class_<PipelineOptions> c(m, "PipelineOptions",
                                  "The frame pipeline's options record (engine/frame_pipeline.h), every field at its "
                                  "neutral value until set.");
    c.def(nb::init<>());
    field(c, "framing", &FramePipelineOptions::framing, "0 plain, 1 padded (see pad_position), 2 Kaldi's mirror, 3 centred reflect (Whisper's).");
    field(c, "frame_length", &FramePipelineOptions::frameLength, "Samples each frame reads.");
    field(c, "hop", &FramePipelineOptions::hop, "Samples between frame starts.");
    field(c, "pad_position", &FramePipelineOptions::padPosition, "0 centre, 1 right, 2 left.");
    field(c, "pad_mode", &FramePipelineOptions::padMode, "0 constant, 1 reflect, 2 wrap.");
    field(c, "pad_left", &FramePipelineOptions::padLeft, "Constant padding before the samples.");
    field(c, "pad_right", &FramePipelineOptions::padRight, "Constant padding after them (centre only).");
    field(c, "dither", &FramePipelineOptions::dither, "Standard deviation of the added Gaussian noise.");
    field(c, "seed", &FramePipelineOptions::seed, "Seed of the dither; channel c starts from dither_state(seed, c).");
    field(c, "remove_dc", &FramePipelineOptions::removeDc, "Nonzero: subtract each frame's mean.");
    field(c, "energy", &FramePipelineOptions::energy, "0 none, 1 raw (before pre-emphasis), 2 windowed.");
    field(c, "preemphasis", &FramePipelineOptions::preemphasis, "Pre-emphasis coefficient, 0 to 1.");
    field(c, "fft_length", &FramePipelineOptions::fftLength, "Transform length, at least frame_length.");
    field(c, "fft_engine", &FramePipelineOptions::fftEngine, "0 auto, 1 the any-length FFT.");
    field(c, "output", &FramePipelineOptions::output, "0 complex spectrum, 1 mel energies, 2 cepstra.");
    field(c, "arithmetic", &FramePipelineOptions::arithmetic, "0 the library's, 1 Kaldi's.");
    field(c, "power", &FramePipelineOptions::power, "Exponent of the magnitude the mel filters weight.");
    field(c, "mel_bank", &FramePipelineOptions::melBank, "0 whole-bin HTK, 1 continuous, 2 Kaldi's, 3 given.");
    field(c, "mel_scale", &FramePipelineOptions::melScale, "Continuous bank: 0 Slaney, 1 HTK.");
    field(c, "mel_norm", &FramePipelineOptions::melNorm, "Continuous bank: 0 none, 1 Slaney's unit area.");
    field(c, "num_mels", &FramePipelineOptions::numMels, "Mel filters.");
    field(c, "sample_rate", &FramePipelineOptions::sampleRate, "Sample rate in Hz.");
    field(c, "low_freq", &FramePipelineOptions::lowFreq, "Lower band edge in Hz.");
    field(c, "high_freq", &FramePipelineOptions::highFreq, "Upper band edge in Hz (<= 0: as the bank reads it).");
    field(c, "log", &FramePipelineOptions::log, "0 none, 1 natural, 2 decibels, 3 log10 (Whisper's).");
    field(c, "ref", &FramePipelineOptions::ref, "Decibel reference.");
    field(c, "amin", &FramePipelineOptions::amin, "Decibel floor.");
    field(c, "num_ceps", &FramePipelineOptions::numCeps, "Cepstra kept.");
    field(c, "lifter", &FramePipelineOptions::lifter, "Kaldi's cepstral lifter Q (0: none).");
    field(c, "energy_column", &FramePipelineOptions::energyColumn, "A set of places: 1 replaces c0, 2 first, 4 last.");
    field(c, "energy_floor", &FramePipelineOptions::energyFloor, "Kaldi's energy floor (> 0).");
    field(c, "finite_only", &FramePipelineOptions::finiteOnly, "Nonzero: chunks with NaN or infinity are refused.");
    c.def_prop_rw(
        "window", [](const PipelineOptions& o) { return o.window; },
        [](PipelineOptions& o, const nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>& points) {
            o.window.assign(points.data(), points.data() + points.shape(0));
            o.changed();
        },
        "The window's points, centred in the frame.");
}

}  // namespace

void defineFramePipeline(nb::module_ m) {
    // A fresh import of the module may find the types still registered (the
    // earlier submodule stays in sys.modules); they are taken over.
    if (nb::type<PipelineOptions>().is_valid()) {
        m.attr("PipelineOptions") = nb::type<PipelineOptions>();
        m.attr("FramePipeline") = nb::type<Channels>();
    } else {
        defineOptions(m);
        nb::class_<Channels>(m, "FramePipeline",
                             "The frame pipeline over the channels of one signal: chunks in, the frames they "
                             "complete out.")
            .def(nb::init<const PipelineOptions&>(), "options"_a)
            .def_prop_ro("width", &Channels::width, "Floats per frame.")
            .def_prop_ro("latency", &Channels::latency, "Samples a frame may wait for past its own.")
            .def("frame_count", &Channels::frameCount, "samples"_a, "Frames of a whole signal of `samples` samples.")
            .def("frames_after", &Channels::framesAfter, "samples"_a,
                 "Frames the next `samples` samples per channel complete.")
            .def("process", &Channels::process<InputRows>, "chunk"_a.noconvert(),
                 "Takes (channels, samples); returns the frames it completes, (channels, frames, width).")
            .def("process_row", &Channels::process<InputRow>, "chunk"_a.noconvert(),
                 "Takes one channel's (samples,); returns the frames it completes, (frames, width).")
            .def("process_chunk", &Channels::processChunk,
                 nb::sig("def process_chunk(self, chunk: object) -> "
                         "numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64] | None"),
                 "chunk"_a.none(),
                 "A chunk of the layout start() fixed, any leading axes: its frames as (..., frames, items), "
                 "complex64 items for a spectrum; None for any other chunk, unprocessed.")
            .def("start", &Channels::start, "batch"_a, "dtype"_a, "int16_too"_a,
                 "Fixes the layout process_chunk takes: leading shape and dtype character code ('f' or 'd').")
            .def_prop_ro("samples", &Channels::samples, "Samples per channel since the signal began.")
            .def("flush", &Channels::flush, "The frames that need the signal's end, (channels, frames, width).")
            .def("reset", &Channels::reset, "Forgets the signal, settings kept.");
    }
    m.def("pipeline_features", &compute, "options"_a, "y"_a.noconvert(), "workers"_a,
          "top_db"_a = std::numeric_limits<double>::infinity(),
          "Every row of y (rows, samples) through its own pipeline: (rows, frames, width); a finite top_db "
          "floors each row's decibels under its largest.");
    m.def("dither_state", &framePipeline_ditherState, "seed"_a, "channel"_a,
          "The dither generator's first state for a channel.");
}
