// The vocabularies the package speech_dsp spells by name, with the values
// the native side gives them: window kinds and their parameter defaults,
// padding positions and modes, the resampler's quality presets. Python reads
// them here instead of keeping copies.
#include "constants.h"

#include <nanobind/stl/map.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/engine/resample.h"
#include "engine/window_kinds.h"

namespace nb = nanobind;
namespace kinds = speech::engine::window_kind;

namespace {

// Name tables are (name, value) lists in the order Python shows them.
template <typename Value>
using Names = std::vector<std::pair<std::string, Value>>;

Names<int> windowKinds() {
    Names<int> kinds;
    for (unsigned int kind = 0; const kinds::Kind* k = kinds::kindOf(kind); ++kind)
        kinds.emplace_back(k->name, static_cast<int>(kind));
    return kinds;
}

// The kinds that take a parameter, each with its default.
std::map<int, float> windowParams() {
    std::map<int, float> defaults;
    for (unsigned int kind = 0; const kinds::Kind* k = kinds::kindOf(kind); ++kind)
        if (k->range != kinds::ParamRange::none) defaults[static_cast<int>(kind)] = k->defaultParam;
    return defaults;
}

Names<int> padPositions() {
    using speech::dsp::PadPosition;
    return {{"center", static_cast<int>(PadPosition::centre)},
            {"right", static_cast<int>(PadPosition::right)},
            {"left", static_cast<int>(PadPosition::left)}};
}

Names<int> padModes() {
    using speech::dsp::PadMode;
    return {{"constant", static_cast<int>(PadMode::constant)},
            {"reflect", static_cast<int>(PadMode::reflect)},
            {"wrap", static_cast<int>(PadMode::wrap)}};
}

// (zero crossings, table bits, window kind, window parameter, cutoff)
using Preset = std::tuple<int, int, int, float, float>;

// As the engine builds a preset: its settings after defaults, read back.
Preset enginePreset(int quality) {
    ResampleObject* raw = nullptr;
    const int status = resampleObj_new(&raw, &quality, nullptr, nullptr);
    if (status != SPEECH_DSP_OK)
        speech::dsp::throwEngineStatus<std::runtime_error>(status, "The resampler engine refused a preset.");
    const speech::dsp::EnginePtr<ResampleObject, resampleObj_free> object(raw);
    int bits = 0;
    while ((1 << bits) < resampleObj_getEntriesPerZero(object.get())) ++bits;
    return {resampleObj_getZeroCrossings(object.get()), bits, resampleObj_getWindowType(object.get()),
            resampleObj_getWindowParam(object.get()), resampleObj_getCutoff(object.get())};
}

// The package's quality names for the engine's presets 0, 1 and 2.
Names<Preset> resamplePresets() {
    return {{"best", enginePreset(0)}, {"medium", enginePreset(1)}, {"fast", enginePreset(2)}};
}

}  // namespace

void defineConstants(nb::module_ m) {
    m.def("window_kinds", &windowKinds, "Window kind names and their WindowType values.");
    m.def("window_params", &windowParams, "The window kinds that take a parameter, with its default.");
    m.def("pad_positions", &padPositions, "Padding positions by name, as STFT.setPadding takes them.");
    m.def("pad_modes", &padModes, "Padding modes by name, as STFT.setPadding takes them.");
    m.def("resample_presets", &resamplePresets,
          "The resampler's presets by quality name: (zero_crossings, table_bits, window, window_param, cutoff).");
}
