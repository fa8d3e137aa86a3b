#include "speech_dsp/dsp/kaldi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/canonical_nan.h"
#include "engine/exact_math.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frontend.h"

namespace speech::dsp {

namespace exact = speech::engine::exact;

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();  // Kaldi's floor under energies

int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

void check(int status, const char* what) {
    if (status != 0) throw std::invalid_argument(std::string("KaldiFeatures: ") + what);
}

// Kaldi's orthonormal DCT-II rows 0 .. numCeps - 1 over numBins inputs.
std::vector<float> dctMatrix(int numCeps, int numBins) {
    std::vector<float> m(static_cast<size_t>(numCeps) * static_cast<size_t>(numBins));
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < numCeps; ++k)
        for (int n = 0; n < numBins; ++n) {
            const double scale = k == 0 ? std::sqrt(1.0 / numBins) : std::sqrt(2.0 / numBins);
            m[static_cast<size_t>(k * numBins + n)] = static_cast<float>(scale * exact::cos(pi / numBins * (n + 0.5) * k));
        }
    return m;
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

// Kaldi's reflection of an index into [0, total), as often as it takes.
int64_t reflect(int64_t s, int64_t total) {
    while (s < 0 || s >= total) s = s < 0 ? -s - 1 : 2 * total - 1 - s;
    return s;
}

}  // namespace

KaldiFeatures::KaldiFeatures(const Options& options) : options_(options) {
    const Options& o = options_;
    if (o.frameLength < 1 || o.frameShift < 1) throw std::invalid_argument("KaldiFeatures: frame length and shift must be >= 1");
    if (o.numCeps < 0 || o.numCeps > o.numMelBins)
        throw std::invalid_argument("KaldiFeatures: numCeps must lie in [0, numMelBins]");
    paddedLength_ = o.roundToPowerOfTwo ? nextPowerOfTwo(o.frameLength) : o.frameLength;
    if (paddedLength_ < 2) throw std::invalid_argument("KaldiFeatures: a frame needs at least 2 samples");
    const size_t bins = static_cast<size_t>(paddedLength_ / 2 + 1);
    window_.resize(static_cast<size_t>(o.frameLength));
    check(frontend_kaldiWindow(o.window, o.frameLength, o.blackmanCoeff, window_.data()), "unknown window kind");
    banks_.resize(static_cast<size_t>(o.numMelBins) * bins);
    check(frontend_kaldiMelBanks(o.numMelBins, paddedLength_, o.sampleRate, o.lowFreq, o.highFreq, banks_.data()),
          "mel band outside 0 .. Nyquist, or empty");
    // Each triangle covers a few bins: sum over those only.
    for (size_t b = 0; b < static_cast<size_t>(o.numMelBins); ++b) {
        const float* row = banks_.data() + b * bins;
        size_t lo = 0, hi = bins;
        while (lo < bins && row[lo] == 0.0f) ++lo;
        while (hi > lo && row[hi - 1] == 0.0f) --hi;
        support_.emplace_back(lo, hi);
    }
    refuseEmptyBins(support_, paddedLength_);
    if (o.numCeps > 0) {
        dct_ = dctMatrix(o.numCeps, o.numMelBins);
        if (o.cepstralLifter != 0.0f) {
            lifter_.resize(static_cast<size_t>(o.numCeps));
            check(frontend_kaldiLifter(o.numCeps, o.cepstralLifter, lifter_.data()), "cepstral lifter must be > 0");
        }
    }
    FftAnyObject* fft = nullptr;
    const int status = fftAnyObj_new(&fft, paddedLength_);
    if (status != SPEECH_DSP_OK)
        throwEngineStatus<std::invalid_argument>(status, "KaldiFeatures: frame too long for the FFT");
    fft_.reset(fft);
    frame_.resize(static_cast<size_t>(paddedLength_));
    spectrum_.resize(2 * bins);
    mel_.resize(static_cast<size_t>(o.numMelBins));
}

KaldiFeatures::~KaldiFeatures() = default;

int KaldiFeatures::width() const {
    return options_.numCeps > 0 ? options_.numCeps : options_.numMelBins + (options_.useEnergy ? 1 : 0);
}

int64_t KaldiFeatures::numFrames(int64_t samples) const {
    return frontend_frameCount(samples, options_.frameLength, options_.frameShift, options_.snipEdges ? 1 : 0);
}

int64_t KaldiFeatures::frameStart(int64_t index) const {
    const int64_t start = index * options_.frameShift;
    return options_.snipEdges ? start : start + options_.frameShift / 2 - options_.frameLength / 2;
}

void KaldiFeatures::computeFrames(const float* samples, int64_t base, int64_t available, int64_t total, int64_t first,
                                  int64_t count, uint64_t* ditherState, float* out) {
    const int length = options_.frameLength;
    for (int64_t f = 0; f < count; ++f) {
        const int64_t start = frameStart(first + f);
        for (int i = 0; i < length; ++i) {
            const int64_t s = total < 0 ? reflect(start + i, std::numeric_limits<int64_t>::max() / 4)
                                        : reflect(start + i, total);
            const int64_t at = s - base;
            if (at < 0 || at >= available) throw std::logic_error("KaldiFeatures: frame reads a sample not held");
            frame_[static_cast<size_t>(i)] = samples[at];
        }
        computeFrame(frame_.data(), ditherState, out + f * width());
    }
}

void KaldiFeatures::computeFrame(float* frame, uint64_t* ditherState, float* out) {
    const Options& o = options_;
    const int length = o.frameLength;
    const size_t bins = static_cast<size_t>(paddedLength_ / 2 + 1);
    frontend_dither(frame, length, o.dither, ditherState);
    if (o.removeDc) frontend_removeDc(frame, length);
    auto energyOf = [&] {
        double sum = 0.0;
        for (int i = 0; i < length; ++i) sum += static_cast<double>(frame[i]) * frame[i];
        return sum;
    };
    double energy = o.rawEnergy ? energyOf() : 0.0;
    if (o.preemphasis != 0.0f) frontend_preemphasize(frame, length, o.preemphasis);
    for (int i = 0; i < length; ++i) frame[i] *= window_[static_cast<size_t>(i)];
    if (!o.rawEnergy) energy = energyOf();
    std::fill(frame + length, frame + paddedLength_, 0.0f);
    double logEnergy = exact::log(std::max(energy, static_cast<double>(kEpsilon)));
    if (o.energyFloor > 0.0f) logEnergy = std::max(logEnergy, exact::log(static_cast<double>(o.energyFloor)));

    fftAnyObj_rfftInterleaved(fft_.get(), frame, spectrum_.data());
    for (size_t k = 0; k < bins; ++k) {
        const float re = spectrum_[2 * k], im = spectrum_[2 * k + 1];
        const float power = re * re + im * im;
        spectrum_[k] = o.usePower ? power : std::sqrt(power);
    }
    const bool takeLog = o.useLogFbank || o.numCeps > 0;
    for (size_t b = 0; b < mel_.size(); ++b) {
        const float* row = banks_.data() + b * bins;
        double sum = 0.0;
        for (size_t k = support_[b].first; k < support_[b].second; ++k)
            sum += static_cast<double>(row[k]) * spectrum_[k];
        mel_[b] = takeLog ? static_cast<float>(exact::log(std::max(sum, static_cast<double>(kEpsilon))))
                          : static_cast<float>(sum);
    }
    if (o.numCeps > 0) {
        for (int c = 0; c < o.numCeps; ++c) {
            const float* row = dct_.data() + static_cast<size_t>(c) * mel_.size();
            double sum = 0.0;
            for (size_t b = 0; b < mel_.size(); ++b) sum += static_cast<double>(row[b]) * mel_[b];
            float value = static_cast<float>(sum);
            if (!lifter_.empty()) value *= lifter_[static_cast<size_t>(c)];
            out[c] = value;
        }
        if (o.useEnergy) out[0] = static_cast<float>(logEnergy);
    } else {
        float* dst = out;
        if (o.useEnergy) *dst++ = static_cast<float>(logEnergy);
        std::copy(mel_.begin(), mel_.end(), dst);
    }
    // Which NaN a sum over non-finite samples ends with depends on the CPU
    // and the compiler's operand order: every NaN leaves as the one NaN.
    engine::nan::canonicalise(out, static_cast<size_t>(width()));
}

}  // namespace speech::dsp
