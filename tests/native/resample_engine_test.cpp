// Resampler engine: creation settings, table design, rate and ratio state,
// length rules, gain, and every lane path against the plain loop bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_failure.h"
#include "speech_dsp/engine/resample.h"
#include "engine/resample_internal.h"
#include "speech_dsp/engine/simd/simd.h"
#include "speech_dsp/engine/window.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

namespace resampling = speech::engine::resampling;

// NaN plays two parts in these tests. As a setting or ratio it is a bad value to be refused, and
// as a fill it marks memory that should stay unread and unwritten, because a sum that takes in a
// NaN becomes NaN and std::isnan then shows it in the output.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Engine = std::unique_ptr<ResampleObject, test_support::FreeWith<resampleObj_free>>;
using test_support::firstDifference;
using test_support::firstOtherNaN;
using test_support::fromBits;
using test_support::randomSignal;
using test_support::sameBits;

// A null pointer stands for a setting the caller leaves out, which is different from pointing at a
// zero. The checks here are EXPECT and not ASSERT because gtest's fatal assertions need a void
// function, so after a failed creation the test goes on with whatever pointer came back.
Engine createWithWindow(const int* zeroCrossings, const int* tableBits, const int* windowType,
                        const float* windowParam, const float* cutoff, const int* isScale = nullptr,
                        const int* isContinue = nullptr) {
    // Starts as null so that a creation that leaves the out pointer alone gives an empty Engine
    // instead of one that frees a stray address.
    ResampleObject* obj = nullptr;
    EXPECT_EQ(resampleObj_newWithWindow(&obj, zeroCrossings, tableBits, windowType, windowParam, cutoff, isScale,
                                        isContinue),
              SPEECH_DSP_OK);
    return Engine(obj);
}

Engine createDefault() { return createWithWindow(nullptr, nullptr, nullptr, nullptr, nullptr); }

Engine createPreset(const int* quality, const int* isScale = nullptr, const int* isContinue = nullptr) {
    ResampleObject* obj = nullptr;
    EXPECT_EQ(resampleObj_new(&obj, quality, isScale, isContinue), SPEECH_DSP_OK);
    return Engine(obj);
}

// The stride flag is passed in both cases, also when it is 0, so the tests that compare floored
// with exact positions do not lean on what a missing flag means.
Engine createExact(int quality, bool exact = true) {
    const int flag = exact ? 1 : 0;
    ResampleObject* obj = nullptr;
    EXPECT_EQ(resampleObj_newWithStride(&obj, &quality, nullptr, nullptr, &flag), SPEECH_DSP_OK);
    return Engine(obj);
}

// A positive source selects the rate pair and leaves ratio unused; otherwise target is unused and
// ratio is set. Leaving both at zero would keep the initial ratio of 0.5, since a ratio of 0 is
// ignored by the engine.
Engine createExactAt(int quality, int source, int target, float ratio = 0.0f) {
    Engine obj = createExact(quality);
    if (source > 0) {
        resampleObj_setSamplate(obj.get(), source, target);
    } else {
        resampleObj_setSamplateRatio(obj.get(), ratio);
    }
    return obj;
}

// Copies one of the two tables, with null passed for the one not wanted. The copy has to report
// the full table length, so a short copy fails here and not in the comparison that follows.
std::vector<float> table(const ResampleObject* obj, bool differences = false) {
    const int length = resampleObj_getTableLength(obj);
    std::vector<float> values(static_cast<std::size_t>(length));
    EXPECT_EQ(resampleObj_copyTables(obj, differences ? nullptr : values.data(), differences ? values.data() : nullptr,
                                     length),
              length);
    return values;
}

// Resamples on one path (0, the scalar path, is the plain loop) into a copy of
// `initial` (sized by the length rule).
std::vector<float> run(ResampleObject* obj, const std::vector<float>& input, int path, float initial = 0.0f) {
    // The output is sized from the object's present rates and mode, so these must be set before
    // the call. The count returned by the resampling is then held against the same length rule,
    // which ties the two functions together in each test that runs through here.
    const int n = static_cast<int>(input.size());
    const int expected = resampleObj_calDataLength(obj, n);
    std::vector<float> output(static_cast<std::size_t>(expected), initial);
    // The starting value of the output matters because results are added onto it: with 0.0f the
    // array holds the resampled signal alone. An empty input gives a count of 0 on both sides of
    // the check.
    const int written = resampleObj_resampleWithSimdPath(obj, input.data(), n, output.data(), simd_pathName(path));
    EXPECT_EQ(written, expected);
    return output;
}

// Uses the path number that simd_processPath gives. If that is 0 on some machine, comparing this
// with path 0 compares the plain loop with itself; the tests that loop over vectorPaths are the
// ones that go through the other paths by number.
std::vector<float> runBest(ResampleObject* obj, const std::vector<float>& input, float initial = 0.0f) {
    return run(obj, input, simd_processPath(), initial);
}

// Lists the lane paths that can run here, by asking the engine itself. Path 0 is left out because
// it is the reference, and the numbering ends where simd_pathName returns null. The list may be
// empty, and then loops over it compare nothing.
std::vector<int> vectorPaths() {
    std::vector<int> paths;
    for (int path = 1; simd_pathName(path) != nullptr; ++path) {
        ResampleObject* probe = nullptr;
        resampleObj_new(&probe, nullptr, nullptr, nullptr);
        // Real addresses with a length of 0: the answer is then 0 for a path that runs and -1 for
        // one that is refused, and no null array can influence it.
        const float x = 0.0f;
        float y = 0.0f;
        if (resampleObj_resampleWithSimdPath(probe, &x, 0, &y, simd_pathName(path)) != -1) paths.push_back(path);
        resampleObj_free(probe);
    }
    return paths;
}

// The windowed sinc of the table design in double precision, as an oracle
// independent of the float order: cutoff * sinc(cutoff * j / entriesPerZero)
// times the right half of the symmetric window.
std::vector<double> prototype(const ResampleObject* obj, const float* window) {
    // The window has 2L - 1 points with its centre at index L - 1, so entry j takes window[L - 1 +
    // j]. For L = 9 that is 17 points, centre 8, and entry 8 reads the last point, 16. The caller
    // must supply a window of at least that length.
    const int length = resampleObj_getTableLength(obj);
    const double cutoff = resampleObj_getCutoff(obj);
    std::vector<double> p(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) {
        const double x = cutoff * static_cast<double>(j) / resampleObj_getEntriesPerZero(obj) * M_PI;
        // Entry 0 is the limit of sin(x) / x, which would otherwise be 0 / 0 and give NaN. At the
        // other entries x grows by cutoff * pi per entriesPerZero steps, so with cutoff 0.945 and
        // 512 entries, j = 512 gives x = 0.945 * pi.
        const double sinc = j == 0 ? 1.0 : std::sin(x) / x;
        p[static_cast<std::size_t>(j)] = cutoff * sinc * window[length - 1 + j];
    }
    return p;
}

// The engine stores the prototype already multiplied by min(ratio, 1), so the caller passes that
// factor: 0.5 after creation, 16000 / 44100 after that pair, 1.0 for up-sampling. The largest
// absolute difference is returned, and the caller picks the tolerance.
double maxTableError(const ResampleObject* obj, const std::vector<double>& expected, double factor) {
    const std::vector<float> filter = table(obj);
    double worst = 0.0;
    for (std::size_t j = 0; j < filter.size(); ++j) worst = std::max(worst, std::fabs(filter[j] - expected[j] * factor));
    return worst;
}

// The difference table must be the float difference of neighbouring filter entries, compared
// exactly, so it has to be recomputed whenever the filter is rescaled. The last entry has no right
// neighbour and is 0. A failed ASSERT leaves only this helper; the calling test continues.
void expectDeltasConsistent(const ResampleObject* obj) {
    const std::vector<float> filter = table(obj);
    const std::vector<float> delta = table(obj, true);
    for (std::size_t j = 0; j + 1 < filter.size(); ++j) {
        ASSERT_EQ(delta[j], filter[j + 1] - filter[j]) << "entry " << j;
    }
    EXPECT_EQ(delta.back(), 0.0f);
}

// ---------------------------------------------------------------- creation

TEST(ResampleEngineCreate, DefaultsWithEveryPointerMissing) {
    Engine obj = createDefault();
    EXPECT_EQ(resampleObj_isContinueEnabled(obj.get()), 0);
    EXPECT_EQ(resampleObj_isScaleEnabled(obj.get()), 0);
    EXPECT_EQ(resampleObj_getWindowType(obj.get()), 1);
    EXPECT_EQ(resampleObj_getWindowParam(obj.get()), 0.0f);
    EXPECT_EQ(resampleObj_getCutoff(obj.get()), 0.945f);
    EXPECT_EQ(resampleObj_getZeroCrossings(obj.get()), 64);
    EXPECT_EQ(resampleObj_getEntriesPerZero(obj.get()), 512);
    // 64 zero crossings times 512 entries give 32768, plus one closing entry at the end of the
    // last crossing.
    EXPECT_EQ(resampleObj_getTableLength(obj.get()), 32769);
    // The initial state must agree with itself: ratio 0.5, factors 1 and 2, and rates 32000 and
    // 16000 all describe the same conversion, so the length rules work before any rate is set.
    EXPECT_EQ(resampleObj_getRatio(obj.get()), 0.5f);
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 1);
    EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 2);
    EXPECT_EQ(resampleObj_getSourceRate(obj.get()), 32000);
    EXPECT_EQ(resampleObj_getTargetRate(obj.get()), 16000);

    // Hann taper, already times the initial ratio 0.5.
    float* window = window_createHann(2 * resampleObj_getTableLength(obj.get()) - 1, 0);
    ASSERT_NE(window, nullptr);
    const std::vector<double> expected = prototype(obj.get(), window);
    // The generator's buffer belongs to the caller and is released with free. This is possible
    // here because prototype has already taken its values into a vector.
    std::free(window);
    EXPECT_LT(maxTableError(obj.get(), expected, 0.5), 2e-7);
    // At entry 0 both the sinc and the taper are 1, which leaves cutoff times ratio. Multiplying
    // by 0.5 only changes the exponent, so exact equality can be asked for.
    EXPECT_EQ(table(obj.get())[0], 0.945f * 0.5f);
    expectDeltasConsistent(obj.get());
}

TEST(ResampleEngineCreate, NullOutPointerIsRefused) {
    // Only some error is required here, not a particular code; the other refusals in this group
    // check the code as well.
    EXPECT_NE(resampleObj_newWithWindow(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SPEECH_DSP_OK);
}

// The first three values go in and the last three are what the object should report. Each setting
// falls back on its own: in row bits0 the table bits return to the default 512 entries while the 8
// zero crossings and the 0.9 cutoff stay as given.
struct SettingCase {
    const char* name;
    int zeroCrossings;
    // Entries per zero crossing are 2 to this power: 1 gives 2, 3 gives 8 and 12 gives 4096. Both
    // 0 and 30 take the default, whereas 29 counts as in range and is refused later for the table
    // length it leads to.
    int tableBits;
    float cutoff;
    int expectZeroCrossings;
    int expectEntriesPerZero;
    float expectCutoff;
};

class ResampleEngineSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ResampleEngineSettings, OutOfRangeValuesTakeTheDefault) {
    const SettingCase& c = GetParam();
    Engine obj = createWithWindow(&c.zeroCrossings, &c.tableBits, nullptr, nullptr, &c.cutoff);
    EXPECT_EQ(resampleObj_getZeroCrossings(obj.get()), c.expectZeroCrossings);
    EXPECT_EQ(resampleObj_getEntriesPerZero(obj.get()), c.expectEntriesPerZero);
    // The length must follow from the settings in force and not from those requested. Row bits12
    // gives 2 * 4096 + 1 = 8193, and row zero0 gives 64 * 8 + 1 = 513 because the crossings fell
    // back to 64.
    EXPECT_EQ(resampleObj_getTableLength(obj.get()), c.expectZeroCrossings * c.expectEntriesPerZero + 1);
    // A cutoff of exactly 1 is kept, while 0, negative values, values above 1 and NaN give 0.945.
    // NaN needs care in the engine's range test, since comparisons with it are false whichever way
    // round they are written.
    EXPECT_EQ(resampleObj_getCutoff(obj.get()), c.expectCutoff);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResampleEngineSettings,
    ::testing::Values(SettingCase{"bits0", 8, 0, 0.9f, 8, 512, 0.9f}, SettingCase{"bits30", 8, 30, 0.9f, 8, 512, 0.9f},
                      SettingCase{"bits1", 8, 1, 0.9f, 8, 2, 0.9f}, SettingCase{"bits12", 2, 12, 0.9f, 2, 4096, 0.9f},
                      SettingCase{"zero0", 0, 3, 0.9f, 64, 8, 0.9f}, SettingCase{"zeroMinus5", -5, 3, 0.9f, 64, 8, 0.9f},
                      SettingCase{"zero1", 1, 3, 0.9f, 1, 8, 0.9f}, SettingCase{"cut0", 4, 3, 0.0f, 4, 8, 0.945f},
                      SettingCase{"cutMinus1", 4, 3, -1.0f, 4, 8, 0.945f},
                      SettingCase{"cut1p5", 4, 3, 1.5f, 4, 8, 0.945f},
                      SettingCase{"cutNaN", 4, 3, kNaN, 4, 8, 0.945f}, SettingCase{"cut1", 4, 3, 1.0f, 4, 8, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// hasKind and hasParam decide whether a pointer or null is passed, so a missing value can be told
// from a given zero. In rows with such a flag off, the value beside it is not handed to the
// engine.
struct WindowParamCase {
    const char* name;
    bool hasKind;
    int kind;
    bool hasParam;
    float param;
    int expectKind;
    float expectParam;
};
void PrintTo(const WindowParamCase& c, std::ostream* os) { *os << c.name; }  // not its bytes: padding is uninitialised

class ResampleEngineWindowParam : public ::testing::TestWithParam<WindowParamCase> {};

TEST_P(ResampleEngineWindowParam, ParameterFollowsTheKind) {
    const WindowParamCase& c = GetParam();
    const int zeroCrossings = 4;
    const int tableBits = 3;
    Engine obj = createWithWindow(&zeroCrossings, &tableBits, c.hasKind ? &c.kind : nullptr,
                                  c.hasParam ? &c.param : nullptr, nullptr);
    EXPECT_EQ(resampleObj_getWindowType(obj.get()), c.expectKind);
    // The parameter rule depends on the kind. Negative or NaN becomes 5 for kind 4 and 0 for the
    // default kind; a negative one becomes 0 for kind 13, and zero becomes 2.5 for kind 8. A
    // missing parameter is reported as 0 even for kind 4, so missing and invalid are not the same
    // case.
    EXPECT_EQ(resampleObj_getWindowParam(obj.get()), c.expectParam);
}

// The rows from rectBecomesHann on separate two routes to kind 1: an explicit 0 and no kind at
// all. Both keep a parameter of 3.0 although the taper does not need one, so the getter must
// return what was accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, ResampleEngineWindowParam,
    ::testing::Values(WindowParamCase{"kaiserPositive", true, 4, true, 8.5f, 4, 8.5f},
                      WindowParamCase{"kaiserMinus1", true, 4, true, -1.0f, 4, 5.0f},
                      WindowParamCase{"kaiserNaN", true, 4, true, kNaN, 4, 5.0f},
                      WindowParamCase{"gaussZero", true, 8, true, 0.0f, 8, 2.5f},
                      WindowParamCase{"tukeyMinus1", true, 13, true, -1.0f, 13, 0.0f},
                      WindowParamCase{"tukeyPositive", true, 13, true, 0.25f, 13, 0.25f},
                      WindowParamCase{"kaiserMissing", true, 4, false, 0.0f, 4, 0.0f},
                      WindowParamCase{"rectBecomesHann", true, 0, true, 3.0f, 1, 3.0f},
                      WindowParamCase{"kindMissingParam3", false, 0, true, 3.0f, 1, 3.0f},
                      WindowParamCase{"kindMissingParamZero", false, 0, true, 0.0f, 1, 0.0f},
                      WindowParamCase{"kindMissingNegative", false, 0, true, -2.0f, 1, 0.0f},
                      WindowParamCase{"kindMissingNaN", false, 0, true, kNaN, 1, 0.0f},
                      WindowParamCase{"bothMissing", false, 0, false, 0.0f, 1, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResampleEngineCreate, RectangularRequestGivesTheHannTable) {
    const int rect = 0;
    const int hannKind = 1;
    Engine a = createWithWindow(nullptr, nullptr, &rect, nullptr, nullptr);
    Engine b = createWithWindow(nullptr, nullptr, &hannKind, nullptr, nullptr);
    // Compares the tables and not just the reported kind, so a taper computed from the requested
    // kind before the replacement would be noticed. A taper of all ones is still available,
    // through kind 13 with parameter 0.
    EXPECT_TRUE(sameBits(table(a.get()), table(b.get())));
}

TEST(ResampleEngineCreate, TaperIsTheRightHalfOfTheSymmetricWindow) {
    // Kaiser with its parameter, Tukey with parameter 0 (all ones) and one
    // parameterless kind, against the generators directly.
    const int zeroCrossings = 8;
    const int tableBits = 4;
    // The lambdas capture nothing and so convert to plain function pointers. They bring generators
    // that take a parameter and one that does not to the same signature.
    struct Case {
        int kind;
        float param;
        float* (*make)(int length, float param);
    };
    const Case cases[] = {
        {4, 7.0f, [](int n, float p) { return window_createKaiser(n, 0, &p); }},
        {13, 0.0f, [](int n, float p) { return window_createTukey(n, 0, &p); }},
        {3, 0.0f, [](int n, float) { return window_createBlackman(n, 0); }},
    };
    for (const Case& c : cases) {
        Engine obj = createWithWindow(&zeroCrossings, &tableBits, &c.kind, &c.param, nullptr);
        // The table has 8 * 16 + 1 = 129 entries, so the symmetric window has 257 points. Its
        // parameter is read back from the object, so the comparison uses the value the engine
        // settled on.
        float* window = c.make(2 * resampleObj_getTableLength(obj.get()) - 1, resampleObj_getWindowParam(obj.get()));
        ASSERT_NE(window, nullptr);
        EXPECT_LT(maxTableError(obj.get(), prototype(obj.get(), window), 0.5), 2e-7) << "kind " << c.kind;
        std::free(window);
    }
}

// Unlike an out-of-range cutoff or table size, an unknown kind does not fall back to a default;
// creation fails. Kind 14 lies directly above 13, the highest kind these tests create.
TEST(ResampleEngineCreate, UnknownWindowKindCreatesNothing) {
    for (int kind : {14, 99, -1}) {
        // An address that is not null and is never dereferenced. It shows that a failed creation
        // leaves the caller's pointer as it was, which a null start could not tell apart from the
        // engine writing null.
        ResampleObject* untouched = reinterpret_cast<ResampleObject*>(0x1);
        EXPECT_EQ(resampleObj_newWithWindow(&untouched, nullptr, nullptr, &kind, nullptr, nullptr, nullptr, nullptr),
                  SPEECH_DSP_ERR_ARG)
            << "kind " << kind;
        EXPECT_EQ(untouched, reinterpret_cast<ResampleObject*>(0x1));
    }
}

TEST(ResampleEngineCreate, TableBeyond32BitLengthsCreatesNothing) {
    // 64 * 2^29 + 1 does not fit an int; 2^21 * 2^10 + 1 does, but its taper
    // of 2L - 1 points does not.
    const int cases[][2] = {{64, 29}, {1 << 21, 10}, {INT32_MAX, 29}};
    // The third pair multiplies to just under 2 to the power 60: far beyond an int, yet within 64
    // bits, so a length worked out in 64 bits can be compared with the limit without overflowing
    // first. These pairs must give an error and not a shortened table.
    for (const auto& c : cases) {
        ResampleObject* untouched = nullptr;
        EXPECT_EQ(resampleObj_newWithWindow(&untouched, &c[0], &c[1], nullptr, nullptr, nullptr, nullptr, nullptr),
                  SPEECH_DSP_ERR_ARG)
            << c[0] << " zero crossings, " << c[1] << " bits";
        EXPECT_EQ(untouched, nullptr);
    }
}

TEST(ResampleEngineCreate, EveryFailedAllocationCreatesNothingAndLeaksNothing) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    // Object, tables, taper, then the lane tables: failing any of the first
    // reports no memory; failing a lane table only costs the lanes.
    const int zeroCrossings = 16;
    const int tableBits = 6;
    const std::vector<float> x = randomSignal(900, 12);
    int noMemory = 0;
    int withoutLanes = 0;
    // Each round lets a later allocation fail, and the loop has no bound of its own: it ends in
    // the first round where creation made too few allocations to reach failAt. That last round
    // checks the undisturbed case.
    for (long failAt = 0;; ++failAt) {
        ResampleObject* obj = reinterpret_cast<ResampleObject*>(0x1);
        // A fresh scope per round starts the count again. It is opened just before the creation,
        // and the test signal is made earlier, outside it.
        alloc_failure::Scope allocs(failAt);
        const int status = resampleObj_newWithWindow(&obj, &zeroCrossings, &tableBits, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr);
        if (!allocs.failed()) {
            ASSERT_EQ(status, SPEECH_DSP_OK);
            // A lane stride other than 0 means the lane tables are laid out, and 0 means the
            // object works without them. The round with no failure must have them, or the two
            // kinds of outcome below could not be told apart.
            EXPECT_NE(resampling::laneStride(obj), 0);
            resampleObj_free(obj);
            EXPECT_EQ(allocs.outstanding(), 0);
            break;
        }
        // Success despite a failed allocation is allowed only for the lane tables. The object must
        // then be fully usable, so the test goes on to change its rates and compares its output
        // with the plain loop.
        if (status == SPEECH_DSP_OK) {
            ++withoutLanes;
            EXPECT_EQ(resampling::laneStride(obj), 0) << "call " << failAt;
            resampleObj_setSamplate(obj, 44100, 16000);
            EXPECT_TRUE(sameBits(runBest(obj, x), run(obj, x, 0)));
            resampleObj_free(obj);
        } else {
            ++noMemory;
            EXPECT_EQ(status, SPEECH_DSP_ERR_NOMEM) << "call " << failAt;
            // The out pointer still holds the marker value, so there is no half-built object for
            // the caller to free, and the check after this branch finds that whatever was
            // allocated before the failure was released.
            EXPECT_EQ(obj, reinterpret_cast<ResampleObject*>(0x1)) << "call " << failAt;
        }
        EXPECT_EQ(allocs.outstanding(), 0) << "call " << failAt;
    }
    // Required allocations are checked by a lower bound and the optional ones by an exact count.
    // Adding a lane table, or making one of the two compulsory, changes withoutLanes and has to be
    // reflected here.
    EXPECT_GE(noMemory, 4);
    EXPECT_EQ(withoutLanes, 2);
}

TEST(ResampleEngineRates, LaneTablesThatCannotGrowFallBackToThePlainLoop) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    Engine obj = createPreset(nullptr);  // lanes laid out for stride 256
    const std::vector<float> x = randomSignal(5000, 13);
    {
        // The inner braces end the forced failure before the comparisons, so only the rate change
        // meets it. The stride goes from 256, which is 512 * 0.5, to 512, and that is what makes
        // new storage necessary.
        alloc_failure::Scope allocs(0);
        resampleObj_setSamplate(obj.get(), 8000, 16000);  // stride 512 needs longer lane tables
        EXPECT_TRUE(allocs.failed());
    }
    EXPECT_EQ(resampling::laneStride(obj.get()), 0);
    // Setting the rates returns no status, so the change must take effect even though the lane
    // storage failed: the ratio is 2 and only the lanes are gone, shown by the stride of 0 above.
    EXPECT_EQ(resampleObj_getRatio(obj.get()), 2.0f);
    EXPECT_TRUE(sameBits(runBest(obj.get(), x), run(obj.get(), x, 0)));
    resampleObj_setSamplate(obj.get(), 16000, 48000);
    // The loss is not permanent. The next change of ratio, from 2 to 3, tries again and gets its
    // storage, although the table stride is 512 for both.
    EXPECT_EQ(resampling::laneStride(obj.get()), 512);
    EXPECT_TRUE(sameBits(runBest(obj.get(), x), run(obj.get(), x, 0)));
}

// Per-phase weights are kept for common rate pairs, so that the path tables
// below run them, and given up where they would be too many.
TEST(ResampleEngineRates, PhaseWeightsWhereTheyFit) {
    Engine obj = createPreset(nullptr);
    const std::tuple<int, int, int> cases[] = {
        {44100, 16000, 160}, {16000, 44100, 441}, {48000, 16000, 1}, {11025, 48000, 640}, {16000, 15047, 0}};
    // Where weights are kept, their number is the reduced up factor: 11025 to 48000 divides by 75
    // to 147 and 640, so 640 phases. The pair 16000 and 15047 has no common factor and would need
    // 15047 phases, and the count is then 0.
    for (const auto& [source, target, phases] : cases) {
        resampleObj_setSamplate(obj.get(), source, target);
        EXPECT_EQ(resampling::phaseCount(obj.get()), phases) << source << " -> " << target;
    }
    resampleObj_setSamplate(obj.get(), 44100, 16000);
    resampleObj_setSamplateRatio(obj.get(), 0.36f);
    // A ratio set directly has no whole-number factors, hence no repeating set of phases, and the
    // weights kept for the previous rates must be given up with them.
    EXPECT_EQ(resampling::phaseCount(obj.get()), 0);
}

// Whichever storage the rates cannot get, the results keep the plain loop's bits.
TEST(ResampleEngineRates, RefusedPhaseStorageKeepsTheBits) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    const std::vector<float> x = randomSignal(60000, 29);
    for (long failAt = 0;; ++failAt) {
        // A new object for each round, made before the scope opens, so the failure hits the rate
        // change alone and storage obtained in an earlier round cannot hide it.
        Engine obj = createPreset(nullptr);
        bool failed = false;
        {
            alloc_failure::Scope allocs(failAt);
            resampleObj_setSamplate(obj.get(), 44100, 16000);
            failed = allocs.failed();
        }
        EXPECT_TRUE(sameBits(runBest(obj.get(), x), run(obj.get(), x, 0))) << "allocation " << failAt;
        // Tested after the comparison, so the round in which nothing fails is compared too before
        // the loop ends.
        if (!failed) break;
    }
}

struct PresetCase {
    int quality;
    int zeroCrossings;
    float beta;
    float cutoff;
    int tableLength;
};

class ResampleEnginePreset : public ::testing::TestWithParam<PresetCase> {};

// A preset is a fixed choice of zero crossings, Kaiser parameter and cutoff, with 512 entries per
// crossing in each. The table length follows from these: 32 * 512 + 1 = 16385 for quality 1 and 16
// * 512 + 1 = 8193 for quality 2.
TEST_P(ResampleEnginePreset, KaiserPresets) {
    const PresetCase& c = GetParam();
    Engine obj = createPreset(&c.quality);
    EXPECT_EQ(resampleObj_getWindowType(obj.get()), 4);
    EXPECT_EQ(resampleObj_getZeroCrossings(obj.get()), c.zeroCrossings);
    EXPECT_EQ(resampleObj_getEntriesPerZero(obj.get()), 512);
    EXPECT_EQ(resampleObj_getWindowParam(obj.get()), c.beta);
    EXPECT_EQ(resampleObj_getCutoff(obj.get()), c.cutoff);
    EXPECT_EQ(resampleObj_getTableLength(obj.get()), c.tableLength);
}

// Qualities 7 and -1 are outside the presets and give the same settings as quality 0 instead of an
// error. The parameters are compared exactly, so they have to match to the last float digit.
INSTANTIATE_TEST_SUITE_P(Table, ResampleEnginePreset,
                         ::testing::Values(PresetCase{0, 64, 14.769656f, 0.9475937f, 32769},
                                           PresetCase{7, 64, 14.769656f, 0.9475937f, 32769},
                                           PresetCase{-1, 64, 14.769656f, 0.9475937f, 32769},
                                           PresetCase{1, 32, 11.6625805f, 0.8987969f, 16385},
                                           PresetCase{2, 16, 8.555505f, 0.85f, 8193}));

TEST(ResampleEngineCreate, MissingQualityIsPresetZeroAndFlagsPassThrough) {
    const int zero = 0;
    const int on = 1;
    Engine missing = createPreset(nullptr);
    Engine flagged = createPreset(&zero, &on, &on);
    // The two flags must leave the table alone: scaling acts on the outputs and continuous mode on
    // the lengths. If a flag changed the table, the two objects would differ here.
    EXPECT_TRUE(sameBits(table(missing.get()), table(flagged.get())));
    EXPECT_EQ(resampleObj_isScaleEnabled(missing.get()), 0);
    EXPECT_EQ(resampleObj_isContinueEnabled(missing.get()), 0);
    EXPECT_EQ(resampleObj_isScaleEnabled(flagged.get()), 1);
    EXPECT_EQ(resampleObj_isContinueEnabled(flagged.get()), 1);
}

// ---------------------------------------------------------------- rates and ratios

TEST(ResampleEngineRates, ReducedFactorsAndRescaledTable) {
    Engine obj = createPreset(nullptr);
    // The oracle is built once from the parameter the preset reports. Each check below compares
    // the engine's current table with this same unscaled prototype, so errors piling up over
    // repeated rescaling would show.
    const float beta = resampleObj_getWindowParam(obj.get());
    float* window = window_createKaiser(2 * resampleObj_getTableLength(obj.get()) - 1, 0, &beta);
    const std::vector<double> expected = prototype(obj.get(), window);
    std::free(window);

    resampleObj_setSamplate(obj.get(), 44100, 16000);
    // 44100 and 16000 share the divisor 100, which leaves 441 input samples for 160 outputs. The
    // ratio is checked twice, as the float quotient and as a literal, so it cannot come from the
    // wrong pair of numbers.
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 160);
    EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 441);
    EXPECT_EQ(resampleObj_getRatio(obj.get()), 16000.0f / 44100.0f);
    EXPECT_EQ(resampleObj_getRatio(obj.get()), 0.3628118f);
    EXPECT_EQ(resampleObj_getSourceRate(obj.get()), 44100);
    EXPECT_EQ(resampleObj_getTargetRate(obj.get()), 16000);
    EXPECT_LT(maxTableError(obj.get(), expected, 16000.0 / 44100.0), 2e-7);
    expectDeltasConsistent(obj.get());

    // Up-sampling keeps the prototype itself.
    resampleObj_setSamplate(obj.get(), 8000, 16000);
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 2);
    EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 1);
    // Going from 0.36 to a ratio of 2 means dividing the old factor out and multiplying by 1 and
    // not by 2, because the table's factor is min(ratio, 1).
    EXPECT_LT(maxTableError(obj.get(), expected, 1.0), 2e-7);
    expectDeltasConsistent(obj.get());
}

TEST(ResampleEngineRates, EqualRatesDivideTheInitialFactorBack) {
    Engine obj = createDefault();
    const std::vector<float> initial = table(obj.get());
    resampleObj_setSamplate(obj.get(), 16000, 16000);
    EXPECT_EQ(resampleObj_getRatio(obj.get()), 1.0f);
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 1);
    EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 1);
    const std::vector<float> rescaled = table(obj.get());
    // Dividing by 0.5 is exact in binary, so the rescaled entries can be compared with == and not
    // within a tolerance. Rates of 16000 to 16000 are a true change here, since the object starts
    // at ratio 0.5.
    for (std::size_t j = 0; j < rescaled.size(); ++j) ASSERT_EQ(rescaled[j], initial[j] / 0.5f);
    expectDeltasConsistent(obj.get());
}

TEST(ResampleEngineRates, SameRatioTwiceLeavesTheTableUntouched) {
    // A second rescale by x / r * r would move some entries by one unit.
    Engine obj = createDefault();
    resampleObj_setSamplate(obj.get(), 44100, 16000);
    const std::vector<float> once = table(obj.get());
    resampleObj_setSamplate(obj.get(), 44100, 16000);
    EXPECT_TRUE(sameBits(once, table(obj.get())));
    resampleObj_setSamplate(obj.get(), 88200, 32000);  // same ratio, other rates
    // 32000 / 88200 rounds to the same float as 16000 / 44100, so the table is left alone. The
    // stored rates must change all the same, which is why an unchanged ratio may skip the
    // rescaling but not the rest of the update.
    EXPECT_TRUE(sameBits(once, table(obj.get())));
    EXPECT_EQ(resampleObj_getSourceRate(obj.get()), 88200);
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 160);
}

TEST(ResampleEngineRates, RateBelowOneChangesNothing) {
    const std::pair<int, int> cases[] = {{0, 16000}, {16000, 0}, {-8000, 16000}, {16000, -1}};
    for (const auto& rates : cases) {
        // Each pair is tried on a new object, and everything is compared with the starting state.
        // In {16000, 0} one rate is valid by itself, yet it must not be stored either: a pair is
        // taken whole or not at all.
        Engine obj = createDefault();
        const std::vector<float> before = table(obj.get());
        resampleObj_setSamplate(obj.get(), rates.first, rates.second);
        EXPECT_EQ(resampleObj_getRatio(obj.get()), 0.5f);
        EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 1);
        EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 2);
        EXPECT_EQ(resampleObj_getSourceRate(obj.get()), 32000);
        EXPECT_EQ(resampleObj_getTargetRate(obj.get()), 16000);
        EXPECT_TRUE(sameBits(before, table(obj.get())));
    }
}

TEST(ResampleEngineRatio, NegativeZeroAndNaNAreIgnored) {
    // NaN fails every ordered comparison, so a check written only as "ratio <= 0" would let it
    // through. Positive infinity is not among the ignored values; it is accepted, and the length
    // rule then gives 0 for it.
    for (float ratio : {-0.5f, 0.0f, -0.0f, kNaN, -kInf}) {
        Engine obj = createDefault();
        resampleObj_setSamplate(obj.get(), 44100, 16000);
        const std::vector<float> before = table(obj.get());
        resampleObj_setSamplateRatio(obj.get(), ratio);
        EXPECT_EQ(resampleObj_getRatio(obj.get()), 16000.0f / 44100.0f) << ratio;
        EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 160) << ratio;
        EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 441) << ratio;
        EXPECT_TRUE(sameBits(before, table(obj.get()))) << ratio;
        // The length still comes from the whole-number factors, 441 * 160 / 441 = 160, so the
        // refused ratio has not dropped them.
        EXPECT_EQ(resampleObj_calDataLength(obj.get(), 441), 160) << ratio;
    }
}

TEST(ResampleEngineRatio, DirectRatioDropsTheFactorsAndKeepsTheRates) {
    Engine obj = createDefault();
    resampleObj_setSamplate(obj.get(), 16000, 8000);
    resampleObj_setSamplateRatio(obj.get(), 2.0f);
    EXPECT_EQ(resampleObj_getRatio(obj.get()), 2.0f);
    // Factors of 0 mark a ratio with no whole-number form. The rates keep their last values, so
    // after a direct ratio they no longer describe the conversion in use: here they still say
    // 16000 to 8000 while the ratio is 2.
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 0);
    EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 0);
    EXPECT_EQ(resampleObj_getSourceRate(obj.get()), 16000);
    EXPECT_EQ(resampleObj_getTargetRate(obj.get()), 8000);
    for (int n : {1, 7, 1000}) EXPECT_EQ(resampleObj_calDataLength(obj.get(), n), 2 * n);
    resampleObj_enableContinue(obj.get(), 1);
    // Continuous mode consumes whole periods of the down factor. Without factors there is no
    // period, so neither output nor used samples are reported.
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1000), 0);
    EXPECT_EQ(resampleObj_getUsedLength(obj.get()), 0);

    // The same ratio again still drops factors that rates had set.
    resampleObj_setSamplate(obj.get(), 8000, 16000);
    // The ratio is already 2 from the rates, so the table needs no work. An early return for an
    // unchanged ratio would leave factors 2 and 1 in place, and the object would go on using the
    // rate rules.
    resampleObj_setSamplateRatio(obj.get(), 2.0f);
    EXPECT_EQ(resampleObj_getUpFactor(obj.get()), 0);
    EXPECT_EQ(resampleObj_getDownFactor(obj.get()), 0);
}

TEST(ResampleEngineRatio, RatioRescalesLikeRates) {
    Engine byRates = createDefault();
    Engine byRatio = createDefault();
    resampleObj_setSamplate(byRates.get(), 44100, 16000);
    resampleObj_setSamplateRatio(byRatio.get(), 16000.0f / 44100.0f);
    // Both calls reach the same float ratio, and the table depends on that alone, so not one bit
    // may differ between the two ways of setting it.
    EXPECT_TRUE(sameBits(table(byRates.get()), table(byRatio.get())));
    expectDeltasConsistent(byRatio.get());
}

// ---------------------------------------------------------------- lengths

struct LengthCase {
    const char* name;
    int source;
    int target;
    bool continuous;
    int n;
    int expectOutput;
    int expectUsed;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }  // not its bytes: padding is uninitialised

class ResampleEngineLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ResampleEngineLength, OutputAndUsedLengths) {
    const LengthCase& c = GetParam();
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), c.source, c.target);
    resampleObj_enableContinue(obj.get(), c.continuous ? 1 : 0);
    // The two getters report the lengths of the latest calculation, so they are read after this
    // call. One-shot mode uses the whole input. Continuous mode uses whole periods: 1000 samples
    // at 3 to 1 give 333 outputs and use 999, while 440 samples at 441 to 160 give nothing.
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), c.n), c.expectOutput);
    EXPECT_EQ(resampleObj_getOutputLength(obj.get()), c.expectOutput);
    EXPECT_EQ(resampleObj_getUsedLength(obj.get()), c.expectUsed);

    // Resampling writes exactly that many values and nothing beyond.
    std::vector<float> input = randomSignal(std::max(c.n, 0), 7);
    // Four extra values stay NaN as a guard behind the result. The part to be written is cleared
    // first because results are added to the array, and a NaN start would remain NaN even when the
    // write took place.
    std::vector<float> output(static_cast<std::size_t>(c.expectOutput) + 4, kNaN);
    std::fill(output.begin(), output.begin() + c.expectOutput, 0.0f);
    EXPECT_EQ(resampleObj_resample(obj.get(), input.data(), c.n, output.data()), c.expectOutput);
    for (int i = 0; i < c.expectOutput; ++i) ASSERT_FALSE(std::isnan(output[static_cast<std::size_t>(i)])) << i;
    for (std::size_t i = static_cast<std::size_t>(c.expectOutput); i < output.size(); ++i) EXPECT_TRUE(std::isnan(output[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResampleEngineLength,
    // One-shot lengths are exact: a float product gives 3968 and 32841 here.
    ::testing::Values(LengthCase{"oneShotUpExact", 16000, 44100, false, 1440, 3969, 1440},
                      LengthCase{"oneShotDownExact", 44100, 16000, false, 90518, 32840, 90518},
                      LengthCase{"oneShotHalfOfOne", 16000, 8000, false, 1, 0, 1},
                      LengthCase{"oneShotHalfOfThree", 16000, 8000, false, 3, 1, 3},
                      LengthCase{"oneShotEmpty", 16000, 8000, false, 0, 0, 0},
                      LengthCase{"oneShotNegative", 16000, 8000, false, -5, 0, 0},
                      LengthCase{"continuousUp", 16000, 44100, true, 1440, 3969, 1440},
                      LengthCase{"continuousDropsRemainder", 48000, 16000, true, 1000, 333, 999},
                      LengthCase{"continuousWholeUpsampling", 16000, 48000, true, 1000, 0, 0},
                      LengthCase{"continuousEqualRates", 16000, 16000, true, 1000, 0, 0},
                      LengthCase{"continuousShorterThanFactor", 44100, 16000, true, 440, 0, 0},
                      LengthCase{"continuousNegative", 48000, 16000, true, -3, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResampleEngineLength, ResultsBeyond32BitsAreRefusedNotWrapped) {
    Engine obj = createPreset(nullptr);
    // Continuous: 1999999 * 2^30 / 2 needs 51 bits; wrapped to 32 bits it
    // would be a plausible positive count.
    resampleObj_setSamplate(obj.get(), 2, 1999999);
    resampleObj_enableContinue(obj.get(), 1);
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1 << 30), 0);
    EXPECT_EQ(resampleObj_getUsedLength(obj.get()), 0);
    // Still within range just below the limit.
    resampleObj_setSamplate(obj.get(), 3, 4);
    // 1610612733 / 3 is 536870911 periods, times 4 is 2147483644, three below the largest int. One
    // more period gives exactly 2 to the power 31, which no longer fits, so the next line expects
    // 0.
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1610612733), 2147483644);
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1610612736), 0);

    // One-shot: a product at or above 2^31.
    resampleObj_enableContinue(obj.get(), 0);
    resampleObj_setSamplateRatio(obj.get(), 1.0e6f);
    // 10000 * 1.0e6 is 10 to the power 10, beyond an int. Converting such a double to int is
    // undefined in C++, so the range has to be checked before the conversion, and the infinite
    // ratio below needs the same order.
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 10000), 0);
    resampleObj_setSamplateRatio(obj.get(), kInf);
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1), 0);
    resampleObj_setSamplateRatio(obj.get(), 2.0f);
    // The largest power of two that still works at ratio 2: 2 to the power 29 gives 2 to the power
    // 30, and doubling the input once more reaches the limit and gives 0.
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1 << 29), 1 << 30);
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 1 << 30), 0);
}

// An hour and a few samples: a float product loses the last outputs (16000 ->
// 44100 with 57600007 samples gave 158760016 instead of 158760019).
struct HourCase {
    int source;
    int target;
    int extra;           // samples past the hour
    int expectOutputs;   // floor(n * target / source), worked out by hand
};

class ResampleEngineHour : public ::testing::TestWithParam<HourCase> {};

TEST_P(ResampleEngineHour, OneShotLengthIsTheExactQuotient) {
    const HourCase& c = GetParam();
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), c.source, c.target);
    // For 16000 to 44100 with 7 extra samples, the hour gives 158760000 outputs and 7 * 441 / 160
    // = 19.29 adds 19. The rows with 2 and 3 extra samples at 44100 to 16000 sit on either side of
    // a whole output: 0.73 adds none and 1.09 adds one.
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 3600 * c.source + c.extra), c.expectOutputs);
}

INSTANTIATE_TEST_SUITE_P(Table, ResampleEngineHour,
                         ::testing::Values(HourCase{16000, 44100, 7, 158760019}, HourCase{16000, 44100, 1, 158760002},
                                           HourCase{44100, 16000, 7, 57600002}, HourCase{44100, 16000, 3, 57600001},
                                           HourCase{44100, 16000, 2, 57600000}, HourCase{48000, 16000, 5, 57600001},
                                           HourCase{8000, 16000, 3, 57600006}, HourCase{48000, 44100, 13, 158760011}),
                         [](const auto& info) {
                             const HourCase& c = info.param;
                             return std::to_string(c.source) + "_" + std::to_string(c.target) + "_plus" +
                                    std::to_string(c.extra);
                         });

TEST(ResampleEngineLength, DirectRatioLengthIsTheDoubleProduct) {
    // 0.3f is 0.300000011920929: 10^8 samples give 30000001.19 outputs, which
    // a float product rounds up to 30000002.
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplateRatio(obj.get(), 0.3f);
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 100000000), 30000001);
}

// A tone resampled far into a long signal is as close to the exact tone as
// near its start: the fraction of every output time keeps its resolution.
// With the time rounded to float the error at 2^24 samples is some 30 dB worse.
TEST(ResampleEngineAccuracy, ToneKeepsItsErrorAlongALongSignal) {
    SKIP_UNDER_VALGRIND("resamples 2^24 samples");
    const int quality = 2;  // the shortest filter keeps this affordable
    Engine obj = createPreset(&quality);
    const int source = 48000;
    const int target = 44100;
    resampleObj_setSamplate(obj.get(), source, target);
    // 2 to the power 24 is the point beyond which a float no longer holds every whole number. The
    // extra 4096 samples carry the end of the signal past it.
    const int n = (1 << 24) + 4096;
    const double hz = 1000.0;
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(j)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * j / source));
    const std::vector<float> y = runBest(obj.get(), x);
    const auto errorDb = [&](std::int64_t from) {
        double error = 0.0;
        double power = 0.0;
        // The error is taken over 2000 outputs and set against the tone's own power there, so the
        // result does not depend on the amplitude. Output i lies at i / target seconds.
        for (std::int64_t i = from; i < from + 2000; ++i) {
            // The exact tone at output i's time, the phase taken modulo one period.
            const std::int64_t cycle = i * static_cast<std::int64_t>(hz) % target;
            // The integer remainder keeps the phase exact however large i becomes: output 45 has
            // gone through 45000 / 44100 of a period, which leaves 900 / 44100. The double only
            // has to hold that fraction.
            const double expected = 0.5 * std::sin(2.0 * M_PI * static_cast<double>(cycle) / target);
            error += std::pow(y[static_cast<std::size_t>(i)] - expected, 2);
            power += expected * expected;
        }
        return 10.0 * std::log10(error / power);
    };
    const double start = errorDb(1000);
    // The window covers outputs size - 4000 to size - 2000. The last 2000 are left out, as the
    // first 1000 are, because the filter's wings run off the signal near its ends and the tone is
    // not reproduced there.
    const double end = errorDb(static_cast<std::int64_t>(y.size()) - 4000);
    EXPECT_LT(start, -60.0);
    // The absolute bound above would also pass if the end were clearly worse than the start. This
    // one allows at most 1 dB of loss along the signal, which is the property under test.
    EXPECT_LT(end, start + 1.0) << "start " << start << " dB, end " << end << " dB";
}

// ---------------------------------------------------------------- stride 0

TEST(ResampleEngineStride, RatioBelowTableResolutionProducesNothing) {
    struct Case {
        int tableBits;
        float ratio;
    };
    // The step through the table is the whole part of min(ratio, 1) times the entries per
    // crossing. Here that is 512 / 1000 = 0.51, 2 * 0.4 = 0.8 and 16 * 0.0624990 = 0.99998, so it
    // is 0 each time. A step of 0 would never leave its first entry, so the engine has to refuse
    // such ratios before a filter loop starts.
    for (const Case& c : {Case{9, 1.0f / 1000.0f}, Case{1, 0.4f}, Case{4, 0.0625f - 1e-6f}}) {
        Engine obj = createWithWindow(nullptr, &c.tableBits, nullptr, nullptr, nullptr);
        resampleObj_setSamplateRatio(obj.get(), c.ratio);
        EXPECT_EQ(resampleObj_getTableStride(obj.get()), 0);
        const std::vector<float> input = randomSignal(100000, 3);
        EXPECT_EQ(resampleObj_calDataLength(obj.get(), 100000), 0);
        // Far smaller than 100000 inputs could need at an ordinary ratio. It is enough because not
        // a single output is expected, and its values must survive the call.
        float canary[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        for (int path = 0; simd_pathName(path); ++path) {
            const int written = resampleObj_resampleWithSimdPath(obj.get(), input.data(), 100000, canary, simd_pathName(path));
            // A path that runs reports 0 outputs and one that cannot run here reports -1; both
            // leave the array alone.
            EXPECT_TRUE(written == 0 || written == -1);
        }
        EXPECT_EQ(canary[0], 1.0f);
        EXPECT_EQ(canary[3], 4.0f);
    }
    // One step above the resolution works again.
    const int bits = 1;
    Engine obj = createWithWindow(nullptr, &bits, nullptr, nullptr, nullptr);
    resampleObj_setSamplateRatio(obj.get(), 0.5f);
    // 2 entries per crossing times 0.5 is exactly 1, the smallest usable step.
    EXPECT_EQ(resampleObj_getTableStride(obj.get()), 1);
    EXPECT_EQ(resampleObj_calDataLength(obj.get(), 100), 50);
}

// The scaling by the ratio applies to down-sampling only. With 512 entries, a ratio of 2 keeps the
// stride at 512 because the ratio counts as at most 1, and 0.5 gives 256 with no remainder.
TEST(ResampleEngineStride, StrideFloorsTheScaledEntryCount) {
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), 48000, 16000);
    EXPECT_EQ(resampleObj_getTableStride(obj.get()), 170);  // 512 / 3 = 170.67
    resampleObj_setSamplate(obj.get(), 16000, 8000);
    EXPECT_EQ(resampleObj_getTableStride(obj.get()), 256);
    resampleObj_setSamplate(obj.get(), 8000, 16000);
    EXPECT_EQ(resampleObj_getTableStride(obj.get()), 512);
}

// ---------------------------------------------------------------- gain and scaling

struct GainCase {
    int source;
    int target;
    float expect;
    float tolerance;
};

class ResampleEngineGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(ResampleEngineGain, ConstantInputKeepsItsLevelAwayFromTheEnds) {
    const GainCase& c = GetParam();
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), c.source, c.target);
    const std::vector<float> y = runBest(obj.get(), std::vector<float>(16000, 1.0f));
    // A quarter of the outputs is skipped at each end. There the filter reaches past the signal
    // and sums fewer taps, so the level drops for a reason that has nothing to do with the gain.
    const std::size_t margin = y.size() / 4;
    for (std::size_t i = margin; i < y.size() - margin; ++i) {
        ASSERT_NEAR(y[i], c.expect, c.tolerance) << "output " << i;
    }
}

// Strides 256 and 512 are whole and keep the level within 1e-4. For 48000 to 16000 the stride is
// 170 where 170.67 would be exact, so the taps lie slightly too close together and the sum comes
// out above 1; the expected 1.0027 records this. For 44100 to 16000 it is 185 for 185.76, covered
// by a wider tolerance.
INSTANTIATE_TEST_SUITE_P(Table, ResampleEngineGain,
                         ::testing::Values(GainCase{16000, 8000, 1.0f, 1e-4f}, GainCase{8000, 16000, 1.0f, 1e-4f},
                                           GainCase{48000, 16000, 1.0027f, 2e-4f},
                                           GainCase{44100, 16000, 1.0f, 5e-3f}));

// ---------------------------------------------------------------- exact tap positions

struct StrideCase {
    const char* name;
    int quality;
    int source;  // rates, or 0 to set `ratio` directly
    int target;
    float ratio;
};
void PrintTo(const StrideCase& c, std::ostream* os) { *os << c.name; }

// One description can be built with either stride rule, so a test gets two objects that differ in
// nothing else.
Engine createStrideCase(const StrideCase& c, bool exact) {
    Engine obj = createExact(c.quality, exact);
    if (c.source > 0) {
        resampleObj_setSamplate(obj.get(), c.source, c.target);
    } else {
        resampleObj_setSamplateRatio(obj.get(), c.ratio);
    }
    return obj;
}

class ResampleEngineWholeStride : public ::testing::TestWithParam<StrideCase> {};

// Where min(ratio, 1) * 512 is whole the floored positions are the exact
// ones: the setting must not move a bit, on the plain loop or the lanes.
TEST_P(ResampleEngineWholeStride, ExactPositionsKeepEveryBit) {
    const StrideCase& c = GetParam();
    Engine floored = createStrideCase(c, false);
    Engine exact = createStrideCase(c, true);
    EXPECT_EQ(resampleObj_isExactStrideEnabled(floored.get()), 0);
    EXPECT_EQ(resampleObj_isExactStrideEnabled(exact.get()), 1);
    const double stride = std::min(resampleObj_getRatio(exact.get()), 1.0f) * 512.0;
    // Guards the table of cases: a row whose stride has a fraction would be expected to differ
    // between the two rules, and the comparison below would then fail for the wrong reason. A
    // ratio of 0.375 gives 192, and 1.7 counts as 1 and gives 512.
    ASSERT_EQ(stride, std::floor(stride)) << "not a whole stride";
    const std::vector<float> x = randomSignal(30011, 5);
    for (int path : {SPEECH_DSP_SIMD_SCALAR, simd_processPath()}) {
        EXPECT_EQ(firstDifference(run(exact.get(), x, path), run(floored.get(), x, path)), -1) << simd_pathName(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ResampleEngineWholeStride,
                         ::testing::Values(StrideCase{"p0_16k_8k", 0, 16000, 8000, 0},
                                           StrideCase{"p0_8k_16k", 0, 8000, 16000, 0},
                                           StrideCase{"p0_16k_44k1", 0, 16000, 44100, 0},
                                           StrideCase{"p0_48k_24k", 0, 48000, 24000, 0},
                                           StrideCase{"p0_32k_12k_stride192", 0, 32000, 12000, 0},
                                           StrideCase{"p1_44k1_22k05", 1, 44100, 22050, 0},
                                           StrideCase{"p2_48k_12k", 2, 48000, 12000, 0},
                                           StrideCase{"p0_ratio_0_375", 0, 0, 0, 0.375f},
                                           StrideCase{"p0_ratio_1_7", 0, 0, 0, 1.7f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The error of the outputs against the exact tone at their times, rms over
// `count` outputs from each start relative to the tone, after the gain fitted
// over the first window.
struct ToneError {
    // Level and shape are reported apart. A constant error in level goes into gain and is taken
    // out of worstDb, so each can have its own bound.
    double gain;
    double worstDb;
};

template <typename Tone>
ToneError toneError(const std::vector<float>& y, const Tone& exactTone, const std::vector<std::int64_t>& starts,
                    std::int64_t count) {
    double dot = 0.0;
    double power = 0.0;
    // dot / power is the least-squares gain over the first window. The same gain and the same
    // power are used for the later windows, so a level that drifts along the signal counts as
    // error and is not fitted away.
    for (std::int64_t i = starts.front(); i < starts.front() + count; ++i) {
        dot += y[static_cast<std::size_t>(i)] * exactTone(i);
        power += exactTone(i) * exactTone(i);
    }
    ToneError result{dot / power, -1000.0};
    for (std::int64_t start : starts) {
        double error = 0.0;
        for (std::int64_t i = start; i < start + count; ++i) {
            error += std::pow(y[static_cast<std::size_t>(i)] - result.gain * exactTone(i), 2);
        }
        // The largest value over the windows is kept, so one bad stretch is enough to fail the
        // bound. The start of -1000 dB also stands in for a window without error, whose logarithm
        // would be minus infinity.
        result.worstDb = std::max(result.worstDb, 10.0 * std::log10(error / power));
    }
    return result;
}

struct ToneCase {
    const char* name;
    int quality;
    int source;  // rates, or 0 for a ratio of target / source set directly
    int target;
    int seconds;
    double gainTolerance;  // the filter's own gain at 1 kHz
    double boundDb;
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class ResampleEngineExactTone : public ::testing::TestWithParam<ToneCase> {};

// At the floored-stride pairs the floored rule stops every preset at -72 to
// -75 dB; read at their exact positions the taps give the filter's own
// accuracy, at 0.5 s, 5 s, the middle and the end of minutes of signal.
TEST_P(ResampleEngineExactTone, FlooredStridePairsReachTheFiltersAccuracy) {
    SKIP_UNDER_VALGRIND("resamples minutes of signal");
    const ToneCase& c = GetParam();
    const int source = c.source > 0 ? c.source : 44100;
    Engine obj = c.source > 0 ? createExactAt(c.quality, c.source, c.target)
                              : createExactAt(c.quality, 0, 0, static_cast<float>(c.target) / static_cast<float>(source));
    const int hz = 1000;
    const std::int64_t n = static_cast<std::int64_t>(c.seconds) * source;
    std::vector<float> x(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        // The phase is reduced to one period in 64-bit integers before the sine is taken. The
        // input tone is then as exact at the last sample as at the first, and an error found late
        // in the output comes from the resampler.
        x[static_cast<std::size_t>(j)] =
            static_cast<float>(0.5 * std::sin(2.0 * M_PI * static_cast<double>(j * hz % source) / source));
    }
    const std::vector<float> y = runBest(obj.get(), x);
    const auto outputs = static_cast<std::int64_t>(y.size());
    const std::int64_t count = 4096;
    // Counted in outputs, so target / 2 is half a second. The last window also ends half a second
    // before the end, which keeps the filter's cut-off wings out of all four windows.
    const std::vector<std::int64_t> starts = {c.target / 2, 5 * c.target, outputs / 2, outputs - c.target / 2 - count};
    // Output i lies at input time i * source / target, or i / ratio for a ratio
    // set directly (whose float value is not 16000 / 44100); phases of a rate
    // pair are reduced in integers.
    const double ratio = resampleObj_getRatio(obj.get());
    const auto exactTone = [&](std::int64_t i) {
        if (c.source == 0) {
            // The time is worked out with the float ratio the engine holds, widened to double.
            // Using 16000 / 44100 instead would let the reference slide slowly against the output,
            // and the difference would look like resampling error.
            const double t = static_cast<double>(i) / ratio * hz / source;
            return 0.5 * std::sin(2.0 * M_PI * (t - std::floor(t)));
        }
        return 0.5 * std::sin(2.0 * M_PI * static_cast<double>(i * hz % c.target) / c.target);
    };
    const ToneError e = toneError(y, exactTone, starts, count);
    // The gain needs a check of its own because toneError divides it out: an output at the wrong
    // level but of perfect shape would pass the dB bound alone.
    EXPECT_NEAR(e.gain, 1.0, c.gainTolerance);
    EXPECT_LT(e.worstDb, c.boundDb);
}

// 6 minutes at 48 kHz pass 2^24 input samples. A ratio set directly takes
// the plain loop (no per-phase rows), so its signal is shorter.
INSTANTIATE_TEST_SUITE_P(Table, ResampleEngineExactTone,
                         ::testing::Values(ToneCase{"best_44k1_16k", 0, 44100, 16000, 360, 1e-5, -120.0},
                                           ToneCase{"best_48k_16k", 0, 48000, 16000, 360, 1e-5, -120.0},
                                           ToneCase{"medium_48k_16k", 1, 48000, 16000, 60, 1e-5, -120.0},
                                           ToneCase{"fast_44k1_16k", 2, 44100, 16000, 60, 1e-4, -100.0},
                                           ToneCase{"best_ratio_44k1_16k", 0, 0, 16000, 20, 1e-5, -120.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
    const char* name;
    int quality;
    int source;  // rates, or 0 to set `ratio` directly
    int target;
    float ratio;
    float anyOutput;  // largest |y - 1| of an interior output
    double mean;      // largest |mean - 1|
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class ResampleEngineExactLevel : public ::testing::TestWithParam<LevelCase> {};

// A constant keeps its level: 1 within the rounding of the float sums for
// "best" and "medium" (the floored stride gives 1.0027 to 1.0081 at these
// rates), within the filter's own ripple for "fast".
TEST_P(ResampleEngineExactLevel, ConstantKeepsUnitLevel) {
    const LevelCase& c = GetParam();
    Engine obj = createExactAt(c.quality, c.source, c.target, c.ratio);
    const std::vector<float> y = runBest(obj.get(), std::vector<float>(200000, 1.0f));
    // For 48000 to 16000 the 200000 samples give 66666 outputs. 16666 are skipped at each end, and
    // the mean is taken over the 33334 between them.
    const std::size_t margin = y.size() / 4;
    double sum = 0.0;
    for (std::size_t i = margin; i < y.size() - margin; ++i) {
        ASSERT_NEAR(y[i], 1.0f, c.anyOutput) << "output " << i;
        sum += y[i];
    }
    // The mean has a tighter bound than the single outputs. Rounding errors of either sign largely
    // cancel in it, so what remains shows a systematic error in level.
    EXPECT_NEAR(sum / static_cast<double>(y.size() - 2 * margin), 1.0, c.mean);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResampleEngineExactLevel,
    ::testing::Values(LevelCase{"best_44k1_16k", 0, 44100, 16000, 0, 4e-6f, 1e-6},
                      LevelCase{"best_48k_16k", 0, 48000, 16000, 0, 4e-6f, 1e-6},
                      LevelCase{"best_44k1_8k", 0, 44100, 8000, 0, 4e-6f, 1e-6},
                      LevelCase{"best_22k05_16k", 0, 22050, 16000, 0, 4e-6f, 1e-6},
                      LevelCase{"best_48k_44k1", 0, 48000, 44100, 0, 4e-6f, 1e-6},
                      LevelCase{"best_ratio_0_3", 0, 0, 0, 0.3f, 4e-6f, 1e-6},
                      LevelCase{"medium_44k1_16k", 1, 44100, 16000, 0, 6e-6f, 3e-6},
                      LevelCase{"medium_48k_16k", 1, 48000, 16000, 0, 6e-6f, 3e-6},
                      LevelCase{"fast_44k1_16k", 2, 44100, 16000, 0, 1.5e-4f, 1e-4},
                      LevelCase{"fast_48k_16k", 2, 48000, 16000, 0, 1.5e-4f, 1e-4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResampleEngineScale, EnergyScalingDividesBySqrtOfRatio) {
    const int on = 1;
    Engine scaled = createPreset(nullptr, &on);
    Engine plain = createPreset(nullptr);
    resampleObj_setSamplate(scaled.get(), 16000, 8000);
    resampleObj_setSamplate(plain.get(), 16000, 8000);
    const std::vector<float> x = randomSignal(3000, 11);
    const std::vector<float> a = runBest(scaled.get(), x);
    const std::vector<float> b = runBest(plain.get(), x);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Both objects add up the same taps, so the scaled result is the plain one divided by the
        // float square root of the ratio, bit for bit. The next line gives the same factor as
        // sqrt(2) to a tolerance, because multiplying rounds differently from dividing.
        ASSERT_EQ(a[i], b[i] / std::sqrt(0.5f)) << i;
        ASSERT_NEAR(a[i], b[i] * std::sqrt(2.0f), 1e-6f) << i;
    }
}

TEST(ResampleEngineOutput, ResultsAreAddedOntoTheOutputArray) {
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), 44100, 16000);
    const std::vector<float> x = randomSignal(5000, 5);
    const std::vector<float> fresh = runBest(obj.get(), x);
    const std::vector<float> added = runBest(obj.get(), x, 10.0f);
    ASSERT_EQ(fresh.size(), added.size());
    // Near 10 neighbouring floats are about 1e-6 apart, much coarser than near the signal's own
    // values, and each tap added rounds to that grid. This is why the tolerance is as wide as
    // 2e-4.
    for (std::size_t i = 0; i < fresh.size(); ++i) ASSERT_NEAR(added[i] - 10.0f, fresh[i], 2e-4f) << i;
    // The sum starts from the array's value, so it is not fresh + 10 bit for bit:
    // every path must start from it exactly like the plain loop.
    EXPECT_TRUE(sameBits(added, run(obj.get(), x, 0, 10.0f)));
}

TEST(ResampleEngineOutput, NullArraysWriteNothing) {
    Engine obj = createPreset(nullptr);
    float out[4] = {};
    const float in[8] = {};
    // A null array gives a count of 0, whereas a path that cannot run gives -1. The two calls
    // after these only have to return: freeing null and printing the state must not crash.
    EXPECT_EQ(resampleObj_resample(obj.get(), nullptr, 8, out), 0);
    EXPECT_EQ(resampleObj_resample(obj.get(), in, 8, nullptr), 0);
    resampleObj_free(nullptr);
    resampleObj_debug(obj.get());
}

TEST(ResampleEngineTables, CopiesOnlyIntoRoomForTheWholeTable) {
    const int zeroCrossings = 2;
    const int tableBits = 2;
    Engine obj = createWithWindow(&zeroCrossings, &tableBits, nullptr, nullptr, nullptr);
    ASSERT_EQ(resampleObj_getTableLength(obj.get()), 9);
    // One element more than the table's 2 * 4 + 1 = 9 entries, filled with NaN, so both a partial
    // copy and a copy one entry too long can be seen.
    std::vector<float> filter(10, kNaN), delta(10, kNaN);
    // Room for 8 of the 9 entries is refused outright. Neither array may hold a first part of the
    // table, and the loop after this checks both.
    EXPECT_EQ(resampleObj_copyTables(obj.get(), filter.data(), delta.data(), 8), SPEECH_DSP_ERR_ARG);
    for (std::size_t j = 0; j < filter.size(); ++j) ASSERT_TRUE(std::isnan(filter[j]) && std::isnan(delta[j])) << j;
    // The last argument is the room available and not the number wanted, so 10 is accepted while 9
    // entries are copied. Either array may be null when only the other is needed.
    EXPECT_EQ(resampleObj_copyTables(obj.get(), nullptr, delta.data(), 10), 9);
    EXPECT_TRUE(std::isnan(delta[9])) << "nothing past the table";
    EXPECT_EQ(delta[8], 0.0f);
    EXPECT_EQ(resampleObj_copyTables(obj.get(), filter.data(), nullptr, 9), 9);
    for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(delta[j], filter[j + 1] - filter[j]) << j;
}

// ---------------------------------------------------------------- reads stay inside [0, used)

TEST(ResampleEngineReads, ContinuousModeNeverReadsTheDroppedTail) {
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), 48000, 16000);
    resampleObj_enableContinue(obj.get(), 1);
    std::vector<float> x = randomSignal(6000, 9);
    x.push_back(kNaN);  // sample 6000 is dropped (6001 = 3 * 2000 + 1)
    for (int path = 0; simd_pathName(path); ++path) {
        std::vector<float> y(2000, 0.0f);
        // The call passes all 6001 samples, the NaN included. The filter's right wing for the last
        // outputs would reach it if reads were limited by the length passed in and not by the 6000
        // samples used.
        const int written = resampleObj_resampleWithSimdPath(obj.get(), x.data(), 6001, y.data(), simd_pathName(path));
        if (written == -1) continue;
        EXPECT_EQ(written, 2000);
        for (float v : y) ASSERT_FALSE(std::isnan(v)) << simd_pathName(path);
    }
}

TEST(ResampleEngineReads, LongBlocksReadOnlyTheirOwnSamples) {
    // 16777219 samples at ratio 2: a float time axis would put the last
    // output's base one past the last sample; the exact one keeps every wing
    // inside, which the NaNs beyond the block would show.
    const int zeroCrossings = 1;
    const int tableBits = 1;
    Engine obj = createWithWindow(&zeroCrossings, &tableBits, nullptr, nullptr, nullptr);
    resampleObj_setSamplateRatio(obj.get(), 2.0f);
    // This is 2 to the power 24 plus 3, an odd number too large for a float to hold exactly. The
    // smallest table, 1 * 2 + 1 = 3 entries, keeps the cost of so many samples low.
    const int n = 16777219;
    std::vector<float> x(static_cast<std::size_t>(n) + 16, kNaN);
    std::fill(x.begin(), x.begin() + n, 1.0f);
    const int expected = resampleObj_calDataLength(obj.get(), n);
    ASSERT_EQ(expected, 2 * n);
    for (int path : {SPEECH_DSP_SIMD_SCALAR, simd_processPath()}) {
        std::vector<float> y(static_cast<std::size_t>(expected), 0.0f);
        ASSERT_EQ(resampleObj_resampleWithSimdPath(obj.get(), x.data(), n, y.data(), simd_pathName(path)), expected);
        // Only the last outputs have wings that can reach the 16 NaNs after the block, so checking
        // 8 of them is enough.
        for (std::size_t i = y.size() - 8; i < y.size(); ++i) {
            EXPECT_FALSE(std::isnan(y[i])) << "output " << i << ", " << simd_pathName(path);
        }
    }
}

// Exact tap positions end each wing a stride before the table's end and at
// the block's ends: nothing beyond the block is read, on any path.
TEST(ResampleEngineReads, ExactTapsReadOnlyTheBlock) {
    const std::vector<float> ones(5000, 1.0f);
    for (const StrideCase& c : {StrideCase{"44k1_16k", 0, 44100, 16000, 0}, StrideCase{"ratio_0_3", 0, 0, 0, 0.3f},
                                StrideCase{"fast_48k_44k1", 2, 48000, 44100, 0}}) {
        Engine obj = createStrideCase(c, true);
        // The 64 values after the block are NaN while the length passed in covers only the ones.
        // All outputs are checked, so a single tap read too far to the right is found wherever it
        // enters a sum.
        std::vector<float> x(ones.size() + 64, kNaN);
        std::copy(ones.begin(), ones.end(), x.begin());
        for (int path = 0; simd_pathName(path); ++path) {
            const int n = static_cast<int>(ones.size());
            std::vector<float> y(static_cast<std::size_t>(resampleObj_calDataLength(obj.get(), n)), 0.0f);
            // A path this machine cannot run returns -1 and has nothing to check.
            if (resampleObj_resampleWithSimdPath(obj.get(), x.data(), n, y.data(), simd_pathName(path)) == -1) continue;
            for (std::size_t i = 0; i < y.size(); ++i) ASSERT_FALSE(std::isnan(y[i])) << c.name << ", " << i;
        }
    }
}

// ---------------------------------------------------------------- paths

// A path this CPU or build cannot run is refused before anything is written.
TEST(ResampleEnginePaths, OnlyRunnablePathsRun) {
    Engine obj = createPreset(nullptr);
    const std::vector<float> x = randomSignal(64, 4);
    const int expected = resampleObj_calDataLength(obj.get(), 64);
    // The list mixes the named paths with numbers outside them, so the refusal is tested for a bad
    // number as well as for a known path that this machine lacks.
    for (int path : {-7, -1, SPEECH_DSP_SIMD_SCALAR, SPEECH_DSP_SIMD_SSE2, SPEECH_DSP_SIMD_AVX2,
                     SPEECH_DSP_SIMD_AVX512, SPEECH_DSP_SIMD_NEON, 5}) {
        std::vector<float> y(static_cast<std::size_t>(expected), 7.0f);
        // The plain loop must run everywhere; for the others the engine has to agree with
        // simd_pathSupported. If the two disagreed, a caller could pick a path that is then
        // refused.
        const bool runs = path == SPEECH_DSP_SIMD_SCALAR || simd_pathSupported(path) == 1;
        EXPECT_EQ(resampleObj_resampleWithSimdPath(obj.get(), x.data(), 64, y.data(), simd_pathName(path)), runs ? expected : -1)
            << path;
        if (!runs) {
            EXPECT_EQ(y, std::vector<float>(y.size(), 7.0f)) << path;
        }
    }
}

struct ExactCase {
    // Quality -1 selects a table built from zeroCrossings and tableBits, and those two are ignored
    // for presets. exactStride comes last with a default, so rows about the floored rule can leave
    // it out.
    const char* name;
    int quality;        // preset, or -1 for the custom table below
    int zeroCrossings;  // custom table
    int tableBits;
    int source;  // rates, or 0 to set `ratio` directly
    int target;
    float ratio;
    bool continuous;
    bool scale;
    bool exactStride = false;
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }  // not its bytes: padding is uninitialised

class ResampleEngineExact : public ::testing::TestWithParam<ExactCase> {};

Engine createCase(const ExactCase& c) {
    const int scale = c.scale ? 1 : 0;
    const int continuous = c.continuous ? 1 : 0;
    const int exact = c.exactStride ? 1 : 0;
    ResampleObject* created = nullptr;
    if (c.quality >= 0) {
        EXPECT_EQ(resampleObj_newWithStride(&created, &c.quality, &scale, &continuous, &exact), SPEECH_DSP_OK);
    } else {
        // Window kind, parameter and cutoff are left out, so custom tables use the default Hann
        // taper and the cutoff of 0.945, and only the size of the table varies.
        EXPECT_EQ(resampleObj_newWithWindowAndStride(&created, &c.zeroCrossings, &c.tableBits, nullptr, nullptr,
                                                     nullptr, &scale, &continuous, &exact),
                  SPEECH_DSP_OK);
    }
    Engine obj(created);
    if (c.source > 0) {
        resampleObj_setSamplate(obj.get(), c.source, c.target);
    } else {
        resampleObj_setSamplateRatio(obj.get(), c.ratio);
    }
    return obj;
}

// Every lane path equals the plain loop bit for bit, for lengths from 0 to
// long blocks, including lengths around the lane widths and the wing reach.
TEST_P(ResampleEngineExact, EveryPathMatchesThePlainLoop) {
    const ExactCase& c = GetParam();
    Engine obj = createCase(c);
    const std::vector<int> paths = vectorPaths();
    unsigned seed = 1;
    for (int n : {0, 1, 2, 3, 15, 16, 17, 33, 200, 501, 1023, 4000, 30011}) {
        const std::vector<float> x = randomSignal(n, seed++);
        // The output starts at 0.5 and not at 0. A path that overwrote the array, or that added
        // its finished sum at the end instead of starting from the array's value, would then
        // differ from the plain loop.
        const std::vector<float> expected = run(obj.get(), x, 0, 0.5f);
        for (int path : paths) {
            const std::vector<float> got = run(obj.get(), x, path, 0.5f);
            ASSERT_EQ(got.size(), expected.size());
            // firstDifference gives the index of the first output that differs, or -1 for none, so
            // a failure names the place as well as the path and the length.
            EXPECT_EQ(firstDifference(got, expected), -1) << simd_pathName(path) << ", n=" << n;
        }
    }
}

// Some rows aim at corners of the stride rule. ratio_tiny_stride gives 512 / 500, so stride 1, the
// smallest that still runs. The custom tables reach small strides with few entries: 8 * 0.3 gives
// 2. The scaled and continuous rows check that those settings leave the paths equal too.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResampleEngineExact,
    ::testing::Values(ExactCase{"p0_44k1_16k", 0, 0, 0, 44100, 16000, 0, false, false},
                      ExactCase{"p0_16k_44k1", 0, 0, 0, 16000, 44100, 0, false, false},
                      ExactCase{"p0_48k_16k", 0, 0, 0, 48000, 16000, 0, false, false},
                      ExactCase{"p0_16k_8k", 0, 0, 0, 16000, 8000, 0, false, false},
                      ExactCase{"p0_8k_16k", 0, 0, 0, 8000, 16000, 0, false, false},
                      ExactCase{"p0_22k05_16k", 0, 0, 0, 22050, 16000, 0, false, false},
                      ExactCase{"p0_16k_22k05", 0, 0, 0, 16000, 22050, 0, false, false},
                      ExactCase{"p0_48k_44k1", 0, 0, 0, 48000, 44100, 0, false, false},
                      ExactCase{"p0_11k025_48k", 0, 0, 0, 11025, 48000, 0, false, false},
                      ExactCase{"p0_16k_16k", 0, 0, 0, 16000, 16000, 0, false, false},
                      ExactCase{"p0_16k_48k", 0, 0, 0, 16000, 48000, 0, false, false},
                      ExactCase{"p0_32k_12k", 0, 0, 0, 32000, 12000, 0, false, false},
                      // 147 phases whose groups outgrow the first-level cache: phases go
                      // four at a time, and three are left over per period.
                      ExactCase{"p0_96k_44k1", 0, 0, 0, 96000, 44100, 0, false, false},
                      ExactCase{"p0_44k1_16k_cont", 0, 0, 0, 44100, 16000, 0, true, false},
                      ExactCase{"p0_16k_44k1_cont", 0, 0, 0, 16000, 44100, 0, true, false},
                      ExactCase{"p0_48k_16k_cont_scaled", 0, 0, 0, 48000, 16000, 0, true, true},
                      ExactCase{"p0_16k_8k_scaled", 0, 0, 0, 16000, 8000, 0, false, true},
                      ExactCase{"p0_8k_16k_scaled", 0, 0, 0, 8000, 16000, 0, false, true},
                      ExactCase{"p1_44k1_16k", 1, 0, 0, 44100, 16000, 0, false, false},
                      ExactCase{"p2_16k_44k1", 2, 0, 0, 16000, 44100, 0, false, false},
                      ExactCase{"p2_48k_8k", 2, 0, 0, 48000, 8000, 0, false, false},
                      ExactCase{"ratio_0_3", 0, 0, 0, 0, 0, 0.3f, false, false},
                      ExactCase{"ratio_0_123456", 0, 0, 0, 0, 0, 0.123456f, false, true},
                      ExactCase{"ratio_1_7", 0, 0, 0, 0, 0, 1.7f, false, false},
                      ExactCase{"ratio_3", 0, 0, 0, 0, 0, 3.0f, false, false},
                      ExactCase{"ratio_tiny_stride", 0, 0, 0, 0, 0, 1.0f / 500.0f, false, false},
                      ExactCase{"custom_16x5_44k1_16k", -1, 16, 5, 44100, 16000, 0, false, false},
                      ExactCase{"custom_20x3_ratio_0_3", -1, 20, 3, 0, 0, 0.3f, false, false},
                      ExactCase{"custom_17x1_up", -1, 17, 1, 0, 0, 1.37f, false, false},
                      ExactCase{"custom_4x9_down", -1, 4, 9, 44100, 16000, 0, false, false},
                      // Stride 481: a short row length rounded up a whole line.
                      ExactCase{"custom_16x9_stride481", -1, 16, 9, 16000, 15047, 0, false, false},
                      // Exact tap positions: per-phase rows of the exact weights, and where
                      // there are none (a ratio, 16001 phases) the plain loop on every path.
                      ExactCase{"exact_p0_44k1_16k", 0, 0, 0, 44100, 16000, 0, false, false, true},
                      ExactCase{"exact_p0_48k_16k", 0, 0, 0, 48000, 16000, 0, false, false, true},
                      ExactCase{"exact_p0_22k05_16k", 0, 0, 0, 22050, 16000, 0, false, false, true},
                      ExactCase{"exact_p0_48k_44k1", 0, 0, 0, 48000, 44100, 0, false, false, true},
                      ExactCase{"exact_p0_96k_44k1", 0, 0, 0, 96000, 44100, 0, false, false, true},
                      ExactCase{"exact_p0_16k_44k1", 0, 0, 0, 16000, 44100, 0, false, false, true},
                      ExactCase{"exact_p0_48k_16k_cont_scaled", 0, 0, 0, 48000, 16000, 0, true, true, true},
                      ExactCase{"exact_p1_44k1_16k", 1, 0, 0, 44100, 16000, 0, false, false, true},
                      ExactCase{"exact_p2_48k_8k", 2, 0, 0, 48000, 8000, 0, false, false, true},
                      ExactCase{"exact_p2_44k1_16001", 2, 0, 0, 44100, 16001, 0, false, false, true},
                      ExactCase{"exact_ratio_0_3", 0, 0, 0, 0, 0, 0.3f, false, false, true},
                      ExactCase{"exact_ratio_tiny_stride", 0, 0, 0, 0, 0, 1.0f / 500.0f, false, false, true},
                      ExactCase{"exact_custom_16x5_44k1_16k", -1, 16, 5, 44100, 16000, 0, false, false, true},
                      ExactCase{"exact_custom_4x9_down", -1, 4, 9, 44100, 16000, 0, false, false, true},
                      ExactCase{"exact_custom_16x9_stride481", -1, 16, 9, 16000, 15047, 0, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Signals of 2^21 samples and more: far along the time axis the float times
// of outputs that share a phase round apart, so that some groups of such
// outputs differ in their table rows or base samples and take other paths.
TEST(ResampleEnginePathsLong, LongSignalsMatchThePlainLoop) {
    SKIP_UNDER_VALGRIND("too slow at 2.5 million samples");
    // 44.1 -> 4 kHz: spans of 37 periods, one left over after the pairs; its
    // rows outgrow the first-level cache on 4 lanes too, so phases join there.
    const std::pair<int, int> rates[] = {{44100, 16000}, {16000, 44100}, {48000, 16000},
                                         {16000, 8000},  {22050, 16000}, {44100, 4000}};
    const std::vector<float> x = randomSignal(2'500'001, 17);
    for (const auto& r : rates) {
        Engine obj = createPreset(nullptr);
        resampleObj_setSamplate(obj.get(), r.first, r.second);
        // The plain loop's result is worked out once for each pair of rates and reused for all the
        // paths, since it is a slow part of the test.
        const std::vector<float> expected = run(obj.get(), x, 0);
        for (int path : vectorPaths()) {
            EXPECT_EQ(firstDifference(run(obj.get(), x, path), expected), -1)
                << r.first << " -> " << r.second << ", " << simd_pathName(path);
        }
    }
    // The long signal is run once more with exact tap positions, because these use other per-phase
    // weights than the floored rule.
    Engine exact = createExactAt(0, 44100, 16000);
    const std::vector<float> expected = run(exact.get(), x, 0);
    for (int path : vectorPaths()) {
        EXPECT_EQ(firstDifference(run(exact.get(), x, path), expected), -1) << "exact, " << simd_pathName(path);
    }
}

TEST(ResampleEnginePaths, SpecialValuesMatchThePlainLoop) {
    // Infinities, signed zeros and subnormals, and an output array holding
    // -0.0: the lanes pad short wings with -0.0, which must leave every sum
    // exactly as the plain loop leaves it.
    Engine obj = createPreset(nullptr);
    resampleObj_setSamplate(obj.get(), 44100, 16000);
    std::vector<float> x = randomSignal(20000, 21);
    // The two step sizes, 97 and 101, are unequal primes, so zeros and subnormals fall on
    // ever-changing positions within the lanes and not in the same one each time.
    for (std::size_t i = 0; i < x.size(); i += 97) x[i] = -0.0f;
    for (std::size_t i = 5; i < x.size(); i += 101) x[i] = 1e-41f;
    // The two infinities lie 6000 samples apart, while one output's filter spans a few hundred. No
    // sum meets both, so the outputs around each one test infinities apart from NaNs made of inf -
    // inf.
    x[9000] = kInf;
    x[15000] = -kInf;
    // Both stretches are longer than the filter's span, so some outputs are sums of zeros alone.
    // There the sign of the zero is the only thing that can differ, and it depends on the starting
    // value and on the padding.
    std::fill(x.begin() + 3000, x.begin() + 6000, 0.0f);
    std::fill(x.begin() + 6000, x.begin() + 7000, -0.0f);
    const std::vector<float> expected = run(obj.get(), x, 0, -0.0f);
    for (int path : vectorPaths()) {
        EXPECT_EQ(firstDifference(run(obj.get(), x, path, -0.0f), expected), -1) << simd_pathName(path);
    }
}

// Non-finite samples among finite ones. A sum meeting two NaNs returns the
// first operand's, and inf - inf or 0 * inf gives the negative default NaN,
// so the vector paths' operand order used to turn NaNs of one sign into the other.
struct NonFiniteCase {
    // The special values are held as bit patterns because a float literal cannot state the sign or
    // payload of a NaN. The spacing sets how many of them meet in one sum, from every second
    // sample to one in 157.
    const char* name;
    std::vector<std::uint32_t> specials;  // cycled through every `spacing` samples
    int spacing;
    std::uint32_t initial;  // every output's starting value
    int source;             // rates, or 0 for `ratio`
    int target;
    float ratio;
    bool continuous;
    bool scale;
};
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

// In these patterns a NaN has all exponent bits set and a fraction other than zero. The top
// fraction bit makes it quiet, so 0x7f800001 is a signalling one, and the top bit of the word is
// the sign. The negative subnormal is the largest in size and the positive one the smallest.
constexpr std::uint32_t kPosNaN = 0x7fc00000u, kNegNaN = 0xffc00000u, kPayloadNaN = 0x7fc12345u,
                        kNegPayloadNaN = 0xffd00001u, kSignallingNaN = 0x7f800001u, kPosInf = 0x7f800000u,
                        kNegInf = 0xff800000u, kSubnormal = 0x00000001u, kNegSubnormal = 0x807fffffu,
                        kPlusZero = 0x00000000u, kMinusZero = 0x80000000u;

class ResampleEngineNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(ResampleEngineNonFinite, EveryPathGivesThePlainLoopsBitsAndOneNaN) {
    const NonFiniteCase& c = GetParam();
    const int scale = c.scale ? 1 : 0;
    Engine obj = createPreset(nullptr, &scale);
    if (c.source > 0) {
        resampleObj_setSamplate(obj.get(), c.source, c.target);
    } else {
        resampleObj_setSamplateRatio(obj.get(), c.ratio);
    }
    resampleObj_enableContinue(obj.get(), c.continuous ? 1 : 0);
    std::vector<float> x = randomSignal(4003, 17);
    std::size_t next = 0;
    for (std::size_t i = 3; i < x.size(); i += static_cast<std::size_t>(c.spacing)) {
        // The list is used round and round, so a spacing of 157 with two values puts the first at
        // sample 3, the second at 160 and the first again at 317.
        x[i] = fromBits(c.specials[next++ % c.specials.size()]);
    }
    const std::vector<float> plain = run(obj.get(), x, 0, fromBits(c.initial));
    // Here -1 means that no NaN in the output differs from the one pattern the engine gives. This
    // is asked of the plain loop first; the other paths are then bound to it by the bit
    // comparison, so sign and payload of the input NaNs reach no output.
    EXPECT_EQ(firstOtherNaN(plain), -1);
    for (int path : vectorPaths()) {
        const std::vector<float> got = run(obj.get(), x, path, fromBits(c.initial));
        EXPECT_EQ(firstDifference(got, plain), -1) << simd_pathName(path);
    }
}

// The rows cover different origins of a NaN: given in the input, made from opposite infinities
// with no NaN present, and already in the output array before the call. The last row holds none at
// all and checks that tiny values and the sign of zero survive in the same way.
INSTANTIATE_TEST_SUITE_P(
    Samples, ResampleEngineNonFinite,
    ::testing::Values(
        NonFiniteCase{"nan_both_signs_sparse", {kPosNaN, kNegNaN}, 157, kPlusZero, 44100, 16000, 0, false, false},
        NonFiniteCase{"nan_both_signs_dense", {kPosNaN, kNegNaN, kNegNaN}, 2, kPlusZero, 44100, 16000, 0, false,
                      false},
        NonFiniteCase{"nan_payloads", {kPayloadNaN, kNegPayloadNaN, kSignallingNaN}, 5, kPlusZero, 16000, 44100, 0,
                      false, false},
        NonFiniteCase{"infinities_make_nans", {kPosInf, kNegInf}, 3, kPlusZero, 48000, 16000, 0, false, false},
        NonFiniteCase{"everything_mixed",
                      {kPosNaN, kSubnormal, kNegInf, kNegPayloadNaN, kMinusZero, kPosInf, kNegSubnormal, kNegNaN},
                      2, kPlusZero, 0, 0, 3.34804153f, false, false},
        NonFiniteCase{"onto_a_nan_filled_output", {kNegNaN, kPosInf}, 7, kNegPayloadNaN, 16000, 8000, 0, false,
                      false},
        NonFiniteCase{"continuous_scaled", {kNegNaN, kPayloadNaN, kNegInf}, 11, kPlusZero, 48000, 16000, 0, true,
                      true},
        NonFiniteCase{"subnormals_stay_finite", {kSubnormal, kNegSubnormal, kMinusZero}, 2, kMinusZero, 44100, 16000,
                      0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A fuzzer finding: 314 of 326 samples not finite, at the ratio it reached.
// Built by clang, the AVX2 path gave +nan where the plain loop gave -nan in
// 23 outputs (GCC happens to order these operands alike; the table above
// shows it elsewhere).
TEST(ResampleEnginePaths, MostlyNonFiniteBlockAtAFuzzedRatio) {
    // The block is stored as value and repeat count. The counts add up to 326, which is checked
    // after unpacking, so a slip in editing the list is noticed before the comparison.
    const std::pair<std::uint32_t, int> runs[] = {
        {0xc01a517c, 1}, {0x3f8b4748, 1}, {kNegInf, 2},   {kPosInf, 1},  {kNegInf, 1},
        {0x404bcbcc, 8}, {0x40139394, 1}, {kNegInf, 7},   {kPosInf, 2},  {kPosNaN, 45},
        {kNegInf, 9},    {0xc0800000, 1}, {kPosNaN, 247}};
    std::vector<float> x;
    for (const auto& r : runs) x.insert(x.end(), static_cast<std::size_t>(r.second), fromBits(r.first));
    ASSERT_EQ(x.size(), 326u);
    Engine obj = createPreset(nullptr);
    // The ratio is given by its bits so that no decimal rounding changes it. It is about 3.348,
    // and 326 samples times that give the 1091 outputs expected below.
    resampleObj_setSamplateRatio(obj.get(), fromBits(0x40564650u));
    const std::vector<float> plain = run(obj.get(), x, 0);
    ASSERT_EQ(plain.size(), 1091u);
    EXPECT_EQ(firstOtherNaN(plain), -1);
    for (int path : vectorPaths()) {
        EXPECT_EQ(firstDifference(run(obj.get(), x, path), plain), -1) << simd_pathName(path);
    }
}

TEST(ResampleEnginePaths, RatioChangesRebuildTheLanes) {
    // The lane tables follow the table and the stride through a sequence of
    // changes, the same object serving every call.
    Engine obj = createPreset(nullptr);
    const std::vector<float> x = randomSignal(9000, 4);
    // 48000 to 16000 appears twice in a row on purpose: the second call changes nothing, and the
    // lanes from the first must still be valid. The other steps move the stride both up and down.
    const std::pair<int, int> rates[] = {{44100, 16000}, {16000, 44100}, {48000, 16000}, {48000, 16000}, {8000, 16000}, {16000, 8000}};
    for (const auto& r : rates) {
        resampleObj_setSamplate(obj.get(), r.first, r.second);
        EXPECT_EQ(firstDifference(runBest(obj.get(), x), run(obj.get(), x, 0)), -1) << r.first << " -> " << r.second;
    }
    // These direct ratios follow the last rate pair, so per-phase weights from 16000 to 8000 must
    // not be used any longer. 0.25 comes back after 2.5, which needs the table scaled up to the
    // prototype and down again.
    for (float ratio : {0.7f, 0.25f, 2.5f, 0.25f}) {
        resampleObj_setSamplateRatio(obj.get(), ratio);
        EXPECT_EQ(firstDifference(runBest(obj.get(), x), run(obj.get(), x, 0)), -1) << ratio;
    }
}

}  // namespace
