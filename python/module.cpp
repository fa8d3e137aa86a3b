// The Python module speech_dsp_py: registrations in the order of its index.
// No signal processing happens here; every call forwards to speech::dsp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>

#include <stdexcept>
#include <string>

#include "arrays.h"
#include "casters.h"
#include "log_bridge.h"
#include "speech_dsp/dsp/dct.h"
#include "speech_dsp/dsp/fft.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/dsp/window.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Types are registered once per process, and the binding library aborts the
// process on a second registration of an enumeration. A second execution of
// this module (removed from sys.modules and imported again) therefore takes
// the names of the module that registered them; should that one be gone while
// its types live on, the import fails with ImportError instead. The last weak
// reference is deliberately never released: static destructors may run after
// the interpreter is gone.
PyObject* firstModule = nullptr;

// True when the names were taken from an earlier execution.
bool reuseEarlierRegistration(nb::module_ m) {
    if (!nb::type<WindowType>().is_valid()) {
        nb::handle(firstModule).dec_ref();  // a module whose types have all gone
        firstModule = nb::module_::import_("weakref").attr("ref")(m).release().ptr();
        return false;
    }
    nb::object earlier = firstModule != nullptr ? nb::borrow(firstModule)() : nb::none();
    if (earlier.is_none())
        throw std::runtime_error(
            "speech_dsp_py cannot be initialised twice in one process; use the module imported first.");
    for (auto item : nb::borrow<nb::dict>(earlier.attr("__dict__"))) {
        const std::string name = nb::str(item.first).c_str();
        if (name.rfind("__", 0) != 0) m.attr(item.first) = item.second;
    }
    return true;
}

}  // namespace

NB_MODULE(speech_dsp_py, m) {
    if (reuseEarlierRegistration(m)) return;

    // Every call that can log hands the queued records to Python's logging on
    // its way in and out (a no-op until speech_dsp installs the bridge).
    const auto drained = nb::call_guard<speech_dsp_py::LogDrain>();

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

    m.def("window", &speech::dsp::window::generate, drained, "type"_a, "length"_a,
          "Generates a periodic analysis window (for use before an FFT/STFT).");

    m.def("dct", &speech::dsp::dctII, drained, "input"_a, "num_outputs"_a = -1, "orthonormal"_a = true,
          "Direct DCT-II of a signal of any length (see FFT.dct for the faster power-of-2-only variant).");

    nb::class_<speech::dsp::Resample>(m, "Resample")
        .def(nb::init<int, int>(), drained, "source_rate"_a, "target_rate"_a,
             "Amplitude-preserving resampler between two sample rates.")
        .def("resample", &speech::dsp::Resample::resample, drained, "input_data"_a);

    nb::class_<speech::dsp::FFT>(m, "FFT")
        .def(nb::init<int>(), drained, "radix2_exp"_a, "Power-of-2 FFT of length 2**radix2_exp.")
        .def_prop_ro("size", &speech::dsp::FFT::size)
        // The empty list is created once, here, and kept as the default object.
        .def("forward", &speech::dsp::FFT::forward, drained, "real"_a, "imag"_a = nb::list(),
             "Forward FFT. Returns (real, imag).")
        .def("inverse", &speech::dsp::FFT::inverse, drained, "real"_a, "imag"_a, "Inverse FFT. Returns (real, imag).")
        .def("dct", &speech::dsp::FFT::dct, drained, "data"_a, "is_norm"_a = true)
        .def("idct", &speech::dsp::FFT::idct, drained, "data"_a, "is_norm"_a = true);

    nb::class_<speech::dsp::STFT>(m, "STFT")
        // The member hann of WindowType is looked up once, here, and kept as the default object.
        .def(nb::init<int, WindowType, int>(), drained, "radix2_exp"_a, "window_type"_a = hann, "slide_length"_a = 0,
             "Short-time Fourier transform: frames + windows + FFTs a signal.")
        .def_prop_ro("fft_length", &speech::dsp::STFT::fftLength)
        .def_prop_ro("slide_length", &speech::dsp::STFT::slideLength)
        .def("cal_time_length", &speech::dsp::STFT::calTimeLength, drained, "data_length"_a)
        .def("cal_data_length", &speech::dsp::STFT::calDataLength, drained, "time_length"_a)
        .def("stft", &speech::dsp::STFT::stft, drained, "data"_a,
             "Returns (real, imag), each a [num_frames][fft_length] matrix.")
        .def("istft", &speech::dsp::STFT::istft, drained, "real"_a, "imag"_a, "method_type"_a = 0);

    using Params = speech::dsp::MFCC::Params;
    nb::class_<Params>(m, "MFCCParams")
        .def(nb::init<>())
        .def_rw("sample_rate", &Params::sample_rate)
        .def_rw("num_mel_filters", &Params::num_mel_filters)
        .def_rw("num_coefficients", &Params::num_coefficients)
        .def_rw("low_freq_hz", &Params::low_freq_hz)
        .def_rw("high_freq_hz", &Params::high_freq_hz)
        .def_rw("radix2_exp", &Params::radix2_exp)
        .def_rw("slide_length", &Params::slide_length);

    nb::class_<speech::dsp::MFCC>(m, "MFCC")
        .def(nb::init<Params>(), drained, "params"_a)
        .def("compute", &speech::dsp::MFCC::compute, drained, "signal"_a,
             "Returns a [num_frames][num_coefficients] matrix of MFCCs.");

    defineArrays(m);
    speech_dsp_py::registerLogBridge(m);
}
