// The frame pipeline's options record as the binding holds it: the engine's
// record with the window it points to kept beside it, and the engines built
// from it so far, lent to calls that come again with the same options.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "speech_dsp/dsp/engine_handle.h"
#include "speech_dsp/engine/frame_pipeline.h"

using PipelineEngine = speech::dsp::EnginePtr<FramePipeline, framePipeline_free>;

// Building the filters, DCT and FFT plan costs more than a short call: spare
// engines are kept, a few per options record.
class PipelineEngines {
public:
    PipelineEngine take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return nullptr;
        PipelineEngine engine = std::move(spare_.back());
        spare_.pop_back();
        return engine;
    }
    void give(PipelineEngine engine) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (engine && spare_.size() < kKept) {
            try {
                spare_.push_back(std::move(engine));
            } catch (...) {  // no room to keep it: it is freed
            }
        }
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    std::vector<PipelineEngine> spare_;
};

struct PipelineOptions {
    FramePipelineOptions raw{};
    std::vector<float> window;
    // Shared by copies; a changed field starts a new one. `unchecked` holds
    // engines of the same options that leave finiteOnly to their caller.
    std::shared_ptr<PipelineEngines> engines = std::make_shared<PipelineEngines>();
    std::shared_ptr<PipelineEngines> unchecked = std::make_shared<PipelineEngines>();

    PipelineOptions() { framePipeline_defaults(&raw); }

    FramePipelineOptions resolved() const {
        FramePipelineOptions o = raw;
        o.window = window.data();
        o.winLength = static_cast<int>(window.size());
        return o;
    }
    void changed() {
        engines = std::make_shared<PipelineEngines>();
        unchecked = std::make_shared<PipelineEngines>();
    }
    // These options with finiteOnly off, for a caller that has checked the
    // samples itself, and their own engines.
    PipelineOptions leftUnchecked() const {
        PipelineOptions o = *this;
        o.raw.finiteOnly = 0;
        o.engines = unchecked;
        return o;
    }
};
