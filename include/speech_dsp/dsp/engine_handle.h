// How the classes hold their engine objects and report what an engine refused.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

#include "speech_dsp/engine/common.h"
#include "speech_dsp/engine/simd/simd.h"

namespace speech::dsp {

// Releases an engine object with its engine's free function (which takes NULL).
template <auto Free>
struct EngineFree {
    template <typename Object>
    void operator()(Object* object) const noexcept {
        Free(object);
    }
};

// An engine object owned by a class, e.g. EnginePtr<FftObject, fftObj_free>.
template <typename Object, auto Free>
using EnginePtr = std::unique_ptr<Object, EngineFree<Free>>;

// The exception for a failed engine status (a negative SPEECH_DSP_ERR_*
// value), thrown once the class has logged the failure in its own words:
// std::bad_alloc for exhausted storage, std::runtime_error with the reason
// for a refused vector path, and Refusal(message) for anything else.
template <typename Refusal>
[[noreturn]] void throwEngineStatus(std::int64_t status, const char* message) {
    if (status == SPEECH_DSP_ERR_NOMEM) throw std::bad_alloc();
    if (status == SPEECH_DSP_ERR_SIMD) throw std::runtime_error(simd_refusal());
    throw Refusal(message);
}

}  // namespace speech::dsp
