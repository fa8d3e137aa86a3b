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
#include <type_traits>

namespace exact = speech::engine::exact;

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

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

int64_t firstSample(int64_t index, int frameLength, int frameShift, int snipEdges) {
    if (snipEdges != 0) {
        return index * frameShift;
    }
    return index * frameShift + frameShift / 2 - frameLength / 2;
}

float kaldiMel(float freq) {
    return 1127.0f * exact::log(1.0f + freq / 700.0f);
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kSlaneyHzPerMel = 200.0 / 3.0;
constexpr double kSlaneyBreakHz = 1000.0;
constexpr double kSlaneyBreakMel = kSlaneyBreakHz / kSlaneyHzPerMel;

double slaneyLogStep() {
    return exact::log(6.4) / 27.0;
}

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

double htkHz(double mel) {
    return 700.0 * (exact::pow(10.0, mel / 2595.0) - 1.0);
}

// floor(position) as an int, or 0 when it is not finite or does not fit.
int edgeBin(float position) {
    const float floored = std::floor(position);
    if (!std::isfinite(floored) || floored < -2147483648.0f || floored >= 2147483648.0f) return 0;
    return static_cast<int>(floored);
}

uint64_t splitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform in (0, 1], 53 bits.
double uniformOpenZero(uint64_t& state) {
    return static_cast<double>((splitMix64(state) >> 11) + 1) * 0x1.0p-53;
}

double standardNormal(uint64_t& state) {
    const double u1 = uniformOpenZero(state);
    const double u2 = uniformOpenZero(state);
    return std::sqrt(-2.0 * exact::log(u1)) * exact::cos(kTwoPi * u2);
}

// Whisper's log-mel. A frame's power is at most (200 A)^2 for samples of
// magnitude up to A (the Hann window sums to 200): below 2^40 that stays far
// inside the float range.
constexpr int64_t kWhisperCentre = FRONTEND_WHISPER_FRAME_LENGTH / 2;
constexpr float kWhisperLargestUnscaled = 0x1.0p40f;
constexpr float kWhisperLogFloor = 1e-10f;
constexpr double kLog10Of2 = 0.30102999566398119521373889472449;

// Sample i of the signal followed by zeros (total samples in all), mirrored
// at both ends without repeating the edge sample.
float whisperSample(const float* signal, int64_t signalLength, int64_t total, int64_t i) {
    if (i < 0) {
        i = -i;
    }
    if (i >= total) {
        i = 2 * (total - 1) - i;
    }
    return i < signalLength ? signal[i] : 0.0f;
}

// The power of two that brings every sample's magnitude below 2^40 (1 when
// they are already), or 0 when a sample is NaN or infinite. Magnitudes are
// compared as bit patterns, where NaN and infinity lie above every finite
// float: one branch-free maximum answers both questions.
float whisperScale(const float* signal, int64_t length) {
    uint32_t largest = 0;
    for (int64_t i = 0; i < length; ++i) {
        uint32_t bits;
        std::memcpy(&bits, signal + i, sizeof bits);
        bits &= 0x7fffffffu;
        largest = bits > largest ? bits : largest;
    }
    if (largest >= 0x7f800000u) {
        return 0.0f;
    }
    float peak;
    std::memcpy(&peak, &largest, sizeof peak);
    if (peak < kWhisperLargestUnscaled) {
        return 1.0f;
    }
    int exponent = 0;
    std::frexp(peak, &exponent);  // exact: peak < 2^exponent
    return std::ldexp(1.0f, 40 - exponent);
}

// Frame f of Whisper's framing, times scale and the window.
void whisperFrame(const float* signal, int64_t signalLength, int64_t total, int64_t f, float scale,
                  const float* window, float* frame) {
    const int64_t start = f * FRONTEND_WHISPER_HOP - kWhisperCentre;
    if (start >= 0 && start + FRONTEND_WHISPER_FRAME_LENGTH <= signalLength) {
        const float* x = signal + start;
        for (int t = 0; t < FRONTEND_WHISPER_FRAME_LENGTH; ++t) {
            frame[t] = x[t] * scale * window[t];
        }
        return;
    }
    for (int t = 0; t < FRONTEND_WHISPER_FRAME_LENGTH; ++t) {
        frame[t] = whisperSample(signal, signalLength, total, start + t) * scale * window[t];
    }
}

// Each filter's first non-zero bin and one past its last (0, 0 when it has
// none), as floats in spans[2 m], spans[2 m + 1].
void whisperSpans(const float* filters, int numMels, float* spans) {
    for (int m = 0; m < numMels; ++m) {
        const float* w = filters + static_cast<size_t>(m) * FRONTEND_WHISPER_BINS;
        int first = 0;
        int end = 0;
        for (int k = 0; k < FRONTEND_WHISPER_BINS; ++k) {
            if (w[k] != 0.0f) {
                first = end == 0 ? k : first;
                end = k + 1;
            }
        }
        spans[2 * m] = static_cast<float>(first);
        spans[2 * m + 1] = static_cast<float>(end);
    }
}

struct WhisperInput {
    const float* signal;
    int64_t signalLength, total;  // total: with the padding zeros
    float scale;
};

// Each frame's mel energies, at least melFloor, into out (frame-major);
// returns the largest.
float whisperMelEnergies(FftAnyObject* fft, const float* window, const float* filters, int numMels,
                         const WhisperInput& in, int64_t frames, float melFloor, float* work, float* out) {
    float* frame = work;
    float* im = frame + FRONTEND_WHISPER_FRAME_LENGTH;
    float* spans = im + FRONTEND_WHISPER_BINS;
    whisperSpans(filters, numMels, spans);
    const size_t mels = static_cast<size_t>(numMels);
    float largest = melFloor;
    for (int64_t f = 0; f < frames; ++f) {
        whisperFrame(in.signal, in.signalLength, in.total, f, in.scale, window, frame);
        fftAnyObj_rfft(fft, frame, frame, im);
        float* power = frame;
        for (int k = 0; k < FRONTEND_WHISPER_BINS; ++k) {
            power[k] = frame[k] * frame[k] + im[k] * im[k];
        }
        float* energies = out + static_cast<size_t>(f) * mels;
        for (size_t m = 0; m < mels; ++m) {
            const float* w = filters + m * FRONTEND_WHISPER_BINS;
            float mel = 0.0f;
            for (int k = static_cast<int>(spans[2 * m]); k < static_cast<int>(spans[2 * m + 1]); ++k) {
                mel += power[k] * w[k];
            }
            energies[m] = std::max(mel, melFloor);
            largest = std::max(largest, energies[m]);
        }
    }
    return largest;
}

// log10 of a (scaled) mel energy, shifted back to the signal's own scale;
// non-decreasing in the energy, as the logarithm is correctly rounded and
// adding a constant keeps the order.
struct WhisperLog {
    float shift;
    float operator()(float energy) const { return exact::log10(energy) + shift; }
};

// The smallest energy whose logarithm reaches `lowest` (at most `largest`,
// whose logarithm does): a bisection over the bit patterns of the
// non-negative floats, which run in the order of their values.
float whisperClampThreshold(const WhisperLog& logOf, float largest, float lowest) {
    uint32_t below = 0;  // +0: log10 is -inf
    uint32_t reaching;
    std::memcpy(&reaching, &largest, sizeof reaching);
    while (reaching - below > 1) {
        const uint32_t middle = below + (reaching - below) / 2;
        float energy;
        std::memcpy(&energy, &middle, sizeof energy);
        (logOf(energy) >= lowest ? reaching : below) = middle;
    }
    float threshold;
    std::memcpy(&threshold, &reaching, sizeof threshold);
    return threshold;
}

}  // namespace

extern "C" {

int frontend_kaldiWindow(int kind, int length, float blackmanCoeff, float* out) {
    if (kind < FRONTEND_WINDOW_HAMMING || kind > FRONTEND_WINDOW_SINE || length < 1 || out == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    if (length == 1) {
        out[0] = 1.0f;
        return SPEECH_DSP_OK;
    }
    const double a = kTwoPi / static_cast<double>(length - 1);
    for (int i = 0; i < length; ++i) {
        const double value = kaldiWindowValue(kind, a, static_cast<double>(i), static_cast<double>(blackmanCoeff));
        out[i] = static_cast<float>(value);
    }
    return SPEECH_DSP_OK;
}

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
        return signalLength < frameLength ? 0 : 1 + (signalLength - frameLength) / frameShift;
    }
    return (signalLength + frameShift / 2) / frameShift;
}

int frontend_extractFrame(const float* signal, int64_t signalLength, int64_t index, int frameLength, int frameShift,
                          int snipEdges, float* out) {
    const int64_t count = frontend_frameCount(signalLength, frameLength, frameShift, snipEdges);
    if (signal == nullptr || out == nullptr || count < 0 || index < 0 || index >= count) {
        return SPEECH_DSP_ERR_ARG;
    }
    const int64_t start = firstSample(index, frameLength, frameShift, snipEdges);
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
    for (int i = length - 1; i > 0; --i) {
        frame[i] -= coefficient * frame[i - 1];
    }
    frame[0] -= coefficient * frame[0];
}

void frontend_dither(float* frame, int length, float amount, uint64_t* state) {
    if (amount == 0.0f) {
        return;
    }
    for (int i = 0; i < length; ++i) {
        frame[i] += amount * static_cast<float>(standardNormal(*state));
    }
}

int frontend_kaldiMelBanks(int numBins, int paddedLength, float sampleRate, float lowFreq, float highFreq,
                           float* weights) {
    if (numBins < 1 || paddedLength < 2 || !(sampleRate > 0.0f) || !std::isfinite(sampleRate) || weights == nullptr) {
        return SPEECH_DSP_ERR_ARG;
    }
    const float nyquist = 0.5f * sampleRate;
    const float high = highFreq > 0.0f ? highFreq : nyquist + highFreq;
    if (!(lowFreq >= 0.0f) || !(high > lowFreq) || !(high <= nyquist)) {
        return SPEECH_DSP_ERR_ARG;
    }
    const int columns = paddedLength / 2 + 1;
    const float binWidth = sampleRate / static_cast<float>(paddedLength);
    const float melLow = kaldiMel(lowFreq);
    const float melDelta = (kaldiMel(high) - melLow) / static_cast<float>(numBins + 1);
    std::memset(weights, 0, static_cast<size_t>(numBins) * static_cast<size_t>(columns) * sizeof(float));
    for (int bin = 0; bin < numBins; ++bin) {
        const float left = melLow + static_cast<float>(bin) * melDelta;
        const float center = melLow + static_cast<float>(bin + 1) * melDelta;
        const float right = melLow + static_cast<float>(bin + 2) * melDelta;
        float* row = weights + static_cast<size_t>(bin) * static_cast<size_t>(columns);
        for (int i = 0; i < paddedLength / 2; ++i) {
            const float mel = kaldiMel(binWidth * static_cast<float>(i));
            if (mel > left && mel < right) {
                row[i] = mel <= center ? (mel - left) / (center - left) : (right - mel) / (right - center);
            }
        }
    }
    return SPEECH_DSP_OK;
}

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
        const float position = hz * static_cast<float>(fftLength + 1) / static_cast<float>(sampleRate);
        return std::min(std::max(edgeBin(position), 0), half);
    };
    std::memset(weights, 0, static_cast<size_t>(numMels) * columns * sizeof(float));
    int l = edge(0), c = edge(1);
    for (int m = 0; m < numMels; ++m) {
        const int r = edge(static_cast<int64_t>(m) + 2);
        float* row = weights + static_cast<size_t>(m) * columns;
        for (int k = l; k < c; ++k) row[k] = static_cast<float>(k - l) / static_cast<float>(c - l);
        for (int k = c; k < r; ++k) row[k] = static_cast<float>(r - k) / static_cast<float>(r - c);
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
        const double area = norm == FRONTEND_MEL_NORM_SLANEY ? 2.0 / (right - left) : 1.0;
        float* row = weights + static_cast<size_t>(m) * columns;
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
    if (signalLength < 0 || padding < 0 || padding > std::numeric_limits<int64_t>::max() - signalLength) {
        return -1;
    }
    const int64_t total = signalLength + padding;
    return total > kWhisperCentre ? total / FRONTEND_WHISPER_HOP : -1;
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
    const float scale = whisperScale(signal, signalLength);
    if (scale == 0.0f) {
        return SPEECH_DSP_ERR_ARG;
    }
    // Scaled by 2^-halvings, the power is 2^(-2 halvings) times the signal's.
    const int halvings = -std::ilogb(scale);
    const WhisperLog logOf{static_cast<float>(2.0 * kLog10Of2 * static_cast<double>(halvings))};
    const WhisperInput input{signal, signalLength, signalLength + padding, scale};
    const float largestMel = whisperMelEnergies(fft, window, filters, numMels, input, frames,
                                                std::ldexp(kWhisperLogFloor, -2 * halvings), work, out);
    const float lowest = logOf(largestMel) - 8.0f;
    const float clamped = (lowest + 4.0f) / 4.0f;
    // Below the threshold the logarithm would lie under `lowest` and be
    // clamped anyway: those energies take the clamped value directly.
    const float threshold = whisperClampThreshold(logOf, largestMel, lowest);
    // The logarithms a block at a time through the vector path (the scalar's
    // bits); those of clamped energies are computed too, and dropped.
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(numMels);
    float logs[256];
    for (size_t start = 0; start < count; start += sizeof logs / sizeof logs[0]) {
        const size_t n = std::min(count - start, sizeof logs / sizeof logs[0]);
        float* energies = out + start;
        exact::log10(energies, n, logs);
        for (size_t i = 0; i < n; ++i) {
            energies[i] = energies[i] < threshold ? clamped : (std::max(logs[i] + logOf.shift, lowest) + 4.0f) / 4.0f;
        }
    }
    return SPEECH_DSP_OK;
}

}  // extern "C"
