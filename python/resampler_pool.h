// Resamplers kept between calls of the array entry point, so that a short
// call does not design its filter table again (1 to 2 ms for the "best"
// preset, more than the resampling of a 10 ms chunk).
//
// A resampler is not safe for two threads at once, and calls run with the
// interpreter lock released, so each thread leases an idle object of its own
// and gives it back when done. The pool keeps a few settings, the most
// recently used first, and at most kBytesKept by the engine's upper bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <utility>
#include <vector>

#include "speech_dsp/dsp/resample.h"

namespace speech::arrays {

struct ResampleSettings {
    int source, target, zeroCrossings, tableBits;
    WindowType window;
    float windowParam, cutoff;
    bool scale, preset0;  // preset0: the two-rate constructor
    speech::dsp::ResampleStride stride;  // ignored with preset0 (floored)

    std::unique_ptr<speech::dsp::Resample> make() const {
        if (preset0) return std::make_unique<speech::dsp::Resample>(source, target);
        return std::make_unique<speech::dsp::Resample>(source, target, zeroCrossings, tableBits, window, windowParam,
                                                       cutoff, scale, false, stride);
    }

    bool operator==(const ResampleSettings& other) const {
        return source == other.source && target == other.target && preset0 == other.preset0 &&
               (preset0 || (zeroCrossings == other.zeroCrossings && tableBits == other.tableBits &&
                            window == other.window && windowParam == other.windowParam &&
                            cutoff == other.cutoff && scale == other.scale && stride == other.stride));
    }

    // The most a resampler of these settings holds: the filter table and its
    // differences, plus the engine's caps on per-phase weights and phase-group
    // rows (4 MiB each; a common rate pair needs well under 1 MiB of them).
    std::size_t bytesAtMost() const {
        const int crossings = preset0 ? 64 : zeroCrossings;
        const int bits = preset0 ? 9 : tableBits;
        if (source == target || crossings < 1 || bits < 1 || bits > 29) return 0;
        return 2 * sizeof(float) * ((static_cast<std::size_t>(crossings) << bits) + 1) + (std::size_t{8} << 20);
    }
};

class ResamplerPool {
public:
    static constexpr std::size_t kSettingsKept = 8;
    static constexpr std::size_t kIdlePerSetting = 4;
    static constexpr std::size_t kBytesKept = std::size_t{128} << 20;

    // One resampler, returned to the pool when the lease ends.
    class Lease {
    public:
        Lease(ResamplerPool& pool, const ResampleSettings& settings, std::unique_ptr<speech::dsp::Resample> object)
            : pool_(pool), settings_(settings), object_(std::move(object)) {}
        ~Lease() { pool_.giveBack(settings_, std::move(object_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        speech::dsp::Resample* operator->() const { return object_.get(); }

    private:
        ResamplerPool& pool_;
        ResampleSettings settings_;
        std::unique_ptr<speech::dsp::Resample> object_;
    };

    // Never destroyed: a daemon thread may still hold a lease while the
    // process runs its static destructors. The lock is held across fork(),
    // so that a child never inherits it taken by a thread it does not have.
    static ResamplerPool& instance() {
        static ResamplerPool* pool = [] {
            auto* created = new ResamplerPool;
            pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                           [] { instance().mutex_.unlock(); });
            return created;
        }();
        return *pool;
    }

    // An idle resampler of these settings, or a new one (built outside the
    // lock; throws as the Resample constructors).
    std::unique_ptr<Lease> take(const ResampleSettings& settings) {
        std::unique_ptr<speech::dsp::Resample> object = takeIdle(settings);
        if (!object) object = settings.make();
        return std::make_unique<Lease>(*this, settings, std::move(object));
    }

private:
    struct Idle {
        ResampleSettings settings;
        std::vector<std::unique_ptr<speech::dsp::Resample>> objects;
    };

    ResamplerPool() = default;

    std::unique_ptr<speech::dsp::Resample> takeIdle(const ResampleSettings& settings) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (!(it->settings == settings) || it->objects.empty()) continue;
            std::unique_ptr<speech::dsp::Resample> object = std::move(it->objects.back());
            it->objects.pop_back();
            bytes_ -= settings.bytesAtMost();
            idle_.splice(idle_.begin(), idle_, it);
            return object;
        }
        return nullptr;
    }

    // What does not fit is released after the lock is let go.
    void giveBack(const ResampleSettings& settings, std::unique_ptr<speech::dsp::Resample> object) noexcept {
        std::vector<std::unique_ptr<speech::dsp::Resample>> released;
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            keep(settings, object, released);
        } catch (const std::bad_alloc&) {
            // Not kept; a later call builds its own.
        }
    }

    void keep(const ResampleSettings& settings, std::unique_ptr<speech::dsp::Resample>& object,
              std::vector<std::unique_ptr<speech::dsp::Resample>>& released) {
        const std::size_t bytes = settings.bytesAtMost();
        if (!object || bytes > kBytesKept) return;
        auto it = idle_.begin();
        while (it != idle_.end() && !(it->settings == settings)) ++it;
        if (it == idle_.end()) {
            idle_.push_front(Idle{settings, {}});
        } else {
            idle_.splice(idle_.begin(), idle_, it);
        }
        // The least recently used settings make room, never the one being kept.
        while (idle_.size() > 1 && (idle_.size() > kSettingsKept || bytes_ + bytes > kBytesKept)) {
            Idle& last = idle_.back();
            released.reserve(released.size() + last.objects.size());
            bytes_ -= last.objects.size() * last.settings.bytesAtMost();
            for (auto& evicted : last.objects) released.push_back(std::move(evicted));
            idle_.pop_back();
        }
        Idle& front = idle_.front();
        if (front.objects.size() >= kIdlePerSetting || bytes_ + bytes > kBytesKept) return;
        front.objects.push_back(std::move(object));
        bytes_ += bytes;
    }

    std::mutex mutex_;
    std::list<Idle> idle_;  // most recently used first
    std::size_t bytes_ = 0;
};

}  // namespace speech::arrays
