// The Python module speech_dsp_py: registrations in the order of its index.
// No signal processing happens here; every call forwards to speech::dsp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>

#include "casters.h"
#include "dsp/resample.h"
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

    nb::class_<speech::dsp::Resample>(m, "Resample")
        .def(nb::init<int, int>(), "source_rate"_a, "target_rate"_a,
             "Amplitude-preserving resampler between two sample rates.")
        .def("resample", &speech::dsp::Resample::resample, "input_data"_a);

    // FFT

    // STFT

    // MFCCParams, MFCC
}
