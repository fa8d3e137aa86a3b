/*
 * Builds window samples with the engine's generator functions and returns them as vectors.
 * generate() asks the analysis dispatcher for a window directly, while create() first checks type,
 * parameter and length, then picks a generator and decides between its periodic and symmetric
 * form. Both hold the raw buffer in a freeing owner, turn a null result into std::runtime_error
 * and copy the samples out.
 */
#include "dsp/window.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "log/log.h"

namespace speech::dsp::window {
namespace {

constexpr const char* kTag = "speech::dsp::window";

// The buffers are released with std::free, so a default unique_ptr, which would call delete, does
// not fit. The owner also frees the buffer if copying into the vector throws.
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

bool takesParam(WindowType type) { return type == kaiser || type == gauss || type == tukey; }

// The generator of each kind; rect has none and is built by the analysis dispatcher.
float* callGenerator(WindowType type, int length, int periodic, const float* param) {
    // periodic and param go unused for rect. A type without a case ends at the null return, which
    // create() would report as a failed generation.
    switch (type) {
        case rect: return window_calFFTWindow(rect, length);
        case hann: return window_createHann(length, periodic);
        case hamming: return window_createHamm(length, periodic);
        case blackman: return window_createBlackman(length, periodic);
        case kaiser: return window_createKaiser(length, periodic, param);
        case bartlett: return window_createBartlett(length, periodic);
        case triang: return window_createTriang(length, periodic);
        case flattop: return window_createFlattop(length, periodic);
        case gauss: return window_createGauss(length, periodic, param);
        case blackman_harris: return window_createBlackmanHarris(length, periodic);
        case blackman_nuttall: return window_createBlackmanNuttall(length, periodic);
        case bartlett_hann: return window_createBartlettHann(length, periodic);
        case bohman: return window_createBohman(length, periodic);
        case tukey: return window_createTukey(length, periodic, param);
    }
    return nullptr;
}

// For these four kinds create() passes periodic = 0 even when the caller does not ask for
// symmetry.
bool symmetricInAnalysis(WindowType type) {
    return type == bartlett || type == triang || type == bartlett_hann || type == bohman;
}

}  // namespace

std::vector<float> generate(WindowType type, int length) {
    const unsigned int kind = static_cast<unsigned int>(type);
    if (length < 1) {
        SPEECH_LOG(Error, kTag) << "generate() called with non-positive length=" << length;
        throw std::invalid_argument("Window length must be positive.");
    }
    std::unique_ptr<float, FreeDeleter> buffer(window_calFFTWindow(kind, length));
    if (!buffer) {
        SPEECH_LOG(Error, kTag) << "window_calFFTWindow returned null (type=" << kind << ", length=" << length
                                << ").";
        throw std::runtime_error("Window generation failed.");
    }
    std::vector<float> result(buffer.get(), buffer.get() + length);
    SPEECH_LOG(Debug, kTag) << "Generated window type=" << kind << " length=" << length;
    return result;
}

std::vector<float> create(WindowType type, int length, bool symmetric, const float* param) {
    const unsigned int kind = static_cast<unsigned int>(type);
    // The unsigned cast turns a negative value into a huge one, so this single bound covers both
    // ends. It relies on tukey being the highest type and has to move if one is added after it.
    if (kind > tukey) {
        SPEECH_LOG(Error, kTag) << "create() called with unknown window type=" << kind;
        throw std::invalid_argument("Window type must be in 0..13.");
    }
    // A parameter for another kind is refused rather than ignored; a null one passes this check
    // for every kind.
    if (param != nullptr && !takesParam(type)) {
        SPEECH_LOG(Error, kTag) << "create(): window type=" << kind << " takes no parameter.";
        throw std::invalid_argument("Only the kaiser, gauss and tukey windows take a parameter.");
    }
    if (length < 1) {
        SPEECH_LOG(Error, kTag) << "create() called with non-positive length=" << length;
        throw std::invalid_argument("Window length must be positive.");
    }
    // The condition groups as (symmetric || symmetricInAnalysis(type)) ? 0 : 1, so hann with
    // symmetric false gets 1 and bartlett gets 0 either way.
    const int periodic = symmetric || symmetricInAnalysis(type) ? 0 : 1;
    std::unique_ptr<float, FreeDeleter> buffer(callGenerator(type, length, periodic, param));
    if (!buffer) {
        SPEECH_LOG(Error, kTag) << "Window generator returned null (type=" << kind << ", length=" << length << ").";
        throw std::runtime_error("Window generation failed.");
    }
    std::vector<float> result(buffer.get(), buffer.get() + length);
    SPEECH_LOG(Debug, kTag) << "Generated window type=" << kind << " length=" << length
                            << (symmetric ? " symmetric" : "");
    return result;
}

}  // namespace speech::dsp::window
