// speech::dsp::Resample: passthrough, engine use, log lines and refusals.
#include "speech_dsp/dsp/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "speech_dsp/engine/resample.h"
#include "log_capture.h"
#include "test_support.h"

namespace {

using speech::dsp::Resample;
using test_support::lines;
using test_support::messageOf;
using test_support::randomSignal;
using test_support::sameBits;

// True when one line has this severity, function and message.
bool hasLine(const LogCapture& log, const std::string& severity, const std::string& function,
             const std::string& message) {
    // The expected ending of a log line. Matching only the start and the end leaves whatever the
    // logger puts between severity and function name out of the comparison.
    const std::string tail = "[" + function + "] speech::dsp::Resample: " + message;
    for (const std::string& line : lines(log.text())) {
        // rfind with position 0 is a prefix test. The size check must come before compare: on a
        // line shorter than the tail, the unsigned subtraction would wrap and compare would throw
        // std::out_of_range.
        if (line.rfind(severity + " ", 0) == 0 && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// What the engine gives for preset 0 and these rates, driven directly.
std::vector<float> engineResult(int source, int target, const std::vector<float>& x) {
    ResampleObject* obj = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a vector.
    EXPECT_EQ(resampleObj_new(&obj, nullptr, nullptr, nullptr), SPEECH_DSP_OK);
    // The rates must be set before the length is asked for, since the output length depends on
    // their ratio.
    resampleObj_setSamplate(obj, source, target);
    const int n = static_cast<int>(x.size());
    std::vector<float> y(static_cast<std::size_t>(resampleObj_calDataLength(obj, n)), 0.0f);
    resampleObj_resample(obj, x.data(), n, y.data());
    resampleObj_free(obj);
    return y;
}

// ---------------------------------------------------------------- passthrough

TEST(ResampleClassIdentity, EqualRatesCopyAndLogOnlyAtConstruction) {
    LogCapture log;
    Resample r(16000, 16000);
    // Neither this call nor the empty one below may add a log line; the count of exactly one line
    // further down covers both.
    EXPECT_EQ(r.resample({1.0f, 2.0f, 3.0f}), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(r.resample({}).empty());
    const std::vector<std::string> all = lines(log.text());
    ASSERT_EQ(all.size(), 1u) << log.text();
    EXPECT_TRUE(hasLine(log, "Debug", "Resample",
                        "Source/target rate both 16000Hz; using identity passthrough (skipping the resampler engine)."));
}

TEST(ResampleClassIdentity, RatioContinuousAndResetLeaveThePassthrough) {
    Resample r(8000, 8000);
    // The capture starts after construction, so the constructor's passthrough line is not part of
    // the count at the end of the test.
    LogCapture log;
    r.setSampleRateRatio(0.25f);
    EXPECT_TRUE(hasLine(log, "Debug", "setSampleRateRatio",
                        "setSampleRateRatio() ignored: resampler is in identity passthrough mode."));
    r.enableContinuous(true);
    r.reset();
    r.reset();
    const std::vector<float> x = randomSignal(1000, 1);
    EXPECT_EQ(r.resample(x), x);
    // The single line is the one from setSampleRateRatio(). enableContinuous(), both reset() calls
    // and resample() stay silent in passthrough mode.
    EXPECT_EQ(lines(log.text()).size(), 1u) << log.text();
}

TEST(ResampleClassIdentity, CustomConstructorIgnoresItsSettings) {
    LogCapture log;
    // Settings the engine would refuse do not matter without an engine.
    Resample r(44100, 44100, -3, 40, static_cast<WindowType>(99), -1.0f, 7.0f, true, true);
    const std::vector<float> x = randomSignal(50, 2);
    EXPECT_EQ(r.resample(x), x);
    EXPECT_TRUE(hasLine(log, "Debug", "Resample",
                        "Source/target rate both 44100Hz; using identity passthrough (skipping the resampler engine)."));
}

TEST(ResampleClassIdentity, EqualNonPositiveRatesStayAPassthrough) {
    // Equality of the rates is decided before their sign: 0 and 0 give a passthrough, while
    // unequal rates with a non-positive member are refused with std::invalid_argument, as the
    // refusal tests below check.
    Resample r(0, 0);
    EXPECT_EQ(r.resample({4.0f, 5.0f}), (std::vector<float>{4.0f, 5.0f}));
}

// ---------------------------------------------------------------- engine mode

TEST(ResampleClass, LengthsAndLogLinesOfOneCall) {
    LogCapture log;
    Resample r(16000, 44100);
    EXPECT_TRUE(hasLine(log, "Debug", "Resample", "Created resampler: 16000Hz -> 44100Hz."));
    const std::vector<float> y = r.resample(randomSignal(1440, 3));
    // 1440 * 44100 / 16000 = 3969 exactly, so no rounding is involved in this length.
    EXPECT_EQ(y.size(), 3969u);
    EXPECT_TRUE(hasLine(log, "Trace", "resample", "calDataLength(1440) -> expected output length 3969"));
    EXPECT_TRUE(hasLine(log, "Debug", "resample", "Resampled 1440 -> 3969 samples."));
}

TEST(ResampleClass, ResultIsThePresetZeroEngineResult) {
    const std::pair<int, int> rates[] = {{44100, 16000}, {16000, 44100}, {48000, 16000}, {16000, 8000}};
    for (const auto& rate : rates) {
        // One object serves both calls below, while engineResult() builds a new engine each time.
        // A match to the bit on the second call therefore also shows that the first left no state
        // behind that changes results.
        Resample r(rate.first, rate.second);
        const std::vector<float> x = randomSignal(7000, 4);
        EXPECT_TRUE(sameBits(r.resample(x), engineResult(rate.first, rate.second, x)))
            << rate.first << " -> " << rate.second;
        // Calls are independent: the same block gives the same result again.
        EXPECT_TRUE(sameBits(r.resample(x), engineResult(rate.first, rate.second, x)));
    }
}

TEST(ResampleClass, ShortInputs) {
    Resample r(16000, 8000);
    {
        LogCapture log;
        // Empty input is a normal case with an empty result and a Debug line, unlike the
        // one-sample input below, which is an error.
        EXPECT_TRUE(r.resample({}).empty());
        EXPECT_TRUE(hasLine(log, "Debug", "resample", "resample() called with empty input; returning empty output."));
    }
    {
        LogCapture log;
        // One sample at ratio 0.5 comes to less than one output sample. That is reported as a
        // runtime_error with an Error line instead of returning an empty vector. Three samples
        // give floor(1.5) = 1 and pass.
        EXPECT_EQ(messageOf<std::runtime_error>([&] { r.resample({1.0f}); }),
                  "Resampling failed or produced no output.");
        EXPECT_TRUE(hasLine(log, "Error", "resample", "Resampling produced no output (input length=1)."));
    }
    EXPECT_EQ(r.resample({1.0f, 2.0f, 3.0f}).size(), 1u);
}

TEST(ResampleClass, ConstantInputKeepsItsLevel) {
    Resample r(16000, 8000);
    const std::vector<float> y = r.resample(std::vector<float>(16000, 1.0f));
    ASSERT_EQ(y.size(), 8000u);
    // The first and last 1000 outputs are left out, because near the ends the filter reaches past
    // the input and the level of a constant signal is not kept there.
    for (std::size_t i = 1000; i < 7000; ++i) ASSERT_NEAR(y[i], 1.0f, 1e-4f) << i;
}

TEST(ResampleClass, RatioSetDirectly) {
    Resample r(16000, 8000);
    LogCapture log;
    // The ratio set here replaces the one derived from the rates: 1000 samples give 1000 * 0.25 =
    // 250, where 16000 to 8000 would give 500.
    r.setSampleRateRatio(0.25f);
    EXPECT_TRUE(hasLine(log, "Debug", "setSampleRateRatio", "Sample rate ratio set to 0.25"));
    EXPECT_EQ(r.resample(randomSignal(1000, 5)).size(), 250u);
    r.setSampleRateRatio(0.5f);
    EXPECT_TRUE(hasLine(log, "Debug", "setSampleRateRatio", "Sample rate ratio set to 0.5"));
    // The message shows the ratio with six significant digits, so one third appears as 0.333333.
    r.setSampleRateRatio(1.0f / 3.0f);
    EXPECT_TRUE(hasLine(log, "Debug", "setSampleRateRatio", "Sample rate ratio set to 0.333333"));
    // A negative ratio is logged but ignored by the engine.
    r.setSampleRateRatio(-2.0f);
    // The ratio is still one third after the refused -2, hence 999 / 3 = 333 samples.
    EXPECT_EQ(r.resample(randomSignal(999, 6)).size(), 333u);
}

TEST(ResampleClass, ContinuousMode) {
    Resample down(48000, 16000);
    down.enableContinuous(true);
    EXPECT_EQ(down.resample(randomSignal(1000, 7)).size(), 333u);
    down.enableContinuous(false);
    EXPECT_EQ(down.resample(randomSignal(1000, 7)).size(), 333u);  // floor(1000 / 3) as well
    down.enableContinuous(true);
    // In continuous mode, moving the ratio from one third to 0.5 makes the next call fail with the
    // no-output error, although 1000 * 0.5 would be 500 samples. Callers cannot count on changing
    // the ratio while continuous mode is on.
    down.setSampleRateRatio(0.5f);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { down.resample(randomSignal(1000, 8)); }),
              "Resampling failed or produced no output.");

    Resample up(16000, 48000);
    up.enableContinuous(true);
    // Raising the rate in continuous mode fails for a long block just as for a single sample, so
    // the error here is not a matter of too little input.
    for (int n : {1, 1000}) {
        EXPECT_EQ(messageOf<std::runtime_error>([&] { up.resample(randomSignal(n, 9)); }),
                  "Resampling failed or produced no output.");
    }
}

TEST(ResampleClass, CustomConstructorSettings) {
    const std::vector<float> x = randomSignal(3000, 10);
    LogCapture log;
    Resample hannR(44100, 16000, 32, 9, hann, 0.0f, 0.945f, false, false);
    EXPECT_TRUE(hasLine(log, "Debug", "Resample", "Created resampler (custom window): 44100Hz -> 16000Hz."));
    const std::vector<float> reference = hannR.resample(x);
    // Three variants that each differ from hannR in one argument: rect for hann, 2.0 for 0.945,
    // and 0 for 9 table bits. All of them must match the reference to the bit, so with these
    // values the changed argument has no effect on the output.
    Resample rectR(44100, 16000, 32, 9, rect, 0.0f, 0.945f, false, false);
    Resample cutR(44100, 16000, 32, 9, hann, 0.0f, 2.0f, false, false);
    Resample bitsR(44100, 16000, 32, 0, hann, 0.0f, 0.945f, false, false);
    EXPECT_TRUE(sameBits(rectR.resample(x), reference));
    EXPECT_TRUE(sameBits(cutR.resample(x), reference));
    EXPECT_TRUE(sameBits(bitsR.resample(x), reference));

    // The two objects differ only in the next to last argument, which turns scaling on.
    Resample scaled(16000, 8000, 32, 9, hann, 0.0f, 0.945f, true, false);
    Resample plain(16000, 8000, 32, 9, hann, 0.0f, 0.945f, false, false);
    const std::vector<float> a = scaled.resample(x);
    const std::vector<float> b = plain.resample(x);
    ASSERT_EQ(a.size(), b.size());
    // Scaling divides by the square root of the ratio, here sqrt(0.5), so a plain output of 1.0
    // becomes about 1.414. The comparison is exact and therefore relies on a division in float;
    // multiplying by sqrt(2) could differ in the last bit.
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i] / std::sqrt(0.5f)) << i;
}

// ---------------------------------------------------------------- refusals

TEST(ResampleClassRefusal, NonPositiveUnequalRates) {
    // The two rates differ in all of these pairs, because equal ones would take the passthrough
    // and not be refused.
    const std::pair<int, int> rates[] = {{0, 8000}, {16000, 0}, {-16000, 8000}, {16000, -8000}, {-5, 0}};
    for (const auto& rate : rates) {
        std::ostringstream expectedLine;
        expectedLine << "Non-positive sample rate (" << rate.first << "Hz -> " << rate.second << "Hz).";
        {
            LogCapture log;
            EXPECT_EQ(messageOf<std::invalid_argument>([&] { Resample r(rate.first, rate.second); }),
                      "Sample rates must be positive.");
            EXPECT_TRUE(hasLine(log, "Error", "Resample", expectedLine.str())) << log.text();
        }
        {
            LogCapture log;
            // The constructor with custom settings must refuse with the same exception text and
            // the same log line as the short one.
            EXPECT_EQ(messageOf<std::invalid_argument>(
                          [&] { Resample r(rate.first, rate.second, 64, 9, hann, 0.0f, 0.945f, false, false); }),
                      "Sample rates must be positive.");
            EXPECT_TRUE(hasLine(log, "Error", "Resample", expectedLine.str())) << log.text();
        }
    }
}

TEST(ResampleClassRefusal, RatioBelowTableResolution) {
    const std::string message = "Sample rate ratio is below the resolution of the filter table.";
    {
        LogCapture log;
        // 1000 / 1000000 * 512 < 1: no two input samples would be a table entry apart.
        EXPECT_EQ(messageOf<std::invalid_argument>([] { Resample r(1000000, 1000); }), message);
        EXPECT_TRUE(hasLine(log, "Error", "Resample",
                            "Rate ratio 1000000Hz -> 1000Hz is below the filter table's resolution."));
    }
    // One table bit gives 2 entries: 7000 / 16000 * 2 = 0.875 is below one entry and refused,
    // while the ratio of 0.5 below reaches exactly one and is accepted.
    EXPECT_EQ(messageOf<std::invalid_argument>(
                  [] { Resample r(16000, 7000, 64, 1, hann, 0.0f, 0.945f, false, false); }),
              message);
    Resample fine(16000, 8000, 64, 1, hann, 0.0f, 0.945f, false, false);  // 0.5 * 2 = one entry
    EXPECT_EQ(fine.resample(randomSignal(100, 11)).size(), 50u);

    Resample r(16000, 8000);
    // The setter takes this ratio without complaint; the check happens in resample(). There 0.001
    // * 512 = 0.512 is below one table entry. The 5000 samples would come to 5 outputs, so the
    // refusal is not the no-output error.
    r.setSampleRateRatio(0.001f);
    LogCapture log;
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { r.resample(randomSignal(5000, 12)); }), message);
    EXPECT_TRUE(hasLine(log, "Error", "resample",
                        "Sample rate ratio 0.001 is below the filter table's resolution (input length=5000)."));
}

TEST(ResampleClassRefusal, UnknownWindowKindFailsCreation) {
    LogCapture log;
    // An unknown window is a runtime_error, unlike the invalid_argument for bad rates: the refusal
    // arises while the engine object is being created.
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [] { Resample r(16000, 8000, 64, 9, static_cast<WindowType>(14), 0.0f, 0.945f, false, false); }),
              "Failed to create resample object with custom settings.");
    EXPECT_TRUE(hasLine(log, "Error", "Resample", "Failed to create resample object with custom window settings."));
}

TEST(ResampleClassRefusal, OversizedTableFailsCreation) {
    // A table this large is also a runtime_error and not std::bad_alloc, which the next test
    // expects when an allocation itself fails.
    EXPECT_EQ(messageOf<std::runtime_error>([] { Resample r(16000, 8000, 64, 29, hann, 0.0f, 0.945f, false, false); }),
              "Failed to create resample object with custom settings.");
}

TEST(ResampleClassRefusal, ExhaustedMemoryIsBadAlloc) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    {
        LogCapture log;
        EXPECT_EQ(messageOf<std::bad_alloc>([] {
                      // The argument is the zero-based index of the calloc that fails, so 1 lets
                      // the first succeed and fails the second, and 0 below fails the very first.
                      // The scope lives inside the lambda to keep it around the constructor alone.
                      alloc_failure::Scope allocs(1);
                      Resample r(16000, 8000);
                  }),
                  "std::bad_alloc");
        EXPECT_TRUE(hasLine(log, "Error", "Resample", "Failed to create resample object (16000Hz -> 8000Hz)."));
    }
    {
        LogCapture log;
        EXPECT_EQ(messageOf<std::bad_alloc>([] {
                      alloc_failure::Scope allocs(0);
                      Resample r(16000, 8000, 64, 9, hann, 0.0f, 0.945f, false, false);
                  }),
                  "std::bad_alloc");
        EXPECT_TRUE(hasLine(log, "Error", "Resample", "Failed to create resample object with custom window settings."));
    }
}

TEST(ResampleClassRefusal, ReleasedEngineRefusesEveryUse) {
    Resample r(16000, 8000);
    // A second reset() is harmless. The uses that follow all throw std::logic_error, in contrast
    // to a passthrough object, which has no engine to release and goes on working.
    r.reset();
    r.reset();
    const std::string message = "Resampler engine was released by reset().";
    LogCapture log;
    EXPECT_EQ(messageOf<std::logic_error>([&] { r.resample(randomSignal(100, 13)); }), message);
    // Empty input throws as well: the check for a released engine comes before the shortcut that
    // returns an empty result.
    EXPECT_EQ(messageOf<std::logic_error>([&] { r.resample({}); }), message);
    EXPECT_EQ(messageOf<std::logic_error>([&] { r.setSampleRateRatio(0.5f); }), message);
    EXPECT_EQ(messageOf<std::logic_error>([&] { r.enableContinuous(true); }), message);
    EXPECT_TRUE(hasLine(log, "Error", "resample", "resample() called after reset() released the resampler engine."));
    EXPECT_TRUE(hasLine(log, "Error", "setSampleRateRatio",
                        "setSampleRateRatio() called after reset() released the resampler engine."));
    EXPECT_TRUE(hasLine(log, "Error", "enableContinuous",
                        "enableContinuous() called after reset() released the resampler engine."));
}

// More than 2^31 - 1 samples cannot be described to the engine. Filling the
// 8 GiB vector takes tens of seconds of page faults here, so the check runs
// only on request and where the memory is free.
TEST(ResampleClassRefusal, InputBeyond32BitLengthIsLengthError) {
    if (std::getenv("SPEECH_DSP_BIG_TESTS") == nullptr) GTEST_SKIP() << "set SPEECH_DSP_BIG_TESTS=1 (needs 8 GiB)";
    std::ifstream meminfo("/proc/meminfo");
    std::size_t availableKiB = 0;
    // Reads the file word by word until the wanted key and then takes the number after it, which
    // Linux gives in KiB. If the file or the key is absent, the value stays 0 and the test is
    // skipped.
    for (std::string key; meminfo >> key;) {
        if (key == "MemAvailable:") {
            meminfo >> availableKiB;
            break;
        }
    }
    // 14 << 20 KiB is 14 GiB, well above the 8 GiB the vector itself takes.
    if (availableKiB < (std::size_t{14} << 20)) GTEST_SKIP() << "needs 14 GiB of free memory";
    Resample r(16000, 8000);
    // 2^31 floats of 4 bytes are 8 GiB, and the count is exactly one more than a 32-bit int can
    // hold.
    std::vector<float> huge(std::size_t{1} << 31);
    LogCapture log;
    EXPECT_EQ(messageOf<std::length_error>([&] { r.resample(huge); }), "Input too long for the resampler.");
    EXPECT_TRUE(hasLine(log, "Error", "resample", "Input length 2147483648 exceeds 2147483647 samples."));
}

}  // namespace
