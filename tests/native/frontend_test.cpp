/*
 * Checks the audio front end: windows, framing, per-frame steps, mel filter banks, decibels, and
 * Whisper log-mel features, one-shot and streamed. Results are held against small hand-computed
 * tables, against closed formulas evaluated in double, or against a second, plainer computation of
 * the same thing. Output buffers are often filled beforehand with 7 or another value no correct
 * result contains, so an element left unwritten shows up and a refused call can be seen to have
 * left its buffer alone. Tolerances are used where rounding may differ; exact comparison is used
 * where two routes must give the same floats. The streaming tests build their expected output with
 * the one-shot log-mel, which is itself compared bit for bit with a direct formulation.
 */
#include "speech_dsp/engine/frontend.h"

#include "engine/exact_math.h"
#include "speech_dsp/engine/fft_any.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <ostream>
#include <vector>

#include "test_support.h"

namespace {

using Floats = std::vector<float>;

// ---- Kaldi's windows ----------------------------------------------------------

Floats kaldiWindow(int kind, int length, float blackmanCoeff = 0.42f) {
    // The 7s are outside the range of every window, so a sample the call skips cannot pass for a
    // real one. The status is checked with EXPECT because ASSERT needs a function returning void;
    // on failure the caller goes on with the 7s.
    Floats w(static_cast<size_t>(length), 7.0f);
    EXPECT_EQ(frontend_kaldiWindow(kind, length, blackmanCoeff, w.data()), SPEECH_DSP_OK);
    return w;
}

// One row of the window table. The want list must hold exactly length values, since the test stops
// if the sizes differ.
struct WindowCase {
    int kind;
    int length;
    Floats want;
};

// Without these GoogleTest prints the raw bytes of a case, padding included,
// which reads uninitialised memory (valgrind reports it).
void PrintTo(const WindowCase& c, std::ostream* os) { *os << "kind " << c.kind << " length " << c.length; }

class KaldiWindow : public ::testing::TestWithParam<WindowCase> {};

// Symmetric windows of odd length have a peak of 1 in the middle; the values
// at quarter points are those of cos(pi/2) = 0.
TEST_P(KaldiWindow, HasKaldisValues) {
    const WindowCase& c = GetParam();
    const Floats w = kaldiWindow(c.kind, c.length);
    // Fatal on purpose: the loop indexes both vectors by the size of w, so a shorter table row
    // would be read past its end.
    ASSERT_EQ(w.size(), c.want.size());
    for (size_t i = 0; i < w.size(); ++i)
        EXPECT_NEAR(w[i], c.want[i], 1e-7) << "i=" << i;
}

// The Hann value at a quarter point is 0.5, and the Povey window raises Hann to 0.85, which gives
// about 0.5548.
const float kPoveyHalf = static_cast<float>(std::pow(0.5, 0.85));

// With length 5 the angle is 2 pi i / 4, so samples fall on 0, pi/2 and pi. Hamming, for example,
// is 0.54 - 0.46 cos: 0.08, 0.54, 1. The sine window uses half that angle, hence sin(pi/4) =
// 0.7071 at i = 1. Length 1 needs its own rule, because the divisor length - 1 would be 0; the
// expected value is 1. Length 2 has only the two end points, which are both 0 for Hann.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KaldiWindow,
    ::testing::Values(WindowCase{FRONTEND_WINDOW_HANNING, 5, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f}},
                      WindowCase{FRONTEND_WINDOW_HAMMING, 5, {0.08f, 0.54f, 1.0f, 0.54f, 0.08f}},
                      WindowCase{FRONTEND_WINDOW_POVEY, 5, {0.0f, kPoveyHalf, 1.0f, kPoveyHalf, 0.0f}},
                      WindowCase{FRONTEND_WINDOW_RECTANGULAR, 3, {1.0f, 1.0f, 1.0f}},
                      // 0.42 - 0.5 cos + 0.08 cos(2x) at 0, pi/2, pi
                      WindowCase{FRONTEND_WINDOW_BLACKMAN, 5, {0.0f, 0.34f, 1.0f, 0.34f, 0.0f}},
                      WindowCase{FRONTEND_WINDOW_SINE, 5, {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f}},
                      WindowCase{FRONTEND_WINDOW_POVEY, 1, {1.0f}}, WindowCase{FRONTEND_WINDOW_HAMMING, 1, {1.0f}},
                      WindowCase{FRONTEND_WINDOW_HANNING, 2, {0.0f, 0.0f}}));

// Povey is derived here from the library's own Hann output, so this test relies on the table above
// for the Hann values themselves.
TEST(KaldiWindowShape, PoveyIsHannToThePowerPoint85AndAllAreSymmetric) {
    const Floats hann = kaldiWindow(FRONTEND_WINDOW_HANNING, 400);
    const Floats povey = kaldiWindow(FRONTEND_WINDOW_POVEY, 400);
    for (size_t i = 0; i < 400; ++i)
        EXPECT_NEAR(povey[i], std::pow(static_cast<double>(hann[i]), 0.85), 1e-6) << "i=" << i;
    // The rectangular window is left out, being constant. The lengths cover the shortest window
    // with two ends, an odd one with a middle sample and an even one without.
    for (int kind : {FRONTEND_WINDOW_HAMMING, FRONTEND_WINDOW_HANNING, FRONTEND_WINDOW_POVEY, FRONTEND_WINDOW_BLACKMAN,
                     FRONTEND_WINDOW_SINE}) {
        for (int length : {2, 7, 400}) {
            const Floats w = kaldiWindow(kind, length);
            for (size_t i = 0; i < w.size(); ++i)
                ASSERT_NEAR(w[i], w[w.size() - 1 - i], 1e-7) << "kind " << kind << " length " << length;
        }
    }
    // The Blackman coefficient is a setting: 0.5 leaves a raised cosine.
    const Floats raised = kaldiWindow(FRONTEND_WINDOW_BLACKMAN, 9, 0.5f);
    // The weight of the cos(2x) term is 0.5 minus the coefficient: 0.08 for the default 0.42, and
    // 0 for 0.5. What remains is 0.5 - 0.5 cos(x), and it must equal the Hann window exactly, not
    // just closely.
    EXPECT_EQ(raised, kaldiWindow(FRONTEND_WINDOW_HANNING, 9));
}

TEST(KaldiWindowShape, RefusesUnknownKindsAndBadLengths) {
    float out[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    EXPECT_EQ(frontend_kaldiWindow(6, 4, 0.42f, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_kaldiWindow(-1, 4, 0.42f, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_kaldiWindow(FRONTEND_WINDOW_POVEY, 0, 0.42f, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_kaldiWindow(FRONTEND_WINDOW_POVEY, 4, 0.42f, nullptr), SPEECH_DSP_ERR_ARG);
    // The first sample still holds its fill value after three refusals that were given a valid
    // buffer: arguments are checked before anything is written.
    EXPECT_EQ(out[0], 7.0f);
}

// ---- window centred in the frame ---------------------------------------------------

struct CenterCase {
    // The zeros before the window are (frameLength - winLength) / 2 rounded down, so an odd
    // remainder puts the extra zero after it: 4 in 7 leaves 3 zeros, 1 before and 2 behind.
    int winLength;
    int frameLength;
    int before;  // zeros before the window, as librosa's pad_center puts them
};

void PrintTo(const CenterCase& c, std::ostream* os) { *os << c.winLength << " in " << c.frameLength; }

class CenterWindow : public ::testing::TestWithParam<CenterCase> {};

TEST_P(CenterWindow, PlacesTheWindowAsLibrosaDoes) {
    const CenterCase& c = GetParam();
    Floats window(static_cast<size_t>(c.winLength));
    // A ramp from 1 makes each window sample distinct and none of them zero, so a shift by one, a
    // reversal or a lost sample cannot be mistaken for padding.
    std::iota(window.begin(), window.end(), 1.0f);
    Floats frame(static_cast<size_t>(c.frameLength), 7.0f);
    ASSERT_EQ(frontend_centerWindow(window.data(), c.winLength, c.frameLength, frame.data()), SPEECH_DSP_OK);
    for (int i = 0; i < c.frameLength; ++i) {
        // The window occupies the half-open range from before to before + winLength. For 3 in 8
        // with 2 zeros ahead, the frame must read 0 0 1 2 3 0 0 0.
        const bool inside = i >= c.before && i < c.before + c.winLength;
        EXPECT_EQ(frame[static_cast<size_t>(i)], inside ? static_cast<float>(i - c.before + 1) : 0.0f) << "i=" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CenterWindow,
                         ::testing::Values(CenterCase{400, 512, 56}, CenterCase{3, 8, 2}, CenterCase{4, 7, 1},
                                           CenterCase{5, 5, 0}, CenterCase{1, 2, 0}, CenterCase{1, 3, 1}));

TEST(CenterWindowArguments, RefusesAWindowLongerThanTheFrame) {
    const Floats window(5, 1.0f);
    Floats frame(4, 7.0f);
    EXPECT_EQ(frontend_centerWindow(window.data(), 5, 4, frame.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_centerWindow(window.data(), 0, 4, frame.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_centerWindow(nullptr, 2, 4, frame.data()), SPEECH_DSP_ERR_ARG);
    // One comparison covers all three refusals, since each was given the same frame buffer.
    EXPECT_EQ(frame, Floats(4, 7.0f));
}

// ---- frames cut by Kaldi's rules -------------------------------------------------------

struct FramingCase {
    // The frame count is not stored separately: it is the number of index lists, and an empty list
    // means that the settings give no frame at all.
    int64_t signalLength;
    int frameLength;
    int frameShift;
    int snipEdges;
    std::vector<std::vector<int>> frames;  // sample indices of each frame
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.signalLength << " samples, frame " << c.frameLength << ", shift " << c.frameShift
        << (c.snipEdges ? ", snipped" : ", kept");
}

class KaldiFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(KaldiFraming, CutsKaldisFramesWithMirroredEdges) {
    const FramingCase& c = GetParam();
    Floats signal(static_cast<size_t>(c.signalLength));
    // Because a sample's value is its own index, an extracted frame reads directly as the list of
    // positions it was taken from, mirrored ones included.
    std::iota(signal.begin(), signal.end(), 0.0f);  // each sample its own index
    const int64_t count = frontend_frameCount(c.signalLength, c.frameLength, c.frameShift, c.snipEdges);
    // Must stop the test on a mismatch, as the loop below indexes the expected frames by count.
    ASSERT_EQ(count, static_cast<int64_t>(c.frames.size()));
    for (int64_t f = 0; f < count; ++f) {
        // No sample index is negative, so -1 marks a position that extraction failed to fill.
        Floats frame(static_cast<size_t>(c.frameLength), -1.0f);
        ASSERT_EQ(frontend_extractFrame(signal.data(), c.signalLength, f, c.frameLength, c.frameShift, c.snipEdges,
                                        frame.data()),
                  SPEECH_DSP_OK);
        const std::vector<int>& want = c.frames[static_cast<size_t>(f)];
        EXPECT_EQ(frame, Floats(want.begin(), want.end())) << "frame " << f;
    }
    // Frames are numbered from 0, so count is the first index out of range. For a signal without
    // frames this makes index 0 itself an error.
    Floats frame(static_cast<size_t>(c.frameLength));
    EXPECT_EQ(frontend_extractFrame(signal.data(), c.signalLength, count, c.frameLength, c.frameShift, c.snipEdges,
                                    frame.data()),
              SPEECH_DSP_ERR_ARG);
}

// Snipped, 10 samples with frame 4 and shift 3 give 1 + (10 - 4) / 3 = 3 frames. Kept, the count
// is (10 + 3 / 2) / 3 = 3 in integer division, and frame 0 starts at 1 - 4 / 2 = -1. Mirroring
// repeats the edge sample: -1 maps to 0 and -2 to 1, while at the far end of 10 samples 10 maps to
// 9 and 11 to 8. In the one-sample signal, position 2 first maps to -1 and then to 0, so mirroring
// has to go on until the index lies inside.
INSTANTIATE_TEST_SUITE_P(
    Signals, KaldiFraming,
    ::testing::Values(
        // Snipped edges: whole frames only.
        FramingCase{10, 4, 3, 1, {{0, 1, 2, 3}, {3, 4, 5, 6}, {6, 7, 8, 9}}},
        FramingCase{3, 4, 3, 1, {}}, FramingCase{0, 4, 3, 1, {}},
        // Kept edges: frames centred on f * shift + shift / 2, mirrored at both ends.
        FramingCase{10, 4, 3, 0, {{0, 0, 1, 2}, {2, 3, 4, 5}, {5, 6, 7, 8}}},
        FramingCase{10, 4, 4, 0, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 9, 8}}},
        FramingCase{3, 6, 2, 0, {{1, 0, 0, 1, 2, 2}, {0, 1, 2, 2, 1, 0}}},
        FramingCase{1, 4, 2, 0, {{0, 0, 0, 0}}}, FramingCase{0, 4, 2, 0, {}}));

TEST(KaldiFramingArguments, RefusesBadSettings) {
    // Bad settings give -1, which callers can tell from the 0 that a signal too short for a frame
    // gives.
    EXPECT_EQ(frontend_frameCount(-1, 4, 2, 1), -1);
    EXPECT_EQ(frontend_frameCount(10, 0, 2, 0), -1);
    EXPECT_EQ(frontend_frameCount(10, 4, 0, 1), -1);
    const Floats signal(10, 1.0f);
    Floats frame(4);
    EXPECT_EQ(frontend_extractFrame(signal.data(), 10, -1, 4, 2, 1, frame.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_extractFrame(nullptr, 10, 0, 4, 2, 1, frame.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_extractFrame(signal.data(), 10, 0, 4, 2, 1, nullptr), SPEECH_DSP_ERR_ARG);
}

// ---- per-frame steps -------------------------------------------------------------------------

TEST(FrameSteps, DcRemovalLeavesAZeroMean) {
    // Exact zeros are demanded, so the computed mean has to come out as precisely 0.3f; a mean off
    // by one rounding step would leave a small residue in every sample.
    Floats constant(7, 0.3f);
    frontend_removeDc(constant.data(), 7);
    EXPECT_EQ(constant, Floats(7, 0.0f));

    Floats x = test_support::randomSignal(400, 3);
    // Adds a large offset, so that the mean to be removed is far from zero.
    for (float& v : x)
        v += 5.0f;
    // Removal works in place, so the input is kept for comparing differences afterwards.
    const Floats before = x;
    frontend_removeDc(x.data(), 400);
    double mean = 0.0;
    for (float v : x)
        mean += v;
    EXPECT_NEAR(mean / 400.0, 0.0, 1e-6);
    // A shift, not a scaling: differences between samples stay.
    EXPECT_NEAR(x[1] - x[0], before[1] - before[0], 1e-5);
}

TEST(FrameSteps, PreemphasisUsesThePreviousInputSampleAndScalesTheFirst) {
    // Worked through: 1 - 0.5 * 1 = 0.5 for the first sample, which serves as its own predecessor,
    // then 2 - 0.5 * 1 = 1.5 and 4 - 0.5 * 2 = 3. The work is in place, so an implementation that
    // read already changed samples would give 1.75 for the second one instead.
    Floats x{1.0f, 2.0f, 4.0f};
    frontend_preemphasize(x.data(), 3, 0.5f);
    EXPECT_EQ(x, (Floats{0.5f, 1.5f, 3.0f}));
    Floats untouched{1.0f, 2.0f};
    frontend_preemphasize(untouched.data(), 2, 0.0f);
    EXPECT_EQ(untouched, (Floats{1.0f, 2.0f}));
}

// Takes the samples by value, so the caller's signal stays as it was, but the generator state by
// reference: it advances with the call, and a further call with the same variable continues the
// sequence.
Floats dithered(Floats x, float amount, uint64_t& state) {
    frontend_dither(x.data(), static_cast<int>(x.size()), amount, &state);
    return x;
}

TEST(FrameSteps, DitherIsReproducibleFromItsStateAndIndependentOfPieces) {
    const Floats x(1000, 0.25f);
    // Two equal seeds and one different: a and b must give the same samples and end in the same
    // state, while c must not follow them.
    uint64_t a = 42, b = 42, c = 43;
    const Floats once = dithered(x, 1.0f, a);
    EXPECT_EQ(dithered(x, 1.0f, b), once);
    EXPECT_EQ(a, b);
    EXPECT_NE(dithered(x, 1.0f, c), once);

    // Consecutive pieces with the carried state give the same samples.
    uint64_t piecewise = 42;
    // 300 + 700 samples cover the same 1000 as the single call. The second call starts from the
    // state the first one left, so the noise depends on the sample's place in the signal and not
    // on how the calls are divided.
    Floats pieces(x);
    frontend_dither(pieces.data(), 300, 1.0f, &piecewise);
    frontend_dither(pieces.data() + 300, 700, 1.0f, &piecewise);
    EXPECT_EQ(pieces, once);
    EXPECT_EQ(piecewise, a);

    // No dither: nothing changes, the generator included.
    uint64_t idle = 42;
    EXPECT_EQ(dithered(x, 0.0f, idle), x);
    // With an amount of 0 the state must not move either, so a call that adds no noise leaves
    // later noise the same.
    EXPECT_EQ(idle, 42u);
}

TEST(FrameSteps, DitherIsGaussianWithTheGivenDeviation) {
    // Enough samples for tight bounds: the mean of 200000 values with deviation 0.5 scatters by
    // about 0.0011, far inside the 0.01 allowed. The seed is fixed, so the outcome is the same on
    // each run.
    const size_t n = 200000;
    uint64_t state = 7;
    const Floats noise = dithered(Floats(n, 0.0f), 0.5f, state);
    double sum = 0.0, squares = 0.0, beyondTwoSigma = 0.0;
    for (float v : noise) {
        sum += v;
        squares += static_cast<double>(v) * v;
        // The limit 1.0 is twice the deviation of 0.5. A normal distribution has about 4.55 % of
        // its values beyond it; a uniform one of the same deviation ends at 0.866 and would have
        // none.
        beyondTwoSigma += std::fabs(v) > 1.0f ? 1.0 : 0.0;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.5, 0.005);
    EXPECT_NEAR(beyondTwoSigma / n, 0.0455, 0.003);  // a normal tail, not a uniform one
}

// ---- mel filters and lifter ----------------------------------------------------------------

struct MelBanks {
    // A filter bank together with the settings it was made from. The weights are stored row by
    // row, one row per filter, with one column per FFT bin from 0 Hz to Nyquist.
    int numBins, paddedLength;
    float sampleRate, lowFreq, highFreq;
    std::vector<float> weights;

    // A real FFT of N points has N / 2 + 1 bins: 257 for 512. The Nyquist column is part of the
    // row.
    size_t columns() const { return static_cast<size_t>(paddedLength / 2 + 1); }
    float at(int bin, size_t column) const { return weights[static_cast<size_t>(bin) * columns() + column]; }
};

MelBanks melBanks(int numBins, int paddedLength, float sampleRate, float lowFreq, float highFreq) {
    MelBanks banks{numBins, paddedLength, sampleRate, lowFreq, highFreq, {}};
    // Filled with 7 so that columns outside a filter must be set to zero by the call; leaving them
    // as they were would break the range check on the weights.
    banks.weights.assign(static_cast<size_t>(numBins) * banks.columns(), 7.0f);
    EXPECT_EQ(frontend_kaldiMelBanks(numBins, paddedLength, sampleRate, lowFreq, highFreq, banks.weights.data()),
              SPEECH_DSP_OK);
    return banks;
}

// Kaldi's mel scale, in double and independent of the library. Natural logarithm with 1127 is, up
// to rounding of the constants, the same curve as 2595 log10.
double melOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// The parameters are, in order, number of filters, FFT length, sample rate, low and high
// frequency. They travel as floats, and the two integers are small enough to survive the
// conversion exactly.
class KaldiMelBanks : public ::testing::TestWithParam<std::vector<float>> {};

// Triangles equally spaced in mel: between the first and the last centre the
// two filters that cover a frequency add up to 1; outside [low, high] and at
// Nyquist nothing is weighted; each filter peaks next to its centre.
TEST_P(KaldiMelBanks, TilesTheBandWithTrianglesLinearInMel) {
    const std::vector<float>& p = GetParam();
    const MelBanks b = melBanks(static_cast<int>(p[0]), static_cast<int>(p[1]), p[2], p[3], p[4]);
    // A high frequency of 0 or less is an offset from Nyquist: at 16 kHz, -400 means 7600 Hz and 0
    // means 8000 Hz.
    const double high = b.highFreq > 0.0f ? b.highFreq : 0.5 * b.sampleRate + b.highFreq;
    // The triangles overlap by half, so n filters need n + 2 equally spaced edges, which makes n +
    // 1 gaps. Filter number bin has its centre at melLow + (bin + 1) * delta.
    const double melLow = melOf(b.lowFreq), delta = (melOf(high) - melLow) / (b.numBins + 1);
    for (size_t i = 0; i < b.columns(); ++i) {
        const double hz = b.sampleRate * static_cast<double>(i) / b.paddedLength;
        const double mel = melOf(hz);
        double sum = 0.0;
        int covering = 0;
        for (int bin = 0; bin < b.numBins; ++bin) {
            const float w = b.at(bin, i);
            ASSERT_GE(w, 0.0f);
            ASSERT_LE(w, 1.0f);
            sum += w;
            covering += w > 0.0f ? 1 : 0;
        }
        if (i + 1 == b.columns() || hz <= b.lowFreq || hz >= high) {
            // An exact zero sum is enough to show that every weight in the column is zero, because
            // the loop above has already ruled out negative ones that could cancel.
            EXPECT_EQ(sum, 0.0) << "column " << i;
        } else if (mel > melLow + delta + 1e-3 && mel < melLow + b.numBins * delta - 1e-3) {
            // Reached only between the first and last centres, less a margin of 1e-3 mel so that
            // rounding at a centre does not matter. On the outer slopes a single filter applies
            // and the sum is below 1, so no sum is checked there.
            EXPECT_NEAR(sum, 1.0, 1e-5) << "column " << i;
            EXPECT_LE(covering, 2) << "column " << i;
        }
    }
    for (int bin = 0; bin < b.numBins; ++bin) {
        const double center = melLow + (bin + 1) * delta;
        // Finds the column with the greatest weight, the first one if several are equal. A filter
        // that caught no column at all would leave peak at 0 with weight 0, which the check for a
        // positive weight rejects.
        size_t peak = 0;
        for (size_t i = 1; i < b.columns(); ++i)
            if (b.at(bin, i) > b.at(bin, peak))
                peak = i;
        const double binMel = melOf(b.sampleRate * static_cast<double>(peak) / b.paddedLength);
        const double nextMel = melOf(b.sampleRate * static_cast<double>(peak + 1) / b.paddedLength);
        const double previousMel =
            peak > 0 ? melOf(b.sampleRate * static_cast<double>(peak - 1) / b.paddedLength) : 0.0;
        EXPECT_GT(b.at(bin, peak), 0.0f) << "bin " << bin;
        // Columns are evenly spaced in Hz but not in mel, so a centre seldom falls on one. The
        // peak may be off by the wider of the two gaps to its neighbouring columns.
        EXPECT_LE(std::fabs(binMel - center), std::max(nextMel - binMel, binMel - previousMel)) << "bin " << bin;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, KaldiMelBanks,
                         ::testing::Values(std::vector<float>{23, 512, 16000, 20, 0},     // Kaldi's defaults
                                           std::vector<float>{80, 512, 16000, 20, -400},  // offset from Nyquist
                                           std::vector<float>{40, 400, 16000, 0, 7600},   // not a power of two
                                           std::vector<float>{10, 1024, 8000, 300, 3700},
                                           std::vector<float>{128, 2048, 48000, 0, 0}));

TEST(KaldiMelBanksSettings, NegativeHighFrequencyCountsFromNyquistAndBadBandsAreRefused) {
    // Both spellings of the same band must give identical floats: -400 and 7600 here, then 0 and
    // 8000.
    EXPECT_EQ(melBanks(23, 512, 16000, 20, -400).weights, melBanks(23, 512, 16000, 20, 7600).weights);
    EXPECT_EQ(melBanks(23, 512, 16000, 20, 0).weights, melBanks(23, 512, 16000, 20, 8000).weights);
    std::vector<float> w(23 * 257, 7.0f);
    // Besides counts and rates that make no sense, the list has bands that are empty or upside
    // down once resolved: low 8000 with high 0 is 8000 to 8000, and -9000 resolves to -1000 Hz.
    // 8001 lies just past Nyquist.
    for (const std::vector<float>& bad : {std::vector<float>{0, 512, 16000, 20, 0}, {23, 1, 16000, 20, 0},
                                          {23, 512, 0, 20, 0}, {23, 512, -16000, 20, 0},
                                          {23, 512, 16000, -1, 0}, {23, 512, 16000, 20, 8001},
                                          {23, 512, 16000, 4000, 3000}, {23, 512, 16000, 8000, 0},
                                          {23, 512, 16000, 20, -9000}, {23, 512, NAN, 20, 0}}) {
        EXPECT_EQ(frontend_kaldiMelBanks(static_cast<int>(bad[0]), static_cast<int>(bad[1]), bad[2], bad[3], bad[4],
                                         w.data()),
                  SPEECH_DSP_ERR_ARG)
            << bad[0] << " bins, " << bad[1] << " points, " << bad[2] << " Hz, " << bad[3] << ".." << bad[4];
    }
    // Checked once after the whole list: none of the refused settings may have written a weight.
    EXPECT_EQ(w, std::vector<float>(23 * 257, 7.0f));
    EXPECT_EQ(frontend_kaldiMelBanks(23, 512, 16000, 20, 0, nullptr), SPEECH_DSP_ERR_ARG);
}

std::vector<float> slaneyBanks(int numMels, int fftLength, float sampleRate, float minFreq, float maxFreq) {
    // Same layout as the Kaldi bank, filters by rows and fftLength / 2 + 1 columns, and again
    // filled with 7 so that unwritten columns are noticed.
    std::vector<float> w(static_cast<size_t>(numMels) * static_cast<size_t>(fftLength / 2 + 1), 7.0f);
    EXPECT_EQ(frontend_slaneyMelBanks(numMels, fftLength, sampleRate, minFreq, maxFreq, w.data()), SPEECH_DSP_OK);
    return w;
}

// Slaney's scale puts 15 mel at 1 kHz (linear below, 200/3 Hz per mel) and
// 27 mel per factor 6.4 above: from 0 to 6.4 kHz, 41 filters have their
// edges on whole mels. With 10 Hz bins, 1 kHz is bin 100, the peak of filter
// 14, whose edges are 14 and 16 mel.
TEST(SlaneyMelBanks, FollowTheSlaneyScaleAndHaveUnitArea) {
    const size_t columns = 801;
    const std::vector<float> w = slaneyBanks(41, 1600, 16000, 0, 6400);
    auto at = [&](size_t row, size_t column) { return w[row * columns + column]; };
    // Edge 14 is on the linear part, 933.3 Hz; edge 16 is one step into the logarithmic part,
    // 1071.2 Hz. A triangle of unit area over that base has height 2 / 137.8, about 0.0145.
    const double edge14 = 14.0 * 200.0 / 3.0, edge16 = 1000.0 * std::pow(6.4, 1.0 / 27.0);
    EXPECT_NEAR(at(14, 100), 2.0 / (edge16 - edge14), 1e-7);
    for (size_t row = 0; row < 41; ++row) {
        size_t peak = 0;
        double area = 0.0;
        for (size_t i = 0; i < columns; ++i) {
            ASSERT_GE(at(row, i), 0.0f);
            peak = at(row, i) > at(row, peak) ? i : peak;
            // The area is a sum of column weights times the 10 Hz column spacing. It only
            // approximates the integral, since most edges fall between columns.
            area += at(row, i) * 10.0;
        }
        // The peak column is pinned for this row alone: its centre, 1 kHz, lies exactly on bin
        // 100.
        if (row == 14) {
            EXPECT_EQ(peak, 100u);
        }
        // Filters below 1 kHz are 133 Hz wide: their area is 1 up to the bin sampling.
        EXPECT_NEAR(area, 1.0, row < 13 ? 0.03 : 0.01) << "row " << row;
    }
    // Below 1 kHz every filter has the same height: 2 / (400/3 Hz).
    EXPECT_NEAR(at(2, 20), 0.015, 1e-8);  // centre 3 mel = 200 Hz
    // Both centres were chosen on multiples of 3 mel, which are multiples of 200 Hz and so fall on
    // a column; the full height of the triangle is sampled there, and a tight tolerance is
    // possible.
    EXPECT_NEAR(at(8, 60), 0.015, 1e-8);  // centre 9 mel = 600 Hz
    // Nothing above the last edge (6.4 kHz = bin 640).
    for (size_t i = 640; i < columns; ++i)
        ASSERT_EQ(at(40, i), 0.0f) << "column " << i;
}

TEST(SlaneyMelBanks, MaxFrequencyDefaultsToNyquistAndBadBandsAreRefused) {
    // A maximum of 0 stands for half the sample rate, so the two banks must be equal float for
    // float.
    EXPECT_EQ(slaneyBanks(80, 400, 16000, 0, 0), slaneyBanks(80, 400, 16000, 0, 8000));
    std::vector<float> w(80 * 201, 7.0f);
    // NaN and infinity are in the list because they slip through simple comparisons: a test such
    // as minFreq < 0 is false for NaN.
    for (const std::vector<float>& bad : {std::vector<float>{0, 400, 16000, 0, 0}, {80, 1, 16000, 0, 0},
                                          {80, 400, 0, 0, 0}, {80, 400, INFINITY, 0, 0},
                                          {80, 400, 16000, -1, 0}, {80, 400, 16000, 0, 8001},
                                          {80, 400, 16000, 3000, 2000}, {80, 400, 16000, NAN, 0}}) {
        EXPECT_EQ(frontend_slaneyMelBanks(static_cast<int>(bad[0]), static_cast<int>(bad[1]), bad[2], bad[3],
                                          bad[4], w.data()),
                  SPEECH_DSP_ERR_ARG)
            << bad[0] << " mels, " << bad[1] << " points, " << bad[2] << " Hz, " << bad[3] << ".." << bad[4];
    }
    EXPECT_EQ(w, std::vector<float>(80 * 201, 7.0f));
    EXPECT_EQ(frontend_slaneyMelBanks(80, 400, 16000, 0, 0, nullptr), SPEECH_DSP_ERR_ARG);
}

// Overload of the Kaldi helper above, chosen by the two extra arguments for scale and
// normalisation. It returns the bare weights in the same row layout.
std::vector<float> melBanks(int numMels, int fftLength, float sampleRate, float minFreq, float maxFreq, int scale,
                            int norm) {
    std::vector<float> w(static_cast<size_t>(numMels) * static_cast<size_t>(fftLength / 2 + 1), 7.0f);
    EXPECT_EQ(frontend_melBanks(numMels, fftLength, sampleRate, minFreq, maxFreq, scale, norm, w.data()),
              SPEECH_DSP_OK);
    return w;
}

TEST(MelBanks, SlaneyWithItsNormIsSlaneysBankAndTheNormOnlyScalesFilters) {
    EXPECT_EQ(melBanks(80, 400, 16000, 0, 0, FRONTEND_MEL_SLANEY, FRONTEND_MEL_NORM_SLANEY),
              slaneyBanks(80, 400, 16000, 0, 0));
    // Without the norm, each filter peaks where it did, at most 1.
    const std::vector<float> normed = melBanks(40, 512, 16000, 20, 7600, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_SLANEY);
    const std::vector<float> plain = melBanks(40, 512, 16000, 20, 7600, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_NONE);
    for (size_t row = 0; row < 40; ++row) {
        // Rows are 257 columns long for 512 points, so each one is searched on its own range of
        // the flat vector.
        const auto begin = plain.begin() + static_cast<std::ptrdiff_t>(row * 257);
        const auto peak = std::max_element(begin, begin + 257);
        EXPECT_LE(*peak, 1.0f);
        EXPECT_GT(*peak, 0.5f) << "row " << row;
        // Index into the whole vector, not within the row, so that it addresses the same weight in
        // both banks.
        const size_t at = static_cast<size_t>(peak - plain.begin());
        for (size_t i = row * 257; i < (row + 1) * 257; ++i) {
            // Zero weights are skipped because their ratio would be 0 / 0. For the others, normed
            // / plain must be one constant per row, the value at the peak, within a relative 1e-5:
            // normalisation may change a filter's height but not its shape.
            if (plain[i] != 0.0f) {
                ASSERT_NEAR(normed[i] / plain[i], normed[at] / plain[at], 1e-5 * normed[at] / plain[at]);
            }
        }
    }
}

// HTK's scale: 2595 log10(1 + f / 700). With 3 filters from 0 to the mel
// of 2100 Hz, the edges lie at whole quarters of that mel; at 16 kHz and
// n_fft 1600 (10 Hz bins) the first filter peaks at the bin nearest the
// frequency of a quarter.
TEST(MelBanks, HtkFiltersPeakAtTheHtkScalesEdges) {
    // 2100 / 700 + 1 = 4, so the edges at quarters of the top mel are at 700 * (4^(1/4) - 1) =
    // 289.95 Hz for the first centre and 700 * (4^(1/2) - 1) = 700 Hz for its right edge.
    const double top = 2595.0 * std::log10(1.0 + 2100.0 / 700.0);
    const double centre = 700.0 * (std::pow(10.0, top / 4.0 / 2595.0) - 1.0);
    const std::vector<float> w = melBanks(3, 1600, 16000, 0, 2100, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_NONE);
    // Only the first 801 weights are searched, which is the first filter's row.
    const size_t peak = static_cast<size_t>(std::max_element(w.begin(), w.begin() + 801) - w.begin());
    EXPECT_EQ(peak, static_cast<size_t>(std::lround(centre / 10.0)));
    const double right = 700.0 * (std::pow(10.0, top / 2.0 / 2595.0) - 1.0), hz = static_cast<double>(peak) * 10.0;
    // The expected weight depends on which side of the centre the bin lies. Here bin 29 is 290 Hz,
    // just past 289.95, so the falling side applies: (700 - 290) / (700 - 289.95), about 0.9999.
    // On the rising side the left edge is 0 Hz, which leaves hz / centre.
    EXPECT_NEAR(w[peak], hz <= centre ? hz / centre : (right - hz) / (right - centre), 1e-6);
    std::vector<float> out(3 * 801, 7.0f);
    // 2 is refused both as a scale and as a normalisation, and 9000 Hz lies above the 8 kHz
    // Nyquist. The buffer must come through all three calls untouched.
    EXPECT_EQ(frontend_melBanks(3, 1600, 16000, 0, 2100, 2, FRONTEND_MEL_NORM_NONE, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_melBanks(3, 1600, 16000, 0, 2100, FRONTEND_MEL_HTK, 2, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_melBanks(3, 1600, 16000, 0, 9000, FRONTEND_MEL_HTK, 0, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(out, std::vector<float>(3 * 801, 7.0f));
}

TEST(PowerToDb, DecibelsAboveTheFloorAndTheRangeBelowThePeak) {
    // With reference 10, a power of 100 is 10 dB and 1 is -10 dB. Powers under the floor of 1e-10
    // count as the floor, so both 0 and 1e-12 become -100 - 10 = -110 dB. The infinite range in
    // the first call turns the limit below the peak off.
    const std::vector<float> power = {100.0f, 1.0f, 1e-3f, 0.0f, NAN, 1e-12f};
    std::vector<float> out(power.size());
    ASSERT_EQ(frontend_powerToDb(power.data(), power.size(), 10.0, 1e-10, INFINITY, out.data()), SPEECH_DSP_OK);
    const std::vector<double> expected = {10.0, -10.0, -40.0, -110.0, NAN, -110.0};
    for (size_t i = 0; i < power.size(); ++i) {
        // NaN compares unequal to everything, itself included, so it needs a check of its own.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(out[i]));
        } else {
            EXPECT_NEAR(out[i], expected[i], 1e-5) << "i=" << i;
        }
    }
    // top_db 35 below the 10 dB peak: everything under -25 dB rises to it, NaN stays.
    ASSERT_EQ(frontend_powerToDb(power.data(), power.size(), 10.0, 1e-10, 35.0, out.data()), SPEECH_DSP_OK);
    EXPECT_NEAR(out[0], 10.0f, 1e-5);
    EXPECT_NEAR(out[1], -10.0f, 1e-5);
    // -40 and -110 dB are both lifted to the same limit, 10 - 35 = -25, so these two must be
    // exactly equal. The limit being a number at all also shows that the NaN did not become the
    // peak.
    EXPECT_EQ(out[2], out[3]);
    EXPECT_NEAR(out[2], -25.0f, 1e-5);
    EXPECT_TRUE(std::isnan(out[4]));
    // The double flavour agrees.
    const std::vector<double> wide(power.begin(), power.end());
    std::vector<double> twice(wide.size());
    ASSERT_EQ(frontend_powerToDbDouble(wide.data(), wide.size(), 10.0, 1e-10, 35.0, twice.data()), SPEECH_DSP_OK);
    // Stops before index 4, where both results are NaN and a distance check could not succeed.
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(twice[i], out[i], 1e-5) << "i=" << i;
    // ref, amin, top_db
    const std::vector<std::vector<double>> refused = {{1.0, 0.0, 80.0}, {-1.0, 1e-10, 80.0}, {1.0, 1e-10, -1.0},
                                                      {1.0, 1e-10, NAN}, {1.0, INFINITY, 80.0}};
    // Each row breaks one rule while the other two values are acceptable: the floor must be
    // positive and finite, the reference must not be negative, and the range must be neither
    // negative nor NaN.
    for (const auto& bad : refused)
        EXPECT_EQ(frontend_powerToDb(power.data(), power.size(), bad[0], bad[1], bad[2], out.data()), SPEECH_DSP_ERR_ARG)
            << bad[0] << " " << bad[1] << " " << bad[2];
}

// The float loop's own logarithm against the double one, over the whole
// normal range: within 1e-3 dB is what the decibels promise.
TEST(PowerToDb, FloatDecibelsTrackTheLogarithmOverEveryExponent) {
    std::vector<float> power;
    // Walks the bit patterns from the smallest normal float up to, but not including, infinity.
    // One exponent spans 2^23 patterns, so a step of 40009 takes about 210 samples from each, some
    // 53000 in all; the step is odd, so the lowest mantissa bits vary too. Adding it to the last
    // pattern still fits in 32 bits, so the loop ends.
    for (uint32_t bits = 0x00800000u; bits < 0x7f800000u; bits += 40009u) {
        float v;
        // Copying the bytes is the defined way to read an integer's bits as a float; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
        power.push_back(v);
    }
    power.push_back(FLT_MAX);
    power.push_back(std::nextafter(std::sqrt(2.0f), 0.0f));  // either side of the mantissa split
    power.push_back(std::sqrt(2.0f));
    std::vector<float> out(power.size());
    // Reference 1 adds nothing, the floor of 1e-45 lies below every input and the range is
    // unlimited, so the output is the bare logarithm.
    ASSERT_EQ(frontend_powerToDb(power.data(), power.size(), 1.0, 1e-45, INFINITY, out.data()), SPEECH_DSP_OK);
    double worst = 0.0;
    for (size_t i = 0; i < power.size(); ++i)
        worst = std::max(worst, std::fabs(out[i] - 10.0 * std::log10(static_cast<double>(power[i]))));
    // A tighter bound than the promised 1e-3 dB, which leaves room before the promise itself is
    // broken.
    EXPECT_LE(worst, 2e-4);
}

TEST(KaldiLifterShape, RisesToOnePlusHalfQAtQOverTwo) {
    // 23 coefficients make the last index equal to Q = 22. The curve is 1 + Q / 2 * sin(pi i / Q):
    // 1 at index 0, 12 at index 11 and back to 1 at index 22, where sin(pi) is not exactly zero in
    // floating point and a tolerance is needed.
    Floats lifter(23, 7.0f);
    ASSERT_EQ(frontend_kaldiLifter(23, 22.0f, lifter.data()), SPEECH_DSP_OK);
    EXPECT_EQ(lifter[0], 1.0f);
    EXPECT_FLOAT_EQ(lifter[11], 12.0f);
    EXPECT_NEAR(lifter[22], 1.0f, 1e-6);
    for (size_t i = 1; i < 11; ++i)
        EXPECT_GT(lifter[i], lifter[i - 1]) << "i=" << i;
    EXPECT_EQ(frontend_kaldiLifter(0, 22.0f, lifter.data()), SPEECH_DSP_ERR_ARG);
    // Q is the divisor of the angle, so zero cannot be accepted.
    EXPECT_EQ(frontend_kaldiLifter(13, 0.0f, lifter.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_kaldiLifter(13, 22.0f, nullptr), SPEECH_DSP_ERR_ARG);
}

// ---- Whisper's log-mel ------------------------------------------------------------

TEST(WhisperFraming, OneFramePerHopOfThePaddedSignalWhichMustExceed200Samples) {
    struct Case {
        int64_t length, padding, frames;
    };
    // Largest 64-bit value: adding a padding of 1 to it overflows, which must be refused and not
    // wrap round. The ordinary cases are (length + padding) / 160 rounded down: 16480 gives 103,
    // and 16159 still gives 100. A negative part is refused even if the sum would do, as in -1 +
    // 300.
    const int64_t most = std::numeric_limits<int64_t>::max();
    for (const Case& c : {Case{201, 0, 1}, Case{0, 201, 1}, Case{16000, 0, 100}, Case{16000, 480, 103},
                          Case{16159, 0, 100}, Case{16160, 0, 101}, Case{200, 0, -1}, Case{120, 80, -1},
                          Case{-1, 300, -1}, Case{300, -1, -1}, Case{most, 1, -1}}) {
        EXPECT_EQ(frontend_whisperFrameCount(c.length, c.padding), c.frames) << c.length << " + " << c.padding;
    }
}

// Everything a log-mel call needs besides the signal, plus a reference implementation working on
// the same FFT, window and filters, so the two can differ only in how they compute. The scratch
// buffer is shared by all calls on one object.
struct WhisperSetup {
    std::unique_ptr<FftAnyObject, void (*)(FftAnyObject*)> fft{nullptr, fftAnyObj_free};
    Floats window, filters, work;
    int mels;

    // fftLength can be set to something other than the frame length, to build an object the
    // log-mel call has to refuse. The window starts one sample too long; the body shortens it.
    explicit WhisperSetup(int numMels, int fftLength = FRONTEND_WHISPER_FRAME_LENGTH)
        : window(FRONTEND_WHISPER_FRAME_LENGTH + 1),
          filters(static_cast<size_t>(numMels) * FRONTEND_WHISPER_BINS),
          work(frontend_whisperWorkLength(numMels)),
          mels(numMels) {
        // The constructor function hands the object back through a raw pointer, which passes to
        // the unique_ptr at once so that it is freed with this struct.
        FftAnyObject* raw = nullptr;
        EXPECT_EQ(fftAnyObj_new(&raw, fftLength), SPEECH_DSP_OK);
        fft.reset(raw);
        frontend_kaldiWindow(FRONTEND_WINDOW_HANNING, FRONTEND_WHISPER_FRAME_LENGTH + 1, 0.0f, window.data());
        // Dropping the last sample of a symmetric window one sample longer gives the periodic Hann
        // window: its first value is 0, and the closing 0 belongs to the next period.
        window.pop_back();
        frontend_slaneyMelBanks(numMels, FRONTEND_WHISPER_FRAME_LENGTH, 16000.0f, 0.0f, 0.0f, filters.data());
    }

    // Does not check the size of out: the caller must provide frames * mels floats whenever the
    // call is expected to succeed.
    int run(const Floats& signal, int64_t padding, Floats& out) {
        return frontend_whisperLogMel(fft.get(), window.data(), filters.data(), mels, signal.data(),
                                      static_cast<int64_t>(signal.size()), padding, work.data(), out.data());
    }

    // The plain formulation, float for float: the padded signal written out,
    // each frame's power through the whole dense filter matrix.
    Floats plain(const Floats& signal, int64_t padding) {
        // Zeros are appended before mirroring, so with padding it is the zeros that get reflected
        // at the end, not the signal.
        Floats x(signal);
        x.resize(signal.size() + static_cast<size_t>(padding), 0.0f);
        const int64_t n = static_cast<int64_t>(x.size());
        Floats padded;
        // Half a frame is mirrored at each end without repeating the edge sample: -1 maps to 1,
        // and n maps to n - 2. Position -200 reads sample 200, which is why at least 201 samples
        // are needed.
        for (int64_t i = -200; i < n + 200; ++i)
            padded.push_back(x[static_cast<size_t>(i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i)]);
        // The mirrored signal would hold one more frame than this; it is left out, as in Whisper.
        const size_t frames = static_cast<size_t>(n / FRONTEND_WHISPER_HOP);
        Floats frame(FRONTEND_WHISPER_FRAME_LENGTH), re(FRONTEND_WHISPER_BINS), im(FRONTEND_WHISPER_BINS), v;
        for (size_t f = 0; f < frames; ++f) {
            for (size_t t = 0; t < frame.size(); ++t)
                frame[t] = padded[f * FRONTEND_WHISPER_HOP + t] * window[t];
            fftAnyObj_rfft(fft.get(), frame.data(), re.data(), im.data());
            for (size_t m = 0; m < static_cast<size_t>(mels); ++m) {
                // Single precision and ascending bins are part of the reference: float addition
                // depends on order, so summing in double or in another order would change the last
                // bits. Skipping terms that are zero does not.
                float mel = 0.0f;
                for (size_t k = 0; k < FRONTEND_WHISPER_BINS; ++k)
                    mel += (re[k] * re[k] + im[k] * im[k]) * filters[m * FRONTEND_WHISPER_BINS + k];
                // The floor keeps the logarithm finite for silent frames. The logarithm is the
                // engine's own, since another library's could round differently.
                v.push_back(speech::engine::exact::log10(std::max(mel, 1e-10f)));
            }
        }
        // The limit is 8 below the greatest value of all frames together, so no value can be
        // finished until the last frame is computed. With a peak of 1 the limit is -7, and the
        // scaling maps the two to 1.25 and -0.75.
        const float lowest = *std::max_element(v.begin(), v.end()) - 8.0f;
        for (float& value : v)
            value = (std::max(value, lowest) + 4.0f) / 4.0f;
        return v;
    }
};

struct WhisperCase {
    size_t samples;
    int64_t padding;
    int mels;
};

void PrintTo(const WhisperCase& c, std::ostream* os) {
    *os << c.samples << " samples + " << c.padding << ", " << c.mels << " mels";
}

class WhisperLogMel : public ::testing::TestWithParam<WhisperCase> {};

// Interior frames are copied straight and mel sums skip the zero weights
// around each filter: neither may change a bit. A quiet second half makes
// the clamp bite; short signals and padding reach the mirror from both ends.
TEST_P(WhisperLogMel, GivesTheBitsOfThePlainFormulation) {
    const WhisperCase c = GetParam();
    Floats signal = test_support::randomSignal(c.samples, 5);
    // Scaling amplitude by 1e-5 scales power by 1e-10, a drop of 10 in log10. That is more than
    // the 8 allowed below the peak, so values in the quiet half reach the limit.
    for (size_t i = c.samples / 2; i < c.samples; ++i)
        signal[i] *= 1e-5f;
    WhisperSetup setup(c.mels);
    // The product of frames and mels sizes the output; run relies on it.
    Floats out(static_cast<size_t>(frontend_whisperFrameCount(static_cast<int64_t>(c.samples), c.padding)) *
               static_cast<size_t>(c.mels));
    ASSERT_EQ(setup.run(signal, c.padding, out), SPEECH_DSP_OK);
    const Floats want = setup.plain(signal, c.padding);
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << "frame " << i / static_cast<size_t>(c.mels) << " mel " << i % static_cast<size_t>(c.mels);
}

// 201 samples are the shortest accepted input. 50 + 400 has a signal shorter than half a frame, so
// the mirror at the start reaches into the appended zeros. 3000 + 999 does not end on a hop, and a
// single mel filter is the smallest bank.
INSTANTIATE_TEST_SUITE_P(Signals, WhisperLogMel,
                         ::testing::Values(WhisperCase{201, 0, 80}, WhisperCase{3000, 0, 128},
                                           WhisperCase{3000, 999, 80}, WhisperCase{50, 400, 80},
                                           WhisperCase{4321, 0, 1}));

TEST(WhisperLogMelArguments, RefusesAndWritesNothing) {
    WhisperSetup setup(80);
    const Floats signal = test_support::randomSignal(1000, 6);
    // 1000 samples at a hop of 160 give 6 frames of 80 mels.
    Floats out(6 * 80, 7.0f);
    Floats nan = signal, inf = signal;
    // One bad value sits in the middle and the other is the very last sample, so the whole signal
    // has to be examined before anything is written.
    nan[500] = std::numeric_limits<float>::quiet_NaN();
    inf[999] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(setup.run(nan, 0, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(setup.run(inf, 0, out), SPEECH_DSP_ERR_ARG);
    // 150 + 50 is exactly 200 samples in total, one short of the minimum.
    const Floats tooShort(150, 0.5f);
    EXPECT_EQ(setup.run(tooShort, 50, out), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(setup.run(signal, -1, out), SPEECH_DSP_ERR_ARG);
    WhisperSetup otherLength(80, 512);
    EXPECT_EQ(otherLength.run(signal, 0, out), SPEECH_DSP_ERR_ARG);
    // Fixes the length at 1000 and the padding at 0, so that each call below can spoil one
    // argument while the rest stay valid.
    auto call = [&](FftAnyObject* fft, const float* window, const float* filters, int mels, const float* x,
                    float* work, float* dst) {
        return frontend_whisperLogMel(fft, window, filters, mels, x, 1000, 0, work, dst);
    };
    FftAnyObject* fft = setup.fft.get();
    const float *w = setup.window.data(), *f = setup.filters.data(), *x = signal.data();
    float* work = setup.work.data();
    EXPECT_EQ(call(nullptr, w, f, 80, x, work, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(call(fft, nullptr, f, 80, x, work, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(call(fft, w, nullptr, 80, x, work, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(call(fft, w, f, 0, x, work, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(call(fft, w, f, 80, nullptr, work, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(call(fft, w, f, 80, x, nullptr, out.data()), SPEECH_DSP_ERR_ARG);
    // Sums up all refusals so far; the remaining log-mel call is given no output buffer to
    // compare.
    EXPECT_EQ(out, Floats(6 * 80, 7.0f));
    EXPECT_EQ(call(fft, w, f, 80, x, work, nullptr), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(frontend_whisperWorkLength(0), 0u);
}

// Lets unique_ptr free a stream, also when a fatal assertion leaves the test early.
struct WhisperStreamFree {
    void operator()(WhisperStream* s) const { whisperStream_free(s); }
};

// Each item of the stream is frontend_whisperLogMel of that item alone, the
// last padded with zeros: whatever the chunks, and for an item past 2^40
// (computed again, scaled, at its end).
TEST(WhisperItemStream, EachItemIsTheLogMelOfItAlone) {
    constexpr int64_t kItem = 1000;  // 6 frames
    WhisperSetup setup(80);
    Floats signal = test_support::randomSignal(3500, 8);
    // The second item is far quieter than its neighbours. Its limit has to come from its own peak;
    // one peak for the whole stream would give other values.
    for (size_t i = 1000; i < 2000; ++i) signal[i] *= 1e-4f;
    // Sample 2500 falls in the third item and, at 2^41, is past the 2^40 mark that needs the
    // second computation.
    signal[2500] = 0x1.0p41f;
    Floats want;
    for (size_t start = 0; start < signal.size(); start += kItem) {
        const Floats item(signal.begin() + static_cast<std::ptrdiff_t>(start),
                          signal.begin() + static_cast<std::ptrdiff_t>(std::min(signal.size(), start + kItem)));
        Floats out(6 * 80);
        // The padding fills an item to 1000 samples: 0 for the first three, 500 for the last,
        // which has only 500 of its own.
        ASSERT_EQ(setup.run(item, kItem - static_cast<int64_t>(item.size()), out), SPEECH_DSP_OK);
        want.insert(want.end(), out.begin(), out.end());
    }
    WhisperStream* raw = nullptr;
    ASSERT_EQ(whisperStream_new(&raw, 80, kItem), SPEECH_DSP_OK);
    const std::unique_ptr<WhisperStream, WhisperStreamFree> stream(raw);
    EXPECT_EQ(whisperStream_itemFrames(raw), 6);
    // All at once, sample by sample, and an uneven cycle: 999 stops one short of an item, 2
    // crosses its edge, and 0 is an empty chunk that must change nothing.
    for (const std::vector<int64_t>& sizes : std::vector<std::vector<int64_t>>{{3500}, {1}, {999, 2, 0, 1000}}) {
        // The same stream serves all three rounds, so the reset has to clear what the previous
        // flush left.
        whisperStream_reset(raw);
        Floats got;
        int64_t at = 0;
        for (size_t next = 0; at < 3500; ++next) {
            const int64_t n = std::min<int64_t>(3500 - at, sizes[next % sizes.size()]);
            // Asked before processing, since the answer depends on the samples already held; it
            // sizes the output, and the count written must match it exactly.
            const int64_t items = whisperStream_itemsAfter(raw, n);
            Floats out(static_cast<size_t>(items) * 6 * 80);
            int64_t written = -1;
            ASSERT_EQ(whisperStream_process(raw, signal.data() + at, n, out.data(), items, &written), SPEECH_DSP_OK);
            ASSERT_EQ(written, items);
            got.insert(got.end(), out.begin(), out.end());
            at += n;
        }
        // 3500 samples leave half an item waiting, which the flush completes with zeros.
        ASSERT_EQ(whisperStream_itemsAtFlush(raw), 1);
        Floats last(6 * 80);
        int64_t written = -1;
        ASSERT_EQ(whisperStream_flush(raw, last.data(), 1, &written), SPEECH_DSP_OK);
        EXPECT_EQ(written, 1);
        got.insert(got.end(), last.begin(), last.end());
        // Sizes are compared first, so that memcmp cannot read beyond the shorter buffer.
        // Comparing bytes is stricter than ==, which treats 0 and -0 as equal.
        EXPECT_TRUE(got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) == 0)
            << "chunks of " << sizes.front();
    }
}

TEST(WhisperItemStream, DocumentedStatuses) {
    WhisperStream* raw = nullptr;
    EXPECT_EQ(whisperStream_new(&raw, 0, 1000), SPEECH_DSP_ERR_ARG);
    // An item needs more than 200 samples, the same minimum as a one-shot call.
    EXPECT_EQ(whisperStream_new(&raw, 80, 200), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(whisperStream_new(nullptr, 80, 1000), SPEECH_DSP_ERR_ARG);
    ASSERT_EQ(whisperStream_new(&raw, 80, 1000), SPEECH_DSP_OK);
    const std::unique_ptr<WhisperStream, WhisperStreamFree> stream(raw);
    Floats x = test_support::randomSignal(1500, 9), out(6 * 80);
    int64_t written = -1;
    // 1500 samples complete one item, but there is room for none: the call is refused as a whole.
    EXPECT_EQ(whisperStream_process(raw, x.data(), 1500, out.data(), 0, &written), SPEECH_DSP_ERR_ARG);  // no room
    // The bad sample lies after the first item's edge. The call must still fail without accepting
    // that first, valid item.
    x[1200] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(whisperStream_process(raw, x.data(), 1500, out.data(), 1, &written), SPEECH_DSP_ERR_ARG);
    // Had the 1500 samples been kept, 500 would be waiting and the answer would be 1.
    EXPECT_EQ(whisperStream_itemsAtFlush(raw), 0);  // nothing was taken
    // Takes only the first 1000 samples, which do not include the NaN, and so also shows that the
    // stream remains usable after a refusal.
    EXPECT_EQ(whisperStream_process(raw, x.data(), 1000, out.data(), 1, &written), SPEECH_DSP_OK);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(whisperStream_itemsAtFlush(raw), 0);  // ended on the item's edge
    // With nothing waiting, a flush needs no output buffer, but it still ends the stream.
    EXPECT_EQ(whisperStream_flush(raw, nullptr, 0, &written), SPEECH_DSP_OK);
    EXPECT_EQ(written, 0);
    // After a flush, processing and flushing are errors of state rather than of arguments, and no
    // items are predicted, until a reset starts the stream afresh. Then 5000 samples again promise
    // 5 items.
    EXPECT_EQ(whisperStream_process(raw, x.data(), 1, out.data(), 1, &written), SPEECH_DSP_ERR_STATE);
    EXPECT_EQ(whisperStream_flush(raw, out.data(), 1, &written), SPEECH_DSP_ERR_STATE);
    EXPECT_EQ(whisperStream_itemsAfter(raw, 5000), 0);
    whisperStream_reset(raw);
    EXPECT_EQ(whisperStream_itemsAfter(raw, 5000), 5);
    EXPECT_EQ(whisperStream_itemFrames(nullptr), 0);
    EXPECT_EQ(whisperStream_flush(nullptr, out.data(), 1, &written), SPEECH_DSP_ERR_ARG);
    // Freeing null must be harmless.
    whisperStream_free(nullptr);
}

}  // namespace
