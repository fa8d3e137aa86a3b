// Routing of the library's log records into Python's logging module.
//
// Once installed, a murmur sink copies each record into a small queue under
// its own mutex and returns; it never waits for the interpreter lock and
// never runs Python code, so it is safe from any thread: one holding the
// lock, one that released it, an OpenMP worker, or one still running during
// interpreter shutdown. Queued records reach Python only on a thread that
// holds the lock and no native mutex: through a LogDrain around a library
// call, or taken by Python code with _logbridge.take().
#pragma once

#include <nanobind/nanobind.h>

namespace speech_dsp_py {

// Call guard for bindings: hands queued records to Python when the call
// starts and when it returns, on threads where handlers may safely run.
// Costs one atomic load while nothing is queued.
struct LogDrain {
    LogDrain() noexcept;
    ~LogDrain();
    LogDrain(const LogDrain&) = delete;
    LogDrain& operator=(const LogDrain&) = delete;
};

// Registers the private submodule `_logbridge` (install, take, uninstall,
// close, installed) on the module.
void registerLogBridge(nanobind::module_& module);

}  // namespace speech_dsp_py
