// The library's small logging layer (namespace murmur).
//
// A statement is written as
//     SPEECH_LOG(Debug, kTag) << "Created FFT: length=" << n;
// and becomes one record carrying its severity, the system-clock time, the
// enclosing function's plain name, file and line, the source file's tag and
// the message. With no sink installed the record goes to std::clog as one
// flushed line. A native host routes records elsewhere by installing sinks;
// the library itself installs none.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "speech_dsp/engine/common.h"

namespace murmur {

enum class Severity { Trace, Debug, Info, Notice, Warn, Error, Fatal };

SPEECH_DSP_API const char* toString(Severity severity);

struct Record {
    Severity severity;
    std::chrono::system_clock::time_point timestamp;
    const char* function;
    const char* file;
    int line;
    const char* tag;
    std::string message;
};

// "2026-12-15 04:01:27.123" in local time.
SPEECH_DSP_API std::string formatTimestamp(std::chrono::system_clock::time_point timestamp);
// "<Severity> <timestamp> [<function>] <tag>: <message>"
SPEECH_DSP_API std::string formatRecord(const Record& record);

// A destination for records at or above a minimum severity.
class SPEECH_DSP_API Sink {
public:
    explicit Sink(Severity minimum = Severity::Trace) : minimum_(minimum) {}
    virtual ~Sink() = default;
    bool accepts(Severity severity) const { return severity >= minimum_; }
    virtual void write(const Record& record) = 0;

private:
    Severity minimum_;
};

// Writes formatted lines to a stream the host keeps alive.
class SPEECH_DSP_API StreamSink : public Sink {
public:
    using Formatter = std::function<std::string(const Record&)>;
    StreamSink(std::ostream& stream, Severity minimum = Severity::Trace, Formatter format = formatRecord);
    void write(const Record& record) override;

private:
    std::ostream& stream_;
    Formatter format_;
};

// Hands every accepted record to a callable.
class SPEECH_DSP_API CallbackSink : public Sink {
public:
    using Callback = std::function<void(const Record&)>;
    explicit CallbackSink(Callback callback, Severity minimum = Severity::Trace);
    void write(const Record& record) override;

private:
    Callback callback_;
};

// Sink registry, guarded by one mutex; dispatch holds it, so sinks need no lock.
SPEECH_DSP_API void addSink(std::shared_ptr<Sink> sink);
SPEECH_DSP_API void removeSink(const std::shared_ptr<Sink>& sink);
SPEECH_DSP_API void clearSinks();

SPEECH_DSP_API void dispatch(const Record& record);

// Collects one statement's message and dispatches it when the statement ends.
class SPEECH_DSP_API Statement {
public:
    Statement(Severity severity, const char* tag, const char* function, const char* file, int line);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    template <typename T>
    Statement& operator<<(const T& value) {
        message_ << value;
        return *this;
    }

private:
    Severity severity_;
    std::chrono::system_clock::time_point timestamp_;
    const char* tag_;
    const char* function_;
    const char* file_;
    int line_;
    std::ostringstream message_;
};

}  // namespace murmur

#define SPEECH_LOG(severity, tag) \
    ::murmur::Statement(::murmur::Severity::severity, (tag), __func__, __FILE__, __LINE__)

// For a statement that speaks for another function, such as a shared helper
// logging on behalf of its public entry point.
#define SPEECH_LOG_AS(severity, tag, function) \
    ::murmur::Statement(::murmur::Severity::severity, (tag), (function), __FILE__, __LINE__)
