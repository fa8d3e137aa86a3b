/*
 * Carries log records from a statement to a process-wide list of sinks. A Statement takes its time
 * when built and hands a finished Record to dispatch when destroyed, so nothing is output until
 * the statement ends. dispatch offers the record to the registered sinks in the order they were
 * added, or writes it to std::clog when there are none. One mutex guards the list and stays held
 * while sinks write, so a sink must not log or change the list from inside its write.
 */
#include "speech_dsp/log/log.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace murmur {
namespace {

// Held across fork(): a child must not inherit it taken by a thread it does
// not have, or its first record would wait for ever. Never destroyed, so a
// thread still logging during static destruction finds it intact.
std::mutex& registryMutex() {
    static std::mutex* mutex = [] {
        // Runs once, under the thread-safe initialisation of the static, so the fork handlers are
        // registered a single time. Parent and child each release the lock that the prepare
        // handler took.
        auto* created = new std::mutex;
        pthread_atfork([] { registryMutex().lock(); }, [] { registryMutex().unlock(); },
                       [] { registryMutex().unlock(); });
        return created;
    }();
    return *mutex;
}

std::vector<std::shared_ptr<Sink>>& registry() {
    static std::vector<std::shared_ptr<Sink>> sinks;
    return sinks;
}

}  // namespace

const char* toString(Severity severity) {
    switch (severity) {
        case Severity::Trace: return "Trace";
        case Severity::Debug: return "Debug";
        case Severity::Info: return "Info";
        case Severity::Notice: return "Notice";
        case Severity::Warn: return "Warn";
        case Severity::Error: return "Error";
        case Severity::Fatal: return "Fatal";
    }
    // Reached by a value that no case names, such as an integer cast to Severity.
    return "Unknown";
}

std::string formatTimestamp(std::chrono::system_clock::time_point timestamp) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(timestamp);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    std::ostringstream out;
    // setw holds for the next insertion only, so it has to follow the dot; 7 milliseconds then
    // print as .007.
    out << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis;
    return out.str();
}

std::string formatRecord(const Record& record) {
    std::string line = toString(record.severity);
    line += ' ';
    line += formatTimestamp(record.timestamp);
    line += " [";
    line += record.function;
    line += "] ";
    line += record.tag;
    line += ": ";
    line += record.message;
    return line;
}

// The stream is kept by reference and must outlive the sink.
StreamSink::StreamSink(std::ostream& stream, Severity minimum, Formatter format)
    : Sink(minimum), stream_(stream), format_(std::move(format)) {}

void StreamSink::write(const Record& record) { stream_ << format_(record) << std::endl; }

CallbackSink::CallbackSink(Callback callback, Severity minimum) : Sink(minimum), callback_(std::move(callback)) {}

void CallbackSink::write(const Record& record) { callback_(record); }

void addSink(std::shared_ptr<Sink> sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(std::move(sink));
}

void removeSink(const std::shared_ptr<Sink>& sink) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& sinks = registry();
    // Compares pointers, not contents: a sink added twice loses both entries, and one that was
    // never added changes nothing.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void clearSinks() {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().clear();
}

void dispatch(const Record& record) {
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto& sinks = registry();
    if (sinks.empty()) {
        // One insertion per line keeps concurrent statements from interleaving.
        std::clog << formatRecord(record) + '\n' << std::flush;
        return;
    }
    for (const auto& sink : sinks) {
        // The severity filter is applied here, so a sink's write called directly does not filter.
        if (sink->accepts(record.severity)) sink->write(record);
    }
}

Statement::Statement(Severity severity, const char* tag, const char* function, const char* file, int line)
    : severity_(severity),
      timestamp_(std::chrono::system_clock::now()),
      tag_(tag),
      function_(function),
      file_(file),
      line_(line) {}

Statement::~Statement() {
    // A log statement must never take its caller down.
    try {
        dispatch(Record{severity_, timestamp_, function_, file_, line_, tag_, message_.str()});
    } catch (...) {
    }
}

}  // namespace murmur
