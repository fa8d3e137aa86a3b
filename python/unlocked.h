// Releasing the interpreter lock so that interpreter exit cannot catch a call
// half-way.
//
// A daemon thread that tries to take the lock back while the interpreter is
// finalising is ended by CPython on the spot (pthread_exit): the forced unwind
// crosses our noexcept frames and aborts the process. So every released region
// is counted, and at exit (an atexit hook, which runs before finalisation)
// closeUnlockedRegions() stops new calls from releasing the lock and waits,
// with the lock released, until the regions in flight have taken it back.
#pragma once

#include <nanobind/nanobind.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <pthread.h>

namespace speech_dsp_py {

class UnlockedRegions {
public:
    // Outlives static destructors. A forked child has only the thread that
    // forked, which holds the interpreter lock and so is in no region: the
    // regions other threads had in flight are not the child's to wait for.
    static UnlockedRegions& instance() {
        static UnlockedRegions* regions = [] {
            auto* created = new UnlockedRegions;
            pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                           [] {
                               instance().inFlight_ = 0;
                               instance().mutex_.unlock();
                           });
            return created;
        }();
        return *regions;
    }

    // True when the caller may release the lock; it then must call leave().
    bool enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        ++inFlight_;
        return true;
    }

    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
        if (inFlight_ == 0) drained_.notify_all();
    }

    // Called with the interpreter lock held.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        nanobind::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(mutex_);
        drained_.wait(lock, [this] { return inFlight_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable drained_;
    std::size_t inFlight_ = 0;
    bool closed_ = false;
};

// Releases the interpreter lock for its scope, unless the interpreter is on
// its way out; the count drops only once the lock is held again, so the exit
// hook cannot return while this thread still has to take it back.
class Unlocked {
public:
    Unlocked() : released_(UnlockedRegions::instance().enter()) {
        if (released_) state_ = PyEval_SaveThread();
    }
    ~Unlocked() {
        if (!released_) return;
        PyEval_RestoreThread(state_);
        UnlockedRegions::instance().leave();
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    bool released_;
    PyThreadState* state_ = nullptr;
};

}  // namespace speech_dsp_py
