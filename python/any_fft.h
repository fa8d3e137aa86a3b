// The any-length real FFT as the inverse STFT and Whisper's log-mel of the
// array module hold it: one AnyFft per thread.
#pragma once

#include <nanobind/ndarray.h>

#include <cstddef>
#include <stdexcept>

#include "array_rows.h"
#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/fft_any.h"

namespace speech::arrays {

using InputWindow = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

class AnyFft {
public:
    explicit AnyFft(std::size_t length) {
        if (length < 2 || length > (std::size_t{1} << 28))
            throw std::invalid_argument("n_fft must be in [2, 2**28].");
        FftAnyObject* raw = nullptr;
        const int status = fftAnyObj_new(&raw, static_cast<int>(length));
        if (status != SPEECH_DSP_OK) speech::dsp::throwEngineStatus<std::invalid_argument>(status, "n_fft cannot be transformed.");
        object_.reset(raw);
    }
    FftAnyObject* get() const { return object_.get(); }

private:
    speech::dsp::EnginePtr<FftAnyObject, fftAnyObj_free> object_;
};

}  // namespace speech::arrays
