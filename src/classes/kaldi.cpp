/*
 * Turns audio samples into Kaldi-style mel or cepstral feature rows. The constructor validates the
 * options, fills the window, measures which FFT bins each mel triangle covers and translates the
 * settings into one frame pipeline. After that, numFrames() and frameStart() lay out the frames,
 * and computeFrames() gathers each frame's samples into a shared scratch buffer and runs the
 * pipeline on it. That buffer limits an object to one computeFrames() call at a time.
 */
#include "speech_dsp/dsp/kaldi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/padding.h"
#include "speech_dsp/engine/frontend.h"

namespace speech::dsp {

namespace {

using engine::padding::kaldiMirror;

// Smallest power of two not below n: 400 gives 512, 512 stays 512, and 1 gives 1.
int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

void check(int status, const char* what) {
    if (status != 0) throw std::invalid_argument(std::string("KaldiFeatures: ") + what);
}

// An empty triangle gives a constant log energy (the floor) in every frame:
// Kaldi refuses such settings rather than return a dead feature.
void refuseEmptyBins(const std::vector<std::pair<size_t, size_t>>& support, int paddedLength) {
    std::vector<size_t> empty;
    for (size_t b = 0; b < support.size(); ++b)
        if (support[b].first == support[b].second) empty.push_back(b);
    if (empty.empty()) return;
    // A stream, not std::to_string: that would export libstdc++'s digit tables from the library.
    std::ostringstream message;
    message << "KaldiFeatures: num_mel_bins=" << support.size() << " is too many for a " << paddedLength
            << "-point frame: " << empty.size() << " mel bin(s) (";
    for (size_t i = 0; i < empty.size() && i < 8; ++i) message << (i ? ", " : "") << empty[i];
    message << (empty.size() > 8 ? ", ...) " : ") ")
            << "would cover no FFT bin; use fewer mel bins, a longer frame or a wider band";
    throw std::invalid_argument(message.str());
}


// Bins [first, second) each of Kaldi's triangles weights.
std::vector<std::pair<size_t, size_t>> triangleSupport(const KaldiFeatures::Options& o, int paddedLength) {
    const size_t bins = static_cast<size_t>(paddedLength / 2 + 1);
    std::vector<float> banks(static_cast<size_t>(o.numMelBins) * bins);
    check(frontend_kaldiMelBanks(o.numMelBins, paddedLength, o.sampleRate, o.lowFreq, o.highFreq, banks.data()),
          "mel band outside 0 .. Nyquist, or empty");
    std::vector<std::pair<size_t, size_t>> support;
    for (size_t b = 0; b < static_cast<size_t>(o.numMelBins); ++b) {
        const float* row = banks.data() + b * bins;
        // Trims zeros from both ends: weights 0, 0, 0.5, 1, 0 give [2, 4). An all-zero row drives
        // lo up to bins while hi stays there, so first == second, the mark refuseEmptyBins() looks
        // for.
        size_t lo = 0, hi = bins;
        while (lo < bins && row[lo] == 0.0f) ++lo;
        while (hi > lo && row[hi - 1] == 0.0f) --hi;
        support.emplace_back(lo, hi);
    }
    return support;
}

FramePipelineOptions pipelineOf(const KaldiFeatures::Options& o, int paddedLength, const std::vector<float>& window) {
    FramePipelineOptions p;
    framePipeline_defaults(&p);
    p.framing = o.snipEdges ? FRAME_PIPELINE_PLAIN : FRAME_PIPELINE_KALDI_MIRROR;
    p.frameLength = p.winLength = o.frameLength;
    p.hop = o.frameShift;
    // Only the pointer is stored, so the vector must be filled already and keep its storage as
    // long as these options are used.
    p.window = window.data();
    p.fftLength = paddedLength;
    p.fftEngine = FRAME_PIPELINE_FFT_ANY;
    p.arithmetic = FRAME_PIPELINE_KALDI;
    p.dither = o.dither;
    p.removeDc = o.removeDc ? 1 : 0;
    p.energy = o.rawEnergy ? FRAME_PIPELINE_ENERGY_RAW : FRAME_PIPELINE_ENERGY_WINDOWED;
    p.preemphasis = o.preemphasis;
    p.output = o.numCeps > 0 ? FRAME_PIPELINE_CEPSTRA : FRAME_PIPELINE_MEL;
    p.power = o.usePower ? 2.0f : 1.0f;
    p.melBank = FRAME_PIPELINE_BANK_KALDI;
    p.numMels = o.numMelBins;
    p.sampleRate = o.sampleRate;
    p.lowFreq = o.lowFreq;
    p.highFreq = o.highFreq;
    // Cepstra take the log whatever useLogFbank says; the condition reads as (useLogFbank ||
    // numCeps > 0).
    p.log = o.useLogFbank || o.numCeps > 0 ? FRAME_PIPELINE_LOG_NATURAL : FRAME_PIPELINE_LOG_NONE;
    p.numCeps = std::max(o.numCeps, 1);
    p.lifter = o.numCeps > 0 ? o.cepstralLifter : 0.0f;
    // Energy replaces C0 in cepstra but gets a column of its own in front of mel values, which is
    // what width() counts.
    p.energyColumn = !o.useEnergy ? FRAME_PIPELINE_ENERGY_NONE
                     : o.numCeps > 0 ? FRAME_PIPELINE_ENERGY_REPLACE_C0
                                     : FRAME_PIPELINE_ENERGY_PREPEND;
    p.energyFloor = o.energyFloor;
    p.finiteOnly = 1;
    return p;
}

}  // namespace

KaldiFeatures::KaldiFeatures(const Options& options) : options_(options) {
    const Options& o = options_;
    if (o.frameLength < 1 || o.frameShift < 1) throw std::invalid_argument("KaldiFeatures: frame length and shift must be >= 1");
    if (o.numCeps < 0 || o.numCeps > o.numMelBins)
        throw std::invalid_argument("KaldiFeatures: numCeps must lie in [0, numMelBins]");
    const int paddedLength = o.roundToPowerOfTwo ? nextPowerOfTwo(o.frameLength) : o.frameLength;
    // Without this a one-sample frame would go on, since rounding 1 up to a power of two leaves it
    // at 1.
    if (paddedLength < 2) throw std::invalid_argument("KaldiFeatures: a frame needs at least 2 samples");
    window_.resize(static_cast<size_t>(o.frameLength));
    check(frontend_kaldiWindow(o.window, o.frameLength, o.blackmanCoeff, window_.data()), "unknown window kind");
    // Zero bins with zero cepstra pass the numCeps check, so they are stopped here, before
    // triangleSupport() sizes its table by the count.
    if (o.numMelBins < 1) throw std::invalid_argument("KaldiFeatures: mel band outside 0 .. Nyquist, or empty");
    refuseEmptyBins(triangleSupport(o, paddedLength), paddedLength);
    if (o.numCeps > 0 && o.cepstralLifter < 0.0f) throw std::invalid_argument("KaldiFeatures: cepstral lifter must be > 0");
    pipelineOptions_ = pipelineOf(o, paddedLength, window_);
    FramePipeline* raw = nullptr;
    const int status = framePipeline_new(&raw, &pipelineOptions_);
    if (status != SPEECH_DSP_OK)
        throwEngineStatus<std::invalid_argument>(status, "KaldiFeatures: frame too long for the FFT");
    pipeline_.reset(raw);
    frame_.resize(static_cast<size_t>(o.frameLength));
}

KaldiFeatures::~KaldiFeatures() = default;

int KaldiFeatures::width() const {
    // With 23 mel bins and energy a row is 24 wide; with 13 cepstra it is 13, energy or not.
    return options_.numCeps > 0 ? options_.numCeps : options_.numMelBins + (options_.useEnergy ? 1 : 0);
}

int64_t KaldiFeatures::numFrames(int64_t samples) const {
    return frontend_frameCount(samples, options_.frameLength, options_.frameShift, options_.snipEdges ? 1 : 0);
}

int64_t KaldiFeatures::frameStart(int64_t index) const {
    return frontend_frameStart(index, options_.frameLength, options_.frameShift, options_.snipEdges ? 1 : 0);
}

void KaldiFeatures::computeFrames(const float* samples, int64_t base, int64_t available, int64_t total, int64_t first,
                                  int64_t count, uint64_t* ditherState, float* out) {
    const int length = options_.frameLength;
    for (int64_t f = 0; f < count; ++f) {
        const int64_t start = frameStart(first + f);
        for (int i = 0; i < length; ++i) {
            // A negative total means the end is not known yet: the mirror gets a far-off length,
            // so no real sample index reaches its right edge.
            const int64_t s = total < 0 ? kaldiMirror(start + i, std::numeric_limits<int64_t>::max() / 4)
                                        : kaldiMirror(start + i, total);
            // s counts from the start of the signal and samples[0] is number base: with base 1000
            // and available 400, only 1000 to 1399 can be read.
            const int64_t at = s - base;
            // The throw comes before the pipeline runs this frame, so its output row is untouched,
            // though earlier rows are already written.
            if (at < 0 || at >= available) throw std::logic_error("KaldiFeatures: frame reads a sample not held");
            frame_[static_cast<size_t>(i)] = samples[at];
        }
        framePipeline_computeFrame(pipeline_.get(), frame_.data(), ditherState, out + f * width());
    }
}

}  // namespace speech::dsp
