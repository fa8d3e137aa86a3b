// The frame pipeline's options record as the binding holds it: the engine's
// record with the window it points to kept beside it.
#pragma once

#include <vector>

#include "speech_dsp/engine/frame_pipeline.h"

struct PipelineOptions {
    FramePipelineOptions raw{};
    std::vector<float> window;

    PipelineOptions() { framePipeline_defaults(&raw); }

    FramePipelineOptions resolved() const {
        FramePipelineOptions o = raw;
        o.window = window.data();
        o.winLength = static_cast<int>(window.size());
        return o;
    }
};
