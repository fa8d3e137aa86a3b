// speech_dsp_py._arrays: the array entry points behind the package speech_dsp.
// Inputs arrive as C-contiguous (rows, samples) float32/float64 arrays, already
// checked by the package; each result is written once into a buffer that the
// returned array owns. Rows run on a pool of native threads, one class object
// per thread, with the interpreter lock released: nothing in a released region
// touches a Python object.
#include "arrays.h"
#include "array_rows.h"
#include "constants.h"
#include "resampler_pool.h"
#include "spectra.h"
#include "unlocked.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/unique_ptr.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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
#include "speech_dsp/engine/stft.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

using OutputFrames = nb::ndarray<float, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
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
        speech_dsp_py::Unlocked unlocked;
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
// package's ResampleStream checks the chunks and lets one thread in at a time.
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
        const std::size_t count = streams_.front()->processLength(signal.length());
        Buffer<float> out(signal.rows() * count);
        // Every allocation happens before the first channel takes its chunk,
        // so that the channels never fall out of step.
        std::vector<float> scratch;
        scratch.reserve(signal.length());
        {
            speech_dsp_py::Unlocked unlocked;
            for (std::size_t r = 0; r < signal.rows(); ++r)
                streams_[r]->process(signal.row(r, scratch), signal.length(), out.data() + r * count);
        }
        return out.release({signal.rows(), count});
    }

    Output<float> flush() {
        const std::size_t count = streams_.front()->flushLength();
        Buffer<float> out(streams_.size() * count);
        {
            speech_dsp_py::Unlocked unlocked;
            for (std::size_t r = 0; r < streams_.size(); ++r) streams_[r]->flush(out.data() + r * count);
        }
        return out.release({streams_.size(), count});
    }

    std::size_t latency() const { return streams_.front()->latency(); }

private:
    void checkChannels(std::size_t rows) const {
        if (rows != streams_.size()) throw std::invalid_argument("chunk has another number of channels");
    }

    std::vector<std::unique_ptr<speech::dsp::ResampleStream>> streams_;
};

Output<float> window(unsigned int kind, int length, bool symmetric, std::optional<float> param) {
    const std::vector<float> values =
        speech::dsp::window::create(static_cast<WindowType>(kind), length, symmetric, param ? &*param : nullptr);
    Buffer<float> out(values.size());
    std::copy(values.begin(), values.end(), out.data());
    return out.release({values.size()});
}

// ---------------------------------------------------------------- streams

// One channel of a framed stream. The STFT engine's continue mode is fed
// the signal exactly as the one-shot padded call lays it out (left padding,
// the samples its frames use, right padding), so every frame goes through
// the same window-and-FFT kernel and the frames are the one-shot frames.
// The one-shot call drops the samples beyond the last whole hop and pads
// from there, so a sample is fed only once a later hop boundary has arrived;
// reflect padding needs the first and last N + 1 used samples, which are kept.
// Wrap padding at the start reads the signal's end: such a stream (and any
// stream too short to reflect safely) keeps its samples and frames them with
// the one-shot call at flush.
class ChannelFrames {
public:
    using Sink = std::function<void(int frames, const float* re, const float* im)>;

    explicit ChannelFrames(const StftSettings& settings)
        : settings_(settings),
          length_(std::int64_t{1} << settings.radix2Exp),
          hop_(settings.hop),
          offset_(settings.padPosition == 0 ? length_ / 2 : settings.padPosition == 2 ? length_ : 0) {
        const int kind = static_cast<int>(settings.window);
        const int continued = 1;
        StftObject* created = nullptr;
        const int status = stftObj_new(&created, settings.radix2Exp, &kind, &settings.hop, &continued);
        if (status != SPEECH_DSP_OK)
            speech::dsp::throwEngineStatus<std::invalid_argument>(status, "n_fft must be a power of two from 2 to 2**30");
        engine_.reset(created);
        if (!padded()) {
            threshold_ = 0;
        } else if (settings.padMode == 0) {
            threshold_ = 1;
        } else if (settings.padMode == 2 && offset_ > 0) {
            threshold_ = std::numeric_limits<std::int64_t>::max();
        } else {
            threshold_ = length_ + 2;  // reflection (and wrap on the right) read no further than N + 1 samples
        }
    }

    // Frames that n more samples complete.
    std::int64_t framesAfter(std::size_t n) const {
        const std::int64_t received = received_ + static_cast<std::int64_t>(n);
        if (!padded()) return framesOf(received) - framesOut_;
        const std::int64_t used = usedKnown(received);
        return used >= threshold_ ? framesOf(offset_ + used) - framesOut_ : 0;
    }

    std::int64_t framesAtFlush() const {
        if (!padded()) return 0;
        if (!started_) return held_.empty() ? 0 : static_cast<std::int64_t>(held_.size()) / hop_ + 1;
        return received_ / hop_ + 1 - framesOut_;
    }

    void push(const float* x, std::size_t n, const Sink& sink) {
        received_ += static_cast<std::int64_t>(n);
        if (!padded()) {
            feed(x, n, sink);
            return;
        }
        if (head_.size() < static_cast<std::size_t>(length_ + 1))
            head_.insert(head_.end(), x, x + std::min(n, static_cast<std::size_t>(length_ + 1) - head_.size()));
        held_.insert(held_.end(), x, x + n);
        const std::int64_t used = usedKnown(received_);
        if (!started_ && used >= threshold_) {
            feedLeftPadding(sink);
            started_ = true;
        }
        if (started_) feedHeld(used, sink);
    }

    void flush(const Sink& sink) {
        if (!padded() || (!started_ && held_.empty())) return;
        if (!started_) {
            auto whole = settings_.make();
            whole->stftBlocks(held_.data(), held_.size(), kFramesPerBlock, sink);
            return;
        }
        const std::int64_t used = (received_ / hop_) * hop_;
        feedHeld(used, sink);
        std::vector<float> pad(static_cast<std::size_t>(length_ - offset_));
        for (std::size_t j = 0; j < pad.size(); ++j) {
            if (settings_.padMode == 0)
                pad[j] = settings_.padPosition == 0 ? settings_.padRight : settings_.padLeft;
            else if (settings_.padMode == 1)
                pad[j] = recent_[recent_.size() - 2 - j];  // sample used - 2 - j
            else
                pad[j] = head_[j];
        }
        feed(pad.data(), pad.size(), sink);
    }

private:
    StftSettings settings_;
    speech::dsp::EnginePtr<StftObject, stftObj_free> engine_;
    std::int64_t length_, hop_, offset_, threshold_ = 0;
    std::int64_t received_ = 0;    // signal samples given to push()
    std::int64_t fedSignal_ = 0;   // signal samples given to the engine
    std::int64_t fedTotal_ = 0;    // samples given to the engine, padding included
    std::int64_t framesOut_ = 0;
    bool started_ = false;         // the left padding has been fed
    std::vector<float> head_;      // the first N + 1 samples
    std::vector<float> held_;      // samples [fedSignal_, received_), all of them before the start
    std::vector<float> recent_;    // the last N + 1 samples fed
    std::vector<float> re_, im_;

    bool padded() const { return settings_.padPosition >= 0; }

    // Samples that the padded framing surely uses: those before the last hop boundary.
    std::int64_t usedKnown(std::int64_t received) const { return (received / hop_) * hop_; }

    std::int64_t framesOf(std::int64_t fed) const { return fed >= length_ ? (fed - length_) / hop_ + 1 : 0; }

    void feedLeftPadding(const Sink& sink) {
        std::vector<float> pad(static_cast<std::size_t>(offset_));
        for (std::size_t i = 0; i < pad.size(); ++i)
            pad[i] = settings_.padMode == 0 ? settings_.padLeft : head_[pad.size() - i];
        feed(pad.data(), pad.size(), sink);
    }

    void feedHeld(std::int64_t used, const Sink& sink) {
        const auto count = static_cast<std::size_t>(used - fedSignal_);
        if (count == 0) return;
        feed(held_.data(), count, sink);
        fedSignal_ = used;
        const std::size_t keep = static_cast<std::size_t>(length_ + 1);
        recent_.insert(recent_.end(), held_.begin() + static_cast<std::ptrdiff_t>(count - std::min(count, keep)),
                       held_.begin() + static_cast<std::ptrdiff_t>(count));
        if (recent_.size() > keep) recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(keep));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // Continue-mode calls of at most kFramesPerBlock frames each.
    void feed(const float* x, std::size_t n, const Sink& sink) {
        const auto block = static_cast<std::size_t>(std::min<std::int64_t>(kFramesPerBlock * hop_, 1 << 30));
        for (std::size_t done = 0; done < n;) {
            const std::size_t count = std::min(block, n - done);
            const int frames = stftObj_calTimeLength(engine_.get(), static_cast<int>(count));
            const std::size_t floats = static_cast<std::size_t>(frames) * static_cast<std::size_t>(length_);
            if (re_.size() < floats) {
                re_.resize(floats);
                im_.resize(floats);
            }
            stftObj_stft(engine_.get(), x + done, static_cast<int>(count), re_.data(), im_.data());
            const int status = stftObj_getStatus(engine_.get());
            if (status != SPEECH_DSP_OK) speech::dsp::throwEngineStatus<std::logic_error>(status, "the STFT engine refused the call");
            if (frames > 0) sink(frames, re_.data(), im_.data());
            done += count;
            fedTotal_ += static_cast<std::int64_t>(count);
            framesOut_ += frames;
        }
        if (framesOut_ != framesOf(fedTotal_)) throw std::logic_error("stream frame count out of step with the engine");
    }
};

// A stream of frames for every channel, turned into rows of `width` values
// per frame by Emit. The channel count is fixed by the first chunk. A call
// that fails part-way leaves the channels out of step: the stream is then
// broken until reset().
class FrameStream {
public:
    using Emit = std::function<void(int frames, const float* re, const float* im, float* out)>;

    FrameStream(const StftSettings& settings, std::size_t width, Emit emit)
        : settings_(settings), width_(width), emit_(std::move(emit)), blank_(settings_) {}

    // Frames that the next n samples per channel complete: the caller sizes
    // the array that processInto() fills. Nothing here waits on the interpreter lock.
    std::size_t framesAfter(std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        checkUsable();
        const ChannelFrames& first = channels_.empty() ? blank_ : channels_.front();
        return static_cast<std::size_t>(first.framesAfter(n));
    }

    // Pushes the chunk into every channel; `out` must be (rows, framesAfter(samples), width).
    void processInto(const InputRows& y, const OutputFrames& out) {
        const Signal signal(y);
        if (out.shape(0) != signal.rows() || out.shape(2) != width_)
            throw std::invalid_argument("the output array does not fit the chunk");
        speech_dsp_py::Unlocked unlocked;
        std::lock_guard<std::mutex> lock(mutex_);
        checkUsable();
        if (channels_.empty()) {
            std::vector<ChannelFrames> fresh;
            for (std::size_t r = 0; r < signal.rows(); ++r) fresh.emplace_back(settings_);
            channels_ = std::move(fresh);
        } else if (channels_.size() != signal.rows()) {
            throw std::invalid_argument("the chunk's channel count differs from the stream's");
        }
        const auto frames = static_cast<std::size_t>(channels_.front().framesAfter(signal.length()));
        if (out.shape(1) != frames) throw std::invalid_argument("the output array does not fit the chunk");
        run(frames, out.data(), [&](ChannelFrames& channel, std::size_t r, const ChannelFrames::Sink& sink) {
            std::vector<float> scratch;
            channel.push(signal.row(r, scratch), signal.length(), sink);
        });
    }

    Output<float> flush() {
        std::optional<Buffer<float>> out;
        std::size_t frames = 0, rows = 0;
        {
            speech_dsp_py::Unlocked unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            checkUsable();
            rows = channels_.size();
            frames = rows == 0 ? 0 : static_cast<std::size_t>(channels_.front().framesAtFlush());
            out.emplace(rows * frames * width_);
            run(frames, out->data(), [](ChannelFrames& channel, std::size_t, const ChannelFrames::Sink& sink) {
                channel.flush(sink);
            });
            channels_.clear();
        }
        return out->release({rows, frames, width_});
    }

    void reset() {
        speech_dsp_py::Unlocked unlocked;
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.clear();
        broken_ = false;
    }

private:
    StftSettings settings_;
    std::size_t width_;
    Emit emit_;
    const ChannelFrames blank_;  // a channel before its first sample; built first, so bad settings fail early
    std::vector<ChannelFrames> channels_;
    bool broken_ = false;
    std::mutex mutex_;

    void checkUsable() const {
        if (broken_)
            throw std::runtime_error("the stream failed part-way through an earlier call (out of memory); "
                                     "call reset() to start a new signal");
    }

    template <typename Step>
    void run(std::size_t frames, float* base, const Step& step) {
        try {
            for (std::size_t r = 0; r < channels_.size(); ++r) {
                float* row = base + r * frames * width_;
                std::size_t written = 0;
                const ChannelFrames::Sink sink = [&](int count, const float* re, const float* im) {
                    if (written + static_cast<std::size_t>(count) > frames)
                        throw std::logic_error("stream produced more frames than announced");
                    emit_(count, re, im, row + written * width_);
                    written += static_cast<std::size_t>(count);
                };
                step(channels_[r], r, sink);
                if (written != frames) throw std::logic_error("stream produced fewer frames than announced");
            }
        } catch (...) {
            broken_ = true;
            throw;
        }
    }
};

std::unique_ptr<FrameStream> spectrumStream(int radix2Exp, int hop, unsigned int window, int padPosition, int padMode, float padLeft,
                           float padRight, bool full) {
    const StftSettings settings{radix2Exp, hop, static_cast<WindowType>(window), padPosition, padMode, padLeft,
                                padRight};
    const std::size_t fftLength = std::size_t{1} << radix2Exp;
    const std::size_t bins = full ? fftLength : fftLength / 2 + 1;
    // Complex values are written as (real, imaginary) float pairs.
    return std::make_unique<FrameStream>(settings, 2 * bins, [fftLength, bins](int frames, const float* re, const float* im, float* out) {
        for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f, out += 2 * bins)
            for (std::size_t k = 0; k < bins; ++k) {
                out[2 * k] = re[f * fftLength + k];
                out[2 * k + 1] = im[f * fftLength + k];
            }
    });
}

std::unique_ptr<FrameStream> featureStream(const speech::dsp::MFCC::Params& params, bool cepstra) {
    auto mfcc = std::make_shared<speech::dsp::MFCC>(params);  // checks the settings, holds the per-frame kernel
    const StftSettings settings{params.radix2_exp, mfcc->slideLength(), hann, -1, 0, 0.0f, 0.0f};
    const auto width = static_cast<std::size_t>(cepstra ? params.num_coefficients : params.num_mel_filters);
    return std::make_unique<FrameStream>(settings, width, [mfcc, cepstra](int frames, const float* re, const float* im, float* out) {
        if (cepstra)
            mfcc->cepstraOfSpectra(re, im, static_cast<std::size_t>(frames), out);
        else
            mfcc->logMelOfSpectra(re, im, static_cast<std::size_t>(frames), out);
    });
}

// Kaldi features. Options arrive as one tuple, checked by the package:
// (sr, frame_length, frame_shift, snip_edges, round_to_power_of_two, dither,
// preemphasis, remove_dc, window kind, blackman_coeff, raw_energy,
// use_energy, energy_floor, use_log_fbank, use_power, num_mel_bins,
// low_freq, high_freq, num_ceps, cepstral_lifter).
// Typed for the stubs: ints and bools pass as floats there.
using KaldiTuple = nb::typed<nb::tuple, float, nb::ellipsis>;

speech::dsp::KaldiFeatures::Options kaldiOptions(const KaldiTuple& t) {
    if (t.size() != 20) throw std::invalid_argument("kaldi options: expected 20 values");
    speech::dsp::KaldiFeatures::Options o;
    o.sampleRate = nb::cast<float>(t[0]);
    o.frameLength = nb::cast<int>(t[1]);
    o.frameShift = nb::cast<int>(t[2]);
    o.snipEdges = nb::cast<bool>(t[3]);
    o.roundToPowerOfTwo = nb::cast<bool>(t[4]);
    o.dither = nb::cast<float>(t[5]);
    o.preemphasis = nb::cast<float>(t[6]);
    o.removeDc = nb::cast<bool>(t[7]);
    o.window = nb::cast<int>(t[8]);
    o.blackmanCoeff = nb::cast<float>(t[9]);
    o.rawEnergy = nb::cast<bool>(t[10]);
    o.useEnergy = nb::cast<bool>(t[11]);
    o.energyFloor = nb::cast<float>(t[12]);
    o.useLogFbank = nb::cast<bool>(t[13]);
    o.usePower = nb::cast<bool>(t[14]);
    o.numMelBins = nb::cast<int>(t[15]);
    o.lowFreq = nb::cast<float>(t[16]);
    o.highFreq = nb::cast<float>(t[17]);
    o.numCeps = nb::cast<int>(t[18]);
    o.cepstralLifter = nb::cast<float>(t[19]);
    return o;
}

using DitherStates = nb::ndarray<uint64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// All frames of every row; row r dithers from states[r], which is advanced.
Output<float> kaldi(const InputRows& y, const KaldiTuple& options, DitherStates states, int workers) {
    const Signal signal(y);
    const auto settings = kaldiOptions(options);
    if (states.shape(0) != signal.rows()) throw std::invalid_argument("kaldi: one dither state per row is needed");
    auto make = [&] { return std::make_unique<speech::dsp::KaldiFeatures>(settings); };
    auto probe = make();
    const auto length = static_cast<int64_t>(signal.length());
    const std::size_t frames = static_cast<std::size_t>(probe->numFrames(length));
    const std::size_t width = static_cast<std::size_t>(probe->width());
    Buffer<float> out(signal.rows() * frames * width);
    {
        speech_dsp_py::Unlocked unlocked;
        float* base = out.data();
        uint64_t* state = states.data();
        forEachRow(signal.rows(), workers, std::move(probe), make,
                   [&](speech::dsp::KaldiFeatures& object, std::vector<float>& scratch, std::size_t r) {
                       object.computeFrames(signal.row(r, scratch), 0, length, length, 0,
                                            static_cast<int64_t>(frames), state + r, base + r * frames * width);
                   });
    }
    return out.release({signal.rows(), frames, width});
}

// Frames first .. first + count of a stream whose rows hold samples base ..
// base + held; total is the signal's length, or -1 while it is unknown.
Output<float> kaldiFrames(const InputRows& held, const KaldiTuple& options, int64_t base, int64_t total, int64_t first,
                          int64_t count, DitherStates states) {
    const Signal signal(held);
    speech::dsp::KaldiFeatures object(kaldiOptions(options));
    if (states.shape(0) != signal.rows()) throw std::invalid_argument("kaldi: one dither state per row is needed");
    const std::size_t frames = static_cast<std::size_t>(std::max<int64_t>(count, 0));
    const std::size_t width = static_cast<std::size_t>(object.width());
    Buffer<float> out(signal.rows() * frames * width);
    {
        speech_dsp_py::Unlocked unlocked;
        std::vector<float> scratch;
        for (std::size_t r = 0; r < signal.rows(); ++r)
            object.computeFrames(signal.row(r, scratch), base, static_cast<int64_t>(signal.length()), total, first,
                                 static_cast<int64_t>(frames), states.data() + r, out.data() + r * frames * width);
    }
    return out.release({signal.rows(), frames, width});
}

}  // namespace

void defineArrays(nb::module_ parent) {
    nb::module_ m = parent.def_submodule("_arrays", "Array entry points of the package speech_dsp (private).");
    // Registered by the package with atexit: see unlocked.h.
    m.def("_close", [] { speech_dsp_py::UnlockedRegions::instance().close(); });
    m.def("window", &window, "kind"_a, "length"_a, "symmetric"_a, "param"_a.none());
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
    m.def(
        "kaldi_width",
        [](const KaldiTuple& options) { return speech::dsp::KaldiFeatures(kaldiOptions(options)).width(); },
        "options"_a);
    m.def("kaldi", &kaldi, "y"_a.noconvert(), "options"_a, "dither_states"_a.noconvert(), "workers"_a);
    m.def("kaldi_frames", &kaldiFrames, "held"_a.noconvert(), "options"_a, "base"_a, "total"_a, "first"_a, "count"_a,
          "dither_states"_a.noconvert());
    m.def("dct", &dct, "x"_a.noconvert(), "n_out"_a, "orthonormal"_a, "workers"_a);
    m.def("resample", &resample, "y"_a.noconvert(), "orig_sr"_a, "target_sr"_a, "preset0"_a, "zero_crossings"_a,
          "table_bits"_a, "window"_a, "window_param"_a, "cutoff"_a, "scale"_a, "exact_stride"_a, "workers"_a);

    // Frames out as float rows: a spectrum stream's rows are (real, imaginary) pairs, viewed as complex64.
    // A fresh import of the module may find the type still registered (the
    // earlier submodule stays in sys.modules); it is taken over, not registered twice.
    if (nb::type<FrameStream>().is_valid()) {
        m.attr("FrameStream") = nb::type<FrameStream>();
    } else {
        nb::class_<FrameStream>(m, "FrameStream")
            .def("frames_after", &FrameStream::framesAfter, "samples"_a)
            .def("process_into", &FrameStream::processInto, "chunk"_a.noconvert(), "out"_a.noconvert())
            .def("flush", &FrameStream::flush)
            .def("reset", &FrameStream::reset);
    }
    m.def("spectrum_stream", &spectrumStream, "radix2_exp"_a, "hop"_a, "window"_a, "pad_position"_a, "pad_mode"_a,
          "pad_left"_a, "pad_right"_a, "full"_a);
    m.def(
        "feature_stream",
        [](int sr, int nMfcc, int nMels, int radix2Exp, int hop, float fmin, float fmax, bool cepstra) {
            return featureStream(mfccParams(sr, nMels, nMfcc, radix2Exp, hop, fmin, fmax), cepstra);
        },
        "sr"_a, "n_mfcc"_a, "n_mels"_a, "radix2_exp"_a, "hop"_a, "fmin"_a, "fmax"_a, "cepstra"_a);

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
            .def("flush", &StreamRows::flush)
            .def_prop_ro("latency", &StreamRows::latency);
    }

    defineConstants(m);
    defineSpectra(m);
    defineFrameArrays(m);
}
