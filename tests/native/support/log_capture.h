// Captures what the library writes to std::clog during a test.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class LogCapture {
public:
    // Swaps the stream's buffer and keeps the old one. buffer_ must stay declared before
    // previous_, whose initializer uses it.
    LogCapture() : previous_(std::clog.rdbuf(buffer_.rdbuf())) {}
    // Restores the old buffer before buffer_ dies; nested captures must end in reverse order.
    ~LogCapture() { std::clog.rdbuf(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

private:
    std::stringstream buffer_;
    std::streambuf* previous_;
};
