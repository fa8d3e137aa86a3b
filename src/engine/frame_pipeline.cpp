// The frame pipeline: one framing layer over one per-frame kernel. Each step
// calls the front end's own function (frontend.h) or keeps the operand order
// of the plain formulation it replaces, so that every configuration gives the
// bits of the class or function it stands for.
#include "speech_dsp/engine/frame_pipeline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/canonical_nan.h"
#include "engine/decibels.h"
#include "engine/dct_plan.h"
#include "engine/exact_math.h"
#include "engine/feature_lanes.h"
#include "engine/padding.h"
#include "engine/splitmix.h"
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frontend.h"

namespace exact = speech::engine::exact;
namespace featureLanes = speech::engine::featureLanes;
using speech::engine::padding::kaldiMirror;
using speech::engine::padding::reflectIndex;
using speech::engine::padding::wrapIndex;

namespace {

constexpr float kLibraryLogFloor = 1e-10f;
constexpr float kKaldiFloor = FLT_EPSILON;
constexpr int kLongestFrame = 1 << 28;
// Powers of two go up to the radix-2 engine's longest (the STFT and MFCC
// classes take 2^30); the any-length FFT refuses them beyond kLongestFrame.
constexpr int kLongestRadix2 = 1 << 30;

struct FftAnyFree {
    void operator()(FftAnyObject* o) const { fftAnyObj_free(o); }
};
struct FftFree {
    void operator()(FftObject* o) const { fftObj_free(o); }
};

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

bool withinLongest(int n) { return n <= kLongestFrame || (isPowerOfTwo(n) && n <= kLongestRadix2); }

int log2Of(int n) {
    int e = 0;
    while ((1 << e) < n) ++e;
    return e;
}

bool oneOf(int value, int first, int last) { return value >= first && value <= last; }

bool finiteNumber(double v) { return std::isfinite(v); }

bool isSpectrum(const FramePipelineOptions& o) {
    return o.output == FRAME_PIPELINE_SPECTRUM || o.output == FRAME_PIPELINE_FULL_SPECTRUM;
}

// What the options ask for, checked; frontend builders check the mel band.
bool validOptions(const FramePipelineOptions& o) {
    if (!oneOf(o.framing, FRAME_PIPELINE_PLAIN, FRAME_PIPELINE_CENTRED_REFLECT) || o.frameLength < 1 ||
        !withinLongest(o.frameLength) || o.hop < 1 || o.trailingZeros < 0)
        return false;
    if (!finiteNumber(o.rescaleAdd) || !finiteNumber(o.rescaleDivisor)) return false;
    if (o.framing == FRAME_PIPELINE_PADDED &&
        (!oneOf(o.padPosition, FRAME_PIPELINE_PAD_CENTRE, FRAME_PIPELINE_PAD_LEFT) ||
         !oneOf(o.padMode, FRAME_PIPELINE_PAD_CONSTANT, FRAME_PIPELINE_PAD_WRAP)))
        return false;
    if (!finiteNumber(o.dither) || !finiteNumber(o.preemphasis)) return false;
    if (!oneOf(o.energy, FRAME_PIPELINE_ENERGY_NONE, FRAME_PIPELINE_ENERGY_WINDOWED) || !oneOf(o.energyColumn, 0, 7))
        return false;
    if (o.window == nullptr || o.winLength < 1 || o.winLength > o.frameLength) return false;
    if (o.fftLength < o.frameLength || o.fftLength < 2 || !withinLongest(o.fftLength) ||
        !oneOf(o.fftEngine, FRAME_PIPELINE_FFT_AUTO, FRAME_PIPELINE_FFT_ANY))
        return false;
    if (!oneOf(o.output, FRAME_PIPELINE_SPECTRUM, FRAME_PIPELINE_FULL_SPECTRUM) ||
        !oneOf(o.arithmetic, FRAME_PIPELINE_LIBRARY, FRAME_PIPELINE_KALDI))
        return false;
    if (isSpectrum(o)) return o.energyColumn == FRAME_PIPELINE_ENERGY_NONE;
    if (!(o.power > 0.0f) || !finiteNumber(o.power) || o.numMels < 1 ||
        !oneOf(o.melBank, FRAME_PIPELINE_BANK_BINS, FRAME_PIPELINE_BANK_GIVEN) ||
        !oneOf(o.log, FRAME_PIPELINE_LOG_NONE, FRAME_PIPELINE_LOG_10))
        return false;
    if (o.melBank == FRAME_PIPELINE_BANK_GIVEN && o.melWeights == nullptr) return false;
    const bool decibels = o.log == FRAME_PIPELINE_LOG_DB;
    if ((decibels || o.log == FRAME_PIPELINE_LOG_10) && o.arithmetic == FRAME_PIPELINE_KALDI) return false;
    if (decibels && !(o.ref >= 0.0 && finiteNumber(o.ref))) return false;
    if ((decibels || o.log == FRAME_PIPELINE_LOG_10) && !(o.amin > 0.0 && finiteNumber(o.amin))) return false;
    if (o.energyColumn != FRAME_PIPELINE_ENERGY_NONE && o.energy == 0) return false;
    if (o.deferLog10 != 0 && (o.log != FRAME_PIPELINE_LOG_10 || o.output != FRAME_PIPELINE_MEL ||
                              o.energyColumn != FRAME_PIPELINE_ENERGY_NONE))
        return false;
    if (o.output == FRAME_PIPELINE_CEPSTRA) {
        if (o.numCeps < 1 || o.numCeps > o.numMels || !(o.lifter >= 0.0f) || !finiteNumber(o.lifter)) return false;
        if (o.log == FRAME_PIPELINE_LOG_NONE) return false;
    } else if ((o.energyColumn & FRAME_PIPELINE_ENERGY_REPLACE_C0) != 0) {
        return false;
    }
    return true;
}

// The radix-2 engine gives the STFT and MFCC classes' bits; it is taken only
// where those classes compute the same configuration.
bool takesRadix2(const FramePipelineOptions& o) {
    if (o.fftEngine != FRAME_PIPELINE_FFT_AUTO || !isPowerOfTwo(o.fftLength) || o.fftLength != o.frameLength ||
        o.winLength != o.frameLength || o.arithmetic != FRAME_PIPELINE_LIBRARY || o.dither != 0.0f ||
        o.removeDc != 0 || o.preemphasis != 0.0f || o.energy != 0)
        return false;
    if (isSpectrum(o)) return true;
    return o.melBank == FRAME_PIPELINE_BANK_BINS && o.power == 2.0f && o.log == FRAME_PIPELINE_LOG_NATURAL &&
           o.lifter == 0.0f;
}

}  // namespace

struct FramePipeline {
    FramePipelineOptions o{};
    bool radix2 = false;
    int bins = 0;
    size_t width = 0;
    int64_t before = 0, after = 0;  // padding in samples (FRAME_PIPELINE_PADDED)
    bool keepsAll = false;          // wrap padding at the start reads the signal's end
    bool keepsSamples = false;      // no frame option changes a frame's samples

    std::vector<float> window;  // frameLength points, the window centred in them
    std::vector<float> bank;    // numMels x bins
    std::vector<int> first, end;
    // The library arithmetic's bank by rows of kRow mels (featureLanes).
    std::vector<featureLanes::Band> bands;
    std::vector<float> bandRows, bandSums;
    std::vector<float> powerB, bandSumsB;  // a second frame's, for frames in pairs
    std::vector<float> lifter;
    std::unique_ptr<speech::engine::dct::DctIIPlan> plan;
    std::unique_ptr<FftAnyObject, FftAnyFree> anyFft;
    std::unique_ptr<FftObject, FftFree> radix2Fft;

    // Per-frame scratch.
    std::vector<float> frame, re, im, spectrum, power, mels, decibels;
    std::vector<double> dctScratch;

    // framePipeline_signal's cepstra under a whole-signal floor: every
    // frame's mel values and energy, kept until the floor is known.
    bool deferring = false;
    std::vector<float> signalMels;
    std::vector<double> signalEnergies;

    // LOG_10 over a whole signal: its samples' scale, the logarithms' shift
    // back and the floor amin at that scale; energies left unlogged for the
    // whole-signal stage, which logs only those above its floor.
    float inputScale = 1.0f, logShift = 0.0f, logFloor = 0.0f;
    bool unlogged = false;

    // The stream.
    bool begun = false, flushed = false;
    uint64_t ditherState = 0;
    int64_t received = 0, nextFrame = 0;
    int64_t historyBase = 0;     // signal index of history[0]
    std::vector<float> history;  // samples [historyBase, received)
    std::vector<float> head;     // the first frameLength + 1 samples
};

namespace {

// ------------------------------------------------------------------ framing

int64_t coveredSamples(const FramePipeline& p, int64_t n) {
    // The STFT class pads what whole hops cover, or the whole of a signal
    // shorter than one hop.
    return n < p.o.hop ? n : n / p.o.hop * p.o.hop;
}

// Frames of `length` samples every `hop` that lie wholly in a span: Kaldi's
// snip_edges count, the front end's own.
int64_t framesOver(int64_t span, int length, int hop) {
    return span < 0 ? 0 : frontend_frameCount(span, length, hop, 1);
}

int64_t frameCountOf(const FramePipeline& p, int64_t n) {
    const FramePipelineOptions& o = p.o;
    switch (o.framing) {
        case FRAME_PIPELINE_PADDED:
            return n > 0 ? framesOver(p.before + coveredSamples(p, n) + p.after, o.frameLength, o.hop) : 0;
        case FRAME_PIPELINE_KALDI_MIRROR:
            return frontend_frameCount(n, o.frameLength, o.hop, 0);
        case FRAME_PIPELINE_CENTRED_REFLECT: {
            const int64_t total = n + o.trailingZeros;
            if (total <= o.frameLength / 2) return 0;
            return framesOver(total + 2 * (o.frameLength / 2), o.frameLength, o.hop) - 1;
        }
        default:
            return framesOver(n, o.frameLength, o.hop);
    }
}

bool tooShort(const FramePipeline& p, int64_t n) {
    return p.o.framing == FRAME_PIPELINE_CENTRED_REFLECT && n + p.o.trailingZeros <= p.o.frameLength / 2;
}

// The first signal index frame f reads: padded and mirrored frames start
// before the signal.
int64_t frameStart(const FramePipeline& p, int64_t f) {
    const FramePipelineOptions& o = p.o;
    if (o.framing == FRAME_PIPELINE_PADDED) return f * o.hop - p.before;
    if (o.framing == FRAME_PIPELINE_KALDI_MIRROR) return frontend_frameStart(f, o.frameLength, o.hop, 0);
    if (o.framing == FRAME_PIPELINE_CENTRED_REFLECT) return f * o.hop - o.frameLength / 2;
    return f * o.hop;
}

// Frames whose every sample is final once `received` samples have come.
int64_t framesReady(const FramePipeline& p, int64_t received) {
    const FramePipelineOptions& o = p.o;
    if (o.framing == FRAME_PIPELINE_PADDED) {
        if (p.keepsAll || received < o.hop) return 0;
        const int64_t known = received / o.hop * o.hop;
        if (o.padMode != FRAME_PIPELINE_PAD_CONSTANT && p.before > 0 && known < p.before + 1) return 0;
        return framesOver(p.before + known, o.frameLength, o.hop);
    }
    if (o.framing == FRAME_PIPELINE_KALDI_MIRROR) {
        const int64_t last = received - o.frameLength + o.frameLength / 2 - o.hop / 2;
        const int64_t whole = last < 0 ? 0 : last / o.hop + 1;
        return std::min(whole, frameCountOf(p, received));
    }
    if (o.framing == FRAME_PIPELINE_CENTRED_REFLECT) {
        // The first frames mirror samples up to frameLength / 2; a frame the
        // signal's end may drop waits for the end.
        const int64_t half = o.frameLength / 2;
        if (received <= half) return 0;
        return std::min(framesOver(received + half, o.frameLength, o.hop), frameCountOf(p, received));
    }
    return framesOver(received, o.frameLength, o.hop);
}

// Where frame reads come from: the history, then the chunk; the head for
// the first samples; `total` once the signal's length is known (-1 before).
struct Samples {
    const FramePipeline& p;
    const float* chunk;
    int64_t chunkBase;
    int64_t total;

    float at(int64_t i) const {
        if (i >= chunkBase) return chunk[i - chunkBase];
        if (i >= p.historyBase) return p.history[static_cast<size_t>(i - p.historyBase)];
        return p.head[static_cast<size_t>(i)];
    }

    // Sample i of the padded or mirrored signal the frames read.
    float framed(int64_t i) const {
        const FramePipelineOptions& o = p.o;
        if (o.framing == FRAME_PIPELINE_KALDI_MIRROR) {
            const int64_t n = total < 0 ? INT64_MAX / 4 : total;
            return at(kaldiMirror(i, n));
        }
        if (o.framing == FRAME_PIPELINE_CENTRED_REFLECT) {
            const int64_t n = total < 0 ? INT64_MAX / 4 : total;
            const int64_t j = i >= 0 && i < n + o.trailingZeros ? i : reflectIndex(i, n + o.trailingZeros);
            return j < n ? at(j) : 0.0f;
        }
        if (o.framing != FRAME_PIPELINE_PADDED) return at(i);
        const int64_t covered = total < 0 ? INT64_MAX / 4 : coveredSamples(p, total);
        if (i >= 0 && i < covered) return at(i);
        if (o.padMode == FRAME_PIPELINE_PAD_CONSTANT) {
            const bool rightOfCentre = o.padPosition == FRAME_PIPELINE_PAD_CENTRE && i >= covered;
            return rightOfCentre ? o.padRight : o.padLeft;
        }
        if (covered < 2) return 0.0f;
        return at(o.padMode == FRAME_PIPELINE_PAD_REFLECT ? reflectIndex(i, covered) : wrapIndex(i, covered));
    }

    // Frame f's samples where they lie whole in the chunk and are read
    // unscaled, else nullptr.
    const float* inChunk(int64_t f) const {
        const int64_t start = frameStart(p, f);
        const bool inside = p.inputScale == 1.0f && start >= chunkBase &&
                            (total < 0 || start + p.o.frameLength <= plainEnd());
        return inside ? chunk + (start - chunkBase) : nullptr;
    }

    void frame(int64_t f, float* out) const {
        const int64_t start = frameStart(p, f);
        const int length = p.o.frameLength;
        const int64_t end = start + length;
        const bool inside = start >= 0 && (total < 0 || end <= plainEnd());
        if (inside && start >= chunkBase) {
            std::memcpy(out, chunk + (start - chunkBase), static_cast<size_t>(length) * sizeof(float));
        } else if (inside && start >= p.historyBase) {
            // A stream's frame mostly straddles the kept samples and the chunk.
            const int64_t fromHistory = std::min<int64_t>(length, chunkBase - start);
            std::memcpy(out, p.history.data() + (start - p.historyBase), static_cast<size_t>(fromHistory) * sizeof(float));
            if (fromHistory < length)
                std::memcpy(out + fromHistory, chunk, static_cast<size_t>(length - fromHistory) * sizeof(float));
        } else {
            for (int j = 0; j < length; ++j) out[j] = framed(start + j);
        }
        if (p.inputScale != 1.0f)
            for (int j = 0; j < length; ++j) out[j] *= p.inputScale;
    }

    // Frame f windowed into out where it straddles the kept samples and the
    // chunk, read as they are: the copy and the window in one pass. False,
    // out untouched, for any other frame.
    bool windowStraddling(int64_t f, const float* window, float* out) const {
        const int64_t start = frameStart(p, f);
        const int length = p.o.frameLength;
        const bool inside = p.inputScale == 1.0f && start >= p.historyBase && start < chunkBase &&
                            start + length > chunkBase && (total < 0 || start + length <= plainEnd());
        if (!inside) return false;
        const auto fromHistory = static_cast<size_t>(chunkBase - start);
        const featureLanes::Kernels& lanes = featureLanes::processKernels();
        lanes.products(p.history.data() + (start - p.historyBase), window, fromHistory, out);
        lanes.products(chunk, window + fromHistory, static_cast<size_t>(length) - fromHistory, out + fromHistory);
        return true;
    }

    // Samples that every framing reads as they are.
    int64_t plainEnd() const {
        if (p.o.framing == FRAME_PIPELINE_PADDED) return coveredSamples(p, total);
        return total;
    }
};

// ------------------------------------------------------------------ the frame

void logEnergyInto(const FramePipeline& p, double energy, float* out) {
    if (p.o.arithmetic == FRAME_PIPELINE_KALDI) {
        double value = exact::log(std::max(energy, static_cast<double>(kKaldiFloor)));
        if (p.o.energyFloor > 0.0f) value = std::max(value, exact::log(static_cast<double>(p.o.energyFloor)));
        *out = static_cast<float>(value);
    } else {
        *out = exact::log(kLibraryLogFloor + static_cast<float>(energy));
    }
}

double sumOfSquares(const float* x, int length) {
    double sum = 0.0;
    for (int i = 0; i < length; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// A frame as transform() takes it: its samples (p.frame, or the chunk
// itself where no frame option changes them), or in p.frame already
// windowed.
struct FrameRead {
    const float* samples;
    bool windowed;
};

// Frame options, window and transform of a frame: the spectrum into
// `spectrum` as (re, im) pairs (a spectrum row goes straight to the output);
// returns the frame's energy (0 when none is asked for).
double transform(FramePipeline& p, FrameRead read, float* spectrum) {
    const float* samples = read.samples;
    const FramePipelineOptions& o = p.o;
    float* frame = p.frame.data();
    const int length = o.frameLength;
    const int offset = (length - o.winLength) / 2;
    float* span = frame + offset;
    double energy = 0.0;
    frontend_dither(span, o.winLength, o.dither, &p.ditherState);
    if (o.removeDc != 0) frontend_removeDc(span, o.winLength);
    if (o.energy == FRAME_PIPELINE_ENERGY_RAW) energy = sumOfSquares(samples + offset, o.winLength);
    if (o.preemphasis != 0.0f) frontend_preemphasize(span, o.winLength, o.preemphasis);
    // In place where the samples are p.frame's (copied, or changed by the
    // frame options), else straight from the chunk.
    if (!read.windowed)
        featureLanes::processKernels().products(samples, p.window.data(), static_cast<size_t>(length), frame);
    if (o.energy == FRAME_PIPELINE_ENERGY_WINDOWED) energy = sumOfSquares(span, o.winLength);
    std::fill(frame + length, frame + o.fftLength, 0.0f);
    if (p.radix2 && p.o.output == FRAME_PIPELINE_FULL_SPECTRUM) {
        fftObj_fft(p.radix2Fft.get(), frame, nullptr, p.re.data(), p.im.data());
        for (int k = 0; k < p.bins; ++k) {
            spectrum[2 * k] = p.re[static_cast<size_t>(k)];
            spectrum[2 * k + 1] = p.im[static_cast<size_t>(k)];
        }
    } else if (p.radix2) {
        fftObj_rfftInterleaved(p.radix2Fft.get(), frame, spectrum);
    } else {
        fftAnyObj_rfftInterleaved(p.anyFft.get(), frame, spectrum);
    }
    return energy;
}

// All fftLength bins of the spectrum transform() wrote to out: the radix-2
// engine writes its upper half itself (its zeros keep their own signs); the
// any-length FFT's are the conjugates.
void fullSpectrum(const FramePipeline& p, float* out) {
    const int n = p.o.fftLength;
    if (p.radix2) {
        for (int k = 0; k < n; ++k) {
            out[2 * k] = p.re[static_cast<size_t>(k)];
            out[2 * k + 1] = p.im[static_cast<size_t>(k)];
        }
        return;
    }
    for (int k = p.bins; k < n; ++k) {
        out[2 * k] = out[2 * (n - k)];
        out[2 * k + 1] = -out[2 * (n - k) + 1];
    }
}

// Magnitudes to the power the filters weight; whether all are finite.
bool powers(FramePipeline& p) {
    const float* s = p.spectrum.data();
    float* out = p.power.data();
    const size_t bins = static_cast<size_t>(p.bins);
    const float exponent = p.o.power;
    if (exponent == 2.0f) {
        return featureLanes::processKernels().powers(s, bins, out);
    }
    bool finite = true;
    for (size_t k = 0; k < bins; ++k) {
        float v = s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
        v = exponent == 1.0f ? std::sqrt(v) : exact::pow(v, 0.5f * exponent);
        out[k] = v;
        finite = finite && std::isfinite(v);
    }
    return finite;
}

// Each mel's sum over its band, rounding as the plain loop
// `sum += power[k] * w[k]` from the band's first bin does.
void bandSums(FramePipeline& p, bool finite) {
    const size_t columns = static_cast<size_t>(p.bins);
    if (finite) {
        // Side by side over the union of kRow bands: the extra terms are +0
        // products, which leave each sum unchanged while every power is
        // finite (a sum of them never is -0).
        featureLanes::processKernels().bandSums(p.power.data(), p.bandRows.data(), p.bands.data(), p.bands.size(),
                                                p.bandSums.data());
        std::copy_n(p.bandSums.begin(), p.mels.size(), p.mels.begin());
        return;
    }
    // Over every bin: inf * 0 is NaN, as the unskipped sum has it.
    for (size_t m = 0; m < p.mels.size(); ++m) {
        const float* w = p.bank.data() + m * columns;
        float sum = 0.0f;
        for (size_t k = 0; k < columns; ++k) sum += p.power[k] * w[k];
        p.mels[m] = sum;
    }
}

// The library's floor and logarithm on the band sums in p.mels.
void logMels(FramePipeline& p) {
    for (size_t m = 0; m < p.mels.size(); ++m) {
        const float sum = p.mels[m];
        float value = sum;
        if (p.o.log == FRAME_PIPELINE_LOG_NATURAL) value = kLibraryLogFloor + sum;
        if (p.o.log == FRAME_PIPELINE_LOG_10) value = std::max(sum, p.logFloor);
        p.mels[m] = value;
    }
    if (p.o.log == FRAME_PIPELINE_LOG_NATURAL) exact::log(p.mels.data(), p.mels.size(), p.mels.data());
    if (p.o.log == FRAME_PIPELINE_LOG_10 && !p.unlogged) {
        exact::log10(p.mels.data(), p.mels.size(), p.mels.data());
        for (float& mel : p.mels) mel += p.logShift;
    }
    if (p.o.log == FRAME_PIPELINE_LOG_DB) {
        frontend_powerToDb(p.mels.data(), p.mels.size(), p.o.ref, p.o.amin, INFINITY, p.decibels.data());
        p.mels.swap(p.decibels);
    }
}

void libraryMels(FramePipeline& p, bool finite) {
    bandSums(p, finite);
    logMels(p);
}

void kaldiMels(FramePipeline& p) {
    const size_t columns = static_cast<size_t>(p.bins);
    for (size_t m = 0; m < p.mels.size(); ++m) {
        const float* w = p.bank.data() + m * columns;
        double sum = 0.0;
        for (int k = p.first[m]; k < p.end[m]; ++k) sum += static_cast<double>(w[k]) * p.power[static_cast<size_t>(k)];
        p.mels[m] = p.o.log != FRAME_PIPELINE_LOG_NONE
                        ? static_cast<float>(exact::log(std::max(sum, static_cast<double>(kKaldiFloor))))
                        : static_cast<float>(sum);
    }
}

void cepstra(FramePipeline& p, float* out) {
    p.plan->apply(p.mels.data(), out, p.dctScratch.data());
    for (size_t i = 0; i < p.lifter.size(); ++i) out[i] *= p.lifter[i];
}

// The spectrum in p.spectrum to its (logged) mel values in p.mels.
void melsOfSpectrum(FramePipeline& p) {
    const bool finite = powers(p);
    if (p.o.arithmetic == FRAME_PIPELINE_KALDI)
        kaldiMels(p);
    else
        libraryMels(p, finite);
}

// One frame to its (logged) mel values in p.mels; returns its energy.
double melValues(FramePipeline& p, FrameRead read) {
    const double energy = transform(p, read, p.spectrum.data());
    melsOfSpectrum(p);
    return energy;
}

// A frame's row of output from its mel values in p.mels.
void finishFrame(FramePipeline& p, double energy, float* out) {
    const FramePipelineOptions& o = p.o;
    const int places = o.energyColumn;
    float* values = out + ((places & FRAME_PIPELINE_ENERGY_PREPEND) != 0 ? 1 : 0);
    if (o.output == FRAME_PIPELINE_CEPSTRA)
        cepstra(p, values);
    else
        std::copy(p.mels.begin(), p.mels.end(), values);
    if ((places & FRAME_PIPELINE_ENERGY_REPLACE_C0) != 0) logEnergyInto(p, energy, values);
    if ((places & FRAME_PIPELINE_ENERGY_PREPEND) != 0) logEnergyInto(p, energy, out);
    if ((places & FRAME_PIPELINE_ENERGY_APPEND) != 0) logEnergyInto(p, energy, out + p.width - 1);
    // Which NaN a sum over non-finite samples ends with depends on the CPU
    // and the compiler's operand order: every NaN leaves as the one NaN.
    speech::engine::nan::canonicalise(out, p.width);
}

// One frame's samples to its row of output.
void computeFrame(FramePipeline& p, FrameRead read, float* out) {
    if (p.o.output == FRAME_PIPELINE_SPECTRUM) {
        transform(p, read, out);
        return;
    }
    if (p.o.output == FRAME_PIPELINE_FULL_SPECTRUM) {
        transform(p, read, out);
        fullSpectrum(p, out);
        return;
    }
    const double energy = melValues(p, read);
    finishFrame(p, energy, out);
}

// ------------------------------------------------------------------ building

size_t widthOf(const FramePipelineOptions& o, int bins) {
    if (o.output == FRAME_PIPELINE_SPECTRUM) return 2 * static_cast<size_t>(bins);
    if (o.output == FRAME_PIPELINE_FULL_SPECTRUM) return 2 * static_cast<size_t>(o.fftLength);
    const int values = o.output == FRAME_PIPELINE_CEPSTRA ? o.numCeps : o.numMels;
    const size_t extra = ((o.energyColumn & FRAME_PIPELINE_ENERGY_PREPEND) != 0 ? 1 : 0) +
                         ((o.energyColumn & FRAME_PIPELINE_ENERGY_APPEND) != 0 ? 1 : 0);
    return static_cast<size_t>(values) + extra;
}

// Mels m = kRow * b + l side by side: band b spans the union of its mels'
// supports, lane l holding mel m's weights inside its own support and +0
// outside it (and for lanes past the last mel).
void buildBandRows(FramePipeline& p) {
    const size_t mels = p.first.size(), columns = static_cast<size_t>(p.bins);
    constexpr size_t row = featureLanes::kRow;
    for (size_t start = 0; start < mels; start += row) {
        const size_t last = std::min(mels, start + row);
        size_t first = columns, end = 0;
        for (size_t m = start; m < last; ++m)
            if (p.end[m] > p.first[m]) {
                first = std::min(first, static_cast<size_t>(p.first[m]));
                end = std::max(end, static_cast<size_t>(p.end[m]));
            }
        if (end == 0) first = 0;
        const size_t offset = p.bandRows.size();
        p.bandRows.resize(offset + (end - first) * row, 0.0f);
        for (size_t m = start; m < last; ++m)
            for (size_t k = static_cast<size_t>(p.first[m]); k < static_cast<size_t>(p.end[m]); ++k)
                p.bandRows[offset + (k - first) * row + (m - start)] = p.bank[m * columns + k];
        p.bands.push_back({first, end, offset});
    }
    p.bandSums.resize(p.bands.size() * row);
    p.bandSumsB.resize(p.bandSums.size());
    p.powerB.resize(columns);
}

int buildBank(FramePipeline& p) {
    const FramePipelineOptions& o = p.o;
    p.bank.assign(static_cast<size_t>(o.numMels) * static_cast<size_t>(p.bins), 0.0f);
    int status = SPEECH_DSP_ERR_ARG;
    switch (o.melBank) {
        case FRAME_PIPELINE_BANK_BINS:
            // Any whole rate, as the MFCC class takes an int (float(INT_MAX) is 2^31:
            // saturated, the builder's float of it is the same).
            if (o.sampleRate >= -2147483648.0f && o.sampleRate <= 2147483648.0f && std::floor(o.sampleRate) == o.sampleRate)
                status = frontend_binMelBanks(o.numMels, o.fftLength,
                                              static_cast<int>(std::min(static_cast<double>(o.sampleRate), 2147483647.0)),
                                              o.lowFreq, o.highFreq, p.bank.data());
            break;
        case FRAME_PIPELINE_BANK_CONTINUOUS:
            status = frontend_melBanks(o.numMels, o.fftLength, o.sampleRate, o.lowFreq, o.highFreq, o.melScale,
                                       o.melNorm, p.bank.data());
            break;
        case FRAME_PIPELINE_BANK_GIVEN:
            std::copy_n(o.melWeights, p.bank.size(), p.bank.begin());
            status = SPEECH_DSP_OK;
            break;
        default:
            status = frontend_kaldiMelBanks(o.numMels, o.fftLength, o.sampleRate, o.lowFreq, o.highFreq, p.bank.data());
            break;
    }
    if (status != SPEECH_DSP_OK) return status;
    for (int m = 0; m < o.numMels; ++m) {
        const float* row = p.bank.data() + static_cast<size_t>(m) * static_cast<size_t>(p.bins);
        int lo = 0, hi = 0;
        for (int k = 0; k < p.bins; ++k)
            if (row[k] != 0.0f) {
                if (hi == 0) lo = k;
                hi = k + 1;
            }
        // Kaldi refuses a triangle that covers no bin: its log energy would
        // be the floor in every frame.
        if (hi == 0 && o.arithmetic == FRAME_PIPELINE_KALDI) return SPEECH_DSP_ERR_ARG;
        p.first.push_back(lo);
        p.end.push_back(hi);
    }
    if (o.arithmetic == FRAME_PIPELINE_LIBRARY) buildBandRows(p);
    return SPEECH_DSP_OK;
}

int buildFft(FramePipeline& p) {
    if (p.radix2) {
        FftObject* raw = nullptr;
        const int status = fftObj_new(&raw, log2Of(p.o.fftLength));
        if (status != SPEECH_DSP_OK) return status;
        p.radix2Fft.reset(raw);
        p.re.resize(static_cast<size_t>(p.o.fftLength));
        p.im.resize(static_cast<size_t>(p.o.fftLength));
        return SPEECH_DSP_OK;
    }
    FftAnyObject* raw = nullptr;
    const int status = fftAnyObj_new(&raw, p.o.fftLength);
    if (status != SPEECH_DSP_OK) return status;
    p.anyFft.reset(raw);
    return SPEECH_DSP_OK;
}

int build(FramePipeline& p) {
    FramePipelineOptions& o = p.o;
    p.radix2 = takesRadix2(o);
    p.keepsSamples = o.dither == 0.0f && o.removeDc == 0 && o.preemphasis == 0.0f;
    p.bins = o.fftLength / 2 + 1;
    p.width = widthOf(o, p.bins);
    if (o.framing == FRAME_PIPELINE_PADDED) {
        const int64_t half = o.frameLength / 2;
        p.before = o.padPosition == FRAME_PIPELINE_PAD_CENTRE ? half : o.padPosition == FRAME_PIPELINE_PAD_LEFT ? o.frameLength : 0;
        p.after = o.padPosition == FRAME_PIPELINE_PAD_CENTRE ? half : o.padPosition == FRAME_PIPELINE_PAD_RIGHT ? o.frameLength : 0;
        p.keepsAll = o.padMode == FRAME_PIPELINE_PAD_WRAP && p.before > 0;
    }
    p.window.resize(static_cast<size_t>(o.frameLength));
    if (frontend_centerWindow(o.window, o.winLength, o.frameLength, p.window.data()) != SPEECH_DSP_OK)
        return SPEECH_DSP_ERR_ARG;
    o.window = nullptr;  // copied: the caller's array is not kept
    int status = buildFft(p);
    if (status != SPEECH_DSP_OK) return status;
    p.frame.resize(static_cast<size_t>(o.fftLength));
    p.spectrum.resize(2 * static_cast<size_t>(p.bins));
    if (isSpectrum(o)) return SPEECH_DSP_OK;
    status = buildBank(p);
    o.melWeights = nullptr;  // copied, as the window
    if (status != SPEECH_DSP_OK) return status;
    p.logFloor = static_cast<float>(o.amin);
    p.unlogged = o.deferLog10 != 0;
    p.power.resize(static_cast<size_t>(p.bins));
    p.mels.resize(static_cast<size_t>(o.numMels));
    p.decibels.resize(static_cast<size_t>(o.numMels));
    if (o.output != FRAME_PIPELINE_CEPSTRA) return SPEECH_DSP_OK;
    if (o.lifter != 0.0f) {
        p.lifter.resize(static_cast<size_t>(o.numCeps));
        if (frontend_kaldiLifter(o.numCeps, o.lifter, p.lifter.data()) != SPEECH_DSP_OK) return SPEECH_DSP_ERR_ARG;
    }
    using speech::engine::dct::Scaling;
    const Scaling scaling = o.arithmetic == FRAME_PIPELINE_KALDI ? Scaling::kaldi : Scaling::orthonormal;
    p.plan = std::make_unique<speech::engine::dct::DctIIPlan>(static_cast<size_t>(o.numMels),
                                                              static_cast<size_t>(o.numCeps), scaling);
    p.dctScratch.resize(p.plan->scratchSize());
    return SPEECH_DSP_OK;
}

// ------------------------------------------------------------------ LOG_10's scale

// Below this magnitude a frame of a few hundred samples (Whisper's Hann of
// 400 points sums to 200) keeps its power far inside the float range.
constexpr float kLargestUnscaled = 0x1.0p40f;
constexpr double kLog10Of2 = 0.30102999566398119521373889472449;

// The power of two that brings every sample's magnitude below 2^40 (1 when
// they are already), or 0 when a sample is NaN or infinite. Magnitudes are
// compared as bit patterns, where NaN and infinity lie above every finite
// float: one branch-free maximum answers both questions.
float scaleOf(const float* signal, int64_t length) {
    uint32_t largest = 0;
    for (int64_t i = 0; i < length; ++i) {
        uint32_t bits;
        std::memcpy(&bits, signal + i, sizeof bits);
        bits &= 0x7fffffffu;
        largest = bits > largest ? bits : largest;
    }
    if (largest >= 0x7f800000u) return 0.0f;
    float peak;
    std::memcpy(&peak, &largest, sizeof peak);
    if (peak < kLargestUnscaled) return 1.0f;
    int exponent = 0;
    std::frexp(peak, &exponent);  // exact: peak < 2^exponent
    return std::ldexp(1.0f, 40 - exponent);
}

// Sets the scale of a whole signal for LOG_10; false for a NaN or infinite
// sample. Scaled by 2^-halvings, the power is 2^(-2 halvings) times the
// signal's: the floor follows it and the logarithms are shifted back.
bool scaleForLog10(FramePipeline& p, const float* signal, int64_t samples) {
    const float scale = scaleOf(signal, samples);
    if (scale == 0.0f) return false;
    const int halvings = -std::ilogb(scale);
    p.inputScale = scale;
    p.logShift = static_cast<float>(2.0 * kLog10Of2 * static_cast<double>(halvings));
    p.logFloor = std::ldexp(static_cast<float>(p.o.amin), -2 * halvings);
    return true;
}

// Streams take samples as they are.
void unscale(FramePipeline& p) {
    p.inputScale = 1.0f;
    p.logShift = 0.0f;
    p.logFloor = static_cast<float>(p.o.amin);
    p.unlogged = p.o.deferLog10 != 0;
}

// ------------------------------------------------------------------ the stream

// Samples a stream keeps before its last one: the end of a padded or
// mirrored signal reads up to a frame back, and a padded signal's covered
// part may end up to a hop before the last sample.
int64_t tailKept(const FramePipeline& p) {
    const int64_t hop = p.o.framing == FRAME_PIPELINE_PADDED ? p.o.hop : 0;
    return static_cast<int64_t>(p.o.frameLength) + hop + 1;
}

// Room reserved at begin: what the history can hold at most, up to a few
// megabytes (hops of millions of samples grow it when they need it).
constexpr size_t kLargestReservation = size_t{1} << 20;

int64_t firstKept(const FramePipeline& p) {
    if (p.keepsAll) return 0;
    const int64_t start = std::max<int64_t>(0, frameStart(p, p.nextFrame));
    return std::max<int64_t>(p.historyBase, std::min(start, p.received - tailKept(p)));
}

// Frame `index` for transform(): in the chunk where the frame options
// leave its samples as they are (windowed straight from there), windowed
// into p.frame where it straddles the kept samples and the chunk, else
// copied into p.frame.
FrameRead frameSamples(FramePipeline& p, const Samples& source, int64_t index) {
    if (p.keepsSamples) {
        const float* samples = source.inChunk(index);
        if (samples != nullptr) return {samples, false};
        // A raw energy sums the unwindowed samples, which it reads from p.frame.
        if (p.o.energy != FRAME_PIPELINE_ENERGY_RAW && source.windowStraddling(index, p.window.data(), p.frame.data()))
            return {p.frame.data(), true};
    }
    source.frame(index, p.frame.data());
    return {p.frame.data(), false};
}

// The frame p.nextFrame's row from its mel values in p.mels, or those
// values kept for the whole-signal stage; then on to the next frame.
void emitFrame(FramePipeline& p, double energy, float* out) {
    if (p.deferring) {
        const auto at = static_cast<size_t>(p.nextFrame);
        p.signalEnergies[at] = energy;
        std::copy(p.mels.begin(), p.mels.end(), p.signalMels.begin() + static_cast<std::ptrdiff_t>(at * p.mels.size()));
    } else {
        finishFrame(p, energy, out);
    }
    ++p.nextFrame;
}

void writeFrame(FramePipeline& p, const Samples& source, float* out) {
    const FrameRead read = frameSamples(p, source, p.nextFrame);
    if (isSpectrum(p.o)) {
        computeFrame(p, read, out);
        ++p.nextFrame;
        return;
    }
    const double energy = melValues(p, read);
    emitFrame(p, energy, out);
}

// Two frames through the library's mel stage at once: one frame's band sums
// are chains of dependent additions, and the second frame's run beside them.
// Each frame's steps are the ones writeFrame takes, in its order.
void writeTwoFrames(FramePipeline& p, const Samples& source, float* out) {
    const double energyA = transform(p, frameSamples(p, source, p.nextFrame), p.spectrum.data());
    const bool finiteA = powers(p);
    p.power.swap(p.powerB);
    const double energyB = transform(p, frameSamples(p, source, p.nextFrame + 1), p.spectrum.data());
    const bool finiteB = powers(p);
    if (finiteA && finiteB) {
        featureLanes::processKernels().bandSumsOfTwo(p.powerB.data(), p.power.data(), p.bandRows.data(),
                                                     p.bands.data(), p.bands.size(), p.bandSums.data(),
                                                     p.bandSumsB.data());
        std::copy_n(p.bandSums.begin(), p.mels.size(), p.mels.begin());
        logMels(p);
        emitFrame(p, energyA, out);
        std::copy_n(p.bandSumsB.begin(), p.mels.size(), p.mels.begin());
        logMels(p);
        emitFrame(p, energyB, out + p.width);
        return;
    }
    p.power.swap(p.powerB);
    libraryMels(p, finiteA);
    emitFrame(p, energyA, out);
    p.power.swap(p.powerB);
    libraryMels(p, finiteB);
    emitFrame(p, energyB, out + p.width);
}

void writeFrames(FramePipeline& p, const Samples& source, int64_t count, float* out) {
    const bool pairs = !p.bands.empty();
    int64_t f = 0;
    for (; pairs && f + 1 < count; f += 2) writeTwoFrames(p, source, out + static_cast<size_t>(f) * p.width);
    for (; f < count; ++f) writeFrame(p, source, out + static_cast<size_t>(f) * p.width);
}

speech::engine::decibels::Rescale rescaleOf(const FramePipelineOptions& o) { return {o.rescaleAdd, o.rescaleDivisor}; }

// framePipeline_signal's floor on frames already written: the mel columns
// only (energy columns are no decibels).
void floorMelColumns(const FramePipeline& p, float* out, int64_t frames, double topDb) {
    const size_t mels = p.mels.size();
    if (p.width == mels) {
        speech::engine::decibels::floorUnderPeak(out, 1, static_cast<size_t>(frames) * mels, 0, topDb, rescaleOf(p.o));
        return;
    }
    const size_t first = (p.o.energyColumn & FRAME_PIPELINE_ENERGY_PREPEND) != 0 ? 1 : 0;
    speech::engine::decibels::floorUnderPeak(out + first, static_cast<size_t>(frames), mels, p.width, topDb,
                                             rescaleOf(p.o));
}

// LOG_10's logarithm of an energy of the signal at its scale.
struct Log10Shifted {
    float shift;
    float operator()(float energy) const { return exact::log10(energy) + shift; }
};

// The smallest energy whose logarithm reaches `lowest` (at most `largest`,
// whose logarithm does): a bisection over the bit patterns of the
// non-negative floats, which run in the order of their values. The
// logarithm is correctly rounded, so non-decreasing: every energy below it
// logs under `lowest`.
float firstEnergyReaching(const Log10Shifted& logOf, float largest, float lowest) {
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

// floorMelColumns over mel energies not yet logged (values >= the floor
// amin, none NaN): the same bits, with the logarithm taken only of the
// energies above the floor (in silence and padding, most are under it), by
// decibels::logUnderPeak.
void logAndFloorUnderPeak(const FramePipeline& p, float* out, int64_t frames, double topDb) {
    const size_t count = static_cast<size_t>(frames) * p.mels.size();
    const Log10Shifted logOf{p.logShift};
    float largest = p.logFloor;
    for (size_t i = 0; i < count; ++i) largest = std::max(largest, out[i]);
    const float lowest = speech::engine::decibels::floorOf(logOf(largest), topDb);
    const float threshold = firstEnergyReaching(logOf, largest, lowest);
    speech::engine::decibels::logUnderPeak(out, count, {threshold, p.logShift, lowest, rescaleOf(p.o)});
}

// Cepstra of the deferred mel values under the whole signal's floor.
void finishDeferred(FramePipeline& p, int64_t frames, double topDb, float* out) {
    const size_t mels = p.mels.size();
    speech::engine::decibels::floorUnderPeak(p.signalMels.data(), 1, p.signalMels.size(), 0, topDb, rescaleOf(p.o));
    for (int64_t f = 0; f < frames; ++f) {
        const auto at = static_cast<size_t>(f);
        std::copy_n(p.signalMels.begin() + static_cast<std::ptrdiff_t>(at * mels), mels, p.mels.begin());
        finishFrame(p, p.signalEnergies[at], out + at * p.width);
    }
}

// Keeps the samples the next frames (and the signal's end) may read:
// history becomes [firstKept, received) from the old history and the chunk.
void keep(FramePipeline& p, const float* chunk, int64_t chunkBase, int64_t samples) {
    const int64_t headLength = static_cast<int64_t>(p.o.frameLength) + 1;
    for (int64_t i = std::max<int64_t>(chunkBase, static_cast<int64_t>(p.head.size())); i < std::min(headLength, p.received); ++i)
        p.head.push_back(chunk[i - chunkBase]);
    // Samples before `from` are read no more. They move out only when the
    // chunk would not fit after them: a stream of short chunks moves its
    // history once every few calls, not at each.
    const int64_t from = firstKept(p);
    const int64_t drop = from - p.historyBase;
    const size_t size = p.history.size();
    if (drop >= static_cast<int64_t>(size)) {
        p.history.clear();
        p.historyBase = from;
    } else if (drop > 0 && size + static_cast<size_t>(samples) > p.history.capacity()) {
        p.history.erase(p.history.begin(), p.history.begin() + static_cast<std::ptrdiff_t>(drop));
        p.historyBase = from;
    }
    const int64_t fromChunk = std::max(p.historyBase, chunkBase) - chunkBase;
    p.history.insert(p.history.end(), chunk + fromChunk, chunk + samples);
}

// Exponent bits all set means inf or NaN; an integer OR keeps the loop vectorisable.
bool allFinite(const float* x, int64_t n) {
    uint32_t nonFinite = 0;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        nonFinite |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    return nonFinite == 0;
}

bool usable(const FramePipeline* p) { return p != nullptr && p->begun && !p->flushed; }

template <typename Step>
int guarded(const Step& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return SPEECH_DSP_ERR_NOMEM;
    } catch (...) {
        return SPEECH_DSP_ERR_ARG;
    }
}

}  // namespace

extern "C" {

void framePipeline_defaults(FramePipelineOptions* options) {
    if (options == nullptr) return;
    FramePipelineOptions o{};
    o.framing = FRAME_PIPELINE_PLAIN;
    o.frameLength = 512;
    o.hop = 128;
    o.energy = 0;
    o.winLength = 512;
    o.window = nullptr;
    o.fftLength = 512;
    o.fftEngine = FRAME_PIPELINE_FFT_AUTO;
    o.output = FRAME_PIPELINE_SPECTRUM;
    o.arithmetic = FRAME_PIPELINE_LIBRARY;
    o.power = 2.0f;
    o.melBank = FRAME_PIPELINE_BANK_BINS;
    o.melScale = FRONTEND_MEL_HTK;
    o.melNorm = FRONTEND_MEL_NORM_NONE;
    o.numMels = 40;
    o.sampleRate = 16000.0f;
    o.log = FRAME_PIPELINE_LOG_NATURAL;
    o.ref = 1.0;
    o.amin = 1e-10;
    o.numCeps = 13;
    o.trailingZeros = 0;
    o.melWeights = nullptr;
    o.rescaleAdd = o.rescaleDivisor = 0.0f;
    o.deferLog10 = 0;
    *options = o;
}

int framePipeline_new(FramePipeline** pipeline, const FramePipelineOptions* options) {
    if (pipeline == nullptr || options == nullptr || !validOptions(*options)) return SPEECH_DSP_ERR_ARG;
    return guarded([&] {
        auto created = std::make_unique<FramePipeline>();
        created->o = *options;
        const int status = build(*created);
        if (status != SPEECH_DSP_OK) return status;
        *pipeline = created.release();
        return SPEECH_DSP_OK;
    });
}

void framePipeline_free(FramePipeline* pipeline) { delete pipeline; }

size_t framePipeline_width(const FramePipeline* pipeline) { return pipeline == nullptr ? 0 : pipeline->width; }

// Channel c starts from the generator's output c + 1 steps from the seed.
uint64_t framePipeline_ditherState(uint64_t seed, uint64_t channel) {
    uint64_t state = seed + 0x9E3779B97F4A7C15ull * channel;
    return speech::engine::splitmix::next(state);
}

int64_t framePipeline_frameCount(const FramePipeline* pipeline, int64_t samples) {
    if (pipeline == nullptr || samples < 0 || tooShort(*pipeline, samples)) return -1;
    return frameCountOf(*pipeline, samples);
}

int framePipeline_begin(FramePipeline* pipeline, uint64_t channel) {
    if (pipeline == nullptr) return SPEECH_DSP_ERR_ARG;
    FramePipeline& p = *pipeline;
    p.begun = false;
    return guarded([&] {
        p.history.clear();
        p.history.reserve(std::min(static_cast<size_t>(2 * tailKept(p) + p.o.hop), kLargestReservation));
        p.head.clear();
        p.head.reserve(static_cast<size_t>(p.o.frameLength) + 1);
        p.ditherState = framePipeline_ditherState(p.o.seed, channel);
        p.received = p.nextFrame = p.historyBase = 0;
        p.flushed = false;
        p.begun = true;
        return SPEECH_DSP_OK;
    });
}

int64_t framePipeline_framesAfter(const FramePipeline* pipeline, int64_t samples) {
    if (!usable(pipeline) || samples < 0) return 0;
    return std::max<int64_t>(0, framesReady(*pipeline, pipeline->received + samples) - pipeline->nextFrame);
}

int64_t framePipeline_framesAtFlush(const FramePipeline* pipeline) {
    if (!usable(pipeline)) return 0;
    return std::max<int64_t>(0, frameCountOf(*pipeline, pipeline->received) - pipeline->nextFrame);
}

int64_t framePipeline_latency(const FramePipeline* pipeline) {
    if (pipeline == nullptr) return -1;
    const FramePipelineOptions& o = pipeline->o;
    if (o.framing == FRAME_PIPELINE_CENTRED_REFLECT) return 2 * (o.frameLength / 2) - o.frameLength + 1;
    if (o.framing != FRAME_PIPELINE_PADDED) return 0;
    if (o.padMode == FRAME_PIPELINE_PAD_REFLECT && pipeline->before > 0) return pipeline->before + o.hop;
    return o.hop - 1;
}

int framePipeline_process(FramePipeline* pipeline, const float* signal, int64_t samples, float* out, int64_t capacity,
                          int64_t* written) {
    if (pipeline == nullptr || samples < 0 || (signal == nullptr && samples > 0)) return SPEECH_DSP_ERR_ARG;
    if (!usable(pipeline)) return SPEECH_DSP_ERR_STATE;
    FramePipeline& p = *pipeline;
    const int64_t count = framePipeline_framesAfter(pipeline, samples);
    if (count > capacity || (count > 0 && out == nullptr)) return SPEECH_DSP_ERR_ARG;
    if (p.o.finiteOnly != 0 && !allFinite(signal, samples)) return SPEECH_DSP_ERR_ARG;
    return guarded([&] {
        // Storage first: a failure leaves the stream as it was.
        if (p.keepsAll) p.history.reserve(p.history.size() + static_cast<size_t>(samples));
        const int64_t chunkBase = p.received;
        const Samples source{p, signal, chunkBase, -1};
        p.received += samples;
        writeFrames(p, source, count, out);
        if (samples > 0) keep(p, signal, chunkBase, samples);
        if (written != nullptr) *written = count;
        return SPEECH_DSP_OK;
    });
}

int framePipeline_flush(FramePipeline* pipeline, float* out, int64_t capacity, int64_t* written) {
    if (pipeline == nullptr) return SPEECH_DSP_ERR_ARG;
    if (!usable(pipeline)) return SPEECH_DSP_ERR_STATE;
    FramePipeline& p = *pipeline;
    const int64_t count = framePipeline_framesAtFlush(pipeline);
    if (count > capacity || (count > 0 && out == nullptr) || tooShort(p, p.received)) return SPEECH_DSP_ERR_ARG;
    const Samples source{p, nullptr, p.received, p.received};
    writeFrames(p, source, count, out);
    p.flushed = true;
    if (written != nullptr) *written = count;
    return SPEECH_DSP_OK;
}

int framePipeline_signal(FramePipeline* pipeline, const float* signal, int64_t samples, uint64_t channel,
                         double topDb, float* out, int64_t capacity, int64_t* written) {
    if (pipeline == nullptr || samples < 0 || (signal == nullptr && samples > 0) || !(topDb >= 0.0))
        return SPEECH_DSP_ERR_ARG;
    FramePipeline& p = *pipeline;
    const bool floored = topDb < INFINITY;
    const bool log10 = !isSpectrum(p.o) && p.o.log == FRAME_PIPELINE_LOG_10;
    if (floored && (isSpectrum(p.o) || (p.o.log != FRAME_PIPELINE_LOG_DB && !log10))) return SPEECH_DSP_ERR_ARG;
    const int64_t frames = frameCountOf(p, samples);
    if (frames > capacity || (frames > 0 && out == nullptr)) return SPEECH_DSP_ERR_ARG;
    if (log10 && !scaleForLog10(p, signal, samples)) return SPEECH_DSP_ERR_ARG;
    // Energies and dither would not follow the scale back.
    if (p.o.energy != FRAME_PIPELINE_ENERGY_NONE || p.o.dither != 0.0f) unscale(p);
    int status = framePipeline_begin(pipeline, channel);
    if (status != SPEECH_DSP_OK) {
        unscale(p);
        return status;
    }
    const bool deferred = floored && p.o.output == FRAME_PIPELINE_CEPSTRA;
    p.unlogged = p.o.deferLog10 != 0 || (log10 && floored && p.o.output == FRAME_PIPELINE_MEL && p.width == p.mels.size());
    status = guarded([&] {
        if (deferred) {
            p.signalMels.resize(static_cast<size_t>(frames) * p.mels.size());
            p.signalEnergies.resize(static_cast<size_t>(frames));
        }
        return SPEECH_DSP_OK;
    });
    int64_t first = 0, rest = 0;
    p.deferring = deferred;
    if (status == SPEECH_DSP_OK) status = framePipeline_process(pipeline, signal, samples, out, capacity, &first);
    if (status == SPEECH_DSP_OK)
        status = framePipeline_flush(pipeline, out + static_cast<size_t>(first) * p.width, capacity - first, &rest);
    p.deferring = false;
    if (status == SPEECH_DSP_OK && floored && frames > 0) {
        if (deferred)
            finishDeferred(p, frames, topDb, out);
        else if (p.unlogged)
            logAndFloorUnderPeak(p, out, frames, topDb);
        else
            floorMelColumns(p, out, frames, topDb);
    }
    unscale(p);
    // A long signal's mel values are not kept past the call.
    std::vector<float>().swap(p.signalMels);
    std::vector<double>().swap(p.signalEnergies);
    if (status == SPEECH_DSP_OK && written != nullptr) *written = frames;
    return status;
}

int framePipeline_signalFrames(FramePipeline* pipeline, const float* signal, int64_t samples, int64_t first,
                               int64_t count, float* out) {
    if (pipeline == nullptr || samples < 0 || (signal == nullptr && samples > 0) || first < 0 || count < 0)
        return SPEECH_DSP_ERR_ARG;
    FramePipeline& p = *pipeline;
    // LOG_10 scales by the whole signal's peak, which one range does not see.
    const bool log10 = !isSpectrum(p.o) && p.o.log == FRAME_PIPELINE_LOG_10;
    if (p.o.dither != 0.0f || log10 || count > frameCountOf(p, samples) - first || (count > 0 && out == nullptr))
        return SPEECH_DSP_ERR_ARG;
    if (p.o.finiteOnly != 0 && !allFinite(signal, samples)) return SPEECH_DSP_ERR_ARG;
    // The whole signal is at hand: every read is a read of the signal itself
    // or of its padding, as a stream's flush reads it.
    p.begun = false;
    unscale(p);
    p.history.clear();
    p.historyBase = 0;
    p.nextFrame = first;
    const Samples source{p, signal, 0, samples};
    writeFrames(p, source, count, out);
    return SPEECH_DSP_OK;
}

int framePipeline_spectrumFrame(FramePipeline* pipeline, const float* re, const float* im, int melOnly, float* out) {
    if (pipeline == nullptr || re == nullptr || im == nullptr || out == nullptr) return SPEECH_DSP_ERR_ARG;
    FramePipeline& p = *pipeline;
    if (isSpectrum(p.o) || p.o.energyColumn != FRAME_PIPELINE_ENERGY_NONE) return SPEECH_DSP_ERR_ARG;
    float* s = p.spectrum.data();
    for (int k = 0; k < p.bins; ++k) {
        s[2 * k] = re[k];
        s[2 * k + 1] = im[k];
    }
    melsOfSpectrum(p);
    if (melOnly == 0) {
        finishFrame(p, 0.0, out);
        return SPEECH_DSP_OK;
    }
    std::copy(p.mels.begin(), p.mels.end(), out);
    speech::engine::nan::canonicalise(out, p.mels.size());
    return SPEECH_DSP_OK;
}

int framePipeline_floorFrames(FramePipeline* pipeline, float* rows, int64_t frames, double topDb) {
    if (pipeline == nullptr || frames < 0 || (rows == nullptr && frames > 0) || !(topDb >= 0.0) || topDb == INFINITY)
        return SPEECH_DSP_ERR_ARG;
    const FramePipeline& p = *pipeline;
    if (p.o.output != FRAME_PIPELINE_MEL || (p.o.log != FRAME_PIPELINE_LOG_DB && p.o.log != FRAME_PIPELINE_LOG_10))
        return SPEECH_DSP_ERR_ARG;
    if (frames == 0) return SPEECH_DSP_OK;
    if (p.unlogged)
        logAndFloorUnderPeak(p, rows, frames, topDb);
    else
        floorMelColumns(p, rows, frames, topDb);
    return SPEECH_DSP_OK;
}

int framePipeline_computeFrame(FramePipeline* pipeline, const float* frame, uint64_t* ditherState, float* out) {
    if (pipeline == nullptr || frame == nullptr || ditherState == nullptr || out == nullptr) return SPEECH_DSP_ERR_ARG;
    FramePipeline& p = *pipeline;
    std::memcpy(p.frame.data(), frame, static_cast<size_t>(p.o.frameLength) * sizeof(float));
    std::swap(p.ditherState, *ditherState);
    computeFrame(p, {p.frame.data(), false}, out);
    std::swap(p.ditherState, *ditherState);
    return SPEECH_DSP_OK;
}

}  // extern "C"
