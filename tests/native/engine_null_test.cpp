// Every exported engine function given a NULL object: a status function
// returns SPEECH_DSP_ERR_ARG, a count, length, setting or pointer comes back
// 0 (NULL), and nothing is written anywhere, as the engine headers promise.
// The table is checked against the headers, so a new function cannot slip
// past the rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/resample.h"
#include "speech_dsp/engine/stft.h"

namespace {

// Differs from zero and from the 0.5 that fills the input, so a zeroed output and one copied from
// the input both show up. The value is exact in binary, so plain equality is enough to test it.
constexpr float kCanary = -7.25f;
// Serves as the array size and as the length handed to calls that take an array with its length,
// so the length a row states matches the storage behind it.
constexpr int kFloats = 64;

// Arrays a call may be handed besides its NULL object: readable input and a
// canary-filled output that must come back untouched.
struct Arrays {
    // The vector is spelled out with parentheses because braces around the same two values would
    // select the initializer-list constructor and give two elements, 64 and 0.5, instead of 64
    // elements.
    std::vector<float> in = std::vector<float>(kFloats, 0.5f);
    // Rows for functions with two output arrays pass this one vector for both; a write through
    // either pointer changes the canary, so one comparison covers them.
    std::vector<float> out = std::vector<float>(kFloats, kCanary);
    // The test body repeats this literal, so the two must change together.
    int intOut = -12345;
    float floatOut = kCanary;
};

// Folds a returned pointer into the numeric result that rows share, whatever type it points to. A
// non-NULL pointer becomes 1, so a failure prints 1 against 0 and not an address that changes from
// run to run.
template <typename T>
std::int64_t pointerResult(T* p) {
    return p == nullptr ? 0 : 1;
}

// One row of the table. The name is also the test's suffix and the key matched against the
// headers, so it must be spelled exactly like the C function.
struct NullCase {
    const char* function;
    std::function<std::int64_t(Arrays&)> call;  // the function's result as a number; 0 for void
    // For void functions the 0 comes from the row's own lambda and matches by construction; those
    // rows are really judged by the captured output and the canaries.
    std::int64_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NullCase. It makes failure messages show the function's name.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.function; }

constexpr std::int64_t kArg = SPEECH_DSP_ERR_ARG;

// Feeds both the parameterized test and the coverage check, so adding a row here is enough for
// both. Rows for void functions use the comma operator: the call runs first, then the lambda
// yields 0.
const std::vector<NullCase>& cases() {
    // A function-local static is built on the first call, so the table is complete whichever user
    // asks first, and the returned reference stays valid afterwards.
    static const std::vector<NullCase> table = {
        // power-of-two FFT
        {"fftObj_new", [](Arrays&) { return fftObj_new(nullptr, 5); }, kArg},
        {"fftObj_newWithSimdPath", [](Arrays&) { return fftObj_newWithSimdPath(nullptr, 5, "scalar"); }, kArg},
        {"fftObj_getFFTLength", [](Arrays&) { return fftObj_getFFTLength(nullptr); }, 0},
        {"fftObj_getSimdPath", [](Arrays&) { return pointerResult(fftObj_getSimdPath(nullptr)); }, 0},
        {"fftObj_fft", [](Arrays& a) { return fftObj_fft(nullptr, a.in.data(), a.in.data(), a.out.data(), a.out.data()), 0; }, 0},
        {"fftObj_rfftInterleaved", [](Arrays& a) { return fftObj_rfftInterleaved(nullptr, a.in.data(), a.out.data()), 0; }, 0},
        {"fftObj_ifft", [](Arrays& a) { return fftObj_ifft(nullptr, a.in.data(), a.in.data(), a.out.data(), a.out.data()), 0; }, 0},
        {"fftObj_dct", [](Arrays& a) { return fftObj_dct(nullptr, a.in.data(), a.out.data(), 1), 0; }, 0},
        {"fftObj_idct", [](Arrays& a) { return fftObj_idct(nullptr, a.in.data(), a.out.data(), 1), 0; }, 0},
        {"fftObj_free", [](Arrays&) { return fftObj_free(nullptr), 0; }, 0},
        // any-length FFT
        {"fftAnyObj_new", [](Arrays&) { return fftAnyObj_new(nullptr, 12); }, kArg},
        {"fftAnyObj_newWithSimdPath", [](Arrays&) { return fftAnyObj_newWithSimdPath(nullptr, 12, "scalar"); }, kArg},
        {"fftAnyObj_getLength", [](Arrays&) { return fftAnyObj_getLength(nullptr); }, 0},
        {"fftAnyObj_getSimdPath", [](Arrays&) { return pointerResult(fftAnyObj_getSimdPath(nullptr)); }, 0},
        {"fftAnyObj_fft", [](Arrays& a) { return fftAnyObj_fft(nullptr, a.in.data(), a.in.data(), a.out.data(), a.out.data()), 0; }, 0},
        {"fftAnyObj_ifft", [](Arrays& a) { return fftAnyObj_ifft(nullptr, a.in.data(), a.in.data(), a.out.data(), a.out.data()), 0; }, 0},
        {"fftAnyObj_rfft", [](Arrays& a) { return fftAnyObj_rfft(nullptr, a.in.data(), a.out.data(), a.out.data()), 0; }, 0},
        {"fftAnyObj_rfftInterleaved", [](Arrays& a) { return fftAnyObj_rfftInterleaved(nullptr, a.in.data(), a.out.data()), 0; }, 0},
        {"fftAnyObj_irfft", [](Arrays& a) { return fftAnyObj_irfft(nullptr, a.in.data(), a.in.data(), a.out.data()), 0; }, 0},
        {"fftAnyObj_irfftInterleaved", [](Arrays& a) { return fftAnyObj_irfftInterleaved(nullptr, a.in.data(), a.out.data()), 0; }, 0},
        {"fftAnyObj_free", [](Arrays&) { return fftAnyObj_free(nullptr), 0; }, 0},
        // STFT
        {"stftObj_new", [](Arrays&) { return stftObj_new(nullptr, 5, nullptr, nullptr, nullptr); }, kArg},
        {"stftObj_setSlideLength", [](Arrays&) { return stftObj_setSlideLength(nullptr, 3), 0; }, 0},
        {"stftObj_enableContinue", [](Arrays&) { return stftObj_enableContinue(nullptr, 1), 0; }, 0},
        {"stftObj_enablePadding", [](Arrays&) { return stftObj_enablePadding(nullptr, 1), 0; }, 0},
        {"stftObj_setPadding",
         [](Arrays& a) {
             // The padding settings are passed by address, so the value needs a named variable
             // that lives until the call returns.
             const int one = 1;
             return stftObj_setPadding(nullptr, &one, &one, a.in.data(), a.in.data()), 0;
         },
         0},
        {"stftObj_useWindowDataArr", [](Arrays& a) { return stftObj_useWindowDataArr(nullptr, a.in.data()), 0; }, 0},
        {"stftObj_getWindowDataArr", [](Arrays&) { return pointerResult(stftObj_getWindowDataArr(nullptr)); }, 0},
        {"stftObj_getFFTLength", [](Arrays&) { return stftObj_getFFTLength(nullptr); }, 0},
        {"stftObj_getSlideLength", [](Arrays&) { return stftObj_getSlideLength(nullptr); }, 0},
        {"stftObj_isContinueEnabled", [](Arrays&) { return stftObj_isContinueEnabled(nullptr); }, 0},
        {"stftObj_isPaddingEnabled", [](Arrays&) { return stftObj_isPaddingEnabled(nullptr); }, 0},
        {"stftObj_getPadding",
         [](Arrays& a) { return stftObj_getPadding(nullptr, &a.intOut, &a.intOut, &a.floatOut, &a.floatOut), 0; },
         0},
        {"stftObj_getPaddingOffset", [](Arrays&) { return stftObj_getPaddingOffset(nullptr); }, 0},
        {"stftObj_calTimeLength", [](Arrays&) { return stftObj_calTimeLength(nullptr, 1000); }, 0},
        {"stftObj_calDataLength", [](Arrays&) { return stftObj_calDataLength(nullptr, 10); }, 0},
        {"stftObj_calDataLength64", [](Arrays&) { return stftObj_calDataLength64(nullptr, 10); }, 0},
        {"stftObj_stft", [](Arrays& a) { return stftObj_stft(nullptr, a.in.data(), kFloats, a.out.data(), a.out.data()), 0; }, 0},
        {"stftObj_stftHalf", [](Arrays& a) { return stftObj_stftHalf(nullptr, a.in.data(), kFloats, a.out.data()), 0; }, 0},
        {"stftObj_istft", [](Arrays& a) { return stftObj_istft(nullptr, a.in.data(), a.in.data(), 1, 0, a.out.data()), 0; }, 0},
        {"stftObj_getStatus", [](Arrays&) { return stftObj_getStatus(nullptr); }, kArg},
        {"stftObj_free", [](Arrays&) { return stftObj_free(nullptr), 0; }, 0},
        {"stftObj_debug", [](Arrays&) { return stftObj_debug(nullptr), 0; }, 0},
        // resampler
        {"resampleObj_newWithWindow",
         [](Arrays&) { return resampleObj_newWithWindow(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         kArg},
        {"resampleObj_new", [](Arrays&) { return resampleObj_new(nullptr, nullptr, nullptr, nullptr); }, kArg},
        {"resampleObj_newWithWindowAndStride",
         [](Arrays&) {
             return resampleObj_newWithWindowAndStride(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
         },
         kArg},
        {"resampleObj_newWithStride",
         [](Arrays&) { return resampleObj_newWithStride(nullptr, nullptr, nullptr, nullptr, nullptr); }, kArg},
        {"resampleObj_setSamplate", [](Arrays&) { return resampleObj_setSamplate(nullptr, 44100, 16000), 0; }, 0},
        {"resampleObj_setSamplateRatio", [](Arrays&) { return resampleObj_setSamplateRatio(nullptr, 0.5f), 0; }, 0},
        {"resampleObj_calDataLength", [](Arrays&) { return resampleObj_calDataLength(nullptr, 1000); }, 0},
        {"resampleObj_enableContinue", [](Arrays&) { return resampleObj_enableContinue(nullptr, 1), 0; }, 0},
        {"resampleObj_getRatio", [](Arrays&) { return static_cast<std::int64_t>(resampleObj_getRatio(nullptr)); }, 0},
        {"resampleObj_getUpFactor", [](Arrays&) { return resampleObj_getUpFactor(nullptr); }, 0},
        {"resampleObj_getDownFactor", [](Arrays&) { return resampleObj_getDownFactor(nullptr); }, 0},
        {"resampleObj_getSourceRate", [](Arrays&) { return resampleObj_getSourceRate(nullptr); }, 0},
        {"resampleObj_getTargetRate", [](Arrays&) { return resampleObj_getTargetRate(nullptr); }, 0},
        {"resampleObj_getUsedLength", [](Arrays&) { return resampleObj_getUsedLength(nullptr); }, 0},
        {"resampleObj_getOutputLength", [](Arrays&) { return resampleObj_getOutputLength(nullptr); }, 0},
        {"resampleObj_isContinueEnabled", [](Arrays&) { return resampleObj_isContinueEnabled(nullptr); }, 0},
        {"resampleObj_isScaleEnabled", [](Arrays&) { return resampleObj_isScaleEnabled(nullptr); }, 0},
        {"resampleObj_isExactStrideEnabled", [](Arrays&) { return resampleObj_isExactStrideEnabled(nullptr); }, 0},
        {"resampleObj_getWindowType", [](Arrays&) { return resampleObj_getWindowType(nullptr); }, 0},
        {"resampleObj_getWindowParam", [](Arrays&) { return static_cast<std::int64_t>(resampleObj_getWindowParam(nullptr)); }, 0},
        {"resampleObj_getCutoff", [](Arrays&) { return static_cast<std::int64_t>(resampleObj_getCutoff(nullptr)); }, 0},
        {"resampleObj_getZeroCrossings", [](Arrays&) { return resampleObj_getZeroCrossings(nullptr); }, 0},
        {"resampleObj_getEntriesPerZero", [](Arrays&) { return resampleObj_getEntriesPerZero(nullptr); }, 0},
        {"resampleObj_getTableLength", [](Arrays&) { return resampleObj_getTableLength(nullptr); }, 0},
        {"resampleObj_copyTables",
         [](Arrays& a) { return resampleObj_copyTables(nullptr, a.out.data(), a.out.data(), kFloats); },
         kArg},
        {"resampleObj_getTableStride", [](Arrays&) { return resampleObj_getTableStride(nullptr); }, 0},
        {"resampleObj_resample", [](Arrays& a) { return resampleObj_resample(nullptr, a.in.data(), kFloats, a.out.data()); }, 0},
        {"resampleObj_resampleWithSimdPath",
         [](Arrays& a) { return resampleObj_resampleWithSimdPath(nullptr, a.in.data(), kFloats, a.out.data(), "scalar"); },
         0},
        {"resampleObj_beginStream", [](Arrays&) { return resampleObj_beginStream(nullptr); }, kArg},
        {"resampleObj_beginStreamWithSimdPath", [](Arrays&) { return resampleObj_beginStreamWithSimdPath(nullptr, "scalar"); }, kArg},
        {"resampleObj_latency", [](Arrays&) { return resampleObj_latency(nullptr); }, 0},
        {"resampleObj_processLength", [](Arrays&) { return resampleObj_processLength(nullptr, 1000); }, 0},
        {"resampleObj_process", [](Arrays& a) { return resampleObj_process(nullptr, a.in.data(), kFloats, a.out.data()); }, kArg},
        {"resampleObj_flushLength", [](Arrays&) { return resampleObj_flushLength(nullptr); }, 0},
        {"resampleObj_flush", [](Arrays& a) { return resampleObj_flush(nullptr, a.out.data()); }, kArg},
        {"resampleObj_free", [](Arrays&) { return resampleObj_free(nullptr), 0; }, 0},
        {"resampleObj_debug", [](Arrays&) { return resampleObj_debug(nullptr), 0; }, 0},
    };
    return table;
}

// Carries no state of its own; each row becomes a separate test, so a crash or failure is reported
// under the name of one function.
class EngineNullObject : public ::testing::TestWithParam<NullCase> {};

TEST_P(EngineNullObject, RefusesWithoutTouchingAnything) {
    const NullCase& c = GetParam();
    // Built anew for every row, so a write made by one function cannot be blamed on another.
    Arrays arrays;
    // Pushes out text buffered before the redirection, so that it cannot be counted as output of
    // the call under test.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const std::int64_t result = c.call(arrays);
    // Output written through stdio may still sit in its buffer; it has to reach the capture before
    // the capture is read.
    std::fflush(stdout);
    // Reading the capture also ends the redirection. This comes before the other checks so that
    // their failure messages go to the real stdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, c.expected);
    // Compares all 64 elements, so a write anywhere in the array is caught, not just one at its
    // start.
    EXPECT_EQ(arrays.out, std::vector<float>(kFloats, kCanary));
    EXPECT_EQ(arrays.intOut, -12345);
    EXPECT_EQ(arrays.floatOut, kCanary);
}

// The suffix must be unique and made of letters, digits and underscores, which C identifiers
// satisfy. A full name reads
// EveryFunction/EngineNullObject.RefusesWithoutTouchingAnything/fftObj_new.
INSTANTIATE_TEST_SUITE_P(EveryFunction, EngineNullObject, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.function); });

// The names of the exported functions whose first parameter is an engine
// object (or the out-pointer of a creation function), read from the headers.
std::set<std::string> declaredObjectFunctions() {
    // The headers are located from the path the compiler was given for this source, so that path
    // must contain /tests/native/ and the source tree must still be readable when the test runs.
    const std::string here = __FILE__;
    // For example, /src/tests/native/engine_null_test.cpp leads to
    // /src/include/speech_dsp/engine/. The last match is used, so an outer directory of the same
    // name does no harm.
    const std::string engine = here.substr(0, here.rfind("/tests/native/")) + "/include/speech_dsp/engine/";
    // From the export macro, skips the return type without crossing a semicolon or parenthesis,
    // then captures a name containing Obj_. The first parameter's type must end in Object and be
    // followed by a star; one star suffices, so object pointers and creation out-pointers both
    // match. Line breaks inside a declaration are accepted.
    const std::regex declaration(R"(SPEECH_DSP_API[^;(]*?\b(\w+Obj_\w+)\s*\(\s*(const\s+)?(\w+Object)\s*\*)");
    std::set<std::string> names;
    // Only these headers are searched: a function declared in another one goes unnoticed here, and
    // a row for it would be reported as not declared.
    for (const char* header : {"fft.h", "fft_any.h", "stft.h", "resample.h"}) {
        std::ifstream file(engine + header);
        // A fatal assertion cannot be used in a function that returns a value, so an unreadable
        // header is recorded as a failure and the loop goes on.
        EXPECT_TRUE(file.good()) << engine + header;
        std::stringstream text;
        text << file.rdbuf();
        // The regex iterators point into this string, so it must be a named variable that outlives
        // the loop; a temporary would leave them dangling.
        const std::string source = text.str();
        for (std::sregex_iterator m(source.begin(), source.end(), declaration), end; m != end; ++m)
            names.insert((*m)[1].str());
    }
    return names;
}

// Compares the two sets of names in both directions, since either one alone would let a mismatch
// through.
TEST(EngineNullObjectTable, CoversEveryFunctionTheHeadersDeclare) {
    std::set<std::string> tabled;
    // The second member of the insert result is false when the name is already there, which
    // exposes a duplicated row.
    for (const NullCase& c : cases()) EXPECT_TRUE(tabled.insert(c.function).second) << c.function << " twice";
    const std::set<std::string> declared = declaredObjectFunctions();
    // Catches a function added to a header without a row. If the search found no names, this loop
    // would run zero times and pass.
    for (const std::string& name : declared) EXPECT_EQ(tabled.count(name), 1u) << name << " has no row";
    // Catches a row whose function was renamed or removed, and also covers the empty search: every
    // row would then fail here.
    for (const std::string& name : tabled) EXPECT_EQ(declared.count(name), 1u) << name << " is not declared";
}

}  // namespace
