// Mel filter banks of any FFT length, librosa's power_to_db on arrays, and
// Whisper's log-mel: its pipeline options and its stream of items.
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "array_rows.h"
#include "unlocked.h"
#include "arrays.h"
#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/engine/frontend.h"
#include "pipeline_options.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace speech::arrays;

namespace {

// The rows of this bank feed both melFilterbank and emptyMelBands, so the weights a caller
// receives and the bands reported as empty come from the same computation and pass the same
// argument checks.
std::vector<std::vector<float>> melBank(int nMels, std::size_t nFft, int sr, float fmin, float fmax) {
    if (nMels < 2) throw std::invalid_argument("n_mels must be at least 2.");
    if (sr < 1) throw std::invalid_argument("sr must be at least 1.");
    // A zero, negative or NaN fmax fails the comparison and selects half the rate: sr 16000 gives
    // an upper edge of 8000.
    const float upper = fmax > 0.0f ? fmax : static_cast<float>(sr) * 0.5f;
    return speech::dsp::MFCC::buildMelFilterBank(nMels, static_cast<int>(nFft), sr, fmin, upper);
}

Output<float> melFilterbank(int nMels, std::size_t nFft, int sr, float fmin, float fmax) {
    const auto bank = melBank(nMels, nFft, sr, fmin, fmax);
    // A real FFT of n_fft points has n_fft / 2 + 1 distinct bins, so 400 gives 201.
    const std::size_t bins = nFft / 2 + 1;
    Buffer<float> out(bank.size() * bins);
    // Flattens the separate rows into one row-major block, band m starting at m * bins. No row may
    // be longer than bins, or it would run into the next band and, for the last one, past the
    // buffer.
    for (std::size_t m = 0; m < bank.size(); ++m) std::copy(bank[m].begin(), bank[m].end(), out.data() + m * bins);
    return out.release({bank.size(), bins});
}

// Returns one flat row-major block, unlike melBank's vector per band; slaneyFilterbank copies it
// out and emptyMelBands scans it.
std::vector<float> slaneyBank(int nMels, int nFft, float sr) {
    // Must come before the allocation: a negative n_mels cast to size_t would become an enormous
    // count.
    if (nMels < 1 || nFft < 2) throw std::invalid_argument("n_mels must be at least 1 and n_fft at least 2.");
    std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(nFft / 2 + 1));
    if (frontend_slaneyMelBanks(nMels, nFft, sr, 0.0f, 0.0f, weights.data()) != SPEECH_DSP_OK)
        throw std::invalid_argument("sr must be a positive finite rate.");
    return weights;
}

// librosa's filters with continuous edges, (n_mels, n_fft // 2 + 1).
Output<float> melBanks(int nMels, std::size_t nFft, double sr, double fmin, double fmax, int scale, int norm) {
    // The upper limit on n_fft keeps the cast to int below in range, and the whole check runs
    // before the sizes are multiplied for the buffer.
    if (nMels < 1 || nFft < 2 || nFft > (std::size_t{1} << 30))
        throw std::invalid_argument("n_mels must be at least 1 and n_fft in [2, 2**30].");
    const std::size_t mels = static_cast<std::size_t>(nMels), bins = nFft / 2 + 1;
    Buffer<float> out(mels * bins);
    if (frontend_melBanks(nMels, static_cast<int>(nFft), static_cast<float>(sr), static_cast<float>(fmin),
                          static_cast<float>(fmax), scale, norm, out.data()) != SPEECH_DSP_OK)
        throw std::invalid_argument("the band must satisfy 0 <= fmin < fmax <= sr / 2.");
    return out.release({mels, bins});
}

// C-contiguous means the rows lie back to back without gaps, which lets powerToDb reach row r by
// plain pointer arithmetic.
template <typename T>
using InputItems = nb::ndarray<const T, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// librosa's power_to_db, each row an item with its own top_db floor.
template <typename T>
Output<T> powerToDb(const InputItems<T>& power, double ref, double amin, double topDb) {
    const std::size_t rows = power.shape(0), count = power.shape(1);
    Buffer<T> out(rows * count);
    // Starts as OK, so an input with no rows skips the loop and returns an empty array without
    // ref, amin or top_db being looked at.
    int status = SPEECH_DSP_OK;
    {
        // Only raw pointers are used in this scope. A failure leaves it as a status code, and the
        // exception and the Python array are made after it ends.
        speech_dsp_py::Unlocked unlocked;
        // The first failing row ends the loop; the partly filled buffer is then discarded by the
        // throw.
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
    // slaneyBank has already refused n_mels below 1, so this cast cannot wrap.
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
    // This branch does not use fmin and fmax; they matter only for the whole-bin triangles below.
    if (slaney) {
        const auto weights = slaneyBank(nMels, static_cast<int>(nFft), static_cast<float>(sr));
        const std::size_t bins = nFft / 2 + 1;
        for (int m = 0; m < nMels; ++m) {
            // Band m occupies weights m * bins up to (m + 1) * bins: with n_fft 400, band 2 is 402
            // to 602, the end excluded.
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

// Whisper's log-mel as the frame pipeline's options record, padding zeros
// after each signal; pipeline_features computes it under
// WHISPER_FLOOR_RANGE.
PipelineOptions whisperOptions(int nMels, std::int64_t padding) {
    PipelineOptions options;
    // Sized before the call, which receives only the bare pointer and no length.
    options.window.resize(FRONTEND_WHISPER_FRAME_LENGTH);
    if (frontend_whisperOptions(&options.raw, nMels, padding, options.window.data()) != SPEECH_DSP_OK)
        throw std::invalid_argument("n_mels must be at least 1 and padding at least 0.");
    // The record is returned by value, and a copy's window has its own storage, so a pointer kept
    // here could refer to another record's buffer.
    options.raw.window = nullptr;  // resolved() points it at options.window
    return options;
}

using WhisperEngine = speech::dsp::EnginePtr<WhisperStream, whisperStream_free>;

// Turns engine status codes into exceptions that nanobind translates: MemoryError, RuntimeError
// for a call in the wrong state, and ValueError for everything else.
void checkStream(int status, const char* what) {
    if (status == SPEECH_DSP_OK) return;
    if (status == SPEECH_DSP_ERR_NOMEM) throw std::bad_alloc();
    if (status == SPEECH_DSP_ERR_STATE) throw std::runtime_error(what);
    throw std::invalid_argument(what);
}

// Whisper's log-mel item by item (frontend.h): chunks of one signal in,
// the items they complete out, (items, frames, n_mels).
class WhisperItems {
public:
    WhisperItems(int nMels, std::int64_t itemLength) : mels_(static_cast<std::size_t>(nMels)) {
        WhisperStream* raw = nullptr;
        checkStream(whisperStream_new(&raw, nMels, itemLength),
                    "n_mels must be at least 1 and an item longer than 200 samples");
        // Ownership is taken only after the check has passed; from here whisperStream_free
        // releases the stream with the object.
        engine_ = WhisperEngine(raw);
        frames_ = static_cast<std::size_t>(whisperStream_itemFrames(raw));
    }
    std::size_t itemFrames() const { return frames_; }
    // Only asks for the count and feeds nothing. The mutex is needed because process() may be
    // changing the stream on another thread.
    std::int64_t itemsAfter(std::int64_t samples) {
        std::lock_guard<std::mutex> lock(mutex_);
        return whisperStream_itemsAfter(engine_.get(), samples);
    }

    Output<float> process(const InputRow& chunk) {
        const Signal signal(chunk);
        const auto samples = static_cast<std::int64_t>(signal.length());
        // Held by pointer because the size is known only under the mutex, while the buffer must
        // outlive that scope to be released as an array.
        std::unique_ptr<Buffer<float>> out;
        std::size_t items = 0;
        {
            speech_dsp_py::Unlocked unlocked;
            // Declared after unlocked, so it is destroyed first: the mutex is free before the
            // interpreter lock is taken back. In the other order, a thread in reset() or
            // itemsAfter(), holding the interpreter lock while waiting for the mutex, would
            // deadlock with this one.
            std::lock_guard<std::mutex> lock(mutex_);
            // Counting and processing share one hold of the mutex, so no other call can change the
            // count after the buffer is sized. Two items of 3000 frames and 80 mels need 480000
            // floats.
            items = static_cast<std::size_t>(whisperStream_itemsAfter(engine_.get(), samples));
            out = std::make_unique<Buffer<float>>(items * frames_ * mels_);
            std::int64_t written = 0;
            // row() runs under the mutex too, since scratch_ is shared by all calls on this
            // object.
            checkStream(whisperStream_process(engine_.get(), signal.row(0, scratch_), samples, out->data(),
                                              static_cast<std::int64_t>(items), &written),
                        "the chunk was refused: process() after flush() (call reset()), or a NaN or infinite "
                        "sample");
        }
        return out->release({items, frames_, mels_});
    }

    Output<float> flush() {
        std::unique_ptr<Buffer<float>> out;
        std::size_t items = 0;
        {
            speech_dsp_py::Unlocked unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            // With nothing left to complete the count is 0, and the result is an empty array that
            // still has its frame and mel dimensions.
            items = static_cast<std::size_t>(whisperStream_itemsAtFlush(engine_.get()));
            out = std::make_unique<Buffer<float>>(items * frames_ * mels_);
            std::int64_t written = 0;
            checkStream(whisperStream_flush(engine_.get(), out->data(), static_cast<std::int64_t>(items), &written),
                        "flush() after flush(); call reset() to start a new signal");
        }
        return out->release({items, frames_, mels_});
    }

    // Makes the object usable again after flush(); the item length and mel count stay as
    // constructed.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        whisperStream_reset(engine_.get());
    }

private:
    WhisperEngine engine_;
    std::size_t mels_, frames_ = 0;
    std::vector<float> scratch_;  // float64 chunks rounded to float
    // Guards engine_ and scratch_. mels_ and frames_ are set in the constructor and never change,
    // so they are read without it.
    std::mutex mutex_;
};

}  // namespace

void defineFrameArrays(nb::module_ m) {
    m.def("any_mel_filterbank", &melFilterbank, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a);
    m.def("mel_banks", &melBanks, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a, "scale"_a, "norm"_a);
    // The two overloads keep the caller's precision, float32 or float64. With noconvert, another
    // dtype or a non-contiguous array is refused instead of being silently copied.
    m.def("power_to_db", &powerToDb<float>, "power"_a.noconvert(), "ref"_a, "amin"_a, "top_db"_a);
    m.def("power_to_db", &powerToDb<double>, "power"_a.noconvert(), "ref"_a, "amin"_a, "top_db"_a);
    m.def("slaney_filterbank", &slaneyFilterbank, "n_mels"_a, "n_fft"_a, "sr"_a);
    m.def("empty_mel_bands", &emptyMelBands, "n_mels"_a, "n_fft"_a, "sr"_a, "fmin"_a, "fmax"_a, "slaney"_a);
    m.def("whisper_options", &whisperOptions, "n_mels"_a, "padding"_a,
          "Whisper's log-mel as pipeline options, `padding` zeros after each signal.");
    m.attr("WHISPER_FLOOR_RANGE") = FRONTEND_WHISPER_FLOOR_RANGE;
    // nanobind keeps one registration per C++ type, so if the type is already bound, this module
    // only gets a reference to the existing class.
    if (nb::type<WhisperItems>().is_valid()) {
        m.attr("WhisperItems") = nb::type<WhisperItems>();
    } else {
        nb::class_<WhisperItems>(m, "WhisperItems",
                                 "Whisper's log-mel of one signal item by item: chunks in, completed items out.")
            .def(nb::init<int, std::int64_t>(), "n_mels"_a, "item_length"_a)
            .def_prop_ro("item_frames", &WhisperItems::itemFrames, "Frames per item.")
            .def("items_after", &WhisperItems::itemsAfter, "samples"_a, "Items the next `samples` samples complete.")
            .def("process", &WhisperItems::process, "chunk"_a.noconvert(),
                 "Takes (samples,); returns the items it completes, (items, frames, n_mels).")
            .def("flush", &WhisperItems::flush, "The unfinished item padded with zeros, (0 or 1, frames, n_mels).")
            .def("reset", &WhisperItems::reset, "Forgets the signal.");
    }
}
