/*
 * Converts float audio between sample rates, with one class for whole signals and one for chunked
 * streams, each owning an engine object. Constructors check the rates, create the engine and
 * configure it; equal rates create none, and samples are copied through. In Resample, a null
 * engine with identity unset means reset() released it, and converting then throws; in
 * ResampleStream, a null engine simply marks passthrough. A stream takes process() calls until
 * flush() closes it, and restart() opens it again. Raw output buffers are sized by the caller with
 * the length methods, while the vector overloads size and trim their own.
 */
#include "speech_dsp/dsp/resample.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "speech_dsp/engine/simd/simd.h"
#include "speech_dsp/log/log.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::Resample";
constexpr const char* kStreamTag = "speech::dsp::ResampleStream";

constexpr char kNonPositiveRates[] = "Sample rates must be positive.";
// Thrown by setRates() during construction and by resampleInto() later, so both checks report the
// same text.
constexpr char kRatioTooSmall[] = "Sample rate ratio is below the resolution of the filter table.";
constexpr char kReleased[] = "Resampler engine was released by reset().";

// The checks every constructor opens with; they log as the constructor.
// Returns false for equal rates, which need no engine.
bool needsEngine(int sourceRate, int targetRate, const char* tag = kTag, const char* function = "Resample") {
    // Equality is tested before the range check, so a pair such as 0 and 0 counts as passthrough
    // and does not throw.
    if (sourceRate == targetRate) {
        SPEECH_LOG_AS(Debug, tag, function) << "Source/target rate both " << sourceRate
                                            << "Hz; using identity passthrough (skipping the resampler engine).";
        return false;
    }
    if (sourceRate < 1 || targetRate < 1) {
        SPEECH_LOG_AS(Error, tag, function)
            << "Non-positive sample rate (" << sourceRate << "Hz -> " << targetRate << "Hz).";
        throw std::invalid_argument(kNonPositiveRates);
    }
    return true;
}

// Configures a new engine for the rates; every constructor ends with it.
void setRates(ResampleObject* engine, int sourceRate, int targetRate, const char* tag = kTag,
              const char* function = "Resample") {
    resampleObj_setSamplate(engine, sourceRate, targetRate);
    // The stride can be judged only once the new rates are applied. A throw here leaves the
    // calling constructor, so the caller must already have stored the engine in its owning member.
    if (resampleObj_getTableStride(engine) < 1) {
        SPEECH_LOG_AS(Error, tag, function) << "Rate ratio " << sourceRate << "Hz -> " << targetRate
                                            << "Hz is below the filter table's resolution.";
        throw std::invalid_argument(kRatioTooSmall);
    }
}

// An engine status as the exception a stream call throws.
void throwStreamStatus(std::int64_t status, const char* function) {
    // Stream calls return either a sample count or a negative status in the same integer, so 0 is
    // a valid result and passes.
    if (status >= 0) return;
    SPEECH_LOG_AS(Error, kStreamTag, function) << "Resampler engine refused the call (status " << status << ").";
    throwEngineStatus<std::logic_error>(status, "Resampler engine refused the stream call.");
}

}  // namespace

// Equal rates leave the engine member null; identity is what later tells that case apart from an
// engine released by reset().
Resample::Resample(int sourceRate, int targetRate) : identity(sourceRate == targetRate) {
    if (!needsEngine(sourceRate, targetRate)) return;
    const int quality = 0;
    const int scale = 0;
    const int continuous = 0;
    ResampleObject* obj = nullptr;
    const int status = resampleObj_new(&obj, &quality, &scale, &continuous);
    if (status != SPEECH_DSP_OK) {
        SPEECH_LOG(Error, kTag) << "Failed to create resample object (" << sourceRate << "Hz -> " << targetRate
                                << "Hz).";
        throwEngineStatus<std::runtime_error>(status, "Failed to create resample object.");
    }
    // Ownership moves to the member before setRates(), which can throw. Members already built are
    // destroyed when a constructor throws, so the engine object is still released.
    engine.reset(obj);
    setRates(obj, sourceRate, targetRate);
    SPEECH_LOG(Debug, kTag) << "Created resampler: " << sourceRate << "Hz -> " << targetRate << "Hz.";
}

Resample::Resample(int sourceRate, int targetRate, int zeroCrossings, int tableBits, WindowType windowType,
                   float windowParam, float cutoff, bool scale, bool continuous)
    : Resample(sourceRate, targetRate, zeroCrossings, tableBits, windowType, windowParam, cutoff, scale, continuous,
               ResampleStride::floored) {}

Resample::Resample(int sourceRate, int targetRate, int zeroCrossings, int tableBits, WindowType windowType,
                   float windowParam, float cutoff, bool scale, bool continuous, ResampleStride stride)
    : identity(sourceRate == targetRate) {
    if (!needsEngine(sourceRate, targetRate)) return;
    const int kind = static_cast<int>(windowType);
    const int scaleFlag = scale ? 1 : 0;
    const int continueFlag = continuous ? 1 : 0;
    // The overload without a stride argument passes floored, which arrives here as 0; only exact
    // sets the flag.
    const int exactFlag = stride == ResampleStride::exact ? 1 : 0;
    ResampleObject* obj = nullptr;
    const int status = resampleObj_newWithWindowAndStride(&obj, &zeroCrossings, &tableBits, &kind, &windowParam,
                                                          &cutoff, &scaleFlag, &continueFlag, &exactFlag);
    if (status != SPEECH_DSP_OK) {
        SPEECH_LOG(Error, kTag) << "Failed to create resample object with custom window settings.";
        throwEngineStatus<std::runtime_error>(status, "Failed to create resample object with custom settings.");
    }
    engine.reset(obj);
    setRates(obj, sourceRate, targetRate);
    SPEECH_LOG(Debug, kTag) << "Created resampler (custom window): " << sourceRate << "Hz -> " << targetRate
                            << "Hz.";
}

Resample::~Resample() { reset(); }

std::vector<float> Resample::resample(const std::vector<float>& input) {
    if (identity) return input;
    // outputLength() gives 0 for a released engine and for an oversized input. resampleInto() then
    // throws for both, so neither is mistaken for an empty result.
    std::vector<float> output(outputLength(input.size()), 0.0f);
    // The predicted length only sizes the buffer; the count actually written decides the final
    // size. The inner call finishes before resize() touches the vector, so the pointer it writes
    // through stays valid.
    output.resize(resampleInto(input.data(), input.size(), output.data()));
    return output;
}

std::size_t Resample::outputLength(std::size_t n) {
    if (identity) return n;
    // Answers 0 instead of throwing, for example for 3000000000 samples, because the engine takes
    // its length as an int.
    if (!engine || n > static_cast<std::size_t>(INT32_MAX)) return 0;
    // The clamp comes before the unsigned cast, since a negative length such as -1 would otherwise
    // turn into an enormous size.
    return static_cast<std::size_t>(std::max(0, resampleObj_calDataLength(engine.get(), static_cast<int>(n))));
}

// Requires room in out for outputLength(size) samples. Whatever out held before is overwritten,
// not mixed in.
std::size_t Resample::resampleInto(const float* input, std::size_t size, float* out) {
    if (identity) {
        std::copy(input, input + size, out);
        return size;
    }
    // Checked before the empty-input case, so even a call with no samples throws once the engine
    // is released.
    if (!engine) {
        SPEECH_LOG_AS(Error, kTag, "resample") << "resample() called after reset() released the resampler engine.";
        throw std::logic_error(kReleased);
    }
    if (size == 0) {
        SPEECH_LOG_AS(Debug, kTag, "resample") << "resample() called with empty input; returning empty output.";
        return 0;
    }
    if (size > static_cast<std::size_t>(INT32_MAX)) {
        SPEECH_LOG_AS(Error, kTag, "resample") << "Input length " << size << " exceeds 2147483647 samples.";
        throw std::length_error("Input too long for the resampler.");
    }
    const int n = static_cast<int>(size);
    // Repeats the check made at construction, because setSampleRateRatio() may have changed the
    // ratio since then.
    if (resampleObj_getTableStride(engine.get()) < 1) {
        SPEECH_LOG_AS(Error, kTag, "resample") << "Sample rate ratio " << resampleObj_getRatio(engine.get())
                                               << " is below the filter table's resolution (input length=" << n
                                               << ").";
        throw std::invalid_argument(kRatioTooSmall);
    }
    // This is the same length outputLength() reports. The whole of it is cleared below, so out
    // must hold that many samples even if the engine writes fewer.
    const int expected = resampleObj_calDataLength(engine.get(), n);
    SPEECH_LOG_AS(Trace, kTag, "resample") << "calDataLength(" << n << ") -> expected output length " << expected;
    // The engine adds onto its output.
    std::fill(out, out + std::max(0, expected), 0.0f);
    const int written = resampleObj_resample(engine.get(), input, n, out);
    // Empty input has already returned, so a count of 0 here means real samples gave no output,
    // and that is treated as a failure.
    if (written <= 0) {
        SPEECH_LOG_AS(Error, kTag, "resample") << "Resampling produced no output (input length=" << n << ").";
        throw std::runtime_error("Resampling failed or produced no output.");
    }
    SPEECH_LOG_AS(Debug, kTag, "resample") << "Resampled " << n << " -> " << written << " samples.";
    return static_cast<std::size_t>(written);
}

void Resample::setSampleRateRatio(float ratio) {
    // An object built for equal rates stays a passthrough for its whole life; a new ratio cannot
    // turn it into a resampler.
    if (identity) {
        SPEECH_LOG(Debug, kTag) << "setSampleRateRatio() ignored: resampler is in identity passthrough mode.";
        return;
    }
    if (!engine) {
        SPEECH_LOG(Error, kTag) << "setSampleRateRatio() called after reset() released the resampler engine.";
        throw std::logic_error(kReleased);
    }
    // The ratio is not checked here. One too small for the filter table is reported by the next
    // resampleInto() call.
    resampleObj_setSamplateRatio(engine.get(), ratio);
    SPEECH_LOG(Debug, kTag) << "Sample rate ratio set to " << ratio;
}

void Resample::enableContinuous(bool on) {
    // Ignored for passthrough, which has no engine to carry the setting.
    if (identity) return;
    if (!engine) {
        SPEECH_LOG(Error, kTag) << "enableContinuous() called after reset() released the resampler engine.";
        throw std::logic_error(kReleased);
    }
    resampleObj_enableContinue(engine.get(), on ? 1 : 0);
}

// Can be called repeatedly, and the destructor calls it again. Afterwards outputLength() returns 0
// and the converting and setting methods throw, except on a passthrough object, which returns
// before looking at the engine and keeps working.
void Resample::reset() { engine.reset(); }

// Uses quality 0 without scaling, the same settings as the two-rate Resample constructor.
ResampleStream::ResampleStream(int sourceRate, int targetRate) : ResampleStream(sourceRate, targetRate, 0, false) {}

ResampleStream::ResampleStream(int sourceRate, int targetRate, int quality, bool scale) {
    // Returning here leaves the engine null, which the other methods read as passthrough.
    if (!needsEngine(sourceRate, targetRate, kStreamTag, "ResampleStream")) return;
    const int scaleFlag = scale ? 1 : 0;
    ResampleObject* obj = nullptr;
    // The last argument is null because a stream has no continuous option to pass on; chunks are
    // joined through the engine's stream calls instead, starting with begin().
    const int status = resampleObj_new(&obj, &quality, &scaleFlag, nullptr);
    if (status != SPEECH_DSP_OK) {
        SPEECH_LOG_AS(Error, kStreamTag, "ResampleStream")
            << "Failed to create resample object (" << sourceRate << "Hz -> " << targetRate << "Hz).";
        throwEngineStatus<std::runtime_error>(status, "Failed to create resample object.");
    }
    engine.reset(obj);
    setRates(obj, sourceRate, targetRate, kStreamTag, "ResampleStream");
    // Comes after setRates(), so the stream starts with its final rates, and before the log line,
    // which asks for the latency.
    begin();
    SPEECH_LOG_AS(Debug, kStreamTag, "ResampleStream") << "Created resampling stream: " << sourceRate << "Hz -> "
                                                       << targetRate << "Hz, latency " << latency() << " samples.";
}

ResampleStream::ResampleStream(int sourceRate, int targetRate, int zeroCrossings, int tableBits,
                               WindowType windowType, float windowParam, float cutoff, bool scale)
    : ResampleStream(sourceRate, targetRate, zeroCrossings, tableBits, windowType, windowParam, cutoff, scale,
                     ResampleStride::floored) {}

ResampleStream::ResampleStream(int sourceRate, int targetRate, int zeroCrossings, int tableBits,
                               WindowType windowType, float windowParam, float cutoff, bool scale,
                               ResampleStride stride) {
    if (!needsEngine(sourceRate, targetRate, kStreamTag, "ResampleStream")) return;
    const int kind = static_cast<int>(windowType);
    const int scaleFlag = scale ? 1 : 0;
    const int exactFlag = stride == ResampleStride::exact ? 1 : 0;
    ResampleObject* obj = nullptr;
    const int status = resampleObj_newWithWindowAndStride(&obj, &zeroCrossings, &tableBits, &kind, &windowParam,
                                                          &cutoff, &scaleFlag, nullptr, &exactFlag);
    if (status != SPEECH_DSP_OK) {
        SPEECH_LOG_AS(Error, kStreamTag, "ResampleStream")
            << "Failed to create resample object with custom window settings.";
        throwEngineStatus<std::runtime_error>(status, "Failed to create resample object with custom settings.");
    }
    engine.reset(obj);
    setRates(obj, sourceRate, targetRate, kStreamTag, "ResampleStream");
    begin();
    SPEECH_LOG_AS(Debug, kStreamTag, "ResampleStream")
        << "Created resampling stream (custom window): " << sourceRate << "Hz -> " << targetRate << "Hz, latency "
        << latency() << " samples.";
}

ResampleStream::~ResampleStream() = default;

// Shared by construction and restart(). The counters are cleared only after the engine accepts, so
// a refused restart leaves the old totals in place and the stream closed. Without an engine
// nothing can refuse, and the stream just reopens.
void ResampleStream::begin() {
    done = true;  // stays closed if the engine refuses
    if (engine) throwStreamStatus(resampleObj_beginStream(engine.get()), "ResampleStream");
    done = false;
    received = 0;
    produced = 0;
}

// Skips checkOpen() on purpose of its role: a flushed stream must be able to pass. It is accepted
// in mid-stream too, where the totals go back to 0.
void ResampleStream::restart() { begin(); }

void ResampleStream::checkOpen(const char* function) const {
    if (!done) return;
    SPEECH_LOG_AS(Error, kStreamTag, function) << function << "() called on a closed stream (flushed, or its restart failed).";
    throw std::logic_error("Resampling stream is closed; restart() begins a new one.");
}

// Gives the room process() needs for a chunk of this size. A closed stream answers 0 here, while
// process() itself throws.
std::size_t ResampleStream::processLength(std::size_t count) const {
    if (done) return 0;
    if (!engine) return count;
    return static_cast<std::size_t>(resampleObj_processLength(engine.get(), static_cast<std::int64_t>(count)));
}

std::size_t ResampleStream::process(const float* samples, std::size_t count, float* output) {
    checkOpen("process");
    // A null pointer is accepted with a count of 0, which is what data() of an empty vector may
    // return.
    if (samples == nullptr && count > 0) {
        SPEECH_LOG_AS(Error, kStreamTag, "process") << "Null samples with count " << count << ".";
        throw std::invalid_argument("Samples are null but the count is not 0.");
    }
    if (count > static_cast<std::size_t>(INT64_MAX)) {
        SPEECH_LOG_AS(Error, kStreamTag, "process") << "Chunk of " << count << " samples is too long.";
        throw std::length_error("Chunk too long for the resampler.");
    }
    // Passthrough writes as many samples as it takes; the engine branch replaces this with its own
    // count.
    std::size_t written = count;
    if (engine) {
        const std::int64_t status =
            resampleObj_process(engine.get(), samples, static_cast<std::int64_t>(count), output);
        throwStreamStatus(status, "process");
        written = static_cast<std::size_t>(status);
    } else if (count > 0) {
        std::copy(samples, samples + count, output);
    }
    // Reached only when the call succeeded, so a refused chunk is not added to the totals.
    received += count;
    produced += written;
    return written;
}

std::vector<float> ResampleStream::process(const float* samples, std::size_t count) {
    // Checked before sizing, because processLength() would report 0 for a closed stream without
    // raising an error.
    checkOpen("process");
    std::vector<float> output(processLength(count));
    output.resize(process(samples, count, output.data()));
    return output;
}

std::vector<float> ResampleStream::process(const std::vector<float>& samples) {
    return process(samples.data(), samples.size());
}

std::size_t ResampleStream::flushLength() const {
    // Passthrough holds nothing back, so there is nothing left to flush.
    if (done || !engine) return 0;
    return static_cast<std::size_t>(resampleObj_flushLength(engine.get()));
}

// Writes the samples the engine still holds, up to flushLength(), then closes the stream. A
// passthrough stream writes nothing to output but is closed all the same.
std::size_t ResampleStream::flush(float* output) {
    checkOpen("flush");
    std::size_t written = 0;
    if (engine) {
        const std::int64_t status = resampleObj_flush(engine.get(), output);
        throwStreamStatus(status, "flush");
        written = static_cast<std::size_t>(status);
    }
    // Set only after the engine succeeds: if it refuses, the exception leaves the stream open.
    // Once set, process() and a second flush() throw until restart().
    done = true;
    produced += written;
    // The totals cover the stream since its last begin(). A passthrough stream fed 100 and then 60
    // samples logs 160 -> 160.
    SPEECH_LOG_AS(Debug, kStreamTag, "flush") << "Stream flushed: " << received << " -> " << produced << " samples.";
    return written;
}

std::vector<float> ResampleStream::flush() {
    checkOpen("flush");
    std::vector<float> output(flushLength());
    output.resize(flush(output.data()));
    return output;
}

std::size_t ResampleStream::latency() const {
    // In passthrough each sample leaves in the call that took it, so the delay is 0.
    return engine ? static_cast<std::size_t>(resampleObj_latency(engine.get())) : 0;
}

}  // namespace speech::dsp
