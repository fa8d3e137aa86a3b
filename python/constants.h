// Vocabularies read by the package from the native side (constants.cpp).
#pragma once

#include <nanobind/nanobind.h>

// Registers window_kinds, window_params, pad_positions, pad_modes and
// resample_presets in the _arrays submodule.
void defineConstants(nanobind::module_ arrays);
