/*
 * Runs logging statements and checks what comes out, either as text caught by LogCapture when no
 * sink is installed or as records handed to installed sinks. Sinks are process-wide state shared
 * by the tests, so the fixture clears them after a test, and a test of the default line starts
 * without one. The later tests cover severity filtering, removal, concurrent statements and a sink
 * that throws.
 */
#include "speech_dsp/log/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

// The expected patterns below spell this tag out, so the two must change together.
constexpr const char* kTag = "speech::dsp::test";

// Removes every sink when a test ends, whatever it installed.
class Murmur : public ::testing::Test {
protected:
    // GoogleTest calls this even after a failed ASSERT. Several sinks write to locals of the test
    // body by reference, so one left installed could write to destroyed objects.
    void TearDown() override { murmur::clearSinks(); }
};

void statementInNamedFunction() { SPEECH_LOG(Warn, kTag) << "value=" << 42 << ", ratio=" << 0.5f; }

TEST_F(Murmur, WithoutSinkWritesOneFlushedLineToClog) {
    LogCapture log;
    statementInNamedFunction();
    const std::regex line(
        R"(^Warn \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[statementInNamedFunction\] speech::dsp::test: value=42, ratio=0\.5\n$)");
    // regex_match must consume the whole text, so a second line or a missing newline fails.
    EXPECT_TRUE(std::regex_match(log.text(), line)) << log.text();
}

TEST_F(Murmur, SinkReceivesTheWholeRecord) {
    std::vector<murmur::Record> records;
    murmur::addSink(std::make_shared<murmur::CallbackSink>([&](const murmur::Record& r) { records.push_back(r); }));
    LogCapture log;
    // Must stay directly above the statement whose line number it predicts.
    const int line = __LINE__ + 1;
    SPEECH_LOG(Error, kTag) << "broken " << 7;
    EXPECT_EQ(log.text(), "") << "an installed sink replaces the default line";
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, murmur::Severity::Error);
    EXPECT_STREQ(records[0].tag, kTag);
    EXPECT_STREQ(records[0].function, "TestBody");
    EXPECT_NE(std::string(records[0].file).find("log_test.cpp"), std::string::npos);
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].message, "broken 7");
}

TEST_F(Murmur, ExplicitFunctionNameAndSeverityNames) {
    std::vector<std::string> lines;
    murmur::addSink(std::make_shared<murmur::CallbackSink>(
        [&](const murmur::Record& r) { lines.push_back(murmur::formatRecord(r)); }));
    SPEECH_LOG_AS(Trace, kTag, "stft") << "a";
    SPEECH_LOG(Debug, kTag) << "b";
    SPEECH_LOG(Info, kTag) << "c";
    SPEECH_LOG(Notice, kTag) << "d";
    // Fatal is just a severity here: the test has to run on past it to count five lines.
    SPEECH_LOG(Fatal, kTag) << "e";
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 6), "Trace ");
    EXPECT_NE(lines[0].find(" [stft] speech::dsp::test: a"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, 6), "Debug ");
    EXPECT_EQ(lines[2].substr(0, 5), "Info ");
    EXPECT_EQ(lines[3].substr(0, 7), "Notice ");
    EXPECT_EQ(lines[4].substr(0, 6), "Fatal ");
}

TEST_F(Murmur, SinksFilterBySeverityAndCanBeRemoved) {
    std::ostringstream warnings, everything;
    // Kept in a variable because removeSink() needs the same pointer that was added.
    auto warnSink = std::make_shared<murmur::StreamSink>(warnings, murmur::Severity::Warn);
    murmur::addSink(warnSink);
    murmur::addSink(std::make_shared<murmur::StreamSink>(everything));
    SPEECH_LOG(Debug, kTag) << "quiet";
    SPEECH_LOG(Error, kTag) << "loud";
    murmur::removeSink(warnSink);
    SPEECH_LOG(Error, kTag) << "after removal";
    EXPECT_EQ(warnings.str().find("quiet"), std::string::npos);
    EXPECT_NE(warnings.str().find("loud"), std::string::npos);
    EXPECT_EQ(warnings.str().find("after removal"), std::string::npos);
    EXPECT_NE(everything.str().find("quiet"), std::string::npos);
    EXPECT_NE(everything.str().find("after removal"), std::string::npos);
}

TEST_F(Murmur, ConcurrentStatementsNeverInterleave) {
    LogCapture log;
    constexpr int kThreads = 8, kStatements = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kStatements; ++i) SPEECH_LOG(Debug, kTag) << "thread " << t << " statement " << i << " end";
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream lines(log.text());
    std::string line;
    int count = 0;
    // Inside a lambda the function name is operator(). Text mixed from two statements breaks this
    // shape, and a lost or extra line changes the count from 8 * 200 = 1600.
    const std::regex shape(R"(^Debug .* \[operator\(\)\] speech::dsp::test: thread \d+ statement \d+ end$)");
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_EQ(count, kThreads * kStatements);
}

TEST_F(Murmur, ThrowingSinkDoesNotEscapeTheStatement) {
    murmur::addSink(std::make_shared<murmur::CallbackSink>([](const murmur::Record&) { throw std::runtime_error("x"); }));
    EXPECT_NO_THROW(SPEECH_LOG(Error, kTag) << "still fine");
}

}  // namespace
