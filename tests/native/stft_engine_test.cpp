/*
 * Tests a short-time Fourier transform engine through its C functions: creation, frame counts,
 * settings, forward and inverse transforms, streaming in pieces, padding, worker threads, NaN
 * handling, fork and failed allocations. Most tests build an engine with makeEngine(), run
 * forward() and perhaps inverse(), and compare with spectra that referenceSpectra() computes frame
 * by frame on one thread. Forward results are mostly compared to the bit, so framing, windowing
 * and threading may not change rounding. The worker count __kernelNum is process-wide and read
 * when an engine is created, so tests that depend on it hold a KernelNumScope around creation.
 * Output arrays must be sized from the engine's current state immediately before each transform.
 */
#include "speech_dsp/engine/stft.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/window.h"
#include "test_support.h"

namespace {

using Engine = std::unique_ptr<StftObject, test_support::FreeWith<stftObj_free>>;
using test_support::bitsOf;
using test_support::expectNear;
using test_support::fromBits;
using test_support::randomSignal;

// Creates an engine; slide <= 0 passes a null slide pointer.
Engine makeEngine(int radix2Exp, int windowType, int slide = 0, int isContinue = 0) {
    StftObject* o = nullptr;
    // A null slide pointer makes the engine choose its default hop, a quarter of the frame length
    // but at least 1.
    const int status = stftObj_new(&o, radix2Exp, &windowType, slide > 0 ? &slide : nullptr, &isContinue);
    EXPECT_EQ(status, SPEECH_DSP_OK);
    // The returned pointer owns the object and releases it with stftObj_free. EXPECT is used above
    // because ASSERT cannot appear in a function that returns a value.
    return Engine(o);
}

// Stores a worker count for the objects created in its lifetime and restores
// both the count and the calling thread's OpenMP default afterwards.
class KernelNumScope {
public:
    // Both old values are saved by the initialisers, before the body overwrites the count. The
    // thread default is saved too because a parallel forward call changes it, as
    // StftEngineParallel checks.
    explicit KernelNumScope(int k) : previousK_(__kernelNum), previousThreads_(omp_get_max_threads()) {
        __kernelNum = k;
    }
    ~KernelNumScope() {
        __kernelNum = previousK_;
        omp_set_num_threads(previousThreads_);
    }

private:
    int previousK_;
    int previousThreads_;
};

// Result of one forward call. re and im hold one row of fftLength bins per frame, rows one after
// another, so bin k of frame f is at f * fftLength + k.
struct Spectra {
    int frames = 0;
    std::vector<float> re, im;
};

// One forward call sized the way a caller must: calTimeLength just before.
Spectra forward(StftObject* o, const std::vector<float>& x) {
    Spectra s;
    const int n = static_cast<int>(x.size());
    // In continue mode the count depends on the samples carried from earlier pieces, so a count
    // taken before another forward call could size the arrays wrongly.
    s.frames = stftObj_calTimeLength(o, n);
    // The length of one frame's output is (1 - 1) * hop + fftLength, which gives the row width
    // whatever the hop is.
    const size_t size = static_cast<size_t>(s.frames) * static_cast<size_t>(stftObj_calDataLength(o, 1));
    s.re.assign(size, 0.0f);
    s.im.assign(size, 0.0f);
    stftObj_stft(o, x.empty() ? nullptr : x.data(), n, s.re.data(), s.im.data());
    return s;
}

std::vector<float> inverse(StftObject* o, const Spectra& s, int methodType) {
    // The zeros matter: stftObj_istft adds into this array and then normalises it, so old contents
    // would show up in the result.
    std::vector<float> y(static_cast<size_t>(stftObj_calDataLength(o, s.frames)), 0.0f);
    stftObj_istft(o, s.re.data(), s.im.data(), s.frames, methodType, y.data());
    return y;
}

std::vector<float> analysisWindow(unsigned kind, int n) {
    float* w = window_calFFTWindow(kind, n);
    std::vector<float> v(w, w + n);
    // The window function hands over a buffer the caller must release with free(); it is copied
    // into a vector first.
    std::free(w);
    return v;
}

// The spectra of the given frames (each of n samples) windowed by `window`,
// transformed one by one on this thread with an FFT object of our own.
Spectra referenceSpectra(const std::vector<std::vector<float>>& frames, const std::vector<float>& window) {
    const int n = static_cast<int>(window.size());
    // The window length must be a power of two. Rounding the logarithm keeps a result slightly
    // below the whole number from being truncated to the next smaller exponent.
    const int radix2Exp = static_cast<int>(std::lround(std::log2(n)));
    FftObject* raw = nullptr;
    EXPECT_EQ(fftObj_new(&raw, radix2Exp), SPEECH_DSP_OK);
    std::unique_ptr<FftObject, test_support::FreeWith<fftObj_free>> fft(raw);
    Spectra s;
    s.frames = static_cast<int>(frames.size());
    s.re.resize(frames.size() * window.size());
    s.im.resize(frames.size() * window.size());
    std::vector<float> scratch(window.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        // The product is formed in float, one sample at a time, before the transform. Bit
        // comparison with the engine depends on this: applying the window in a wider type could
        // round differently.
        for (size_t j = 0; j < window.size(); ++j) scratch[j] = frames[f][j] * window[j];
        fftObj_fft(fft.get(), scratch.data(), nullptr, &s.re[f * window.size()], &s.im[f * window.size()]);
    }
    return s;
}

std::vector<std::vector<float>> cutFrames(const std::vector<float>& x, int n, int hop, int count) {
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < count; ++f) {
        // The caller must make sure that (count - 1) * hop + n does not exceed the signal, because
        // nothing here checks the range. The index is widened to long before the multiplication.
        frames.emplace_back(x.begin() + static_cast<long>(f) * hop, x.begin() + static_cast<long>(f) * hop + n);
    }
    return frames;
}

void expectBitEqual(const Spectra& got, const Spectra& want, const std::string& what) {
    // A failed ASSERT returns from this helper only, not from the calling test. The sizes are
    // checked before the values so that the bit comparison works on arrays of equal length.
    ASSERT_EQ(got.frames, want.frames) << what;
    ASSERT_EQ(got.re.size(), want.re.size()) << what;
    EXPECT_TRUE(test_support::sameBits(got.re, want.re)) << what;
    EXPECT_TRUE(test_support::sameBits(got.im, want.im)) << what;
}

std::vector<float> ramp(int n, float first = 1.0f) {
    std::vector<float> x(static_cast<size_t>(n));
    // Values count up from first: ramp(3, 6.0f) is 6, 7, 8. Consecutive numbers make it easy to
    // see which samples a frame holds.
    std::iota(x.begin(), x.end(), first);
    return x;
}

// The continue-mode carry, read through behaviour: the next piece yields a
// frame exactly when it brings the carried length up to fftLength.
int inferredTailLength(StftObject* o, int fftLength) {
    // Asking for a count does not change the engine, so it can be probed repeatedly. With a frame
    // of 8 and 5 samples carried, the first n that yields a frame is 3, giving 8 - 3 = 5. A
    // negative result means samples still to be skipped: frame 4 and n = 10 give -6. The bound
    // allows for skips of up to 3 * fftLength + 64 samples.
    for (int n = 1; n <= 4 * fftLength + 64; ++n) {
        if (stftObj_calTimeLength(o, n) > 0) return fftLength - n;
    }
    ADD_FAILURE() << "no piece length yields a frame";
    // No expected carry has this value, so the caller's comparison fails too.
    return INT_MIN;
}

std::string debugLine(StftObject* o) {
    // Flushing before and after the capture keeps text buffered earlier out of the result and gets
    // the engine's own line into it.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    stftObj_debug(o);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------- creation

TEST(StftEngineCreate, RefusesExponentsOutsideOneToThirtyAndLeavesTargetAlone) {
    for (int radix2Exp : {0, 31, -1, INT_MIN}) {
        // An arbitrary non-null address that is compared but not dereferenced. It reveals any
        // write to the target, including a write of null, which a null start value would hide.
        auto* sentinel = reinterpret_cast<StftObject*>(0x1234);
        StftObject* o = sentinel;
        EXPECT_EQ(stftObj_new(&o, radix2Exp, nullptr, nullptr, nullptr), SPEECH_DSP_ERR_RADIX2EXP);
        EXPECT_EQ(o, sentinel);
    }
    // The exponent 3 is valid here, so the error can come only from the null target.
    EXPECT_EQ(stftObj_new(nullptr, 3, nullptr, nullptr, nullptr), SPEECH_DSP_ERR_ARG);
}

TEST(StftEngineCreate, DefaultsWithNullSettings) {
    StftObject* raw = nullptr;
    ASSERT_EQ(stftObj_new(&raw, 3, nullptr, nullptr, nullptr), SPEECH_DSP_OK);
    Engine o(raw);
    // Exponent 3 gives frames of 8, and the default hop is 8 / 4 = 2. timeLength is 0 because no
    // forward call has been made yet.
    EXPECT_EQ(debugLine(o.get()), "stft params is: fftLength=8, slideLength=2, timeLength=0\n");
    // Rectangular window, continue mode off.
    EXPECT_EQ(std::vector<float>(stftObj_getWindowDataArr(o.get()), stftObj_getWindowDataArr(o.get()) + 8),
              std::vector<float>(8, 1.0f));
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 7), 0);
    // Seven samples are one short of a frame. If they were carried, the next seven would make 14
    // and yield (14 - 8) / 2 + 1 = 4 frames; plain mode must still say 0.
    EXPECT_EQ(forward(o.get(), ramp(7)).frames, 0);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 7), 0) << "plain mode carries nothing";
}

TEST(StftEngineCreate, WorkerCountIsHalfTheOpenMpThreadsAndStaysOnceSet) {
    // A stored count of 0 asks the first creation to choose the value. It is then written back to
    // the shared variable, where later creations find it and leave it alone.
    KernelNumScope scope(0);
    const int expected = std::max(1, omp_get_max_threads() / 2);
    Engine first = makeEngine(3, 1);
    EXPECT_EQ(__kernelNum, expected);
    __kernelNum = 5;
    Engine second = makeEngine(3, 1);
    EXPECT_EQ(__kernelNum, 5);
}

TEST(StftEngineCreate, WorkerCountBelowOneIsTreatedAsOne) {
    KernelNumScope scope(-3);
    Engine o = makeEngine(4, 1, 4);
    const auto x = randomSignal(100, 7);
    // 100 samples with frame 16 and hop 4 give (100 - 16) / 4 + 1 = 22 frames, all computed as if
    // the count were 1. Unlike 0, a negative count is not replaced by a chosen one.
    const Spectra got = forward(o.get(), x);
    expectBitEqual(got, referenceSpectra(cutFrames(x, 16, 4, got.frames), analysisWindow(1, 16)), "K=-3");
    EXPECT_EQ(__kernelNum, -3) << "the shared value is left as the caller stored it";
}

// ------------------------------------------------------------ frame counts

TEST(StftEngineCount, WorkedExamples) {
    Engine o = makeEngine(3, 1);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 7), 0);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 8), 1);
    // Frames that fit wholly: (20 - 8) / 2 + 1 = 7. Lengths below 8, including zero and negative
    // ones, give 0.
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 20), 7);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 0), 0);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), -5), 0);
    // The reverse formula is (t - 1) * hop + fftLength: 6 * 2 + 8 = 20. With t = 0 it gives -2 + 8
    // = 6, so a caller must not take a positive length as a sign that there are frames.
    EXPECT_EQ(stftObj_calDataLength(o.get(), 7), 20);
    EXPECT_EQ(stftObj_calDataLength(o.get(), 1), 8);
    EXPECT_EQ(stftObj_calDataLength(o.get(), 0), 6) << "the formula holds for any t";

    Engine four = makeEngine(2, 0);
    EXPECT_EQ(stftObj_calDataLength(four.get(), 2), 5) << "default hop of fftLength 4 is 1";
}

TEST(StftEngineCount, SlideSetterIgnoresNonPositiveValues) {
    Engine o = makeEngine(3, 1, 3);
    for (int ignored : {0, -1, INT_MIN}) {
        stftObj_setSlideLength(o.get(), ignored);
        // The hop of 3 from creation is still in force: (2 - 1) * 3 + 8 = 11. After the valid
        // setting of 5 below, the same request gives 13.
        EXPECT_EQ(stftObj_calDataLength(o.get(), 2), 11);
    }
    stftObj_setSlideLength(o.get(), 5);
    EXPECT_EQ(stftObj_calDataLength(o.get(), 2), 13);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 18), 3);
}

TEST(StftEngineCount, PaddingCountsEveryHopStart) {
    Engine o = makeEngine(2, 0, 2);
    stftObj_enablePadding(o.get(), 1);
    // With padding a frame starts at each hop inside the signal, giving n / hop + 1: 5 / 2 + 1 =
    // 3, and 1 / 2 + 1 = 1. Empty and negative lengths are handled apart and give 0, where the
    // formula would give 1 for an empty signal.
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 5), 3);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 1), 1);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 0), 0);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), -2), 0);
}

TEST(StftEngineCount, ExtremeLengthsSaturateInsteadOfOverflowing) {
    Engine o = makeEngine(3, 0, 1);
    stftObj_enablePadding(o.get(), 1);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), INT_MAX), INT_MAX);  // INT_MAX / 1 + 1 does not fit
    stftObj_enablePadding(o.get(), 0);
    // Without padding the count is INT_MAX - 8 + 1, which fits, so nothing is saturated here.
    EXPECT_EQ(stftObj_calTimeLength(o.get(), INT_MAX), INT_MAX - 7);
    stftObj_setSlideLength(o.get(), 4);
    EXPECT_EQ(stftObj_calDataLength(o.get(), INT_MAX), INT_MAX);
    EXPECT_EQ(stftObj_calDataLength(o.get(), INT_MIN), INT_MIN);
    // The largest frame count whose length still fits at hop 4: 536870909 * 4 + 8 = 2147483644.
    // One frame more would need 2147483648, one above INT_MAX.
    EXPECT_EQ(stftObj_calDataLength(o.get(), 536870910), 2147483644);
    // The 64-bit length agrees inside the int range and goes on beyond it.
    EXPECT_EQ(stftObj_calDataLength64(o.get(), 536870910), 2147483644);
    // The 64-bit version returns the true value where the int version above was cut off at its
    // limits. It saturates only at the limits of 64 bits, as the last two checks show.
    EXPECT_EQ(stftObj_calDataLength64(o.get(), INT_MAX), (std::int64_t{INT_MAX} - 1) * 4 + 8);
    EXPECT_EQ(stftObj_calDataLength64(o.get(), INT_MIN), (std::int64_t{INT_MIN} - 1) * 4 + 8);
    EXPECT_EQ(stftObj_calDataLength64(o.get(), INT64_MAX), INT64_MAX);
    EXPECT_EQ(stftObj_calDataLength64(o.get(), INT64_MIN), INT64_MIN);
}

// ------------------------------------------------------------ queries

TEST(StftEngineQueries, SettingsReadBackAsTheSettersLeftThem) {
    struct Case {
        int radix2Exp, slide, fftLength, expectSlide;
    };
    // The cases cover the default quarter hop (8 / 4 = 2 and 1024 / 4 = 256), its lower limit (2 /
    // 4 would be 0, so 1) and a given hop. The -3 is turned into a null pointer by makeEngine()
    // and so also selects the default.
    for (const Case& c : {Case{3, 0, 8, 2}, Case{1, 0, 2, 1}, Case{4, 5, 16, 5}, Case{10, -3, 1024, 256}}) {
        Engine o = makeEngine(c.radix2Exp, 1, c.slide);
        EXPECT_EQ(stftObj_getFFTLength(o.get()), c.fftLength);
        EXPECT_EQ(stftObj_getSlideLength(o.get()), c.expectSlide);
        EXPECT_EQ(stftObj_calDataLength(o.get(), 1), c.fftLength);
    }
    Engine o = makeEngine(4, 1, 4, 1);
    // A hop of zero is ignored and the 4 from creation stays.
    stftObj_setSlideLength(o.get(), 0);
    EXPECT_EQ(stftObj_getSlideLength(o.get()), 4);
    stftObj_setSlideLength(o.get(), 7);
    EXPECT_EQ(stftObj_getSlideLength(o.get()), 7);
    EXPECT_EQ(stftObj_isContinueEnabled(o.get()), 1);
    stftObj_enableContinue(o.get(), 0);
    EXPECT_EQ(stftObj_isContinueEnabled(o.get()), 0);

    // Padding settings are ignored while padding is off, kept once it is on.
    const int position = 2, mode = 1;
    const float left = 0.25f, right = -3.0f;
    stftObj_setPadding(o.get(), &position, &mode, &left, &right);
    // Start values that differ from the defaults, so that the zeros read back below prove the
    // getter wrote them.
    int gotPosition = -1, gotMode = -1;
    float gotLeft = 9.0f, gotRight = 9.0f;
    stftObj_getPadding(o.get(), &gotPosition, &gotMode, &gotLeft, &gotRight);
    EXPECT_EQ(stftObj_isPaddingEnabled(o.get()), 0);
    EXPECT_EQ(gotPosition, 0);
    EXPECT_EQ(gotMode, 0);
    EXPECT_EQ(gotLeft, 0.0f);
    EXPECT_EQ(gotRight, 0.0f);
    // Setting the same values again after padding is on shows that the order matters: padding must
    // be enabled before it is configured.
    stftObj_enablePadding(o.get(), 1);
    stftObj_setPadding(o.get(), &position, &mode, &left, &right);
    stftObj_getPadding(o.get(), &gotPosition, &gotMode, &gotLeft, &gotRight);
    EXPECT_EQ(stftObj_isPaddingEnabled(o.get()), 1);
    EXPECT_EQ(gotPosition, position);
    EXPECT_EQ(gotMode, mode);
    EXPECT_EQ(gotLeft, left);
    EXPECT_EQ(gotRight, right);
    stftObj_getPadding(o.get(), nullptr, &gotMode, nullptr, nullptr);  // NULL pointers are skipped
    EXPECT_EQ(gotMode, mode);
}

// The offset the engine reports is where its padded framing puts the signal:
// zero padding of that many samples before it (and fftLength - offset after)
// framed plainly gives the padded frames bit for bit.
TEST(StftEngineQueries, PaddingOffsetIsWhereTheSignalSits) {
    const int n = 16, hop = 4;
    const std::vector<float> x = randomSignal(37, 5);
    // 0 centres the signal and 2 puts all padding on the left. 1 puts it all on the right; the
    // unknown 7 behaves the same as far as the offset goes.
    for (int position : {0, 1, 2, 7}) {
        Engine padded = makeEngine(4, 1, hop);
        EXPECT_EQ(stftObj_getPaddingOffset(padded.get()), 0) << "padding off";
        stftObj_enablePadding(padded.get(), 1);
        const int constant = 0;
        stftObj_setPadding(padded.get(), &position, &constant, nullptr, nullptr);
        const int offset = stftObj_getPaddingOffset(padded.get());
        EXPECT_EQ(offset, position == 0 ? n / 2 : position == 2 ? n : 0) << "position " << position;

        const int t = stftObj_calTimeLength(padded.get(), static_cast<int>(x.size()));
        // The padded engine uses only the samples up to the last full hop. For 37 samples and hop
        // 4, t = 37 / 4 + 1 = 10 and used = 9 * 4 = 36, so the last sample is left out of the
        // manual signal too.
        const int used = (t - 1) * hop;
        std::vector<float> manual(static_cast<size_t>(offset), 0.0f);
        manual.insert(manual.end(), x.begin(), x.begin() + used);
        // Padding on both sides adds up to one frame: 36 + 16 = 52 samples, and plain framing
        // gives (52 - 16) / 4 + 1 = 10 frames, the same number as padded framing.
        manual.resize(manual.size() + static_cast<size_t>(n - offset), 0.0f);
        Engine plain = makeEngine(4, 1, hop);
        expectBitEqual(forward(padded.get(), x), forward(plain.get(), manual), "position " + std::to_string(position));
    }
}

// With fftLength 2 the quarter-frame default hop would be 0; it is 1.
TEST(StftEngineCount, TwoPointFramesGetAHopOfOne) {
    Engine o = makeEngine(1, 0);
    EXPECT_EQ(stftObj_calDataLength(o.get(), 2), 3);
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 5), 4);
    const Spectra s = forward(o.get(), ramp(5));
    ASSERT_EQ(s.frames, 4);
    // A two-point transform is the sum and the difference: the frame 1, 2 gives 3 and -1, the next
    // frame 2, 3 gives 5 and -1.
    expectNear(s.re, {3, -1, 5, -1, 7, -1, 9, -1}, 1e-6f);
    expectNear(inverse(o.get(), s, 0), ramp(5), 1e-6f);
    stftObj_enablePadding(o.get(), 1);
    // The hop of 1 also serves padding, where a hop of 0 would mean a division by zero: 5 / 1 + 1
    // = 6.
    EXPECT_EQ(stftObj_calTimeLength(o.get(), 5), 6);
    stftObj_enablePadding(o.get(), 0);
    stftObj_enableContinue(o.get(), 1);
    EXPECT_EQ(forward(o.get(), ramp(1)).frames, 0);
    // The single sample from the call before is carried, so 1 + 3 = 4 samples give (4 - 2) / 1 + 1
    // = 3 frames.
    EXPECT_EQ(forward(o.get(), ramp(3, 2.0f)).frames, 3);
}

// ------------------------------------------------- forward and inverse values

TEST(StftEngineTransform, RectangularWindowWorkedExample) {
    Engine o = makeEngine(2, 0, 2);
    const Spectra s = forward(o.get(), ramp(6));
    ASSERT_EQ(s.frames, 2);
    // The frames are 1 2 3 4 and 3 4 5 6. Bin 0 is their sum, 10 and 18. Bin 1 of the first is (1
    // - 3) + (4 - 2)i = -2 + 2i. All four bins are stored, including the mirrored half.
    expectNear(s.re, {10, -2, -2, -2, 18, -2, -2, -2}, 1e-5f);
    expectNear(s.im, {0, 2, 0, -2, 0, 2, 0, -2}, 1e-5f);
    EXPECT_EQ(debugLine(o.get()), "stft params is: fftLength=4, slideLength=2, timeLength=2\n");
    for (int methodType : {0, 1}) expectNear(inverse(o.get(), s, methodType), ramp(6), 1e-5f);
}

TEST(StftEngineTransform, HannRoundTripLosesOnlyTheZeroWeightedSample) {
    Engine o = makeEngine(2, 1, 2);
    EXPECT_EQ(std::vector<float>(stftObj_getWindowDataArr(o.get()), stftObj_getWindowDataArr(o.get()) + 4),
              (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
    const Spectra s = forward(o.get(), ramp(6));
    // The first sample is covered by one frame, at window weight 0, so its value is gone and comes
    // back as 0 instead of 1. The remaining samples each meet a non-zero weight in some frame and
    // are recovered.
    for (int methodType : {0, 1}) expectNear(inverse(o.get(), s, methodType), {0, 2, 3, 4, 5, 6}, 1e-5f);
}

TEST(StftEngineTransform, FramesEqualWindowedTransformsOfTheSignal) {
    for (unsigned kind : {0u, 1u, 2u, 4u, 5u, 11u, 13u, 99u}) {
        Engine o = makeEngine(6, static_cast<int>(kind), 20);
        const auto x = randomSignal(500, kind);
        const Spectra got = forward(o.get(), x);
        ASSERT_EQ(got.frames, (500 - 64) / 20 + 1);
        // The reference window comes from the same generator with the same number. This checks
        // that the engine picks that window and cuts and multiplies correctly; it does not check
        // the window's shape.
        expectBitEqual(got, referenceSpectra(cutFrames(x, 64, 20, got.frames), analysisWindow(kind, 64)),
                       "kind " + std::to_string(kind));
    }
}

TEST(StftEngineTransform, ShortOrMissingInputWritesNothing) {
    Engine o = makeEngine(3, 1);
    const auto x = randomSignal(20, 3);
    // A successful call first sets timeLength to 7, a value the refused calls below must leave in
    // place.
    EXPECT_EQ(forward(o.get(), x).frames, 7);
    const std::string afterSeven = "stft params is: fftLength=8, slideLength=2, timeLength=7\n";
    EXPECT_EQ(debugLine(o.get()), afterSeven);

    // 42 is a marker: any write to the output arrays would replace it.
    std::vector<float> re(16, 42.0f), im(16, 42.0f);
    stftObj_stft(o.get(), nullptr, 20, re.data(), im.data());
    stftObj_stft(o.get(), x.data(), 0, re.data(), im.data());
    stftObj_stft(o.get(), x.data(), -1, re.data(), im.data());
    EXPECT_EQ(debugLine(o.get()), afterSeven) << "refused input changes nothing, not even timeLength";

    // Seven samples are valid input but too few for a frame. Unlike the refused calls, this one is
    // carried out: it writes no spectrum but sets timeLength to 0.
    stftObj_stft(o.get(), x.data(), 7, re.data(), im.data());
    EXPECT_EQ(re, std::vector<float>(16, 42.0f));
    EXPECT_EQ(im, std::vector<float>(16, 42.0f));
    EXPECT_EQ(debugLine(o.get()), "stft params is: fftLength=8, slideLength=2, timeLength=0\n");
}

struct RoundTripCase {
    int radix2Exp;
    unsigned window;
    int slide;
};

class StftEngineRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Inside the fully covered part every sample's normaliser is far above 1e-6;
// the inverse gives the signal back to float rounding for both method types.
TEST_P(StftEngineRoundTrip, InverseOfForwardGivesTheSignalBack) {
    const auto& c = GetParam();
    const int n = 1 << c.radix2Exp;
    Engine o = makeEngine(c.radix2Exp, static_cast<int>(c.window), c.slide);
    // The three extra samples mean the length is not tied to whole frames, so the inverse may be
    // shorter than the signal.
    const auto x = randomSignal(7 * n + 3, static_cast<unsigned>(c.slide));
    const Spectra s = forward(o.get(), x);
    for (int methodType : {0, 1}) {
        const auto y = inverse(o.get(), s, methodType);
        ASSERT_EQ(static_cast<int>(y.size()), (s.frames - 1) * c.slide + n);
        // One frame length is skipped at both ends, where fewer frames overlap and the normaliser
        // can be tiny. y is no longer than x, so x[i] stays in range.
        for (size_t i = static_cast<size_t>(n); i + static_cast<size_t>(n) < y.size(); ++i) {
            EXPECT_NEAR(y[i], x[i], 2e-5f) << "method " << methodType << " i=" << i;
        }
    }
}

// The hops range from dense overlap to a hop as long as the frame. That last case, {5, 0, 32},
// uses window 0, whose weights are all 1, because with a single frame per sample a zero weight
// could not be made good by a neighbour. Hops 10 and 7 do not divide the frame length of 64.
INSTANTIATE_TEST_SUITE_P(WindowsAndHops, StftEngineRoundTrip,
                         ::testing::Values(RoundTripCase{5, 1, 8}, RoundTripCase{5, 1, 16}, RoundTripCase{6, 2, 16},
                                           RoundTripCase{6, 3, 10}, RoundTripCase{5, 0, 32},
                                           RoundTripCase{7, 4, 32}, RoundTripCase{6, 9, 7}));

TEST(StftEngineInverse, MethodTypesBeyondZeroAgreeAndCacheFollowsTheType) {
    const auto x = randomSignal(300, 11);
    // Builds a new engine for each type, so these results cannot depend on anything kept from an
    // earlier inverse.
    auto fresh = [&](int methodType) {
        Engine o = makeEngine(5, 1, 8);
        return inverse(o.get(), forward(o.get(), x), methodType);
    };
    const auto weighted = fresh(0), plain = fresh(1);
    EXPECT_EQ(fresh(7), plain);
    EXPECT_EQ(fresh(-3), plain);
    // The two types must differ somewhere, or the alternating calls below could not tell a stale
    // normaliser from a correct one.
    EXPECT_NE(weighted, plain);

    Engine o = makeEngine(5, 1, 8);
    const Spectra s = forward(o.get(), x);
    // One engine alternates between the types and must match the fresh engines each time. A
    // normaliser kept from the previous call may be reused only when the type still fits.
    EXPECT_EQ(inverse(o.get(), s, 0), weighted);
    EXPECT_EQ(inverse(o.get(), s, 1), plain);
    EXPECT_EQ(inverse(o.get(), s, 0), weighted);
    EXPECT_EQ(inverse(o.get(), s, 7), plain);
}

TEST(StftEngineInverse, AddsIntoTheOutputArray) {
    Engine o = makeEngine(2, 0, 2);
    const Spectra s = forward(o.get(), ramp(6));
    // What the array held before is normalised together with the overlap-add. Sample 0 becomes (10
    // + 1) / 1 = 11 and sample 2, covered twice, (10 + 2 * 3) / 2 = 8. A caller who wants just the
    // inverse must therefore pass zeros.
    std::vector<float> y(6, 10.0f);
    stftObj_istft(o.get(), s.re.data(), s.im.data(), 2, 1, y.data());
    // Coverage per sample is 1, 1, 2, 2, 1, 1: y = (10 + cover * x) / cover.
    expectNear(y, {11, 12, 8, 9, 15, 16}, 1e-5f);
}

TEST(StftEngineInverse, SamplesNoFrameCoversStayZero) {
    Engine o = makeEngine(2, 0, 6);
    const Spectra s = forward(o.get(), ramp(10));
    ASSERT_EQ(s.frames, 2);
    // Frames of 4 start at 0 and 6, so samples 4 and 5 lie in the gap. Their normaliser is 0, and
    // they must stay 0 instead of becoming NaN from 0 / 0.
    expectNear(inverse(o.get(), s, 0), {1, 2, 3, 4, 0, 0, 7, 8, 9, 10}, 1e-5f);
}

TEST(StftEngineInverse, NormaliserFollowsChangingSizes) {
    Engine o = makeEngine(4, 1, 4);
    // The lengths go up and down so that a normaliser kept from the call before is sometimes too
    // short and sometimes too long. 16 and 17 both give a single frame.
    for (int n : {400, 40, 1000, 100, 2000, 16, 17}) {
        const auto x = randomSignal(n, static_cast<unsigned>(n));
        const Spectra s = forward(o.get(), x);
        Engine fresh = makeEngine(4, 1, 4);
        EXPECT_EQ(inverse(o.get(), s, 0), inverse(fresh.get(), s, 0)) << "n=" << n;
    }
    // The hop can change between calls: same frame count, longer output.
    const Spectra s = forward(o.get(), randomSignal(400, 1));
    inverse(o.get(), s, 0);
    // The 97 frames stay the same but the output grows from 400 to 96 * 16 + 16 = 1552 samples. A
    // stored normaliser must therefore be tied to the hop as well as to the frame count.
    stftObj_setSlideLength(o.get(), 16);
    Engine fresh = makeEngine(4, 1, 16);
    EXPECT_EQ(inverse(o.get(), s, 0), inverse(fresh.get(), s, 0));
}

TEST(StftEngineInverse, RefusesEmptyRequests) {
    Engine o = makeEngine(2, 0, 2);
    const Spectra s = forward(o.get(), ramp(6));
    std::vector<float> y(6, 5.0f);
    // Zero frames, a negative count and a missing input array must each leave the output as it
    // was, without even normalising it.
    stftObj_istft(o.get(), s.re.data(), s.im.data(), 0, 0, y.data());
    stftObj_istft(o.get(), s.re.data(), s.im.data(), -4, 0, y.data());
    stftObj_istft(o.get(), nullptr, s.im.data(), 2, 0, y.data());
    EXPECT_EQ(y, std::vector<float>(6, 5.0f));
}

// stftObj_calDataLength saturates at INT_MAX; an inverse transform whose true
// output is longer must not write past what that length made the caller
// allocate (it used to: the overlap-add ran to the unsaturated length).
TEST(StftEngineInverse, BeyondIntRangeIsRefusedAndWritesNothing) {
    StftObject* raw = nullptr;
    const int kind = 0;
    ASSERT_EQ(stftObj_new(&raw, 2, &kind, nullptr, nullptr), SPEECH_DSP_OK);
    const Engine o(raw);
    stftObj_setSlideLength(raw, INT_MAX - 1);
    ASSERT_EQ(stftObj_calDataLength(raw, 2), INT_MAX);  // saturated: the true length is INT_MAX + 3
    const std::vector<float> re(8, 1.0f), im(8, 0.0f);
    // Just four samples are allocated, far fewer than the reported length, so the refusal must
    // come before any output is touched. The marker shows that these four were not written.
    std::vector<float> y(4, 42.0f);
    stftObj_istft(raw, re.data(), im.data(), 2, 0, y.data());
    EXPECT_EQ(stftObj_getStatus(raw), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(y, std::vector<float>(4, 42.0f));
    // A length that fits still works afterwards.
    stftObj_setSlideLength(raw, 2);
    std::vector<float> out(static_cast<size_t>(stftObj_calDataLength(raw, 2)), 0.0f);
    stftObj_istft(raw, re.data(), im.data(), 2, 0, out.data());
    // The status describes the latest call: the earlier error is cleared by a success.
    EXPECT_EQ(stftObj_getStatus(raw), SPEECH_DSP_OK);
}

// ------------------------------------------------------------------ window

TEST(StftEngineWindow, InstalledWindowServesForwardAndInverse) {
    Engine o = makeEngine(4, 1, 4);
    const auto x = randomSignal(200, 5);
    const Spectra before = forward(o.get(), x);
    // Running the inverse before the window changes gives the engine a chance to store a
    // normaliser for the old window. The later inverse then shows whether that one is wrongly
    // reused.
    const auto hannInverse = inverse(o.get(), before, 0);

    const auto hamming = analysisWindow(2, 16);
    stftObj_useWindowDataArr(o.get(), hamming.data());
    EXPECT_EQ(std::vector<float>(stftObj_getWindowDataArr(o.get()), stftObj_getWindowDataArr(o.get()) + 16), hamming);
    const Spectra after = forward(o.get(), x);
    // An engine created with window kind 2 serves as the model for one that had the same window
    // installed afterwards.
    Engine reference = makeEngine(4, 2, 4);
    expectBitEqual(after, forward(reference.get(), x), "forward with the installed window");
    // The inverse of the same method type must use the new window too.
    EXPECT_EQ(inverse(o.get(), after, 0), inverse(reference.get(), after, 0));
    EXPECT_NE(inverse(o.get(), after, 0), hannInverse);

    // A null pointer is ignored and the installed window stays; it does not bring back the window
    // from creation.
    stftObj_useWindowDataArr(o.get(), nullptr);
    EXPECT_EQ(std::vector<float>(stftObj_getWindowDataArr(o.get()), stftObj_getWindowDataArr(o.get()) + 16), hamming);
}

// --------------------------------------------------------------- continue

struct Piece {
    // length samples are fed, frames is the number of frames this must yield, and tail is the
    // carry afterwards. A negative tail is the number of coming samples that fall into the gap
    // between frames.
    int length;
    int frames;
    int tail;
};

void feedPieces(int radix2Exp, int slide, const std::vector<Piece>& pieces) {
    const int n = 1 << radix2Exp;
    Engine streamed = makeEngine(radix2Exp, 1, slide, 1);
    int total = 0;
    for (const auto& p : pieces) total += p.length;
    // All pieces are cut from one signal, so the frames put together can be compared with a single
    // plain call over the whole of it.
    const auto x = randomSignal(total, 17);

    Spectra joined;
    int offset = 0;
    for (const auto& p : pieces) {
        const std::vector<float> piece(x.begin() + offset, x.begin() + offset + p.length);
        offset += p.length;
        const Spectra s = forward(streamed.get(), piece);
        EXPECT_EQ(s.frames, p.frames) << "piece at " << offset - p.length;
        // The carry is inferred right after the piece, which is allowed because the probing only
        // asks for counts and feeds nothing.
        EXPECT_EQ(inferredTailLength(streamed.get(), n), p.tail) << "piece at " << offset - p.length;
        joined.frames += s.frames;
        joined.re.insert(joined.re.end(), s.re.begin(), s.re.end());
        joined.im.insert(joined.im.end(), s.im.begin(), s.im.end());
    }
    Engine plain = makeEngine(radix2Exp, 1, slide);
    expectBitEqual(joined, forward(plain.get(), x), "pieces vs one call");
}

TEST(StftEngineContinue, WorkedExampleHopShorterThanFrame) {
    // Frame 8, hop 4. 5 samples are carried; 5 + 5 = 10 give one frame and leave 6; 6 + 2 = 8 give
    // one and leave 4; 4 + 9 = 13 give two and leave 5.
    feedPieces(3, 4, {{5, 0, 5}, {5, 1, 6}, {2, 1, 4}, {9, 2, 5}});
}

TEST(StftEngineContinue, WorkedExampleHopLongerThanFrame) {
    // Frame 4, hop 6. 5 samples give one frame and leave 5 - 6 = -1, so one sample of the next
    // piece is dropped. -1 + 3 = 2 are carried, and 2 + 6 = 8 give a frame and leave 2.
    feedPieces(2, 6, {{5, 1, -1}, {3, 0, 2}, {6, 1, 2}});
    Engine o = makeEngine(2, 0, 6, 1);
    const Spectra a = forward(o.get(), ramp(5, 1.0f));
    const Spectra b = forward(o.get(), ramp(3, 6.0f));
    const Spectra c = forward(o.get(), ramp(6, 9.0f));
    const auto rect = analysisWindow(0, 4);
    expectBitEqual(a, referenceSpectra({{1, 2, 3, 4}}, rect), "first piece");
    EXPECT_EQ(b.frames, 0);
    // Sample 6 was skipped, 7 and 8 were carried, and the third piece supplies 9 and 10. The frame
    // therefore spans two pieces.
    expectBitEqual(c, referenceSpectra({{7, 8, 9, 10}}, rect), "third piece");
}

TEST(StftEngineContinue, PiecesEntirelyInsideAGapAreSkipped) {
    // hop 10, frame 4: after the first frame 6 samples are skipped.
    feedPieces(2, 10, {{4, 1, -6}, {2, 0, -4}, {4, 0, 0}, {3, 0, 3}, {7, 1, 0}, {1, 0, 1}});
}

struct SplitCase {
    int radix2Exp;
    int slide;
};

class StftEngineContinueSplits : public ::testing::TestWithParam<SplitCase> {};

// Any split of a signal into pieces gives the frames of one plain call, bit
// for bit, and calTimeLength before each piece predicts its frame count.
TEST_P(StftEngineContinueSplits, RandomPiecesEqualOnePlainCall) {
    const auto& c = GetParam();
    const int n = 1 << c.radix2Exp;
    // The seed is derived from the case, so a failing trial can be repeated.
    std::mt19937 gen(static_cast<unsigned>(c.radix2Exp * 1000 + c.slide));
    for (int trial = 0; trial < 40; ++trial) {
        // The total may be zero or shorter than a frame; then both sides must agree on having no
        // frames.
        const int total = std::uniform_int_distribution<int>(0, 12 * n + 3 * c.slide)(gen);
        const auto x = randomSignal(total, static_cast<unsigned>(trial));
        // Pieces run from empty to more than two frames or hops, whichever is longer. Empty ones
        // reach the engine as a null pointer with length 0 and must not disturb the carry.
        std::uniform_int_distribution<int> pieceLength(0, 2 * std::max(n, c.slide) + 3);
        Engine streamed = makeEngine(c.radix2Exp, 1, c.slide, 1);
        Spectra joined;
        for (int offset = 0; offset < total;) {
            const int length = std::min(pieceLength(gen), total - offset);
            const std::vector<float> piece(x.begin() + offset, x.begin() + offset + length);
            const int predicted = stftObj_calTimeLength(streamed.get(), length);
            const Spectra s = forward(streamed.get(), piece);
            // forward() asks for the count again itself, so agreement shows that asking twice
            // gives the same answer. Whether the count is right shows in the comparison of the
            // joined frames below.
            ASSERT_EQ(s.frames, predicted) << "trial " << trial << " offset " << offset;
            joined.frames += s.frames;
            joined.re.insert(joined.re.end(), s.re.begin(), s.re.end());
            joined.im.insert(joined.im.end(), s.im.begin(), s.im.end());
            offset += length;
        }
        Engine plain = makeEngine(c.radix2Exp, 1, c.slide);
        expectBitEqual(joined, forward(plain.get(), x), "trial " + std::to_string(trial));
    }
}

// Hops smaller than, equal to and larger than the frame: a frame of 8 with hops 1, 3, 8 and 11,
// for example, and a frame of 4 with hop 9, where samples are skipped.
INSTANTIATE_TEST_SUITE_P(HopsAroundTheFrame, StftEngineContinueSplits,
                         ::testing::Values(SplitCase{3, 1}, SplitCase{3, 3}, SplitCase{4, 4}, SplitCase{3, 8},
                                           SplitCase{3, 11}, SplitCase{2, 9}, SplitCase{5, 12}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                             // Names such as N8_hop3 use letters, digits and underscores only, as
                             // gtest requires for parameter names.
                             return "N" + std::to_string(1 << info.param.radix2Exp) + "_hop" +
                                    std::to_string(info.param.slide);
                         });

TEST(StftEngineContinue, SwitchingModesKeepsOrResetsTheCarry) {
    Engine o = makeEngine(3, 0, 4, 1);
    forward(o.get(), ramp(5));
    ASSERT_EQ(inferredTailLength(o.get(), 8), 5);
    stftObj_enableContinue(o.get(), 0);
    // This plain call transforms 8 samples of its own and must not use or change the 5 carried
    // ones, which are found again once continue mode is back on.
    EXPECT_EQ(forward(o.get(), ramp(8)).frames, 1);
    stftObj_enableContinue(o.get(), 1);
    EXPECT_EQ(inferredTailLength(o.get(), 8), 5) << "plain calls and switching leave the carry alone";

    stftObj_enablePadding(o.get(), 1);
    EXPECT_EQ(forward(o.get(), ramp(3)).frames, 1) << "padding wins over continue";
    // Padding has to be turned off before the carry can be probed, since the padded count does not
    // depend on it.
    stftObj_enablePadding(o.get(), 0);
    EXPECT_EQ(inferredTailLength(o.get(), 8), 0) << "a padded call resets the carry";
}

// ---------------------------------------------------------------- padding

struct PaddingCase {
    const char* name;
    // Positions are 0 for centre, 1 for right and 2 for left; modes are 0 for constant, 1 for
    // reflect and 2 for wrap.
    int position, mode;
    // In constant mode a centred signal takes value1 on its left and value2 on its right.
    // One-sided padding takes value1 on either side, which is why the 9 in left_constant and
    // right_constant must not appear in a frame.
    float value1, value2;
    int slide;
    std::vector<float> input;
    std::vector<std::vector<float>> frames;  // before windowing
};
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }  // not its bytes: padding is uninitialised

class StftEnginePadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(StftEnginePadding, FramesOfThePaddedSignal) {
    const auto& c = GetParam();
    // Window 0 has weights of 1, so the listed frames reach the transform unchanged. Exponent 2
    // gives frames of 4.
    Engine o = makeEngine(2, 0, c.slide);
    stftObj_enablePadding(o.get(), 1);
    stftObj_setPadding(o.get(), &c.position, &c.mode, &c.value1, &c.value2);
    const auto rect = analysisWindow(0, 4);
    expectBitEqual(forward(o.get(), c.input), referenceSpectra(c.frames, rect), c.name);
    if (c.input.size() == 5) {
        // The samples after the last full hop are not used.
        auto changedTail = c.input;
        // Five samples at hop 2 give 3 frames and use (3 - 1) * 2 = 4 samples. A large fifth value
        // would be visible if it leaked into a frame or into the reflected or wrapped padding.
        changedTail.back() = 1000.0f;
        expectBitEqual(forward(o.get(), changedTail), referenceSpectra(c.frames, rect), c.name);
    }
}

const std::vector<float> kOneToFive = {1, 2, 3, 4, 5};

// With five samples the extension starts from the fourth, so reflection on the right continues 3 4
// with 3 2. A signal shorter than the hop is used whole, as in shorter_than_hop. Reflecting or
// wrapping a single sample is not possible and leaves zeros, while two samples reflect with period
// 2 into 7 8 7 8.
INSTANTIATE_TEST_SUITE_P(
    PositionsAndModes, StftEnginePadding,
    ::testing::Values(
        PaddingCase{"centre_reflect", 0, 1, 0, 0, 2, kOneToFive, {{3, 2, 1, 2}, {1, 2, 3, 4}, {3, 4, 3, 2}}},
        PaddingCase{"centre_wrap", 0, 2, 0, 0, 2, kOneToFive, {{3, 4, 1, 2}, {1, 2, 3, 4}, {3, 4, 1, 2}}},
        PaddingCase{"centre_constant", 0, 0, 0.5f, -1, 2, kOneToFive,
                    {{0.5f, 0.5f, 1, 2}, {1, 2, 3, 4}, {3, 4, -1, -1}}},
        PaddingCase{"left_reflect", 2, 1, 0, 0, 2, kOneToFive, {{3, 4, 3, 2}, {3, 2, 1, 2}, {1, 2, 3, 4}}},
        PaddingCase{"right_reflect", 1, 1, 0, 0, 2, kOneToFive, {{1, 2, 3, 4}, {3, 4, 3, 2}, {3, 2, 1, 2}}},
        PaddingCase{"left_wrap", 2, 2, 0, 0, 2, kOneToFive, {{1, 2, 3, 4}, {3, 4, 1, 2}, {1, 2, 3, 4}}},
        PaddingCase{"right_wrap", 1, 2, 0, 0, 2, kOneToFive, {{1, 2, 3, 4}, {3, 4, 1, 2}, {1, 2, 3, 4}}},
        PaddingCase{"left_constant", 2, 0, 0.75f, 9, 2, kOneToFive,
                    {{0.75f, 0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 1, 2}, {1, 2, 3, 4}}},
        PaddingCase{"right_constant", 1, 0, 0.75f, 9, 2, kOneToFive,
                    {{1, 2, 3, 4}, {3, 4, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f, 0.75f}}},
        PaddingCase{"shorter_than_hop", 0, 1, 0, 0, 4, {1, 2, 3}, {{3, 2, 1, 2}}},
        PaddingCase{"reflect_one_sample", 0, 1, 0, 0, 4, {7}, {{0, 0, 7, 0}}},
        PaddingCase{"wrap_one_sample_left", 2, 2, 0, 0, 4, {7}, {{0, 0, 0, 0}}},
        PaddingCase{"reflect_two_samples", 0, 1, 0, 0, 4, {7, 8}, {{7, 8, 7, 8}}}),
    [](const ::testing::TestParamInfo<PaddingCase>& info) { return std::string(info.param.name); });

// Padding that cannot be formed is zeros, also in a reused work buffer that
// held other padding before.
TEST(StftEnginePaddingRegions, UnformedPaddingIsZeroInAReusedBuffer) {
    struct Setting {
        int position, mode;
        // Only the outermost frames are listed, since that is where padding can appear. 100
        // samples at hop 2 give 100 / 2 + 1 = 51 frames.
        std::vector<float> firstFrame, lastFrame;  // of input 1..100, hop 2
    };
    const std::vector<Setting> settings = {
        {0, 7, {0, 0, 1, 2}, {99, 100, 0, 0}},       // unknown mode
        {5, 0, {1, 2, 3, 4}, {0, 0, 0, 0}},          // unknown position: signal at offset 0
        {-1, 1, {1, 2, 3, 4}, {0, 0, 0, 0}},
    };
    for (const auto& s : settings) {
        Engine o = makeEngine(2, 0, 2);
        stftObj_enablePadding(o.get(), 1);
        const int centre = 0, constant = 0;
        const float five = 5.0f;
        stftObj_setPadding(o.get(), &centre, &constant, &five, &five);
        forward(o.get(), ramp(100));  // fills the buffer's padding with 5
        // The null values leave the 5 from before stored. The zeros expected below therefore show
        // that padding with an unknown mode or position is cleared, neither filled from the stored
        // constants nor left over from the previous call.
        stftObj_setPadding(o.get(), &s.position, &s.mode, nullptr, nullptr);
        const Spectra got = forward(o.get(), ramp(100));
        ASSERT_EQ(got.frames, 51);
        const auto rect = analysisWindow(0, 4);
        const Spectra first = referenceSpectra({s.firstFrame}, rect);
        const Spectra last = referenceSpectra({s.lastFrame}, rect);
        EXPECT_EQ(std::vector<float>(got.re.begin(), got.re.begin() + 4), first.re) << s.position << "/" << s.mode;
        EXPECT_EQ(std::vector<float>(got.re.end() - 4, got.re.end()), last.re) << s.position << "/" << s.mode;
        EXPECT_EQ(std::vector<float>(got.im.end() - 4, got.im.end()), last.im) << s.position << "/" << s.mode;
    }
}

TEST(StftEnginePaddingRegions, SettingsAreIgnoredWhilePaddingIsOff) {
    Engine o = makeEngine(2, 0, 2);
    const int left = 2, reflect = 1;
    const float value = 3.0f;
    stftObj_setPadding(o.get(), &left, &reflect, &value, &value);
    stftObj_enablePadding(o.get(), 1);
    const auto rect = analysisWindow(0, 4);
    // Still centre, constant 0.
    expectBitEqual(forward(o.get(), kOneToFive), referenceSpectra({{0, 0, 1, 2}, {1, 2, 3, 4}, {3, 4, 0, 0}}, rect),
                   "defaults");
    // Null pointers keep the stored settings.
    stftObj_setPadding(o.get(), nullptr, &reflect, nullptr, nullptr);
    // A null position keeps centre and the new mode applies alone. The first frame changes from 0
    // 0 1 2 to the reflected 3 2 1 2.
    expectBitEqual(forward(o.get(), kOneToFive), referenceSpectra({{3, 2, 1, 2}, {1, 2, 3, 4}, {3, 4, 3, 2}}, rect),
                   "mode only");
}

TEST(StftEnginePaddingRegions, ReflectAndWrapFarBeyondTheSignal) {
    // fftLength 16 around 3 samples: the extensions repeat many times.
    Engine o = makeEngine(4, 0, 4);
    stftObj_enablePadding(o.get(), 1);
    const int centre = 0, reflect = 1, wrap = 2;
    // Three samples at hop 4 give a single frame of 16 with 8 padding samples before the signal
    // and 5 after it, so the padding is longer than the signal on both sides.
    stftObj_setPadding(o.get(), &centre, &reflect, nullptr, nullptr);
    const auto rect = analysisWindow(0, 16);
    // reflect of 1 2 3 has period 4: ... 1 2 3 2 1 2 3 2 ...; centre offset 8.
    expectBitEqual(forward(o.get(), {1, 2, 3}),
                   referenceSpectra({{1, 2, 3, 2, 1, 2, 3, 2, 1, 2, 3, 2, 1, 2, 3, 2}}, rect), "reflect");
    // Wrapping has period 3. The frame begins 8 samples before the signal, and -8 modulo 3 is 1,
    // so it starts with the second sample, 2.
    stftObj_setPadding(o.get(), nullptr, &wrap, nullptr, nullptr);
    expectBitEqual(forward(o.get(), {1, 2, 3}),
                   referenceSpectra({{2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}}, rect), "wrap");
}

// --------------------------------------------------------------- parallel

struct ParallelCase {
    // kernels is the worker count stored before the engine is created; frames is the number of
    // frames the signal is sized for.
    int kernels;
    int frames;
    int expectedThreadRequest;  // 0: the call leaves the thread default alone
};

class StftEngineParallel : public ::testing::TestWithParam<ParallelCase> {};

// Every distribution (one frame per worker, blocks plus remainder on the
// calling thread) gives the serial result bit for bit.
TEST_P(StftEngineParallel, EqualsSerialComputation) {
    const auto& c = GetParam();
    KernelNumScope scope(c.kernels);
    // 7 matches none of the expected requests, so the check below can tell a thread count set by
    // the call from one left alone.
    omp_set_num_threads(7);
    Engine o = makeEngine(6, 1, 24);
    // Exactly enough samples for the wanted frames, plus 5 that are too few for another hop of 24.
    const int n = 64 + (c.frames - 1) * 24 + 5;
    const auto x = randomSignal(n, static_cast<unsigned>(c.frames));
    const Spectra got = forward(o.get(), x);
    ASSERT_EQ(got.frames, c.frames);
    expectBitEqual(got, referenceSpectra(cutFrames(x, 64, 24, c.frames), analysisWindow(1, 64)), "parallel");
    // The expected request is the smaller of workers and frames, for example 3 for four workers
    // and three frames. A single frame makes no request at all.
    EXPECT_EQ(omp_get_max_threads(), c.expectedThreadRequest == 0 ? 7 : c.expectedThreadRequest);

    // The same object again, now warmed up, and on a signal of other length.
    const auto y = randomSignal(n + 100, 99);
    const Spectra again = forward(o.get(), y);
    expectBitEqual(again, referenceSpectra(cutFrames(y, 64, 24, again.frames), analysisWindow(1, 64)), "again");
}

// The cases cover fewer frames than workers, as many, and more. Uneven splits leave a remainder:
// 10 frames on 4 workers are 2 each and 2 over, 37 on 8 are 4 each and 5 over.
INSTANTIATE_TEST_SUITE_P(Distributions, StftEngineParallel,
                         ::testing::Values(ParallelCase{4, 1, 0}, ParallelCase{4, 2, 2}, ParallelCase{4, 3, 3},
                                           ParallelCase{4, 4, 4}, ParallelCase{4, 10, 4}, ParallelCase{3, 10, 3},
                                           ParallelCase{3, 11, 3}, ParallelCase{3, 5, 3}, ParallelCase{2, 9, 2},
                                           ParallelCase{1, 6, 1}, ParallelCase{8, 37, 8}),
                         [](const ::testing::TestParamInfo<ParallelCase>& info) {
                             return "K" + std::to_string(info.param.kernels) + "_t" +
                                    std::to_string(info.param.frames);
                         });

TEST(StftEngineParallelModes, ContinueAndPaddingAlsoMatchSerial) {
    KernelNumScope scope(3);
    auto serialEngine = [](int isContinue) {
        // The inner scope covers creation alone. The engine keeps its single worker afterwards,
        // while the shared count returns to 3 for the engines created next.
        KernelNumScope one(1);
        return makeEngine(5, 2, 8, isContinue);
    };
    Engine serialPadded = serialEngine(0), padded = makeEngine(5, 2, 8);
    for (StftObject* o : {serialPadded.get(), padded.get()}) {
        stftObj_enablePadding(o, 1);
        const int centre = 0, reflect = 1;
        stftObj_setPadding(o, &centre, &reflect, nullptr, nullptr);
    }
    const auto x = randomSignal(333, 4);
    expectBitEqual(forward(padded.get(), x), forward(serialPadded.get(), x), "padding K=3 vs K=1");

    // Pieces giving 0, 1, 2, 3 (= K) and more frames, so every path runs.
    Engine serialStream = serialEngine(1), stream = makeEngine(5, 2, 8, 1);
    int offset = 0;
    // With frame 32 and hop 8 these lengths yield 0, 1, 1, 2, 3, 10, 0 and 21 frames. Together
    // they take 332 of the 333 samples, so the cuts stay inside the signal.
    for (int length : {20, 13, 8, 16, 24, 80, 1, 170}) {
        const std::vector<float> piece(x.begin() + offset, x.begin() + offset + length);
        offset += length;
        expectBitEqual(forward(stream.get(), piece), forward(serialStream.get(), piece),
                       "continue K=3 vs K=1 at " + std::to_string(offset));
    }
}

// -------------------------------------------------------------- non-finite

struct NonFiniteCase {
    const char* name;
    std::vector<std::uint32_t> specials;  // cycled through at samples 40, 40 + 97, ...
};
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class StftEngineNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// Parallel, continue and padded calls give the serial plain call's bits, NaNs
// included; every NaN in a frame is the canonical one, as is every NaN the
// inverse writes (the output it adds onto holds foreign NaNs). Frames clear
// of the non-finite samples stay finite.
TEST_P(StftEngineNonFinite, EveryModeAgreesAndEveryNaNIsTheCanonicalOne) {
    KernelNumScope scope(3);
    constexpr int kFrame = 64, kHop = 24;
    std::vector<float> x = randomSignal(2000, 8);
    // Marks just the NaN and infinite samples. Subnormals and zeros from the lists are finite and
    // must not make a frame non-finite.
    std::vector<bool> special(x.size(), false);
    const std::vector<std::uint32_t>& specials = GetParam().specials;
    // The distance of 97 is one more than four hops, so the special samples move through different
    // positions in the frames. Sample 816 is the first of a frame, where the window weight is 0;
    // the product with a NaN or an infinity is still NaN, so that frame counts as non-finite too.
    for (std::size_t i = 40, k = 0; i < x.size(); i += 97, ++k) {
        x[i] = fromBits(specials[k % specials.size()]);
        special[i] = !std::isfinite(x[i]);
    }
    const auto serialEngine = [](int isContinue) {
        KernelNumScope one(1);
        return makeEngine(6, 1, kHop, isContinue);
    };

    Engine serial = serialEngine(0), parallel = makeEngine(6, 1, kHop);
    // The serial plain result is checked against the reference first and then serves as the model
    // for the other modes.
    const Spectra want = forward(serial.get(), x);
    expectBitEqual(want, referenceSpectra(cutFrames(x, kFrame, kHop, want.frames), analysisWindow(1, kFrame)),
                   "serial vs frame by frame");
    expectBitEqual(forward(parallel.get(), x), want, "parallel");

    Engine stream = makeEngine(6, 1, kHop, 1);
    Spectra pieces;
    // Pieces grow from 1 to 10, 37, 118 samples and so on. Early ones yield no frame and later
    // ones many; the end is limited to the signal length.
    for (std::size_t offset = 0, length = 1; offset < x.size(); offset += length, length = length * 3 + 7) {
        const std::size_t end = std::min(x.size(), offset + length);
        const Spectra s = forward(stream.get(), std::vector<float>(x.begin() + static_cast<long>(offset),
                                                                   x.begin() + static_cast<long>(end)));
        pieces.frames += s.frames;
        pieces.re.insert(pieces.re.end(), s.re.begin(), s.re.end());
        pieces.im.insert(pieces.im.end(), s.im.begin(), s.im.end());
    }
    expectBitEqual(pieces, want, "continue in pieces");

    Engine serialPadded = serialEngine(0), padded = makeEngine(6, 1, kHop);
    for (StftObject* o : {serialPadded.get(), padded.get()}) {
        stftObj_enablePadding(o, 1);
        const int centre = 0, reflect = 1;
        stftObj_setPadding(o, &centre, &reflect, nullptr, nullptr);
    }
    // The padded engines are compared with each other, because padding shifts the frames and the
    // plain result does not apply.
    expectBitEqual(forward(padded.get(), x), forward(serialPadded.get(), x), "padding");

    for (int f = 0; f < want.frames; ++f) {
        const auto first = special.begin() + static_cast<long>(f) * kHop;
        const bool nonFinite = std::any_of(first, first + kFrame, [](bool b) { return b; });
        bool anyNonFinite = false;
        for (std::size_t k = 0; k < kFrame; ++k) {
            const std::size_t at = static_cast<std::size_t>(f) * kFrame + k;
            for (float v : {want.re[at], want.im[at]}) {
                anyNonFinite = anyNonFinite || !std::isfinite(v);
                if (std::isnan(v)) {
                    // Comparing bits is necessary because a NaN is unequal to itself, and an
                    // ordinary comparison could not tell sign or payload.
                    ASSERT_EQ(bitsOf(v), SPEECH_DSP_NAN_BITS) << "frame " << f << " bin " << k;
                }
            }
        }
        // This checks both directions: a frame with a special sample must show it in some bin, and
        // a frame without one must be finite throughout.
        EXPECT_EQ(anyNonFinite, nonFinite) << "frame " << f;
    }

    std::vector<float> y(static_cast<std::size_t>(stftObj_calDataLength(serial.get(), want.frames)), 0.0f);
    // Every fifth output sample starts as a NaN, alternating between two patterns. Adding to a NaN
    // can keep its payload, so the inverse has to replace the pattern itself even where its own
    // contribution is finite.
    for (std::size_t i = 0; i < y.size(); i += 5) y[i] = fromBits(i % 2 == 0 ? 0xffc00000u : 0x7fd00001u);
    stftObj_istft(serial.get(), want.re.data(), want.im.data(), want.frames, 0, y.data());
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (std::isnan(y[i])) {
            ASSERT_EQ(bitsOf(y[i]), SPEECH_DSP_NAN_BITS) << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, StftEngineNonFinite,
    ::testing::Values(NonFiniteCase{"nans_of_both_signs_and_payloads", {0xffc00000u, 0x7fc12345u, 0xffd00001u}},
                      NonFiniteCase{"infinities", {0x7f800000u, 0xff800000u}},
                      NonFiniteCase{"mixed_with_subnormals_and_zeros",
                                    {0x00000001u, 0xff800000u, 0x80000000u, 0x7f800001u, 0x807fffffu}}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------- fork

// A forked child must not enter the OpenMP runtime the parent started: it
// would hang. The child creates, transforms and frees objects serially.
TEST(StftEngineFork, ChildOfAParallelParentFinishesWithTheSameFrames) {
    KernelNumScope scope(4);
    Engine o = makeEngine(6, 1, 16);
    // 1280 samples with frame 64 and hop 16 give (1280 - 64) / 16 + 1 = 77 frames, enough to keep
    // all four workers busy.
    const auto x = randomSignal(64 * 20, 8);
    const Spectra parent = forward(o.get(), x);  // runs a region with 4 threads
    ASSERT_EQ(parent.frames, 77);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // fork copies only the calling thread, so the runtime's worker threads do not exist in the
    // child. It tries both a new engine and the inherited one that has already run in parallel.
    if (child == 0) {
        Engine fresh = makeEngine(6, 1, 16);
        const Spectra a = forward(fresh.get(), x);
        const Spectra b = forward(o.get(), x);
        const bool same = a.re == parent.re && a.im == parent.im && b.re == parent.re && b.im == parent.im;
        fresh.reset();
        // The child reports through its exit code, because gtest failures recorded here would stay
        // in its own memory. _exit skips exit handlers and the flushing of output buffers copied
        // from the parent.
        _exit(same ? 0 : 3);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    // With WNOHANG waitpid returns 0 while the child is still running. Polling every 20 ms up to
    // the deadline turns a hang into a test failure instead of blocking the whole run.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        // A hung child is killed and then waited for without WNOHANG, so that no process is left
        // behind.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the forked child hung";
    }
    // The exit code is meaningful only after a normal exit, so a child ended by a signal is ruled
    // out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's frames differ from the parent's";
}

// ------------------------------------------------------------ out of memory

TEST(StftEngineMemory, FailedCreationCreatesNothingAndLeaksNothing) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    KernelNumScope scope(3);
    int failures = 0;
    // Each round fails one calloc later than the last. The first round in which none fails means
    // that every allocation of a creation has had its turn, and the loop ends there.
    for (long failAt = 0; failAt < 200; ++failAt) {
        auto* sentinel = reinterpret_cast<StftObject*>(0x5678);
        StftObject* o = sentinel;
        const int window = 1, slide = 4, cont = 0;
        alloc_failure::Scope allocs(failAt);
        const int status = stftObj_new(&o, 5, &window, &slide, &cont);
        if (!allocs.failed()) {
            ASSERT_EQ(status, SPEECH_DSP_OK);
            stftObj_free(o);
            // After a successful creation and a free, no allocation may remain. The rounds that
            // fail check the same without a free, since creation has to undo its own partial work.
            EXPECT_EQ(allocs.outstanding(), 0);
            break;
        }
        ++failures;
        EXPECT_EQ(status, SPEECH_DSP_ERR_NOMEM) << "failing calloc " << failAt;
        EXPECT_EQ(o, sentinel) << "failing calloc " << failAt;
        EXPECT_EQ(allocs.outstanding(), 0) << "failing calloc " << failAt;
    }
    // Makes sure the loop has really exercised failures and did not stop at the first round
    // because nothing was intercepted.
    EXPECT_GE(failures, 6) << "object, window, main FFT, worker table, 3 worker FFTs, carry buffer";
}

// A transform that cannot get its storage leaves outputs and carried state
// alone and reports it; the next call works as if nothing had happened.
TEST(StftEngineMemory, FailedForwardChangesNothing) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    struct Mode {
        const char* name;
        int padding, isContinue;
    };
    for (const Mode& mode : {Mode{"plain", 0, 0}, Mode{"continue", 0, 1}, Mode{"padding", 1, 0}}) {
        for (int kernels : {1, 3}) {
            KernelNumScope scope(kernels);
            Engine o = makeEngine(4, 1, 4, mode.isContinue);
            // The twin gets the same calls without failures, so its results show what the first
            // engine must produce once memory is available again.
            Engine twin = makeEngine(4, 1, 4, mode.isContinue);
            stftObj_enablePadding(o.get(), mode.padding);
            stftObj_enablePadding(twin.get(), mode.padding);
            const auto head = randomSignal(21, 1), x = randomSignal(300, 2);
            // 21 samples give 2 frames and, in continue mode, leave 21 - 2 * 4 = 13 carried. The
            // failing calls below thus have a state they could damage.
            forward(o.get(), head);
            forward(twin.get(), head);

            const int t = stftObj_calTimeLength(o.get(), 300);
            // Rows are 16 bins wide for exponent 4. im starts as a copy of re and so holds the
            // same marker.
            std::vector<float> re(static_cast<size_t>(t) * 16, 42.0f), im(re);
            for (long failAt = 0;; ++failAt) {
                alloc_failure::Scope allocs(failAt);
                stftObj_stft(o.get(), x.data(), 300, re.data(), im.data());
                // The first call without a failed allocation has written the real spectra, which
                // are compared with the twin's after the loop.
                if (!allocs.failed()) break;
                EXPECT_EQ(stftObj_getStatus(o.get()), SPEECH_DSP_ERR_NOMEM) << mode.name;
                EXPECT_EQ(re, std::vector<float>(re.size(), 42.0f)) << mode.name << " failAt " << failAt;
                // In continue mode an unchanged count for the same length is the sign that the
                // carry was not altered by the failed call.
                EXPECT_EQ(stftObj_calTimeLength(o.get(), 300), t) << mode.name;
                // A limit on the rounds, so that an engine which kept allocating could not make
                // the loop endless.
                ASSERT_LT(failAt, 10);
            }
            EXPECT_EQ(stftObj_getStatus(o.get()), SPEECH_DSP_OK);
            const Spectra want = forward(twin.get(), x);
            EXPECT_EQ(re, want.re) << mode.name;
            EXPECT_EQ(im, want.im) << mode.name;
            // After the success both engines must also predict the same count for a next piece,
            // which compares their carried state.
            EXPECT_EQ(stftObj_calTimeLength(o.get(), 50), stftObj_calTimeLength(twin.get(), 50)) << mode.name;
        }
    }
}

TEST(StftEngineMemory, FailedInverseLeavesTheOutputAlone) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    Engine o = makeEngine(4, 1, 4);
    const Spectra s = forward(o.get(), randomSignal(200, 3));
    Engine twin = makeEngine(4, 1, 4);
    const auto want = inverse(twin.get(), s, 0);
    for (long failAt = 0;; ++failAt) {
        // A new zeroed array for each round, since the inverse adds into it. It is created before
        // the allocation scope begins.
        std::vector<float> y(want.size(), 0.0f);
        alloc_failure::Scope allocs(failAt);
        stftObj_istft(o.get(), s.re.data(), s.im.data(), s.frames, 0, y.data());
        if (!allocs.failed()) {
            EXPECT_EQ(stftObj_getStatus(o.get()), SPEECH_DSP_OK);
            // The same engine is used for all rounds, so the correct result here also shows that
            // the failed rounds left no half-built normaliser behind.
            EXPECT_EQ(y, want);
            break;
        }
        EXPECT_EQ(stftObj_getStatus(o.get()), SPEECH_DSP_ERR_NOMEM);
        EXPECT_EQ(y, std::vector<float>(want.size(), 0.0f)) << "failAt " << failAt;
        ASSERT_LT(failAt, 10);
    }
}

}  // namespace
