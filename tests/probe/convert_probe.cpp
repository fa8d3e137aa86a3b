// Test and benchmark probe: the module's sample-vector conversions next to
// nanobind's element-wise sequence conversion of the same element type, so
// tests can prove they accept, refuse and produce the same, and benchmarks can
// time them side by side.
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>

#include "casters.h"

namespace nb = nanobind;

// A distinct vector type that nanobind converts with its stock list caster.
template <typename T>
struct StockAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = StockAllocator<U>;
    };
    StockAllocator() = default;
    template <typename U>
    StockAllocator(const StockAllocator<U>&) {}
};

using Samples = std::vector<float>;
using Frames = std::vector<std::vector<float>>;
using StockSamples = std::vector<float, StockAllocator<float>>;
using StockFrames = std::vector<StockSamples, StockAllocator<StockSamples>>;

// An exact list or tuple read as the layout probe's fallback does, through
// the API calls only; None when it holds anything but exact floats.
std::optional<Samples> apiSamples(nb::handle data) {
    if (!PyList_CheckExact(data.ptr()) && !PyTuple_CheckExact(data.ptr()))
        throw nb::type_error("a list or tuple is needed");
    Samples out;
    if (!speech_dsp_py::readExactContainer(data.ptr(), out, speech_dsp_py::ObjectLayout::none())) return std::nullopt;
    return out;
}

NB_MODULE(speech_dsp_convert_probe, m) {
    m.def("fast_samples", [](const Samples& v) { return v; }, nb::arg("data"));
    m.def("stock_samples", [](const StockSamples& v) { return v; }, nb::arg("data"));
    m.def("fast_frames", [](const Frames& v) { return v; }, nb::arg("data"));
    m.def("stock_frames", [](const StockFrames& v) { return v; }, nb::arg("data"));
    // Input side only: returns the length.
    m.def("fast_samples_in", [](const Samples& v) { return v.size(); }, nb::arg("data"));
    m.def("stock_samples_in", [](const StockSamples& v) { return v.size(); }, nb::arg("data"));
    m.def("api_samples", &apiSamples, nb::arg("data"));
    m.def("api_samples_in", [](nb::handle data) { return apiSamples(data).value().size(); }, nb::arg("data"));
    // The direct reads the layout probe enabled: (float value, list items, tuple items).
    m.def("object_layout", [] {
        const speech_dsp_py::ObjectLayout& layout = speech_dsp_py::ObjectLayout::current();
        return std::make_tuple(layout.floatValue, layout.listItems, layout.tupleItems);
    });
    // Output side only: builds a list of n values.
    m.def("fast_samples_out", [](size_t n) { return Samples(n, 0.5f); }, nb::arg("n"));
    m.def("stock_samples_out", [](size_t n) { return StockSamples(n, 0.5f); }, nb::arg("n"));
}
