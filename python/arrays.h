// The private submodule speech_dsp_py._arrays (array in, array out).
#pragma once

#include <nanobind/nanobind.h>

void defineArrays(nanobind::module_ parent);
