// The frame pipeline: creation from fuzzed options (refused only with
// SPEECH_DSP_ERR_ARG), then a fuzzed signal fed in fuzzed chunks, each output
// array sized exactly by the pipeline's own counts so that any write past
// them is caught, and the property that the chunks give the frames of one
// chunk bit for bit (NaN included).
#include <cmath>
#include <cstring>

#include "speech_dsp/engine/frame_pipeline.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxFrame = 600;
// Bounds the signal length; the entry point also uses one more than this as a chunk size that no
// signal can fill.
constexpr size_t kMaxSamples = 6000;

struct Free {
    void operator()(FramePipeline* p) const { framePipeline_free(p); }
};
using Pipeline = std::unique_ptr<FramePipeline, Free>;

// Starts from the defaults and overwrites fields with fuzzed values, invalid ones included, since
// refusal is an allowed outcome. The result points into window, so the caller must keep that
// vector alive and unresized while the options are in use.
FramePipelineOptions fuzzedOptions(fuzz::Input& in, std::vector<float>& window) {
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    o.framing = in.anyInt(0, 3);
    o.trailingZeros = in.pick<int64_t>({0, 37, 250, -1});
    o.frameLength = in.intIn(-1, kMaxFrame);
    o.hop = in.flag() ? in.intIn(-1, 300) : in.anyInt(1, 300);
    o.padPosition = in.anyInt(0, 2);
    o.padMode = in.anyInt(0, 2);
    o.padLeft = in.anyFloat();
    o.padRight = in.anyFloat();
    o.dither = in.flag() ? 0.0f : in.anyFloat();
    o.seed = in.byte();
    o.removeDc = in.intIn(0, 1);
    o.energy = in.anyInt(0, 2);
    o.preemphasis = in.flag() ? 0.0f : in.anyFloat();
    // Zero leaves the window fields at their defaults.
    const int winLength = in.intIn(0, kMaxFrame);
    if (winLength >= 1 && winLength <= kMaxFrame) {
        window.resize(static_cast<size_t>(winLength));
        for (float& w : window) w = in.flag() ? 1.0f : in.anyFloat();
        o.window = window.data();
        o.winLength = winLength;
    }
    // Either equal to the frame length or independent of it, so an FFT shorter than the frame
    // occurs too.
    o.fftLength = in.flag() ? o.frameLength : in.intIn(-1, 1024);
    o.fftEngine = in.anyInt(0, 1);
    o.output = in.anyInt(0, 3);
    o.arithmetic = in.anyInt(0, 1);
    o.power = in.pick<float>({2.0f, 1.0f, 0.5f, 3.0f, 0.0f, -1.0f});
    o.melBank = in.anyInt(0, 2);
    o.melScale = in.anyInt(0, 1);
    o.melNorm = in.anyInt(0, 1);
    o.numMels = in.intIn(-1, 80);
    o.sampleRate = in.pick<float>({16000.0f, 8000.0f, 22050.5f, 0.0f, -1.0f});
    o.lowFreq = in.pick<float>({0.0f, 20.0f, 300.0f, -5.0f});
    o.highFreq = in.pick<float>({0.0f, -400.0f, 3400.0f, 9000.0f});
    o.log = in.anyInt(0, 3);
    o.rescaleAdd = in.pick<float>({0.0f, 4.0f});
    o.rescaleDivisor = in.pick<float>({0.0f, 4.0f, -2.0f});
    o.numCeps = in.intIn(-1, 40);
    o.lifter = in.pick<float>({0.0f, 22.0f, -1.0f});
    o.energyColumn = in.anyInt(0, 7);
    o.energyFloor = in.pick<float>({0.0f, 1.0f});
    o.finiteOnly = in.intIn(0, 1);
    return o;
}

// The frames of x in chunks of the fuzzed sizes; false when the pipeline
// refused a chunk (finiteOnly only) or the signal (too short to mirror,
// centred reflect framing only).
bool run(FramePipeline* p, const std::vector<float>& x, const std::vector<size_t>& sizes, std::vector<float>& out) {
    // Starts a new stream, which is what lets one pipeline be used for several runs in a row.
    FUZZ_CHECK(framePipeline_begin(p, 1) == SPEECH_DSP_OK);
    const size_t width = framePipeline_width(p);
    size_t at = 0, next = 0;
    while (at < x.size()) {
        // The sizes are used in rotation and the last chunk is cut to fit: sizes 3 and 0 split 7
        // samples into 3, 0, 3, 0, 1. At least one size must be above zero or the loop never ends.
        const size_t n = std::min(x.size() - at, sizes[next++ % sizes.size()]);
        const int64_t frames = framePipeline_framesAfter(p, static_cast<int64_t>(n));
        FUZZ_CHECK(frames >= 0);
        std::vector<float> rows(static_cast<size_t>(frames) * width);
        // No valid count is negative, so a call that succeeds without setting it fails the check
        // below.
        int64_t written = -1;
        const int status = framePipeline_process(p, x.data() + at, static_cast<int64_t>(n), rows.data(), frames,
                                                 &written);
        // Rows from earlier chunks stay in out, so the caller must ignore out when the result is
        // false.
        if (status == SPEECH_DSP_ERR_ARG) return false;
        FUZZ_CHECK(status == SPEECH_DSP_OK && written == frames);
        out.insert(out.end(), rows.begin(), rows.end());
        at += n;
    }
    const int64_t rest = framePipeline_framesAtFlush(p);
    std::vector<float> rows(static_cast<size_t>(rest) * width);
    int64_t written = -1;
    // A negative count for the full length marks a signal that cannot be framed. The refusal comes
    // at the flush because until then more samples could still arrive.
    if (framePipeline_frameCount(p, static_cast<int64_t>(x.size())) < 0) {
        FUZZ_CHECK(framePipeline_flush(p, rows.data(), rest, &written) == SPEECH_DSP_ERR_ARG);
        return false;
    }
    FUZZ_CHECK(framePipeline_flush(p, rows.data(), rest, &written) == SPEECH_DSP_OK && written == rest);
    out.insert(out.end(), rows.begin(), rows.end());
    // A stream ends once: a second flush is a state error until the next begin.
    FUZZ_CHECK(framePipeline_flush(p, rows.data(), rest, &written) == SPEECH_DSP_ERR_STATE);
    return true;
}

// Any NaN matches any other NaN, whatever its bits. All other values must match bit for bit, so
// 0.0 and -0.0 differ.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool nanA = a[i] != a[i], nanB = b[i] != b[i];
        if (nanA != nanB || (!nanA && std::memcmp(&a[i], &b[i], sizeof(float)) != 0)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::vector<float> window;
    const FramePipelineOptions options = fuzzedOptions(in, window);
    FramePipeline* raw = nullptr;
    const int status = framePipeline_new(&raw, &options);
    FUZZ_CHECK(status == SPEECH_DSP_OK || status == SPEECH_DSP_ERR_ARG || status == SPEECH_DSP_ERR_NOMEM);
    if (status != SPEECH_DSP_OK) {
        // A failed creation must not leave a pointer behind, as nothing here would free it.
        FUZZ_CHECK(raw == nullptr);
        return 0;
    }
    Pipeline pipeline(raw);
    const size_t length = static_cast<size_t>(in.intIn(0, static_cast<int>(kMaxSamples)));
    const std::vector<float> x = in.samples(length, in.flag());
    std::vector<size_t> sizes;
    for (int i = in.intIn(1, 6); i > 0; --i) sizes.push_back(static_cast<size_t>(in.intIn(0, 700)));
    // With zeros only, run would feed empty chunks for ever. Sizes 0, 0 become 0, 0, 1, which
    // advances one sample per round.
    if (sizes == std::vector<size_t>(sizes.size(), 0)) sizes.push_back(1);

    std::vector<float> whole, pieces;
    // One size larger than any signal makes the whole signal a single chunk, the reference for the
    // fuzzed chunks.
    const bool taken = run(pipeline.get(), x, {kMaxSamples + 1}, whole);
    FUZZ_CHECK(!taken || whole.size() == static_cast<size_t>(framePipeline_frameCount(pipeline.get(),
                                                                                       static_cast<int64_t>(length))) *
                                             framePipeline_width(pipeline.get()));
    const bool chunkedTaken = run(pipeline.get(), x, sizes, pieces);
    // Whether a signal is refused must not depend on how it was cut.
    FUZZ_CHECK(taken == chunkedTaken);
    FUZZ_CHECK(!taken || sameBits(whole, pieces));

    // The whole signal in one call: without a floor, the stream's bits; a
    // floor is taken by the mel configurations with LOG_DB or LOG_10 only.
    // LOG_10 knows the whole signal there: it refuses NaN and infinity
    // whatever finiteOnly says, and scales a signal from 2^40 up.
    const int64_t frames = std::max<int64_t>(0, framePipeline_frameCount(pipeline.get(), static_cast<int64_t>(length)));
    // Sized from a count clamped at zero, because a refused signal has a negative count that would
    // turn into a huge size.
    std::vector<float> once(static_cast<size_t>(frames) * framePipeline_width(pipeline.get()));
    const bool mels = options.output == FRAME_PIPELINE_MEL || options.output == FRAME_PIPELINE_CEPSTRA;
    const bool log10 = mels && options.log == FRAME_PIPELINE_LOG_10;
    float largest = 0.0f;
    // A NaN stays once stored, since no comparison with it is true and only another NaN replaces
    // it. Infinity can give way only to NaN. The result is therefore finite exactly when every
    // sample is.
    for (float v : x) largest = std::isnan(v) || std::fabs(v) > largest ? std::fabs(v) : largest;
    const bool accepted = taken && !(log10 && !std::isfinite(largest));
    // An infinite range means no floor, so this call is valid for any configuration.
    const int plain = framePipeline_signal(pipeline.get(), x.data(), static_cast<int64_t>(length), 1, INFINITY,
                                           once.data(), frames, nullptr);
    FUZZ_CHECK(plain == (accepted ? SPEECH_DSP_OK : SPEECH_DSP_ERR_ARG));
    FUZZ_CHECK(!accepted || (log10 && largest >= 0x1.0p40f) || sameBits(whole, once));
    const double topDb = in.intIn(0, 120);
    const bool floors = mels && (options.log == FRAME_PIPELINE_LOG_DB || log10);
    const int floored = framePipeline_signal(pipeline.get(), x.data(), static_cast<int64_t>(length), 1, topDb,
                                             once.data(), frames, nullptr);
    // A finite range must be refused where the configuration has no floor, even for a signal
    // accepted above. Only the status is checked, as the floor may change the values.
    FUZZ_CHECK(floored == (floors && accepted ? SPEECH_DSP_OK : SPEECH_DSP_ERR_ARG));
    return 0;
}
