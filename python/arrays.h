// The private submodule speech_dsp_py._arrays (array in, array out).
#pragma once

#include <nanobind/nanobind.h>

void defineArrays(nanobind::module_ parent);

// The any-length spectral entry points (frames.cpp), in the _arrays submodule.
void defineFrameArrays(nanobind::module_ arrays);

// The frame pipeline and its options record (frame_pipeline.cpp), in the _arrays submodule.
void defineFramePipeline(nanobind::module_ arrays);
