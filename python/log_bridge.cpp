#include "log_bridge.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "speech_dsp/log/log.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace speech_dsp_py {
namespace {

struct QueuedRecord {
    int severity;
    double created;  // seconds since the epoch, as time.time()
    std::string function;
    std::string file;
    int line;
    std::string tag;
    std::string message;
};

// A bound keeps a process that produces records without ever draining them
// (native threads only, no Python call returning) from growing without limit.
constexpr size_t kQueueCapacity = size_t{1} << 16;

// The murmur sink. write() runs under murmur's registry mutex on whatever
// thread logged, so it only takes its own mutex, briefly, and touches no
// Python object.
class RecordQueue : public murmur::Sink {
public:
    void write(const murmur::Record& record) override {
        if (closed_.load(std::memory_order_acquire)) return;
        QueuedRecord copy{static_cast<int>(record.severity),
                          std::chrono::duration<double>(record.timestamp.time_since_epoch()).count(),
                          record.function != nullptr ? record.function : "",
                          record.file != nullptr ? record.file : "",
                          record.line,
                          record.tag != nullptr ? record.tag : "",
                          record.message};
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.size() >= kQueueCapacity) {
            ++dropped_;
        } else {
            records_.push_back(std::move(copy));
        }
        pending_.store(true, std::memory_order_release);
    }

    bool pending() const noexcept { return pending_.load(std::memory_order_acquire); }

    // Takes everything queued so far; `dropped` receives the records lost to
    // the capacity since the last call.
    std::vector<QueuedRecord> take(size_t& dropped) {
        std::vector<QueuedRecord> taken;
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(records_);
        dropped = dropped_;
        dropped_ = 0;
        pending_.store(false, std::memory_order_release);
        return taken;
    }

    // From now on records are dropped, not queued: the interpreter is going away.
    void close() noexcept { closed_.store(true, std::memory_order_release); }
    void reopen() noexcept { closed_.store(false, std::memory_order_release); }
    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::vector<QueuedRecord> records_;
    size_t dropped_ = 0;
    std::atomic<bool> pending_{false};
    std::atomic<bool> closed_{false};
};

// Bridge state. Read and changed only by threads holding the interpreter lock.
// The emitter is a plain pointer on purpose: uninstall()/close() release it;
// a static destructor, which may run after the interpreter is gone, must not.
struct Bridge {
    std::shared_ptr<RecordQueue> queue;
    PyObject* emitter = nullptr;
};

Bridge& bridge() {
    static Bridge state;
    return state;
}

// A handler that calls back into the library must not re-enter the drain
// that runs it; its records wait for the next one.
thread_local bool draining = false;

PyObject* text(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

nb::object recordTuple(const QueuedRecord& r) {
    return nb::make_tuple(r.severity, r.created, nb::steal(text(r.function)), nb::steal(text(r.file)), r.line,
                          nb::steal(text(r.tag)), nb::steal(text(r.message)));
}

nb::object droppedNotice(size_t dropped) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string message = std::to_string(dropped) + " log records dropped: more than " +
                                std::to_string(kQueueCapacity) + " were waiting for a Python thread.";
    return nb::make_tuple(static_cast<int>(murmur::Severity::Warn), now, "take", __FILE__, __LINE__,
                          "speech_dsp_py", nb::steal(text(message)));
}

// Everything queued so far, as record tuples. Requires the interpreter lock.
nb::list takeBatch(RecordQueue* queue) {
    nb::list batch;
    if (queue == nullptr || !queue->pending()) return batch;
    size_t dropped = 0;
    const std::vector<QueuedRecord> records = queue->take(dropped);
    for (const QueuedRecord& record : records) batch.append(recordTuple(record));
    if (dropped != 0) batch.append(droppedNotice(dropped));
    return batch;
}

// Whether Python handlers may run on this thread beneath a library call.
// While a handler waits for I/O another thread may begin interpreter
// shutdown; a daemon thread that then asks for the lock again is ended by
// unwinding its stack, which the binding layer's frames cannot pass (the
// process aborts). Non-daemon threads are joined before shutdown begins, so
// only they qualify: the main thread and threading.Thread(daemon=False).
// Reads plain attributes only, so no Python code runs and the lock is kept.
bool handlersMaySafelyRunHere() noexcept {
    bool safe = false;
    PyObject* name = PyUnicode_FromString("threading");
    PyObject* threading = name != nullptr ? PyImport_GetModule(name) : nullptr;
    PyObject* active = threading != nullptr ? PyObject_GetAttrString(threading, "_active") : nullptr;
    PyObject* ident = PyLong_FromUnsignedLong(PyThread_get_thread_ident());
    if (active != nullptr && ident != nullptr && PyDict_Check(active)) {
        PyObject* thread = PyDict_GetItemWithError(active, ident);  // borrowed
        PyObject* daemonic = thread != nullptr ? PyObject_GetAttrString(thread, "_daemonic") : nullptr;
        safe = daemonic == Py_False;
        Py_XDECREF(daemonic);
    }
    Py_XDECREF(ident);
    Py_XDECREF(active);
    Py_XDECREF(threading);
    Py_XDECREF(name);
    PyErr_Clear();
    return safe;
}

// Hands the queued records to the emitter where that is safe; elsewhere they
// wait for a drain from Python code (the package's calls, speech_dsp's
// drain()) or for the next library call on a thread where it is safe.
void drainBeneathCall() noexcept {
    Bridge& state = bridge();
    if (!state.queue || !state.queue->pending() || state.emitter == nullptr || draining) return;
    nb::error_scope keepPendingError;
    if (!handlersMaySafelyRunHere()) return;
    draining = true;
    try {
        nb::list batch = takeBatch(state.queue.get());
        nb::object emitter = nb::borrow(state.emitter);  // a handler may uninstall the bridge
        emitter(batch);
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("speech_dsp_py log bridge");
    } catch (...) {
        // Out of memory while copying records: they are lost, the call goes on.
    }
    draining = false;
}

void releaseEmitter() {
    Bridge& state = bridge();
    PyObject* emitter = std::exchange(state.emitter, nullptr);
    Py_XDECREF(emitter);
}

nb::list install(nb::callable emit) {
    Bridge& state = bridge();
    PyObject* previous = std::exchange(state.emitter, emit.release().ptr());
    Py_XDECREF(previous);
    if (!state.queue) {
        state.queue = std::make_shared<RecordQueue>();
        murmur::addSink(state.queue);
    }
    state.queue->reopen();
    return takeBatch(state.queue.get());
}

nb::list take() { return takeBatch(bridge().queue.get()); }

nb::list uninstall() {
    Bridge& state = bridge();
    std::shared_ptr<RecordQueue> queue = std::move(state.queue);
    if (queue) murmur::removeSink(queue);
    releaseEmitter();
    return takeBatch(queue.get());
}

nb::list close() {
    Bridge& state = bridge();
    if (state.queue) state.queue->close();
    releaseEmitter();
    return takeBatch(state.queue.get());
}

bool installed() {
    const Bridge& state = bridge();
    return state.queue && !state.queue->closed();
}

}  // namespace

LogDrain::LogDrain() noexcept { drainBeneathCall(); }

LogDrain::~LogDrain() { drainBeneathCall(); }

void registerLogBridge(nb::module_& module) {
    nb::module_ sub = module.def_submodule(
        "_logbridge", "Routes the library's log records to a Python callable instead of standard error.");
    sub.def("install", &install, "emit"_a,
            nb::sig("def install(emit: collections.abc.Callable[[list[tuple[int, float, str, str, int, str, str]]], "
                    "object]) -> list[tuple[int, float, str, str, int, str, str]]"),
            "Queues every record instead of writing it to standard error, and calls emit(batch) with the queued "
            "records, as (severity, created, function, file, line, tag, message) tuples with severity 0 (Trace) "
            "to 6 (Fatal), when a library call starts or returns on the main thread or another non-daemon "
            "thread. Returns what was queued before.");
    sub.def("take", &take, nb::sig("def take() -> list[tuple[int, float, str, str, int, str, str]]"),
            "Removes and returns the queued records, for emitting from Python code.");
    sub.def("uninstall", &uninstall,
            nb::sig("def uninstall() -> list[tuple[int, float, str, str, int, str, str]]"),
            "Writes records to standard error again; returns the ones still queued.");
    sub.def("close", &close, nb::sig("def close() -> list[tuple[int, float, str, str, int, str, str]]"),
            "Drops every later record, for interpreter exit, when Python code may no longer run; returns the ones "
            "still queued.");
    sub.def("installed", &installed, "Whether records are queued for an emitter.");
}

}  // namespace speech_dsp_py
