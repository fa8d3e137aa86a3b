#include "dsp/window.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "dsp/murmur.h"

namespace speech::dsp::window {
namespace {

constexpr const char* kTag = "speech::dsp::window";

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
    std::vector<float> result(buffer.get(), buffer.get() + length);
    SPEECH_LOG(Debug, kTag) << "Generated window type=" << kind << " length=" << length;
    return result;
}

}  // namespace speech::dsp::window
