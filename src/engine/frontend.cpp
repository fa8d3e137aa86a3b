// Frame preparation for speech front ends; the placement and reflection rules
// are Kaldi's (feature-window), the window centring librosa's pad_center.
#include "engine/exact_math.h"
#include "engine/padding.h"
#include "speech_dsp/engine/frontend.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>
#include <type_traits>

namespace exact = speech::engine::exact;

namespace {

// Builds windows, sample frames, mel filter banks and cepstral lifters for speech front ends, and
// computes Whisper log-mel features for a whole signal or for a stream of fixed-length items. The
// stateless routines write into buffers the caller has sized. The streaming part cuts incoming
// samples at item boundaries: feedItem passes them through a frame pipeline and gathers the
// frames, and finishItem applies the item-wide floor and hands them out. One WhisperStream holds
// the progress through the current item. After a successful flush the stream takes no more samples
// until it is reset.
constexpr double kTwoPi = 6.283185307179586476925286766559;

// The caller passes a = 2 pi / (N - 1), so a * i runs from 0 to 2 pi over the window, while the
// sine window uses half that angle and covers a single arch. A kind without a case gives the
// constant 1, a rectangular window.
double kaldiWindowValue(int kind, double a, double i, double blackmanCoeff) {
    switch (kind) {
        case FRONTEND_WINDOW_HANNING:
            return 0.5 - 0.5 * exact::cos(a * i);
        case FRONTEND_WINDOW_HAMMING:
            return 0.54 - 0.46 * exact::cos(a * i);
        case FRONTEND_WINDOW_POVEY:
            return exact::pow(0.5 - 0.5 * exact::cos(a * i), 0.85);
        case FRONTEND_WINDOW_BLACKMAN:
            return blackmanCoeff - 0.5 * exact::cos(a * i) + (0.5 - blackmanCoeff) * exact::cos(2.0 * a * i);
        case FRONTEND_WINDOW_SINE:
            return exact::sin(0.5 * a * i);
        default:
            return 1.0;
    }
}

// Without edge snipping, frame centres sit at index * shift + shift / 2, so a start may be
// negative: index 0 with length 400 and shift 160 starts at 80 - 200 = -120. Callers must handle
// positions outside the signal.
int64_t firstSample(int64_t index, int frameLength, int frameShift, int snipEdges) {
    if (snipEdges != 0) {
        return index * frameShift;
    }
    return index * frameShift + frameShift / 2 - frameLength / 2;
}

// Natural-log form of the mel scale, on which 1000 Hz comes out at about 1000 mel.
float kaldiMel(float freq) {
    return 1127.0f * exact::log(1.0f + freq / 700.0f);
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kSlaneyHzPerMel = 200.0 / 3.0;
constexpr double kSlaneyBreakHz = 1000.0;
// 1000 / (200 / 3) = 15 mel, the point where the linear and the logarithmic branch meet.
constexpr double kSlaneyBreakMel = kSlaneyBreakHz / kSlaneyHzPerMel;

// Mel step of the logarithmic part: 27 mel multiply the frequency by 6.4, so 15 + 27 = 42 mel is
// 6400 Hz.
double slaneyLogStep() {
    return exact::log(6.4) / 27.0;
}

// Both branches give 15 at 1000 Hz, so the scale has no jump there. slaneyHz inverts it and must
// keep the same break point and step.
double slaneyMel(double hz) {
    if (hz < kSlaneyBreakHz) {
        return hz / kSlaneyHzPerMel;
    }
    return kSlaneyBreakMel + exact::log(hz / kSlaneyBreakHz) / slaneyLogStep();
}

double slaneyHz(double mel) {
    if (mel < kSlaneyBreakMel) {
        return kSlaneyHzPerMel * mel;
    }
    return kSlaneyBreakHz * exact::exp(slaneyLogStep() * (mel - kSlaneyBreakMel));
}

// HTK's mel scale (librosa's htk=True), in double.
double htkMel(double hz) {
    return 2595.0 * exact::log10(1.0 + hz / 700.0);
}

// Inverse of htkMel; the constants of the two must stay equal, or the band edges no longer land on
// the requested frequencies.
double htkHz(double mel) {
    return 700.0 * (exact::pow(10.0, mel / 2595.0) - 1.0);
}

// floor(position) as an int, or 0 when it is not finite or does not fit.
int edgeBin(float position) {
    const float floored = std::floor(position);
    // The range test comes before the cast because converting an out-of-range float to int is
    // undefined. The upper bound is the exclusive 2^31, since 2^31 - 1 has no exact float.
    if (!std::isfinite(floored) || floored < -2147483648.0f || floored >= 2147483648.0f) return 0;
    return static_cast<int>(floored);
}

// Advances the caller's state by a fixed odd step and scrambles a copy of it, so the same starting
// state reproduces the same sequence.
uint64_t splitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform in (0, 1], 53 bits.
double uniformOpenZero(uint64_t& state) {
    // Dropping 11 bits leaves 0 to 2^53 - 1; adding 1 before scaling shifts this to 1 to 2^53, so
    // the result can be 1 but not 0.
    return static_cast<double>((splitMix64(state) >> 11) + 1) * 0x1.0p-53;
}

// Box-Muller transform, keeping only the cosine value, so each sample costs two draws. The draws
// are separate statements to fix their order, and u1 is above 0, which keeps the logarithm finite.
double standardNormal(uint64_t& state) {
    const double u1 = uniformOpenZero(state);
    const double u2 = uniformOpenZero(state);
    return std::sqrt(-2.0 * exact::log(u1)) * exact::cos(kTwoPi * u2);
}

// Half a frame, the reach of centred framing beyond the signal's start. A signal must be longer
// than this to be accepted.
constexpr int64_t kWhisperCentre = FRONTEND_WHISPER_FRAME_LENGTH / 2;
constexpr float kWhisperRate = 16000.0f;
constexpr double kWhisperLogFloor = 1e-10;

// Lets unique_ptr release a pipeline through its C interface on each exit path.
struct PipelineFree {
    void operator()(FramePipeline* p) const { framePipeline_free(p); }
};

// From this magnitude up framePipeline_signal scales an item (see
// frame_pipeline.h), which a stream cannot do before the item's end.
constexpr float kWhisperLargestUnscaled = 0x1.0p40f;
// Upper limit on the block of zeros; flush feeds the block repeatedly rather than holding a whole
// item of silence.
constexpr size_t kWhisperZeros = 4096;

// Takes the maximum found so far as its starting value, so a peak can be carried across the chunks
// of an item.
float largestMagnitude(const float* x, int64_t n, float largest) {
    for (int64_t i = 0; i < n; ++i) {
        largest = std::max(largest, std::fabs(x[i]));
    }
    return largest;
}

// Infinities and NaNs are the floats whose exponent bits are all ones. Testing the bits keeps the
// answer independent of floating-point compiler options, and the loop without an early exit can be
// vectorised. With n = 0 nothing is read, so x may then be null.
bool allFinite(const float* x, int64_t n) {
    uint32_t nonFinite = 0;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        nonFinite |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    return nonFinite == 0;
}

}  // namespace

// State of one stream. Between successful calls have stays below itemLength, because an item is
// finished as soon as it is full. The buffers get their sizes on creation and are reused for each
// item.
struct WhisperStream {
    std::unique_ptr<FramePipeline, PipelineFree> pipeline;
    int64_t itemLength = 0, itemFrames = 0;
    // Floats per frame, the stride inside frames and in the caller's output.
    size_t width = 0;
    std::vector<float> samples;  // the item's, for an item that must be scaled
    std::vector<float> frames;   // the item's frames as the pipeline completes them
    std::vector<float> zeros;    // what flush pads the last item with
    // Samples taken into the current item, and frames the pipeline has already written for it.
    int64_t have = 0, framesDone = 0;
    // Peak magnitude of the current item, which decides in finishItem whether its frames can be
    // used as they are.
    float largest = 0.0f;
    // begun tells whether the pipeline was started for the current item; flushed closes the stream
    // until a reset.
    bool begun = false, flushed = false;
};

namespace {

size_t itemFloats(const WhisperStream& s) { return static_cast<size_t>(s.itemFrames) * s.width; }

// Adds n samples to the current item. The caller must keep n within itemLength - have, as the copy
// into samples is not checked here.
int feedItem(WhisperStream& s, const float* x, int64_t n) {
    // The pipeline is started with an item's first samples, so a stream at an item boundary has
    // nothing pending.
    if (!s.begun) {
        const int status = framePipeline_begin(s.pipeline.get(), 0);
        if (status != SPEECH_DSP_OK) return status;
        s.begun = true;
    }
    int64_t written = 0;
    // New frames go directly behind those already finished, with the remaining frames of the item
    // as capacity.
    const int status = framePipeline_process(s.pipeline.get(), x, n, s.frames.data() + static_cast<size_t>(s.framesDone) * s.width,
                                             s.itemFrames - s.framesDone, &written);
    if (status != SPEECH_DSP_OK) return status;
    s.framesDone += written;
    // Samples are kept for quiet items too, since a loud one may show itself only in its last
    // chunk, when the earlier samples are needed again.
    std::memcpy(s.samples.data() + s.have, x, static_cast<size_t>(n) * sizeof(float));
    s.have += n;
    s.largest = largestMagnitude(x, n, s.largest);
    return SPEECH_DSP_OK;
}

// The item's frames under its own clamp, into out: the bits of
// framePipeline_signal over the item, which only a loud item (scaled there)
// needs to be computed by again.
int finishItem(WhisperStream& s, float* out) {
    int64_t written = 0;
    // The end of the item can hold back frames that reach past its last sample; flushing completes
    // them behind the earlier ones.
    int status = framePipeline_flush(s.pipeline.get(), s.frames.data() + static_cast<size_t>(s.framesDone) * s.width,
                                     s.itemFrames - s.framesDone, &written);
    // A loud item discards the streamed frames and is computed afresh from the stored samples,
    // because its scale depends on the peak of the whole item.
    if (status == SPEECH_DSP_OK && s.largest >= kWhisperLargestUnscaled) {
        status = framePipeline_signal(s.pipeline.get(), s.samples.data(), s.itemLength, 0, FRONTEND_WHISPER_FLOOR_RANGE,
                                      out, s.itemFrames, nullptr);
    } else if (status == SPEECH_DSP_OK) {
        std::memcpy(out, s.frames.data(), itemFloats(s) * sizeof(float));
        // The floor is applied only now, on the complete item, because it is set for the item as a
        // whole and not chunk by chunk.
        status = framePipeline_floorFrames(s.pipeline.get(), out, s.itemFrames, FRONTEND_WHISPER_FLOOR_RANGE);
    }
    // Cleared on failure as well, so the next samples start a new item with a fresh begin.
    s.have = s.framesDone = 0;
    s.largest = 0.0f;
    s.begun = false;
    return status;
}

}  // namespace

extern "C" {

int frontend_kaldiWindow(int kind, int length, float blackmanCoeff, float* out) {
    // The range test relies on the window constants being consecutive, with Hamming first and sine
    // last.
    if (kind < FRONTEND_WINDOW_HAMMING || kind > FRONTEND_WINDOW_SINE || length < 1 || out == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    // One point would make the divisor length - 1 zero.
    if (length == 1) {
        out[0] = 1.0f;
        return SPEECH_DSP_OK;
    }
    // Dividing by length - 1 makes the window symmetric, with both end points included.
    const double a = kTwoPi / static_cast<double>(length - 1);
    for (int i = 0; i < length; ++i) {
        const double value = kaldiWindowValue(kind, a, static_cast<double>(i), static_cast<double>(blackmanCoeff));
        out[i] = static_cast<float>(value);
    }
    return SPEECH_DSP_OK;
}

// Pads a window with zeros to the frame length. For an odd surplus the extra zero goes to the end:
// 3 points in 6 get 1 before and 2 after. The buffers must not overlap, as out is cleared before
// window is read.
int frontend_centerWindow(const float* window, int winLength, int frameLength, float* out) {
    if (window == nullptr || out == nullptr || winLength < 1 || winLength > frameLength) {
        return SPEECH_DSP_ERR_ARG;
    }
    const int before = (frameLength - winLength) / 2;
    std::memset(out, 0, static_cast<size_t>(frameLength) * sizeof(float));
    std::memcpy(out + before, window, static_cast<size_t>(winLength) * sizeof(float));
    return SPEECH_DSP_OK;
}

int64_t frontend_frameCount(int64_t signalLength, int frameLength, int frameShift, int snipEdges) {
    if (signalLength < 0 || frameLength < 1 || frameShift < 1) {
        return -1;
    }
    if (snipEdges != 0) {
        // Only frames lying wholly inside the signal count: 16000 samples with length 400 and
        // shift 160 give 1 + 15600 / 160 = 98.
        return signalLength < frameLength ? 0 : 1 + (signalLength - frameLength) / frameShift;
    }
    // The signal length is rounded to the nearest number of shifts, whatever the frame length:
    // 16000 samples at shift 160 give 100 frames, and an empty signal gives 0.
    return (signalLength + frameShift / 2) / frameShift;
}

int frontend_extractFrame(const float* signal, int64_t signalLength, int64_t index, int frameLength, int frameShift,
                          int snipEdges, float* out) {
    const int64_t count = frontend_frameCount(signalLength, frameLength, frameShift, snipEdges);
    // Invalid sizes arrive here as count -1. An index below count also implies a non-empty signal,
    // which the reflection below depends on.
    if (signal == nullptr || out == nullptr || count < 0 || index < 0 || index >= count) {
        return SPEECH_DSP_ERR_ARG;
    }
    const int64_t start = firstSample(index, frameLength, frameShift, snipEdges);
    // Frames inside the signal are copied in one go. With snipped edges each valid index ends
    // here, so the loop below serves only unsnipped frames at the borders.
    if (start >= 0 && start + frameLength <= signalLength) {
        std::memcpy(out, signal + start, static_cast<size_t>(frameLength) * sizeof(float));
        return SPEECH_DSP_OK;
    }
    for (int i = 0; i < frameLength; ++i) {
        out[i] = signal[speech::engine::padding::kaldiMirror(start + i, signalLength)];
    }
    return SPEECH_DSP_OK;
}

void frontend_removeDc(float* frame, int length) {
    if (length < 1) {
        return;
    }
    // Summed in double so that rounding does not build up over a long frame.
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
        sum += frame[i];
    }
    const float mean = static_cast<float>(sum / static_cast<double>(length));
    for (int i = 0; i < length; ++i) {
        frame[i] -= mean;
    }
}

void frontend_preemphasize(float* frame, int length, float coefficient) {
    if (length < 1) {
        return;
    }
    // Runs backwards so that each sample still sees its unmodified predecessor. With coefficient
    // 0.5, the frame 1, 2, 3 becomes 0.5, 1.5, 2.
    for (int i = length - 1; i > 0; --i) {
        frame[i] -= coefficient * frame[i - 1];
    }
    // The first sample has no predecessor and stands in for it.
    frame[0] -= coefficient * frame[0];
}

void frontend_dither(float* frame, int length, float amount, uint64_t* state) {
    // Returns before state is touched, so with amount 0 the generator does not advance and state
    // may be null.
    if (amount == 0.0f) {
        return;
    }
    for (int i = 0; i < length; ++i) {
        frame[i] += amount * static_cast<float>(standardNormal(*state));
    }
}

// Writes numBins rows of paddedLength / 2 + 1 weights, with triangles that are linear in mel
// rather than in Hz.
int frontend_kaldiMelBanks(int numBins, int paddedLength, float sampleRate, float lowFreq, float highFreq,
                           float* weights) {
    if (numBins < 1 || paddedLength < 2 || !(sampleRate > 0.0f) || !std::isfinite(sampleRate) || weights == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    const float nyquist = 0.5f * sampleRate;
    // A highFreq of zero or less is an offset from Nyquist: at 16000 Hz, -400 means 7600.
    const float high = highFreq > 0.0f ? highFreq : nyquist + highFreq;
    // The negated comparisons also reject NaN, which fails each of them.
    if (!(lowFreq >= 0.0f) || !(high > lowFreq) || !(high <= nyquist)) {
        return SPEECH_DSP_ERR_ARG;
    }
    const int columns = paddedLength / 2 + 1;
    const float binWidth = sampleRate / static_cast<float>(paddedLength);
    const float melLow = kaldiMel(lowFreq);
    // Neighbouring triangles overlap by half, so numBins filters need numBins + 1 equal steps
    // between the two limits.
    const float melDelta = (kaldiMel(high) - melLow) / static_cast<float>(numBins + 1);
    std::memset(weights, 0, static_cast<size_t>(numBins) * static_cast<size_t>(columns) * sizeof(float));
    for (int bin = 0; bin < numBins; ++bin) {
        const float left = melLow + static_cast<float>(bin) * melDelta;
        const float center = melLow + static_cast<float>(bin + 1) * melDelta;
        const float right = melLow + static_cast<float>(bin + 2) * melDelta;
        float* row = weights + static_cast<size_t>(bin) * static_cast<size_t>(columns);
        // Stops before the last column, which keeps its zero from the memset.
        for (int i = 0; i < paddedLength / 2; ++i) {
            const float mel = kaldiMel(binWidth * static_cast<float>(i));
            // The strict bounds give the outer edges weight 0. A triangle narrower than the bin
            // spacing may catch no bin and leave its row at zero.
            if (mel > left && mel < right) {
                row[i] = mel <= center ? (mel - left) / (center - left) : (right - mel) / (right - center);
            }
        }
    }
    return SPEECH_DSP_OK;
}

// Places triangle corners on whole FFT bins. Frequencies and rate are not range-checked: a
// position that is not finite becomes bin 0, and corners in falling order leave the loops empty.
int frontend_binMelBanks(int numMels, int fftLength, int sampleRate, float lowFreq, float highFreq,
                         float* weights) {
    if (numMels < 1 || fftLength < 2 || weights == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    const float upper = highFreq > 0.0f ? highFreq : static_cast<float>(sampleRate) * 0.5f;
    const float melLow = 2595.0f * exact::log10(lowFreq / 700.0f + 1.0f);
    const float melHigh = 2595.0f * exact::log10(1.0f + upper / 700.0f);
    const int half = fftLength / 2;
    const size_t columns = static_cast<size_t>(half) + 1;
    // M + 2 edges, counted in 64 bits: M + 1 overflows an int for M = INT_MAX.
    const int64_t edgeCount = static_cast<int64_t>(numMels) + 2;
    auto edge = [&](int64_t i) {
        const float mel = (static_cast<float>(i) * (melHigh - melLow)) / static_cast<float>(edgeCount - 1) + melLow;
        const float hz = (exact::pow(10.0f, mel / 2595.0f) - 1.0f) * 700.0f;
        // Scaled by fftLength + 1 before rounding down: 1000 Hz at 16000 Hz with length 512 gives
        // 1000 * 513 / 16000 = 32.06, so bin 32.
        const float position = hz * static_cast<float>(fftLength + 1) / static_cast<float>(sampleRate);
        // The clamp keeps each corner within 0 to half, and with it the row indices below.
        return std::min(std::max(edgeBin(position), 0), half);
    };
    std::memset(weights, 0, static_cast<size_t>(numMels) * columns * sizeof(float));
    int l = edge(0), c = edge(1);
    for (int m = 0; m < numMels; ++m) {
        const int r = edge(static_cast<int64_t>(m) + 2);
        float* row = weights + static_cast<size_t>(m) * columns;
        // When corners coincide the loop does not run, so the division by c - l never meets zero;
        // the falling side works the same way.
        for (int k = l; k < c; ++k) row[k] = static_cast<float>(k - l) / static_cast<float>(c - l);
        for (int k = c; k < r; ++k) row[k] = static_cast<float>(r - k) / static_cast<float>(r - c);
        // Each filter's centre and right corner become the next one's left and centre, so only one
        // new corner is computed per row.
        l = c;
        c = r;
    }
    return SPEECH_DSP_OK;
}

int frontend_melBanks(int numMels, int fftLength, float sampleRate, float minFreq, float maxFreq, int scale,
                      int norm, float* weights) {
    if (numMels < 1 || fftLength < 2 || !(sampleRate > 0.0f) || !std::isfinite(sampleRate) || weights == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    if ((scale != FRONTEND_MEL_SLANEY && scale != FRONTEND_MEL_HTK) ||
        (norm != FRONTEND_MEL_NORM_NONE && norm != FRONTEND_MEL_NORM_SLANEY)) {
        return SPEECH_DSP_ERR_ARG;
    }
    const double nyquist = 0.5 * static_cast<double>(sampleRate);
    const double low = minFreq;
    // Zero or less selects Nyquist here, not an offset from it as in frontend_kaldiMelBanks.
    const double high = maxFreq > 0.0f ? static_cast<double>(maxFreq) : nyquist;
    if (!(low >= 0.0) || !(high > low) || !(high <= nyquist)) {
        return SPEECH_DSP_ERR_ARG;
    }
    const bool htk = scale == FRONTEND_MEL_HTK;
    const size_t columns = static_cast<size_t>(fftLength / 2 + 1);
    const double binWidth = static_cast<double>(sampleRate) / static_cast<double>(fftLength);
    const double melLow = htk ? htkMel(low) : slaneyMel(low);
    const double melHigh = htk ? htkMel(high) : slaneyMel(high);
    const double melStep = (melHigh - melLow) / static_cast<double>(numMels + 1);
    // As numpy's linspace: the last edge is the end point itself.
    auto edge = [&](int i) {
        const double mel = i == numMels + 1 ? melHigh : melLow + static_cast<double>(i) * melStep;
        return htk ? htkHz(mel) : slaneyHz(mel);
    };
    for (int m = 0; m < numMels; ++m) {
        const double left = edge(m), center = edge(m + 1), right = edge(m + 2);
        // A triangle of height 2 / (right - left) has area 1 over its width in Hz, so wide
        // high-frequency filters do not outweigh narrow ones.
        const double area = norm == FRONTEND_MEL_NORM_SLANEY ? 2.0 / (right - left) : 1.0;
        float* row = weights + static_cast<size_t>(m) * columns;
        // Each column is written, Nyquist included, so weights needs no clearing beforehand.
        for (size_t i = 0; i < columns; ++i) {
            const double hz = binWidth * static_cast<double>(i);
            const double rising = (hz - left) / (center - left);
            const double falling = (right - hz) / (right - center);
            // Rounded to float before and after the scaling, as librosa does.
            const float w = static_cast<float>(std::max(0.0, std::min(rising, falling)));
            row[i] = static_cast<float>(static_cast<double>(w) * area);
        }
    }
    return SPEECH_DSP_OK;
}

int frontend_slaneyMelBanks(int numMels, int fftLength, float sampleRate, float minFreq, float maxFreq,
                            float* weights) {
    return frontend_melBanks(numMels, fftLength, sampleRate, minFreq, maxFreq, FRONTEND_MEL_SLANEY,
                             FRONTEND_MEL_NORM_SLANEY, weights);
}

// Computes 1 + q / 2 * sin(pi * i / q). Coefficient 0 keeps weight 1, and with q = 22 the peak is
// 12 at i = 11.
int frontend_kaldiLifter(int numCeps, float q, float* out) {
    if (numCeps < 1 || !(q > 0.0f) || out == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < numCeps; ++i) {
        const double angle = pi * static_cast<double>(i) / static_cast<double>(q);
        out[i] = static_cast<float>(1.0 + 0.5 * static_cast<double>(q) * exact::sin(angle));
    }
    return SPEECH_DSP_OK;
}

int64_t frontend_whisperFrameCount(int64_t signalLength, int64_t padding) {
    // The bound on padding is tested by subtraction, because the sum itself could overflow.
    if (signalLength < 0 || padding < 0 || padding > std::numeric_limits<int64_t>::max() - signalLength) {
        return -1;
    }
    const int64_t total = signalLength + padding;
    // Centred framing would give one frame more than total / hop; Whisper drops that last one.
    // Signals of half a frame or less are refused.
    return total > kWhisperCentre ? total / FRONTEND_WHISPER_HOP : -1;
}

int frontend_whisperOptions(FramePipelineOptions* options, int numMels, int64_t padding, float* window) {
    if (options == nullptr || window == nullptr || numMels < 1 || padding < 0) {
        return SPEECH_DSP_ERR_ARG;
    }
    // The periodic window: the symmetric one a point longer, its last point cut.
    float symmetric[FRONTEND_WHISPER_FRAME_LENGTH + 1];
    frontend_kaldiWindow(FRONTEND_WINDOW_HANNING, FRONTEND_WHISPER_FRAME_LENGTH + 1, 0.0f, symmetric);
    std::memcpy(window, symmetric, FRONTEND_WHISPER_FRAME_LENGTH * sizeof(float));
    FramePipelineOptions& o = *options;
    // The defaults must come first, since they would overwrite the fields set below.
    framePipeline_defaults(&o);
    o.framing = FRAME_PIPELINE_CENTRED_REFLECT;
    o.frameLength = o.winLength = o.fftLength = FRONTEND_WHISPER_FRAME_LENGTH;
    o.hop = FRONTEND_WHISPER_HOP;
    o.trailingZeros = padding;
    // The options only point to the caller's window, which must stay alive while they are in use.
    o.window = window;
    o.fftEngine = FRAME_PIPELINE_FFT_ANY;
    o.output = FRAME_PIPELINE_MEL;
    o.melBank = FRAME_PIPELINE_BANK_CONTINUOUS;
    o.melScale = FRONTEND_MEL_SLANEY;
    o.melNorm = FRONTEND_MEL_NORM_SLANEY;
    o.numMels = numMels;
    o.sampleRate = kWhisperRate;
    o.lowFreq = o.highFreq = 0.0f;
    o.log = FRAME_PIPELINE_LOG_10;
    o.amin = kWhisperLogFloor;
    o.rescaleAdd = o.rescaleDivisor = 4.0f;
    return SPEECH_DSP_OK;
}

size_t frontend_whisperWorkLength(int numMels) {
    if (numMels < 1) {
        return 0;
    }
    return FRONTEND_WHISPER_FRAME_LENGTH + FRONTEND_WHISPER_BINS + 2 * static_cast<size_t>(numMels);
}

int frontend_whisperLogMel(FftAnyObject* fft, const float* window, const float* filters, int numMels,
                           const float* signal, int64_t signalLength, int64_t padding, float* work, float* out) {
    if (fft == nullptr || window == nullptr || filters == nullptr || signal == nullptr || work == nullptr ||
        out == nullptr || numMels < 1 || fftAnyObj_getLength(fft) != FRONTEND_WHISPER_FRAME_LENGTH) {
        return SPEECH_DSP_ERR_ARG;
    }
    const int64_t frames = frontend_whisperFrameCount(signalLength, padding);
    if (frames < 0) {
        return SPEECH_DSP_ERR_ARG;
    }
    float ownWindow[FRONTEND_WHISPER_FRAME_LENGTH];
    FramePipelineOptions options;
    frontend_whisperOptions(&options, numMels, padding, ownWindow);
    // The helper has filled ownWindow with its own Hann window; the caller's window and filters
    // replace it and the built-in bank before the pipeline is created.
    options.window = window;
    options.melBank = FRAME_PIPELINE_BANK_GIVEN;
    options.melWeights = filters;
    FramePipeline* raw = nullptr;
    const int status = framePipeline_new(&raw, &options);
    if (status != SPEECH_DSP_OK) {
        return status;
    }
    const std::unique_ptr<FramePipeline, PipelineFree> pipeline(raw);
    return framePipeline_signal(pipeline.get(), signal, signalLength, 0, FRONTEND_WHISPER_FLOOR_RANGE, out, frames,
                                nullptr);
}

// Stores the new stream in *stream only on success. Allocation failures become a status code, as
// exceptions must not cross the C interface.
int whisperStream_new(WhisperStream** stream, int numMels, int64_t itemLength) {
    if (stream == nullptr || numMels < 1 || itemLength <= kWhisperCentre) {
        return SPEECH_DSP_ERR_ARG;
    }
    try {
        auto created = std::make_unique<WhisperStream>();
        float window[FRONTEND_WHISPER_FRAME_LENGTH];
        FramePipelineOptions options;
        frontend_whisperOptions(&options, numMels, 0, window);
        options.finiteOnly = 0;  // the stream checks a whole chunk before it splits it
        options.deferLog10 = 1;
        FramePipeline* raw = nullptr;
        const int status = framePipeline_new(&raw, &options);
        if (status != SPEECH_DSP_OK) {
            return status;
        }
        WhisperStream& s = *created;
        // Ownership passes to the stream before the buffers are sized, so a failed allocation
        // below also frees the pipeline.
        s.pipeline.reset(raw);
        s.itemLength = itemLength;
        s.itemFrames = framePipeline_frameCount(raw, itemLength);
        s.width = framePipeline_width(raw);
        s.samples.resize(static_cast<size_t>(itemLength));
        s.frames.resize(itemFloats(s));
        s.zeros.resize(std::min(kWhisperZeros, static_cast<size_t>(itemLength)));
        *stream = created.release();
        return SPEECH_DSP_OK;
    } catch (const std::bad_alloc&) {
        return SPEECH_DSP_ERR_NOMEM;
    }
}

void whisperStream_free(WhisperStream* stream) {
    delete stream;
}

int64_t whisperStream_itemFrames(const WhisperStream* stream) {
    return stream == nullptr ? 0 : stream->itemFrames;
}

// Tells how many items a process call with this many samples will complete, for sizing its output.
// With items of 1000 samples and 300 held, 1800 more complete 2 and leave 100.
int64_t whisperStream_itemsAfter(const WhisperStream* stream, int64_t samples) {
    if (stream == nullptr || stream->flushed || samples < 0) {
        return 0;
    }
    return (stream->have + samples) / stream->itemLength;
}

// A stream that ends exactly on an item boundary, or received nothing, yields no extra item of
// silence.
int64_t whisperStream_itemsAtFlush(const WhisperStream* stream) {
    return stream == nullptr || stream->flushed || stream->have == 0 ? 0 : 1;
}

int whisperStream_process(WhisperStream* stream, const float* signal, int64_t samples, float* out, int64_t capacity,
                          int64_t* written) {
    if (stream == nullptr || samples < 0 || (signal == nullptr && samples > 0)) {
        return SPEECH_DSP_ERR_ARG;
    }
    WhisperStream& s = *stream;
    if (s.flushed) {
        return SPEECH_DSP_ERR_STATE;
    }
    const int64_t items = whisperStream_itemsAfter(stream, samples);
    // The capacity and the whole chunk are checked before any sample is fed, so a rejected call
    // leaves the stream as it was.
    if (items > capacity || (items > 0 && out == nullptr) || !allFinite(signal, samples)) {
        return SPEECH_DSP_ERR_ARG;
    }
    int64_t done = 0;
    while (samples > 0) {
        // Never crosses an item's end. Since have is below itemLength here, at least one sample is
        // taken and the loop ends.
        const int64_t take = std::min(samples, s.itemLength - s.have);
        int status = feedItem(s, signal, take);
        if (status == SPEECH_DSP_OK && s.have == s.itemLength) {
            status = finishItem(s, out + static_cast<size_t>(done) * itemFloats(s));
            ++done;
        }
        if (status != SPEECH_DSP_OK) {
            return status;
        }
        signal += take;
        samples -= take;
    }
    if (written != nullptr) {
        *written = done;
    }
    return SPEECH_DSP_OK;
}

int whisperStream_flush(WhisperStream* stream, float* out, int64_t capacity, int64_t* written) {
    if (stream == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    WhisperStream& s = *stream;
    if (s.flushed) {
        return SPEECH_DSP_ERR_STATE;
    }
    // Counted before padding, because feeding zeros and finishing the item change have.
    const int64_t items = whisperStream_itemsAtFlush(stream);
    if (items > capacity || (items > 0 && out == nullptr)) {
        return SPEECH_DSP_ERR_ARG;
    }
    // Whisper's pad_or_trim: the last item padded with zeros to its length.
    while (items > 0 && s.have < s.itemLength) {
        const int64_t take = std::min(static_cast<int64_t>(s.zeros.size()), s.itemLength - s.have);
        const int status = feedItem(s, s.zeros.data(), take);
        if (status != SPEECH_DSP_OK) {
            return status;
        }
    }
    if (items > 0) {
        const int status = finishItem(s, out);
        if (status != SPEECH_DSP_OK) {
            return status;
        }
    }
    // Set even when no item was pending; further process and flush calls then return the state
    // error until whisperStream_reset.
    s.flushed = true;
    if (written != nullptr) {
        *written = items;
    }
    return SPEECH_DSP_OK;
}

// Makes the stream ready for new input without reallocating. Old buffer contents may stay, as they
// are overwritten, and clearing begun makes the next samples restart the pipeline.
void whisperStream_reset(WhisperStream* stream) {
    if (stream == nullptr) {
        return;
    }
    stream->have = stream->framesDone = 0;
    stream->largest = 0.0f;
    stream->begun = stream->flushed = false;
}

}  // extern "C"
