/*
 * Builds window coefficients as vectors, by two routes. generate() takes just a type and a length
 * and asks one engine function, while create() looks the type up in a table of kinds and can also
 * choose symmetry and pass a shape parameter. Both check their arguments first, then copy the
 * engine's buffer into the result and free it.
 */
#include "speech_dsp/dsp/window.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "engine/window_kinds.h"
#include "speech_dsp/log/log.h"

namespace speech::dsp::window {
namespace {

constexpr const char* kTag = "speech::dsp::window";

// The buffers are released with free(), so the default deleter of unique_ptr, which uses delete,
// would not match.
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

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
    // The buffer stays owned during this copy, so it is freed even if the vector's allocation
    // throws.
    std::vector<float> result(buffer.get(), buffer.get() + length);
    SPEECH_LOG(Debug, kTag) << "Generated window type=" << kind << " length=" << length;
    return result;
}

std::vector<float> create(WindowType type, int length, bool symmetric, const float* param) {
    const unsigned int kind = static_cast<unsigned int>(type);
    const speech::engine::window_kind::Kind* entry = speech::engine::window_kind::kindOf(kind);
    if (entry == nullptr) {
        SPEECH_LOG(Error, kTag) << "create() called with unknown window type=" << kind;
        throw std::invalid_argument("Window type must be in 0..13.");
    }
    // A null param is accepted for every kind and handed on as null; only a parameter given to a
    // kind without one is refused.
    if (param != nullptr && entry->range == speech::engine::window_kind::ParamRange::none) {
        SPEECH_LOG(Error, kTag) << "create(): window type=" << kind << " takes no parameter.";
        throw std::invalid_argument("Only the kaiser, gauss and tukey windows take a parameter.");
    }
    if (length < 1) {
        SPEECH_LOG(Error, kTag) << "create() called with non-positive length=" << length;
        throw std::invalid_argument("Window length must be positive.");
    }
    // The result is 1 only when symmetric is false and the kind has periodicInAnalysis set. With
    // symmetric true, or for a kind without that flag, it is 0.
    const int periodic = symmetric || !entry->periodicInAnalysis ? 0 : 1;
    std::unique_ptr<float, FreeDeleter> buffer(entry->generate(length, periodic, param));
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
