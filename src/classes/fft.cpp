/*
 * Wraps the engine's C FFT object in vector-based calls that check lengths before any pointer
 * crosses over. The constructor creates the engine object and reads its length once; the
 * transforms then compare their inputs with that length, allocate results of the same size and
 * pass raw pointers down. Failures of creation and wrong lengths are logged and thrown, so the
 * engine is not run on a vector of the wrong size.
 */
#include "speech_dsp/dsp/fft.h"

#include <new>
#include <stdexcept>
#include <string>

#include "speech_dsp/engine/simd/simd.h"
#include "speech_dsp/log/log.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::FFT";

// Accepts an empty vector or one of exactly `expected` elements.
void checkLength(const std::vector<float>& v, int expected, const char* name) {
    if (v.empty() || v.size() == static_cast<size_t>(expected))
        return;
    SPEECH_LOG(Error, kTag) << name << " has length " << v.size() << ", expected " << expected << " (or empty).";
    throw std::invalid_argument(std::string(name) + " has the wrong length.");
}

// Turns an absent part into an explicit null, since data() of an empty vector may or may not be
// null.
const float* dataOrNull(const std::vector<float>& v) {
    return v.empty() ? nullptr : v.data();
}

}  // namespace

FFT::FFT(int radix2Exp) {
    FftObject* created = nullptr;
    const int status = fftObj_new(&created, radix2Exp);
    if (status != SPEECH_DSP_OK) {
        if (status == SPEECH_DSP_ERR_NOMEM)
            SPEECH_LOG(Error, kTag) << "Failed to allocate FFT object (radix2Exp=" << radix2Exp << ").";
        else if (status == SPEECH_DSP_ERR_SIMD)
            SPEECH_LOG(Error, kTag) << simd_refusal();
        else
            SPEECH_LOG(Error, kTag) << "Failed to create FFT object (radix2Exp=" << radix2Exp << "; must be in [1, 30]).";
        throwEngineStatus<std::invalid_argument>(status, "Invalid radix2Exp for FFT (must be in [1, 30]).");
    }
    // From here engine owns the C object; length is cached because the size checks and result
    // allocations below use it.
    engine.reset(created);
    length = fftObj_getFFTLength(created);
    SPEECH_LOG(Debug, kTag) << "Created FFT: radix2Exp=" << radix2Exp << ", length=" << length;
}

std::pair<std::vector<float>, std::vector<float>> FFT::forward(const std::vector<float>& real,
                                                               const std::vector<float>& imag) {
    // Either part may be empty, and then reaches the engine as null; with length 512, sizes 0 and
    // 512 pass and 511 throws.
    checkLength(real, length, "real");
    checkLength(imag, length, "imag");
    // Both halves are sized before the call, because the engine gets only raw pointers to write
    // through.
    std::pair<std::vector<float>, std::vector<float>> result(std::vector<float>(static_cast<size_t>(length)),
                                                             std::vector<float>(static_cast<size_t>(length)));
    fftObj_fft(engine.get(), dataOrNull(real), dataOrNull(imag), result.first.data(), result.second.data());
    return result;
}

std::pair<std::vector<float>, std::vector<float>> FFT::inverse(const std::vector<float>& real,
                                                               const std::vector<float>& imag) {
    // checkLength() lets empty vectors through, so they are refused first; the engine call below
    // uses data() directly, with no null for a missing part.
    if (real.empty() || imag.empty()) {
        SPEECH_LOG(Error, kTag) << "inverse() requires non-empty real and imag inputs.";
        throw std::invalid_argument("inverse() requires non-empty real and imag inputs.");
    }
    checkLength(real, length, "real");
    checkLength(imag, length, "imag");
    std::pair<std::vector<float>, std::vector<float>> result(std::vector<float>(static_cast<size_t>(length)),
                                                             std::vector<float>(static_cast<size_t>(length)));
    fftObj_ifft(engine.get(), real.data(), imag.data(), result.first.data(), result.second.data());
    return result;
}

std::vector<float> FFT::dct(const std::vector<float>& data, bool isNorm) {
    // The size must match exactly: unlike forward(), there is no empty form, because the pointer
    // goes to the engine as it is.
    if (data.size() != static_cast<size_t>(length)) {
        SPEECH_LOG(Error, kTag) << "dct() input has length " << data.size() << ", expected " << length << ".";
        throw std::invalid_argument("dct() input has the wrong length.");
    }
    std::vector<float> result(static_cast<size_t>(length));
    fftObj_dct(engine.get(), data.data(), result.data(), isNorm ? 1 : 0);
    return result;
}

std::vector<float> FFT::idct(const std::vector<float>& data, bool isNorm) {
    if (data.size() != static_cast<size_t>(length)) {
        SPEECH_LOG(Error, kTag) << "idct() input has length " << data.size() << ", expected " << length << ".";
        throw std::invalid_argument("idct() input has the wrong length.");
    }
    // The engine may overwrite its input; the caller's vector stays as it was.
    std::vector<float> scratch(data);
    std::vector<float> result(static_cast<size_t>(length));
    fftObj_idct(engine.get(), scratch.data(), result.data(), isNorm ? 1 : 0);
    return result;
}

}  // namespace speech::dsp
