/*
 * Drives the feature pipeline's C interface and compares its rows, mostly bit for bit, with
 * reference computations made another way. A test fills an options struct, creates a pipeline from
 * it, then sends a synthetic signal through it as a stream in chunks or in one whole-signal call.
 * A stream needs begin before process, and flush ends it, after which a new begin is required. The
 * options carry raw pointers to windows and mel weights, so their storage has to live at least
 * until the pipeline is created. Other tests cover single spectra, decibel and log10 floors, and
 * the status codes for refused calls.
 */
#include "speech_dsp/engine/frame_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/canonical_nan.h"
#include "engine/dct_plan.h"
#include "engine/decibels.h"
#include "engine/exact_math.h"
#include "speech_dsp/dsp/kaldi.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/window.h"

namespace {

// Lets unique_ptr release the handle through the C interface, so a test that returns early at a
// failed assertion still frees its pipeline.
struct Free {
    void operator()(FramePipeline* p) const { framePipeline_free(p); }
};
using Pipeline = std::unique_ptr<FramePipeline, Free>;

// A sine of rising pitch, amplitude 0.5, with noise of at most 0.05 on top. Sample i does not
// depend on n, so a shorter signal is a prefix of a longer one, and each run gives the same
// values.
std::vector<float> speechLike(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    uint64_t state = 99;
    for (int i = 0; i < n; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 24 bits, so the quotient lies in [0, 1) and the noise in [-0.5,
        // 0.5) before it is scaled by 0.1.
        const double noise = static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5;
        // The product 1e-5 * i * i is evaluated from the left in double, so the square of i cannot
        // overflow an int.
        x[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(0.03 * i + 1e-5 * i * i) + 0.1 * noise);
    }
    return x;
}

Pipeline make(const FramePipelineOptions& o) {
    // Starts as null, so a creation that fails without writing a handle gives an empty Pipeline.
    FramePipeline* raw = nullptr;
    EXPECT_EQ(framePipeline_new(&raw, &o), SPEECH_DSP_OK);
    return Pipeline(raw);
}

// The signal through the pipeline in chunks of the given sizes (cycled), then flush.
std::vector<float> chunked(FramePipeline* p, const std::vector<float>& x, const std::vector<int>& sizes) {
    // Starting again here lets one pipeline serve several runs. The 3 is the value wholeSignal
    // also passes, which keeps the two ways of running a signal comparable.
    EXPECT_EQ(framePipeline_begin(p, 3), SPEECH_DSP_OK);
    const size_t width = framePipeline_width(p);
    std::vector<float> out;
    size_t at = 0, next = 0;
    // An empty signal skips the loop and goes straight from begin to flush.
    while (at < x.size()) {
        // The last chunk is cut to what is left, so a huge size means one chunk. A size of 0 makes
        // an empty call, and a list of nothing but zeros would never end.
        const size_t n = std::min(x.size() - at, static_cast<size_t>(sizes[next++ % sizes.size()]));
        // Asked before the samples go in: the answer depends on what the stream already holds. The
        // buffer then has exactly that many rows, and the count written must agree with the
        // prediction.
        const int64_t frames = framePipeline_framesAfter(p, static_cast<int64_t>(n));
        std::vector<float> rows(static_cast<size_t>(frames) * width);
        // -1 is no possible count, so a call that leaves it untouched is told apart from one that
        // writes no frames.
        int64_t written = -1;
        EXPECT_EQ(framePipeline_process(p, x.data() + at, static_cast<int64_t>(n), rows.data(), frames, &written),
                  SPEECH_DSP_OK);
        EXPECT_EQ(written, frames);
        out.insert(out.end(), rows.begin(), rows.end());
        at += n;
    }
    // Asked after the last process call, since the frames still owed depend on the samples held
    // back by then.
    const int64_t rest = framePipeline_framesAtFlush(p);
    std::vector<float> rows(static_cast<size_t>(rest) * width);
    int64_t written = -1;
    EXPECT_EQ(framePipeline_flush(p, rows.data(), rest, &written), SPEECH_DSP_OK);
    EXPECT_EQ(written, rest);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// Compares bytes rather than values: +0 and -0 differ, and NaNs of the same pattern are equal, the
// opposite of == in both cases. The empty case is settled first because data() may then be null.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// A named change to a set of options. The function is a plain pointer, so its lambdas cannot
// capture anything and take their windows from the static functions below.
struct Setting {
    std::string name;
    void (*apply)(FramePipelineOptions&);
};

// Returns the window by value. A caller that stores its data() in options has to keep the vector
// alive while those options are in use.
std::vector<float> hann(int n) {
    std::vector<float> w(static_cast<size_t>(n));
    frontend_kaldiWindow(FRONTEND_WINDOW_HANNING, n, 0.42f, w.data());
    return w;
}

// The static local keeps the samples at one address until the program ends, so a pointer taken
// inside a setting stays valid after the setting returns. The 300 and 512 versions follow the same
// rule.
const std::vector<float>& window400() {
    static const std::vector<float> w = hann(400);
    return w;
}
const std::vector<float>& window300() {
    static const std::vector<float> w = hann(300);
    return w;
}
const std::vector<float>& window512() {
    static const std::vector<float> w = hann(512);
    return w;
}

// Whisper's options, the window kept for the tests' lifetime.
FramePipelineOptions whisperOptions(int64_t trailingZeros) {
    // One array serves all calls. Each call fills it again, and options returned earlier point at
    // the same storage.
    static float window[FRONTEND_WHISPER_FRAME_LENGTH];
    FramePipelineOptions o;
    EXPECT_EQ(frontend_whisperOptions(&o, 80, trailingZeros, window), SPEECH_DSP_OK);
    return o;
}

// What a setting does not mention keeps the value from framePipeline_defaults, except for
// Whisper's, which replaces the whole struct. Together they cover plain, padded and mirrored
// framing, three padding modes, and spectrum, mel and cepstral output.
const Setting kSettings[] = {
    // Zeros after every signal: even the empty one is long enough to mirror.
    {"whisper-centred-reflect-trailing-zeros", [](FramePipelineOptions& o) { o = whisperOptions(250); }},
    {"plain-spectrum-512", [](FramePipelineOptions& o) { o.window = window512().data(); }},
    {"centre-reflect-400-mel-db",
     [](FramePipelineOptions& o) {
         // 400 is not a power of two, and the window of 300 is shorter than the frame it is
         // applied to.
         o.frameLength = o.fftLength = 400;
         o.hop = 160;
         o.winLength = 300;
         o.window = window300().data();
         o.framing = FRAME_PIPELINE_PADDED;
         o.padMode = FRAME_PIPELINE_PAD_REFLECT;
         o.output = FRAME_PIPELINE_MEL;
         o.melBank = FRAME_PIPELINE_BANK_CONTINUOUS;
         o.log = FRAME_PIPELINE_LOG_DB;
     }},
    {"left-wrap-512", [](FramePipelineOptions& o) {
         o.window = window512().data();
         o.framing = FRAME_PIPELINE_PADDED;
         o.padPosition = FRAME_PIPELINE_PAD_LEFT;
         o.padMode = FRAME_PIPELINE_PAD_WRAP;
     }},
    {"centre-constant-cepstra-options",
     [](FramePipelineOptions& o) {
         o.window = window512().data();
         o.framing = FRAME_PIPELINE_PADDED;
         // The two sides get different constants, so a mix-up of left and right would change the
         // frames.
         o.padLeft = 0.25f;
         o.padRight = -1.0f;
         o.output = FRAME_PIPELINE_CEPSTRA;
         // Dither draws noise along the stream, so the chunk pattern must not change how much is
         // drawn or in which order.
         o.dither = 0.01f;
         o.removeDc = 1;
         o.preemphasis = 0.97f;
         o.energy = FRAME_PIPELINE_ENERGY_RAW;
         // The places are bit flags and can be combined: here the energy both takes the place of
         // c0 and adds a column at the end.
         o.energyColumn = FRAME_PIPELINE_ENERGY_REPLACE_C0 | FRAME_PIPELINE_ENERGY_APPEND;
         o.lifter = 22.0f;
     }},
    {"kaldi-mirror-mfcc", [](FramePipelineOptions& o) {
         // The frame has 400 samples and the transform 512 points, so frame length and FFT length
         // differ.
         o.frameLength = o.winLength = 400;
         o.fftLength = 512;
         o.hop = 160;
         o.window = window400().data();
         o.framing = FRAME_PIPELINE_KALDI_MIRROR;
         o.arithmetic = FRAME_PIPELINE_KALDI;
         o.melBank = FRAME_PIPELINE_BANK_KALDI;
         o.numMels = 23;
         o.lowFreq = 20.0f;
         o.output = FRAME_PIPELINE_CEPSTRA;
         o.dither = 1.0f;
         o.energy = FRAME_PIPELINE_ENERGY_WINDOWED;
         o.energyColumn = FRAME_PIPELINE_ENERGY_REPLACE_C0;
     }},
};

// The parameter is an index into kSettings, from which both the test body and the generated test
// name look up the setting.
class ChunkedEqualsWhole : public ::testing::TestWithParam<size_t> {};

// Every chunking of a signal gives the frames of one chunk, bit for bit:
// one sample at a time, 10 ms, odd sizes with empty chunks, and signals
// shorter than a frame.
TEST_P(ChunkedEqualsWhole, ForEveryChunkPattern) {
    const Setting& s = kSettings[GetParam()];
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    s.apply(o);
    // The lengths are no samples, one sample, less than a quarter of the shortest frame, somewhat
    // more than the longest frame, and many frames with an odd remainder.
    for (int length : {0, 1, 90, 700, 4001}) {
        const std::vector<float> x = speechLike(length);
        // Created once per length and then used for all chunk patterns, so the test also shows
        // that begin clears what the previous stream left.
        Pipeline p = make(o);
        // 2^30 exceeds every length here, so the signal goes in as one chunk.
        const std::vector<float> whole = chunked(p.get(), x, {1 << 30});
        EXPECT_EQ(whole.size(), static_cast<size_t>(framePipeline_frameCount(p.get(), length)) * framePipeline_width(p.get()));
        // The last pattern starts with an empty chunk, directly after begin, and has another in
        // the middle. One round of it covers 7 + 333 + 61 = 401 samples, so its chunk borders
        // drift against a hop of 160.
        for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{1}, {160}, {0, 7, 333, 0, 61}}) {
            EXPECT_TRUE(sameBits(chunked(p.get(), x, sizes), whole))
                << s.name << ", " << length << " samples, chunks from " << sizes.front();
        }
    }
}

// The range ends at the array's size, so a setting added to the array is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(Settings, ChunkedEqualsWhole, ::testing::Range<size_t>(0, std::size(kSettings)),
                         [](const auto& info) {
                             std::string name = kSettings[info.param].name;
                             // Test names may hold letters, digits and underscores, so the dashes
                             // are replaced.
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// Any range of a whole signal's frames is those rows of the whole, from a
// pipeline in any state; a stream needs a begin afterwards. Settings with
// dither are refused (their noise runs through the frames in order), and
// Whisper's log10 (scaled by the whole signal's peak).
TEST_P(ChunkedEqualsWhole, RangesOfFramesAreRowsOfTheWhole) {
    const Setting& s = kSettings[GetParam()];
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    s.apply(o);
    const std::vector<float> x = speechLike(4001);
    Pipeline p = make(o);
    const std::vector<float> whole = chunked(p.get(), x, {1 << 30});
    const size_t width = framePipeline_width(p.get());
    const int64_t frames = framePipeline_frameCount(p.get(), 4001);
    // Large enough for all frames and reused for the shorter ranges, which is why the comparison
    // looks at the leading rows alone.
    std::vector<float> part(static_cast<size_t>(frames) * width);
    // The choice of logarithm matters for mel and cepstral output. A spectrum has none, so its log
    // setting must not count as scaling.
    const bool scaledBySignal = o.output != FRAME_PIPELINE_SPECTRUM && o.output != FRAME_PIPELINE_FULL_SPECTRUM &&
                                o.log == FRAME_PIPELINE_LOG_10;
    if (o.dither != 0.0f || scaledBySignal) {
        // The refusal covers even the range that spans the whole signal.
        EXPECT_EQ(framePipeline_signalFrames(p.get(), x.data(), 4001, 0, frames, part.data()), SPEECH_DSP_ERR_ARG);
        return;
    }
    ASSERT_EQ(framePipeline_begin(p.get(), 0), SPEECH_DSP_OK);
    // Leaves a stream running with 700 samples in it, so the range calls below start from a
    // pipeline in mid-stream. The null pointer shows that the written count is optional.
    ASSERT_EQ(framePipeline_process(p.get(), x.data(), 700, part.data(), frames, nullptr), SPEECH_DSP_OK);
    // All frames, the last three, five from the inside, and an empty range, which is accepted.
    for (const auto& range : std::vector<std::pair<int64_t, int64_t>>{{0, frames}, {frames - 3, 3}, {1, 5}, {7, 0}}) {
        ASSERT_EQ(framePipeline_signalFrames(p.get(), x.data(), 4001, range.first, range.second, part.data()),
                  SPEECH_DSP_OK);
        // The offset is computed in floats, row number times width, then made signed for the
        // iterator.
        const auto begin = whole.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(range.first) * width);
        EXPECT_TRUE(sameBits(std::vector<float>(part.begin(), part.begin() + range.second * static_cast<std::ptrdiff_t>(width)),
                             std::vector<float>(begin, begin + range.second * static_cast<std::ptrdiff_t>(width))))
            << s.name << " frames " << range.first << " + " << range.second;
    }
    // The range calls ended the stream begun above, so more samples are a state error until the
    // next begin.
    EXPECT_EQ(framePipeline_process(p.get(), x.data(), 10, part.data(), frames, nullptr), SPEECH_DSP_ERR_STATE);
    // Starting at frames - 2, three frames would end one past the last. The calls after it try a
    // negative start, no output and no pipeline.
    EXPECT_EQ(framePipeline_signalFrames(p.get(), x.data(), 4001, frames - 2, 3, part.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_signalFrames(p.get(), x.data(), 4001, -1, 1, part.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_signalFrames(p.get(), x.data(), 4001, 0, 1, nullptr), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_signalFrames(nullptr, x.data(), 4001, 0, 1, part.data()), SPEECH_DSP_ERR_ARG);
}

// The header's rule, spelled out: one SplitMix64 step over
// seed + 0x9E3779B97F4A7C15 (channel + 1), wrapping modulo 2^64.
TEST(FramePipelineDither, ChannelStatesFollowTheDocumentedRule) {
    // A second implementation of the rule, so the library is not compared with itself. Unsigned
    // arithmetic gives the wrap-around without further code.
    const auto documented = [](uint64_t seed, uint64_t channel) {
        // For the largest channel, channel + 1 wraps to 0 and z is the seed itself: seed 0 then
        // gives state 0, since shifts and products keep zero.
        uint64_t z = seed + 0x9E3779B97F4A7C15ull * (channel + 1);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    // The extremes of both arguments, so that both the sum and the product wrap.
    for (uint64_t seed : {uint64_t{0}, uint64_t{5}, ~uint64_t{0}, uint64_t{0x9E3779B97F4A7C15ull}})
        for (uint64_t channel : {uint64_t{0}, uint64_t{1}, uint64_t{63}, ~uint64_t{0}})
            EXPECT_EQ(framePipeline_ditherState(seed, channel), documented(seed, channel)) << seed << " " << channel;
    // Channels of one seed cannot collide: the multiplier is odd and the mixing steps are
    // invertible modulo 2^64.
    EXPECT_NE(framePipeline_ditherState(5, 0), framePipeline_ditherState(5, 1));
}

// The Kaldi configuration is KaldiFeatures, bit for bit.
TEST(FramePipelineConfigurations, KaldiFeaturesKeepTheirBits) {
    // Four combinations: frames kept inside the signal or mirrored at its edges, each with mel
    // output (0 cepstra) and with 13 cepstra.
    for (bool snip : {true, false})
        for (int ceps : {0, 13}) {
            // Fields not set here keep the class's defaults, and the pipeline options further down
            // have to describe the same computation.
            speech::dsp::KaldiFeatures::Options k;
            k.snipEdges = snip;
            k.numCeps = ceps;
            k.useEnergy = true;
            speech::dsp::KaldiFeatures features(k);
            std::vector<float> x = speechLike(3000);
            // Brings the signal from about 0.55 to about 1650, nearer the range of 16-bit samples
            // than of signals within one.
            for (float& v : x) v *= 3000.0f;
            const int64_t frames = features.numFrames(3000);
            std::vector<float> expected(static_cast<size_t>(frames) * static_cast<size_t>(features.width()));
            uint64_t state = 0;
            features.computeFrames(x.data(), 0, 3000, 3000, 0, frames, &state, expected.data());

            FramePipelineOptions o;
            framePipeline_defaults(&o);
            std::vector<float> window(400);
            frontend_kaldiWindow(FRONTEND_WINDOW_POVEY, 400, 0.42f, window.data());
            // Snipped edges mean that frames lie wholly inside the signal, which is the plain
            // framing. Otherwise the signal is mirrored at its ends.
            o.framing = snip ? FRAME_PIPELINE_PLAIN : FRAME_PIPELINE_KALDI_MIRROR;
            o.frameLength = o.winLength = 400;
            o.hop = 160;
            o.fftLength = 512;
            o.window = window.data();
            o.arithmetic = FRAME_PIPELINE_KALDI;
            o.removeDc = 1;
            o.preemphasis = 0.97f;
            o.energy = FRAME_PIPELINE_ENERGY_RAW;
            o.output = ceps > 0 ? FRAME_PIPELINE_CEPSTRA : FRAME_PIPELINE_MEL;
            o.melBank = FRAME_PIPELINE_BANK_KALDI;
            o.numMels = 23;
            o.lowFreq = 20.0f;
            // For mel output the cepstral settings take the neutral values 1 and 0.
            o.numCeps = ceps > 0 ? ceps : 1;
            o.lifter = ceps > 0 ? 22.0f : 0.0f;
            // A mel row becomes 1 + 23 = 24 wide with the energy in front, while a cepstral row
            // keeps its 13 columns. A wrong width would already fail the size comparison.
            o.energyColumn = ceps > 0 ? FRAME_PIPELINE_ENERGY_REPLACE_C0 : FRAME_PIPELINE_ENERGY_PREPEND;
            Pipeline p = make(o);
            EXPECT_TRUE(sameBits(chunked(p.get(), x, {160}), expected)) << "snip " << snip << " ceps " << ceps;
        }
}

// The plain power-of-two configuration is the MFCC class, bit for bit.
TEST(FramePipelineConfigurations, MfccClassKeepsItsBits) {
    speech::dsp::MFCC::Params params;
    params.sample_rate = 16000;
    // The exponent 9 gives frames of 512 samples, the length of the window computed below.
    params.radix2_exp = 9;
    params.slide_length = 160;
    speech::dsp::MFCC mfcc(params);
    const std::vector<float> x = speechLike(8000);
    // Sized for 13 coefficients a frame. The options below leave numCeps at its default, which has
    // to give the same width for the sizes to match.
    std::vector<float> expected(static_cast<size_t>(mfcc.numFrames(x.size())) * 13);
    mfcc.computeInto(x.data(), x.size(), expected.data());

    FramePipelineOptions o;
    framePipeline_defaults(&o);
    // The function hands over memory that the caller releases with free, so the pointer carries
    // that as its deleter.
    std::unique_ptr<float, void (*)(void*)> window(window_calFFTWindow(1, 512), std::free);
    o.window = window.get();
    o.hop = 160;
    o.output = FRAME_PIPELINE_CEPSTRA;
    Pipeline p = make(o);
    EXPECT_TRUE(sameBits(chunked(p.get(), x, {160}), expected));
}

// A frame's spectrum handed in gives the row, and the mel values, that the
// stream computes from the frame itself: the spectra come from the same
// configuration with spectrum output, so dither and FFT engine agree.
TEST(FramePipelineSpectrumFrame, GivesTheStreamsRows) {
    // None of the cases asks for an energy column, since a spectrum alone cannot supply one. They
    // differ in FFT length, arithmetic, mel bank and logarithm.
    const Setting cases[] = {
        {"mfcc-class-radix-2", [](FramePipelineOptions& o) {
             o.window = window512().data();
             o.hop = 160;
             o.output = FRAME_PIPELINE_CEPSTRA;
         }},
        {"padded-400-decibels-options-lifter", [](FramePipelineOptions& o) {
             o.frameLength = o.fftLength = 400;
             o.hop = 160;
             o.winLength = 300;
             o.window = window300().data();
             o.framing = FRAME_PIPELINE_PADDED;
             o.padMode = FRAME_PIPELINE_PAD_REFLECT;
             // Pre-emphasis and dither act on the samples before the transform. They are already
             // inside the spectra and must not be applied again when a spectrum is handed in.
             o.preemphasis = 0.97f;
             o.dither = 0.01f;
             o.output = FRAME_PIPELINE_CEPSTRA;
             o.melBank = FRAME_PIPELINE_BANK_CONTINUOUS;
             o.log = FRAME_PIPELINE_LOG_DB;
             o.lifter = 22.0f;
         }},
        {"kaldi-mirror-cepstra", [](FramePipelineOptions& o) {
             o.frameLength = o.winLength = 400;
             o.fftLength = 512;
             o.hop = 160;
             o.window = window400().data();
             o.framing = FRAME_PIPELINE_KALDI_MIRROR;
             o.arithmetic = FRAME_PIPELINE_KALDI;
             o.melBank = FRAME_PIPELINE_BANK_KALDI;
             o.numMels = 23;
             o.lowFreq = 20.0f;
             o.output = FRAME_PIPELINE_CEPSTRA;
             o.lifter = 22.0f;
         }},
    };
    const std::vector<float> x = speechLike(4000);
    for (const Setting& c : cases) {
        FramePipelineOptions o;
        framePipeline_defaults(&o);
        c.apply(o);
        // Three pipelines that differ in their output alone, so what one emits is an intermediate
        // result of the others.
        FramePipelineOptions spectrumOptions = o, melOptions = o;
        spectrumOptions.output = FRAME_PIPELINE_SPECTRUM;
        melOptions.output = FRAME_PIPELINE_MEL;
        Pipeline features = make(o), spectra = make(spectrumOptions), mels = make(melOptions);
        const std::vector<float> spectrum = chunked(spectra.get(), x, {160});
        const std::vector<float> rows = chunked(features.get(), x, {160});
        const std::vector<float> melRows = chunked(mels.get(), x, {160});
        // A real frame has fftLength / 2 + 1 distinct bins: 201 for 400 points, 257 for 512.
        const size_t bins = static_cast<size_t>(o.fftLength / 2 + 1), width = framePipeline_width(features.get());
        // A spectrum row holds two floats per bin.
        const size_t frames = spectrum.size() / (2 * bins);
        // Guards against a comparison of empty results, which would pass without testing anything.
        ASSERT_GT(frames, 10u) << c.name;
        std::vector<float> got(frames * width), gotMels(frames * static_cast<size_t>(o.numMels)), re(bins), im(bins);
        for (size_t f = 0; f < frames; ++f) {
            for (size_t k = 0; k < bins; ++k) {
                // The stream writes real and imaginary parts in turn, while the call below takes
                // them as two separate arrays.
                re[k] = spectrum[(f * bins + k) * 2];
                im[k] = spectrum[(f * bins + k) * 2 + 1];
            }
            // With 0 the call returns the configured row, here cepstra. With 1, in the next call,
            // it stops at the mel values, so one pipeline can give both.
            ASSERT_EQ(framePipeline_spectrumFrame(features.get(), re.data(), im.data(), 0, got.data() + f * width),
                      SPEECH_DSP_OK);
            ASSERT_EQ(framePipeline_spectrumFrame(features.get(), re.data(), im.data(), 1,
                                                  gotMels.data() + f * static_cast<size_t>(o.numMels)),
                      SPEECH_DSP_OK);
        }
        EXPECT_TRUE(sameBits(got, rows)) << c.name;
        EXPECT_TRUE(sameBits(gotMels, melRows)) << c.name;
    }
}

TEST(FramePipelineSpectrumFrame, RefusesWhatNeedsTheFramesSamples) {
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    o.window = window512().data();
    // 512 / 2 + 1 = 257 bins, with an output buffer wide enough for the mel row of the call that
    // succeeds.
    std::vector<float> re(257), im(257), out(64);
    Pipeline spectrum = make(o);
    // A pipeline set to spectrum output has no mel values to return.
    EXPECT_EQ(framePipeline_spectrumFrame(spectrum.get(), re.data(), im.data(), 1, out.data()), SPEECH_DSP_ERR_ARG);
    o.output = FRAME_PIPELINE_MEL;
    o.energy = FRAME_PIPELINE_ENERGY_WINDOWED;
    o.energyColumn = FRAME_PIPELINE_ENERGY_APPEND;
    Pipeline withEnergy = make(o);
    // The energy is taken from the windowed samples, which the caller does not hand over.
    EXPECT_EQ(framePipeline_spectrumFrame(withEnergy.get(), re.data(), im.data(), 0, out.data()), SPEECH_DSP_ERR_ARG);
    // With the energy and its column both switched off, the same mel configuration accepts a
    // spectrum, so the energy was what stood in the way.
    o.energy = FRAME_PIPELINE_ENERGY_NONE;
    o.energyColumn = FRAME_PIPELINE_ENERGY_NONE;
    Pipeline mel = make(o);
    EXPECT_EQ(framePipeline_spectrumFrame(mel.get(), re.data(), im.data(), 0, out.data()), SPEECH_DSP_OK);
    // From here each pointer is null in turn, while the other arguments are those of the call that
    // succeeded.
    EXPECT_EQ(framePipeline_spectrumFrame(nullptr, re.data(), im.data(), 0, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_spectrumFrame(mel.get(), nullptr, im.data(), 0, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_spectrumFrame(mel.get(), re.data(), nullptr, 0, out.data()), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_spectrumFrame(mel.get(), re.data(), im.data(), 0, nullptr), SPEECH_DSP_ERR_ARG);
}

// librosa's top_db as this test spells it: the largest value (NaN aside)
// of the chosen columns of every row, less topDb in double, rounded to float.
void floorUnderLargest(std::vector<float>& rows, size_t width, size_t first, size_t count, double topDb) {
    // The running value is the first argument of std::max, so a NaN compares false and is passed
    // over. With no rows it stays at minus infinity.
    float largest = -INFINITY;
    for (size_t r = 0; r < rows.size() / width; ++r)
        for (size_t c = first; c < first + count; ++c) largest = std::max(largest, rows[r * width + c]);
    // The subtraction is done in double and rounded once. With a largest value of -3 and topDb 20
    // the floor is -23, and -40 becomes -23.
    const auto floor = static_cast<float>(static_cast<double>(largest) - topDb);
    // The row value comes first in std::max, so a NaN already in the rows stays NaN.
    for (size_t r = 0; r < rows.size() / width; ++r)
        for (size_t c = first; c < first + count; ++c) rows[r * width + c] = std::max(rows[r * width + c], floor);
}

// The one-call counterpart of chunked, with an infinite topDb for no floor. The signal has to be
// one the pipeline accepts: a frame count of -1 would turn into an enormous size here.
std::vector<float> wholeSignal(FramePipeline* p, const std::vector<float>& x, double topDb) {
    const int64_t frames = framePipeline_frameCount(p, static_cast<int64_t>(x.size()));
    std::vector<float> out(static_cast<size_t>(frames) * framePipeline_width(p));
    int64_t written = -1;
    EXPECT_EQ(framePipeline_signal(p, x.data(), static_cast<int64_t>(x.size()), 3, topDb, out.data(), frames, &written),
              SPEECH_DSP_OK);
    EXPECT_EQ(written, frames);
    return out;
}

FramePipelineOptions decibelMels(int energyColumn) {
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    o.frameLength = o.fftLength = o.winLength = 400;
    o.hop = 160;
    o.window = window400().data();
    o.framing = FRAME_PIPELINE_PADDED;
    o.output = FRAME_PIPELINE_MEL;
    o.log = FRAME_PIPELINE_LOG_DB;
    o.ref = 0.5;
    o.preemphasis = 0.97f;
    // Energy and column are switched on together, because a column without an energy to fill it is
    // refused at creation.
    o.energy = energyColumn != 0 ? FRAME_PIPELINE_ENERGY_RAW : FRAME_PIPELINE_ENERGY_NONE;
    o.energyColumn = energyColumn;
    return o;
}

// A whole signal's decibel floor: the stream's mel values raised to the
// signal's largest minus topDb, energy columns untouched; topDb = inf is the
// stream itself. The signal's quiet middle puts values under the floor.
TEST(FramePipelineSignal, FloorsMelDecibelsUnderTheSignalsLargest) {
    std::vector<float> x = speechLike(6000);
    // 1500 zero samples span several frames of 400, so some frames are silent throughout rather
    // than merely quieter.
    std::fill(x.begin() + 2000, x.begin() + 3500, 0.0f);
    for (int column : {FRAME_PIPELINE_ENERGY_NONE, FRAME_PIPELINE_ENERGY_APPEND}) {
        // An appended energy is the last column, so the mel values occupy columns 0 to numMels - 1
        // in both rounds.
        const FramePipelineOptions o = decibelMels(column);
        Pipeline p = make(o);
        const std::vector<float> stream = chunked(p.get(), x, {160});
        const size_t width = framePipeline_width(p.get());
        EXPECT_TRUE(sameBits(wholeSignal(p.get(), x, INFINITY), stream));
        // 0 raises all mel values to the largest one; the wider ranges leave more of the stream as
        // it was.
        for (double topDb : {0.0, 20.0, 80.0}) {
            std::vector<float> expected = stream;
            // Only the mel columns are searched and raised, so a large energy value can neither
            // set the floor nor be lifted by it.
            floorUnderLargest(expected, width, 0, static_cast<size_t>(o.numMels), topDb);
            const std::vector<float> floored = wholeSignal(p.get(), x, topDb);
            EXPECT_TRUE(sameBits(floored, expected)) << "top_db " << topDb << ", energy column " << column;
            if (topDb == 20.0) {
                EXPECT_FALSE(sameBits(floored, stream));  // the floor did raise values
            }
        }
    }
}

// Cepstra under the floor are the DCT-II of the floored mel values, liftered,
// with the energy in place of c0: the floor comes before the transform.
TEST(FramePipelineSignal, CepstraTransformTheFlooredMels) {
    std::vector<float> x = speechLike(6000);
    std::fill(x.begin() + 2000, x.begin() + 3500, 0.0f);
    const double topDb = 25.0;
    // The appended energy gives this reference the number that the cepstral pipeline puts in place
    // of c0.
    const FramePipelineOptions melOptions = decibelMels(FRAME_PIPELINE_ENERGY_APPEND);
    Pipeline melPipeline = make(melOptions);
    std::vector<float> mels = wholeSignal(melPipeline.get(), x, topDb);
    // The last column is the energy, which leaves width - 1 mel values.
    const size_t melWidth = framePipeline_width(melPipeline.get()), numMels = melWidth - 1;

    FramePipelineOptions o = melOptions;
    o.output = FRAME_PIPELINE_CEPSTRA;
    o.lifter = 22.0f;
    o.energyColumn = FRAME_PIPELINE_ENERGY_REPLACE_C0;
    // Shares window, framing, logarithm and energy with the mel pipeline, so the two differ in
    // what happens after the mel stage.
    Pipeline p = make(o);
    const size_t ceps = static_cast<size_t>(o.numCeps);
    const speech::engine::dct::DctIIPlan plan(numMels, ceps, true);
    std::vector<double> scratch(plan.scratchSize());
    std::vector<float> lifter(ceps);
    ASSERT_EQ(frontend_kaldiLifter(o.numCeps, o.lifter, lifter.data()), SPEECH_DSP_OK);
    const size_t frames = mels.size() / melWidth;
    std::vector<float> expected(frames * ceps);
    for (size_t f = 0; f < frames; ++f) {
        float* row = expected.data() + f * ceps;
        plan.apply(mels.data() + f * melWidth, row, scratch.data());
        // The lifter runs before the energy is stored. In the other order the energy would be
        // multiplied by lifter[0] as if it were a coefficient.
        for (size_t c = 0; c < ceps; ++c) row[c] *= lifter[c];
        row[0] = mels[f * melWidth + numMels];
    }
    EXPECT_TRUE(sameBits(wholeSignal(p.get(), x, topDb), expected));
    // The pipeline serves a stream again afterwards, unfloored.
    const std::vector<float> stream = chunked(p.get(), x, {160});
    EXPECT_TRUE(sameBits(wholeSignal(p.get(), x, INFINITY), stream));
    // Shows that the floor changed the cepstra, so the comparison above is not met by a pipeline
    // that ignores topDb.
    EXPECT_FALSE(sameBits(stream, expected));
}

TEST(FramePipelineSignal, RefusesAFloorItCannotApply) {
    const std::vector<float> x = speechLike(1000);
    std::vector<float> out(4096);
    FramePipelineOptions natural = decibelMels(FRAME_PIPELINE_ENERGY_NONE);
    natural.log = FRAME_PIPELINE_LOG_NATURAL;
    FramePipelineOptions spectrum;
    framePipeline_defaults(&spectrum);
    spectrum.window = window512().data();
    // A decibel, a natural-log and a spectrum pipeline: the first alone can apply a finite topDb.
    Pipeline db = make(decibelMels(FRAME_PIPELINE_ENERGY_NONE)), ln = make(natural), spec = make(spectrum);
    EXPECT_EQ(framePipeline_signal(ln.get(), x.data(), 1000, 0, 80.0, out.data(), 8, nullptr), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_signal(spec.get(), x.data(), 1000, 0, 80.0, out.data(), 8, nullptr), SPEECH_DSP_ERR_ARG);
    // A negative range would put the floor above the largest value, and NaN defines no floor.
    for (double topDb : {-1.0, static_cast<double>(NAN)})
        EXPECT_EQ(framePipeline_signal(db.get(), x.data(), 1000, 0, topDb, out.data(), 8, nullptr), SPEECH_DSP_ERR_ARG);
    // There is room for one row, but the signal has more frames than that.
    EXPECT_EQ(framePipeline_signal(db.get(), x.data(), 1000, 0, 80.0, out.data(), 1, nullptr), SPEECH_DSP_ERR_ARG);
    // An infinite topDb asks for no floor, so the natural-log pipeline refused above accepts the
    // same signal.
    EXPECT_EQ(framePipeline_signal(ln.get(), x.data(), 1000, 0, INFINITY, out.data(), 8, nullptr), SPEECH_DSP_OK);
}

// Centred reflect framing is numpy's reflect pad of frameLength / 2 over the
// signal and its trailing zeros, less the last frame: each frame is the
// pipeline's own computation of the frame cut from that padded array. The
// lengths put the mirror across one hop, the zeros and both ends at once.
TEST(FramePipelineCentredReflect, FramesOfTheReflectPaddedSignalLessTheLast) {
    // A signal length and the number of zeros that the pipeline appends to it.
    struct Case {
        int samples, zeros;
    };
    // With a half frame of 200 the shortest possible total is 201. 50 + 400 leaves the mirror at
    // the end wholly among zeros, and 0 + 250 has no samples of its own.
    for (const Case c : {Case{201, 0}, Case{399, 0}, Case{400, 0}, Case{401, 7}, Case{50, 400}, Case{0, 250},
                         Case{1283, 1}}) {
        const FramePipelineOptions o = whisperOptions(c.zeros);
        Pipeline p = make(o);
        const std::vector<float> x = speechLike(c.samples);
        const int64_t total = c.samples + c.zeros, half = o.frameLength / 2;
        std::vector<float> padded;
        for (int64_t i = -half; i < total + half; ++i) {
            // The edge sample is not repeated: -1 maps to 1, and total maps to total - 2. For
            // total = 201 the first index, -200, reaches sample 200, the last one.
            const int64_t j = i < 0 ? -i : i >= total ? 2 * (total - 1) - i : i;
            // Positions from c.samples on belong to the trailing zeros, wherever the mirror reads
            // them from.
            padded.push_back(j < c.samples ? x[static_cast<size_t>(j)] : 0.0f);
        }
        // The padded array is one frame longer than the total, so this is total / 160 rounded
        // down: 201 gives 1 and 1284 gives 8. Counting the last frame as well would add one.
        const int64_t frames = static_cast<int64_t>((padded.size() - static_cast<size_t>(o.frameLength)) / 160);
        ASSERT_EQ(framePipeline_frameCount(p.get(), c.samples), frames) << c.samples << " + " << c.zeros;
        const size_t width = framePipeline_width(p.get());
        std::vector<float> expected(static_cast<size_t>(frames) * width);
        for (int64_t f = 0; f < frames; ++f) {
            uint64_t state = 0;
            // Frame f starts f * 160 floats into the padded array. Leaving out the last frame also
            // means that no read of 400 samples passes the end.
            ASSERT_EQ(framePipeline_computeFrame(p.get(), padded.data() + f * 160, &state,
                                                 expected.data() + static_cast<size_t>(f) * width),
                      SPEECH_DSP_OK);
        }
        // The same rows are expected from the stream and from the whole-signal call, which both
        // have to build the mirror themselves.
        EXPECT_TRUE(sameBits(chunked(p.get(), x, {1 << 30}), expected)) << c.samples << " + " << c.zeros;
        EXPECT_TRUE(sameBits(wholeSignal(p.get(), x, INFINITY), expected)) << c.samples << " + " << c.zeros;
    }
}

TEST(FramePipelineCentredReflect, RefusesSignalsTheMirrorCannotCover) {
    Pipeline p = make(whisperOptions(0));
    const std::vector<float> x = speechLike(200);
    std::vector<float> out(80);
    // Mirroring 200 samples to the left needs sample 200, but the last one is 199. One sample more
    // is enough, and 201 / 160 gives one frame.
    EXPECT_EQ(framePipeline_frameCount(p.get(), 200), -1);
    EXPECT_EQ(framePipeline_frameCount(p.get(), 201), 1);
    EXPECT_EQ(framePipeline_signal(p.get(), x.data(), 200, 0, 8.0, out.data(), 1, nullptr), SPEECH_DSP_ERR_ARG);
    ASSERT_EQ(framePipeline_begin(p.get(), 0), SPEECH_DSP_OK);
    int64_t written = -1;
    // While the stream runs, more samples might still follow, so a short signal is accepted and
    // yields no frames. The refusal comes at flush, when its length is final.
    EXPECT_EQ(framePipeline_process(p.get(), x.data(), 200, out.data(), 1, &written), SPEECH_DSP_OK);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(framePipeline_flush(p.get(), out.data(), 1, &written), SPEECH_DSP_ERR_ARG);
}

// Stream frames, floored as the header says (largest less topDb, then
// (v + 4) / 4 in float), are the whole-signal call's: whose stage logs only
// the energies above the floor, with the log10 of a double series where
// that decides the rounding. Silence and a quiet stretch put most values
// under the floor; padding puts whole frames there.
TEST(FramePipelineSignal, Log10StageIsTheStreamFlooredAndRescaled) {
    std::vector<float> x = speechLike(9000);
    std::fill(x.begin() + 2000, x.begin() + 3500, 0.0f);
    // Scaling the samples by 1e-5 scales their power by 1e-10, which is 10 lower in log10: under a
    // floor of 8 below a similar peak, but not under one of 40.
    for (size_t i = 5000; i < 7000; ++i) x[i] *= 1e-5f;
    // 4000 appended zeros add 4000 / 160 = 25 frames.
    for (int64_t zeros : {int64_t{0}, int64_t{4000}}) {
        // Range 0 lifts all values to the peak, while 40 lets far more of the quiet stretch keep
        // its own logarithm.
        for (double range : {0.0, 3.0, 8.0, 40.0}) {
            Pipeline p = make(whisperOptions(zeros));
            std::vector<float> expected = chunked(p.get(), x, {160});
            // A width of 1 treats the array as a single column, so the peak is taken over all
            // values of the signal.
            floorUnderLargest(expected, 1, 0, 1, range);
            // With a largest value of 1 and a range of 8 the floor is -7, so the results run from
            // (-7 + 4) / 4 = -0.75 to 1.25.
            for (float& v : expected) v = (v + 4.0f) / 4.0f;
            EXPECT_TRUE(sameBits(wholeSignal(p.get(), x, range), expected)) << zeros << " zeros, range " << range;
            // A stream of energies left unlogged, floored afterwards, is the same.
            FramePipelineOptions deferred = whisperOptions(zeros);
            // The peak is known after the last frame, so the stream hands out plain energies and
            // floorFrames later does the logarithm, floor and rescaling in place over all rows.
            deferred.deferLog10 = 1;
            Pipeline q = make(deferred);
            std::vector<float> energies = chunked(q.get(), x, {333});
            // Makes sure that the rows really were left unfinished before the next call.
            EXPECT_FALSE(sameBits(energies, expected));
            // The row count is the number of floats over the 80 mels in a row.
            ASSERT_EQ(framePipeline_floorFrames(q.get(), energies.data(), static_cast<int64_t>(energies.size() / 80), range),
                      SPEECH_DSP_OK);
            EXPECT_TRUE(sameBits(energies, expected)) << zeros << " zeros, range " << range << ", deferred";
        }
    }
}

TEST(FramePipelineSignal, FloorFramesRefusals) {
    Pipeline whisper = make(whisperOptions(0));
    FramePipelineOptions spectrum;
    framePipeline_defaults(&spectrum);
    spectrum.window = window512().data();
    Pipeline spectra = make(spectrum);
    // One row of 80 mel values, enough for the single-frame calls.
    float rows[80] = {};
    // A spectrum pipeline has no log10 stage to finish.
    EXPECT_EQ(framePipeline_floorFrames(spectra.get(), rows, 1, 8.0), SPEECH_DSP_ERR_ARG);
    // Infinity is refused here, although framePipeline_signal takes it to mean no floor.
    for (double topDb : {-1.0, static_cast<double>(NAN), static_cast<double>(INFINITY)})
        EXPECT_EQ(framePipeline_floorFrames(whisper.get(), rows, 1, topDb), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_floorFrames(whisper.get(), nullptr, 1, 8.0), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(framePipeline_floorFrames(whisper.get(), rows, -1, 8.0), SPEECH_DSP_ERR_ARG);
    // Null rows are accepted when there are no frames to touch.
    EXPECT_EQ(framePipeline_floorFrames(whisper.get(), nullptr, 0, 8.0), SPEECH_DSP_OK);
    EXPECT_EQ(framePipeline_floorFrames(nullptr, rows, 1, 8.0), SPEECH_DSP_ERR_ARG);
    FramePipelineOptions cepstra = whisperOptions(0);
    // Cepstra transform the logged mel values, which deferring leaves unmade, so the combination
    // is refused when the pipeline is created.
    cepstra.deferLog10 = 1;
    cepstra.output = FRAME_PIPELINE_CEPSTRA;
    FramePipeline* raw = nullptr;
    EXPECT_EQ(framePipeline_new(&raw, &cepstra), SPEECH_DSP_ERR_ARG);
}

// The stage's logarithm over floats of every magnitude (a stride through
// the bit patterns, subnormals, zero, powers of two and their neighbours,
// the hard cases) is exact::log10's, on this process's vector path.
TEST(FramePipelineSignal, Log10OfTheStageIsTheCorrectlyRoundedOne) {
    std::vector<float> values;
    // 0x7f800000 is the pattern of positive infinity, and the patterns below it are zero and the
    // positive finite floats. The stride gives about 1.7 million of them, starting with zero
    // itself.
    for (uint32_t bits = 0; bits < 0x7f800000u; bits += 1237) {
        float v;
        // Copying the bytes reinterprets the pattern without breaking the aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    // From the smallest subnormal, 2^-149, whose lower neighbour is zero, to 2^127, the largest
    // power of two a float can hold.
    for (int e = -149; e < 128; ++e)
        for (float v : {std::ldexp(1.0f, e), std::nextafter(std::ldexp(1.0f, e), 0.0f)}) values.push_back(v);
    for (float v : {1.0f, 10.0f, 100.0f, 0.1f, 1e-10f}) values.push_back(v);
    // The floats whose logarithm lies so near a midpoint between two floats
    // that the double series rounds it the wrong way (every positive float
    // searched): the check must send them back.
    for (uint32_t bits : {0x0a4d4ce8u, 0x0efeee7au, 0x2f149212u}) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    // The stage overwrites its input, so the originals are kept for the reference logarithm.
    std::vector<float> logged = values;
    // The neutral arguments leave the bare logarithm: nothing is shifted, and a lowest value of
    // minus infinity raises nothing, not even the logarithm of zero.
    speech::engine::decibels::logUnderPeak(logged.data(), logged.size(), {0.0f, 0.0f, -INFINITY, {}});
    size_t wrong = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const float want = speech::engine::exact::log10(values[i]);
        // Counts all mismatches but prints the first four, so a broken vector path does not flood
        // the output. Comparing bytes also tells the two zeros apart.
        if (std::memcmp(&want, &logged[i], sizeof want) != 0 && ++wrong < 5)
            ADD_FAILURE() << "log10(" << values[i] << "): " << logged[i] << ", want " << want;
    }
    EXPECT_EQ(wrong, 0u) << "of " << values.size();
    // With a shift, a floor, a threshold and a rescale, value by value as written.
    const speech::engine::decibels::LogUnderPeak stage{1e-3f, 0.25f, -1.5f, {4.0f, 4.0f}};
    std::vector<float> staged = values;
    speech::engine::decibels::logUnderPeak(staged.data(), staged.size(), stage);
    for (size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        // A value under the threshold takes the lowest result without a logarithm. Others get
        // log10 plus the shift, raised to that lowest result. Both then go through the same
        // rescaling, in float.
        const float want = v < stage.threshold ? (stage.lowest + 4.0f) / 4.0f
                                               : (std::max(speech::engine::exact::log10(v) + stage.shift, stage.lowest) + 4.0f) / 4.0f;
        if (std::memcmp(&want, &staged[i], sizeof want) != 0) {
            ADD_FAILURE() << "stage of " << v << ": " << staged[i] << ", want " << want;
            // One mismatch is enough here, since a fault in the stage would repeat over many
            // values.
            break;
        }
    }
}

// A given bank is copied at creation: the caller's array may change after.
TEST(FramePipelineConfigurations, GivenMelBankIsTheBankItCopies) {
    FramePipelineOptions o = whisperOptions(0);
    // One row of weights per mel band, with a weight for each spectrum bin.
    std::vector<float> bank(static_cast<size_t>(o.numMels) * FRONTEND_WHISPER_BINS);
    ASSERT_EQ(frontend_slaneyMelBanks(o.numMels, 400, 16000.0f, 0.0f, 0.0f, bank.data()), SPEECH_DSP_OK);
    // Uses the bank that Whisper's options select, which the weights computed above have to
    // reproduce exactly.
    Pipeline built = make(o);
    o.melBank = FRAME_PIPELINE_BANK_GIVEN;
    o.melWeights = bank.data();
    Pipeline given = make(o);
    // Done after creation but before the first signal, so a pipeline that still read the caller's
    // array would give different rows.
    std::fill(bank.begin(), bank.end(), 1.0f);
    const std::vector<float> x = speechLike(3000);
    EXPECT_TRUE(sameBits(wholeSignal(given.get(), x, 8.0), wholeSignal(built.get(), x, 8.0)));
    // Asking for a given bank without weights is refused at creation.
    o.melWeights = nullptr;
    FramePipeline* raw = nullptr;
    EXPECT_EQ(framePipeline_new(&raw, &o), SPEECH_DSP_ERR_ARG);
}

// A bank with the shapes a given one may have: a band over no bin, single
// bins at either end, one band over every bin with zeros of both signs and
// negative weights inside, and weights large enough to overflow the sum.
std::vector<float> hostileBank(int mels, int bins) {
    std::vector<float> bank(static_cast<size_t>(mels) * static_cast<size_t>(bins), 0.0f);
    uint64_t state = 7;
    // Yields values in [0, 1) from a fixed start, so the bank is the same in each run.
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<double>(state >> 40) / static_cast<double>(1ull << 24));
    };
    for (int m = 0; m < mels; ++m) {
        float* row = bank.data() + static_cast<size_t>(m) * static_cast<size_t>(bins);
        switch (m % 6) {
            // The band keeps its zeros and so has no bin with a weight.
            case 0: break;
            case 1: row[m % 2 == 0 ? 0 : bins - 1] = 0.5f; break;
            case 2:
                // Every third weight is a zero, positive at even bins and negative at odd ones.
                // The rest lie in [-0.25, 0.75), so partial sums can fall as well as rise.
                for (int k = 0; k < bins; ++k) row[k] = k % 3 == 0 ? (k % 2 == 0 ? 0.0f : -0.0f) : next() - 0.25f;
                break;
            // 3e38 is close to the largest float, about 3.4e38, so powers near one in both bins
            // already push the sum to infinity.
            case 3: row[bins / 2] = 3e38f; row[bins / 2 + 1] = 3e38f; break;
            default:
                // At most nine bins starting at bin m, cut at the end of the row, so neighbouring
                // bands start at different places and overlap.
                for (int k = m; k < std::min(bins, m + 9); ++k) row[k] = next();
        }
    }
    return bank;
}

// Mel sums side by side give each band's own sum, over its own bins, in
// the plain loop's order, whatever the bank holds; non-finite powers take
// every bin, as the plain sum has it.
TEST(FramePipelineConfigurations, MelSumsAreThePlainSumsOfAnyBank) {
    // 5 and 17 leave bands over after groups of four or eight, while 12 divides by four.
    for (int mels : {5, 12, 17}) {
        FramePipelineOptions o;
        framePipeline_defaults(&o);
        o.frameLength = o.fftLength = o.winLength = 64;
        o.hop = 16;
        const std::vector<float> window = hann(64);
        o.window = window.data();
        o.fftEngine = FRAME_PIPELINE_FFT_ANY;
        // 64 / 2 + 1 bins for a transform of 64 points.
        const int bins = 33;
        // Created while the output is still the spectrum. The same options are then changed to mel
        // output, so both pipelines see identical frames.
        Pipeline spectra = make(o);
        const std::vector<float> bank = hostileBank(mels, bins);
        o.output = FRAME_PIPELINE_MEL;
        // Without a logarithm the rows are the sums themselves and can be compared directly.
        o.log = FRAME_PIPELINE_LOG_NONE;
        o.melBank = FRAME_PIPELINE_BANK_GIVEN;
        o.numMels = mels;
        o.melWeights = bank.data();
        Pipeline sums = make(o);
        std::vector<float> x = speechLike(2000);
        x[900] = 1e30f;  // squares overflow in the frames that hold it
        const std::vector<float> spectrum = wholeSignal(spectra.get(), x, INFINITY);
        const std::vector<float> got = wholeSignal(sums.get(), x, INFINITY);
        const size_t frames = spectrum.size() / (2 * bins);
        ASSERT_EQ(got.size(), frames * static_cast<size_t>(mels));
        for (size_t f = 0; f < frames; ++f)
            for (int m = 0; m < mels; ++m) {
                float want = 0.0f;
                // Runs over all bins, even those of weight zero: an infinite power times zero is
                // NaN, so a frame that overflowed gives NaN even in a band with no weights.
                for (int k = 0; k < bins; ++k) {
                    const float re = spectrum[f * 2 * bins + 2 * static_cast<size_t>(k)];
                    const float im = spectrum[f * 2 * bins + 2 * static_cast<size_t>(k) + 1];
                    // Adds in rising bin order and in float. Another order could round differently
                    // and fail the byte comparison.
                    want += (re * re + im * im) * bank[static_cast<size_t>(m) * bins + static_cast<size_t>(k)];
                }
                // A NaN's sign and payload depend on the operation that made it, so it is brought
                // to one fixed pattern before bytes are compared.
                want = speech::engine::nan::canonical(want);
                const float value = got[f * static_cast<size_t>(mels) + static_cast<size_t>(m)];
                ASSERT_EQ(std::memcmp(&value, &want, sizeof want), 0)
                    << mels << " mels, frame " << f << " mel " << m << ": " << value << " vs " << want;
            }
    }
}

TEST(FramePipelineRefusals, DocumentedStatuses) {
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    FramePipeline* raw = nullptr;
    EXPECT_EQ(framePipeline_new(&raw, &o), SPEECH_DSP_ERR_ARG);  // no window
    const std::vector<float>& w = window512();
    o.window = w.data();
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type. A transform of 256 points is shorter than the 512-sample frame, and an
    // energy column needs an energy.
    for (auto spoil : {+[](FramePipelineOptions& b) { b.hop = 0; }, +[](FramePipelineOptions& b) { b.fftLength = 256; },
                       +[](FramePipelineOptions& b) { b.output = 7; },
                       +[](FramePipelineOptions& b) { b.energyColumn = FRAME_PIPELINE_ENERGY_APPEND; }}) {
        // Each round starts from the valid options, so the refusal is due to the one field
        // changed.
        FramePipelineOptions bad = o;
        spoil(bad);
        EXPECT_EQ(framePipeline_new(&raw, &bad), SPEECH_DSP_ERR_ARG);
    }
    Pipeline p = make(o);
    // Holds more than one spectrum row, which takes 2 * 257 = 514 floats.
    float out[2048];
    int64_t written = 0;
    // No begin has been called yet, and that is reported as a wrong state rather than a wrong
    // argument.
    EXPECT_EQ(framePipeline_process(p.get(), out, 1, out, 0, &written), SPEECH_DSP_ERR_STATE);
    ASSERT_EQ(framePipeline_begin(p.get(), 0), SPEECH_DSP_OK);
    const std::vector<float> x = speechLike(600);
    // 600 samples complete a frame of 512, so a capacity of 0 rows is too small. The refused call
    // takes nothing in: the same samples are accepted next, with room for one row.
    EXPECT_EQ(framePipeline_process(p.get(), x.data(), 600, out, 0, &written), SPEECH_DSP_ERR_ARG);  // no room
    EXPECT_EQ(framePipeline_process(p.get(), x.data(), 600, out, 1, &written), SPEECH_DSP_OK);
    EXPECT_EQ(framePipeline_flush(p.get(), out, 1, &written), SPEECH_DSP_OK);
    // The first flush ended the stream, so both a second flush and further samples are state
    // errors.
    EXPECT_EQ(framePipeline_flush(p.get(), out, 1, &written), SPEECH_DSP_ERR_STATE);
    EXPECT_EQ(framePipeline_process(p.get(), x.data(), 1, out, 1, &written), SPEECH_DSP_ERR_STATE);
}

}  // namespace
