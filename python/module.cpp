// The Python module speech_dsp_py: registrations in the order of its index.
// No signal processing happens here; every call forwards to speech::dsp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>

#include "casters.h"
#include "dsp/stft.h"
#include "dsp/window.h"

namespace nb = nanobind;
using namespace nb::literals;

NB_MODULE(speech_dsp_py, m) {
    nb::enum_<WindowType>(m, "WindowType")
        .value("rect", rect)
        .value("hann", hann)
        .value("hamming", hamming)
        .value("blackman", blackman)
        .value("kaiser", kaiser)
        .value("bartlett", bartlett)
        .value("triang", triang)
        .value("flattop", flattop)
        .value("gauss", gauss);

    m.def("window", &speech::dsp::window::generate, "type"_a, "length"_a,
          "Generates a periodic analysis window (for use before an FFT/STFT).");

    // dct

    // Resample

    // FFT

    // STFT
    using speech::dsp::STFT;
    nb::class_<STFT>(m, "STFT")
        .def(nb::init<int, WindowType, int>(), "radix2_exp"_a, "window_type"_a = hann, "slide_length"_a = 0,
             "Short-time Fourier transform: frames + windows + FFTs a signal.")
        .def_prop_ro("fft_length", &STFT::fftLength)
        .def_prop_ro("slide_length", &STFT::slideLength)
        .def("cal_time_length", &STFT::calTimeLength, "data_length"_a)
        .def("cal_data_length", &STFT::calDataLength, "time_length"_a)
        .def("stft", &STFT::stft, "data"_a, "Returns (real, imag), each a [num_frames][fft_length] matrix.")
        .def("istft", &STFT::istft, "real"_a, "imag"_a, "method_type"_a = 0);

    // MFCCParams, MFCC
}
