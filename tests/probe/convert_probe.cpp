// Test and benchmark probe: the module's sample-vector conversions next to
// nanobind's element-wise sequence conversion of the same element type, so
// tests can prove they accept, refuse and produce the same, and benchmarks can
// time them side by side.
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <vector>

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

NB_MODULE(speech_dsp_convert_probe, m) {
    m.def("fast_samples", [](const Samples& v) { return v; }, nb::arg("data"));
    m.def("stock_samples", [](const StockSamples& v) { return v; }, nb::arg("data"));
    m.def("fast_frames", [](const Frames& v) { return v; }, nb::arg("data"));
    m.def("stock_frames", [](const StockFrames& v) { return v; }, nb::arg("data"));
    // Input side only: returns the length.
    m.def("fast_samples_in", [](const Samples& v) { return v.size(); }, nb::arg("data"));
    m.def("stock_samples_in", [](const StockSamples& v) { return v.size(); }, nb::arg("data"));
    // Output side only: builds a list of n values.
    m.def("fast_samples_out", [](size_t n) { return Samples(n, 0.5f); }, nb::arg("n"));
    m.def("stock_samples_out", [](size_t n) { return StockSamples(n, 0.5f); }, nb::arg("n"));
}
