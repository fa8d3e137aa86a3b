/*
 * Computes cepstra or log mel energies from a signal, or from spectra the caller already has.
 * Signals go through the STFT in blocks, and the blocks end up in spectraInto(), which runs the
 * frame pipeline on one spectrum at a time; the spectra entry points call it directly. The
 * constructor checks the filter and coefficient counts, then builds the STFT first, because the
 * mel bank and the pipeline take their FFT length from it. The output buffers of the pointer forms
 * belong to the caller and are filled row after row without gaps.
 */
#include "speech_dsp/dsp/mfcc.h"

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/window.h"
#include "speech_dsp/log/log.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::MFCC";

// Frames handed from the STFT per block: enough to keep its workers busy,
// small enough that an hour of audio never holds its whole spectrogram.
constexpr int kFramesPerBlock = 512;

// The window comes from the C engine as a bare allocation, so unique_ptr must give it back with
// free() rather than delete.
struct FreeWindow {
    void operator()(float* points) const { std::free(points); }
};

// This MFCC as a configuration of the frame pipeline: the STFT's frames
// (its Hann window over N points, its hop), power spectra, the whole-bin
// HTK filters, the natural log with its 1e-10 floor, the orthonormal DCT-II.
FramePipelineOptions pipelineOptions(const MFCC::Params& p, int fftLength, int hop, const float* window) {
    FramePipelineOptions o;
    framePipeline_defaults(&o);
    o.framing = FRAME_PIPELINE_PLAIN;
    // Frame, window and FFT share one length, so there is no zero padding.
    o.frameLength = o.winLength = o.fftLength = fftLength;
    o.hop = hop;
    o.window = window;
    o.output = FRAME_PIPELINE_CEPSTRA;
    o.arithmetic = FRAME_PIPELINE_LIBRARY;
    o.power = 2.0f;
    o.melBank = FRAME_PIPELINE_BANK_BINS;
    o.numMels = p.num_mel_filters;
    o.sampleRate = static_cast<float>(p.sample_rate);
    o.lowFreq = p.low_freq_hz;
    o.highFreq = p.high_freq_hz;
    o.log = FRAME_PIPELINE_LOG_NATURAL;
    o.numCeps = p.num_coefficients;
    return o;
}

// Returns an owning raw pointer, which the constructor puts into pipeline_ at once. The window is
// freed on return, so the pipeline must not need that memory later.
FramePipeline* newPipeline(const MFCC::Params& p, int fftLength, int hop) {
    const std::unique_ptr<float, FreeWindow> window(window_calFFTWindow(hann, fftLength));
    if (!window) throw std::bad_alloc();
    const FramePipelineOptions options = pipelineOptions(p, fftLength, hop, window.get());
    FramePipeline* created = nullptr;
    const int status = framePipeline_new(&created, &options);
    if (status != SPEECH_DSP_OK) {
        SPEECH_LOG_AS(Error, kTag, "MFCC") << "Failed to create the mel pipeline (fftLength=" << fftLength << ").";
        throwEngineStatus<std::invalid_argument>(status, "The mel pipeline refused the MFCC's settings.");
    }
    return created;
}

}  // namespace

MFCC::MFCC(Params params) : params_(params) {
    if (params_.num_mel_filters < 2) {
        SPEECH_LOG(Error, kTag) << "numMelFilters must be >= 2 (got " << params_.num_mel_filters << ").";
        throw std::invalid_argument("numMelFilters must be >= 2.");
    }
    if (params_.num_coefficients < 1 || params_.num_coefficients > params_.num_mel_filters) {
        SPEECH_LOG(Error, kTag) << "numCoefficients must be in [1, numMelFilters] (got " << params_.num_coefficients
                                << " with numMelFilters=" << params_.num_mel_filters << ").";
        throw std::invalid_argument("numCoefficients must be in [1, numMelFilters].");
    }
    stft_ = std::make_unique<STFT>(params_.radix2_exp, hann, params_.slide_length);
    const int fftLength = stft_->fftLength();
    // The bank's builder reads an upper edge <= 0 (or NaN) as half the rate.
    melFilterBank_ = buildMelFilterBank(params_.num_mel_filters, fftLength, params_.sample_rate,
                                        params_.low_freq_hz, params_.high_freq_hz);
    // The hop is read back from the STFT, not from params_, so both sides share one value. The
    // pipeline is built from the same filter settings as melFilterBank_, and a change to one must
    // reach the other; spectraInto() uses only the pipeline.
    pipeline_.reset(newPipeline(params_, fftLength, stft_->slideLength()));
    SPEECH_LOG(Debug, kTag) << "Created MFCC: sampleRate=" << params_.sample_rate
                            << ", numMelFilters=" << params_.num_mel_filters
                            << ", numCoefficients=" << params_.num_coefficients << ", fftLength=" << fftLength;
}

MFCC::~MFCC() = default;

// Rows of `frames` spectra laid out fftLength bins apart: cepstra, or the
// log mel energies they are the DCT-II of.
void MFCC::spectraInto(const float* re, const float* im, std::size_t frames, bool melOnly, float* out) {
    // Input rows are fftLength apart whichever output is wanted; only the output width changes.
    // With 40 filters and 13 coefficients, frame 2 is written at out + 26 for cepstra and at out +
    // 80 for mel energies.
    const auto stride = static_cast<std::size_t>(stft_->fftLength());
    const auto width = static_cast<std::size_t>(melOnly ? params_.num_mel_filters : params_.num_coefficients);
    for (std::size_t f = 0; f < frames; ++f) {
        [[maybe_unused]] const int status =
            framePipeline_spectrumFrame(pipeline_.get(), re + f * stride, im + f * stride, melOnly ? 1 : 0, out + f * width);
        assert(status == SPEECH_DSP_OK);
    }
}

std::vector<std::vector<float>> MFCC::compute(const std::vector<float>& signal) {
    std::vector<std::vector<float>> result;
    const auto coefficients = static_cast<size_t>(params_.num_coefficients);
    const auto bins = static_cast<size_t>(stft_->fftLength());
    stft_->stftBlocks(signal, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        // Each row is its own vector, so frames go to spectraInto() one at a time; a block cannot
        // be written in one call as computeInto() does.
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
            std::vector<float> row(coefficients);
            spectraInto(re + f * bins, im + f * bins, 1, false, row.data());
            result.push_back(std::move(row));
        }
    });
    SPEECH_LOG(Debug, kTag) << "Computed MFCC: " << signal.size() << " samples -> " << result.size() << " frames x "
                            << params_.num_coefficients << " coefficients.";
    return result;
}

int MFCC::numFrames(std::size_t n) const {
    // Checked before the cast: 2147483648 samples would turn negative as an int.
    if (n > static_cast<std::size_t>(INT_MAX)) {
        SPEECH_LOG(Error, kTag) << "Input length " << n << " exceeds 2147483647 samples.";
        throw std::length_error("MFCC input longer than 2147483647 samples.");
    }
    return stft_->calTimeLength(static_cast<int>(n));
}

void MFCC::computeInto(const float* signal, std::size_t n, float* out) {
    const auto width = static_cast<size_t>(params_.num_coefficients);
    // Counts the rows of earlier blocks. If 1000 frames come as 512 and 488, the second block
    // starts at row 512. The caller's buffer needs num_coefficients floats for each of the
    // numFrames(n) frames.
    std::size_t rows = 0;
    stft_->stftBlocks(signal, n, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        spectraInto(re, im, static_cast<std::size_t>(frames), false, out + rows * width);
        rows += static_cast<std::size_t>(frames);
    });
    SPEECH_LOG(Debug, kTag) << "Computed MFCC: " << n << " samples -> " << rows << " frames x "
                            << params_.num_coefficients << " coefficients.";
}

void MFCC::logMelInto(const float* signal, std::size_t n, float* out) {
    const auto width = static_cast<size_t>(params_.num_mel_filters);
    // Same walk as computeInto(), but the rows are num_mel_filters wide, so a buffer sized for
    // cepstra is too small whenever there are fewer coefficients than filters.
    std::size_t rows = 0;
    stft_->stftBlocks(signal, n, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        spectraInto(re, im, static_cast<std::size_t>(frames), true, out + rows * width);
        rows += static_cast<std::size_t>(frames);
    });
    SPEECH_LOG(Debug, kTag) << "Computed log mel energies: " << n << " samples -> " << rows << " frames x "
                            << params_.num_mel_filters << " filters.";
}

// The spectra must have fftLength() bins per frame, one frame right after another, in both re and
// im; no length is passed to check this by.
void MFCC::cepstraOfSpectra(const float* re, const float* im, std::size_t frames, float* out) {
    spectraInto(re, im, frames, false, out);
}

void MFCC::logMelOfSpectra(const float* re, const float* im, std::size_t frames, float* out) {
    spectraInto(re, im, frames, true, out);
}

int MFCC::fftLength() const { return stft_->fftLength(); }

int MFCC::slideLength() const { return stft_->slideLength(); }

std::vector<std::vector<float>> MFCC::buildMelFilterBank(int numMelFilters, int fftLength, int sampleRate,
                                                         float lowFreqHz, float highFreqHz) {
    const auto columns = static_cast<size_t>(fftLength / 2 + 1);
    std::vector<float> weights(static_cast<size_t>(numMelFilters) * columns);
    if (frontend_binMelBanks(numMelFilters, fftLength, sampleRate, lowFreqHz, highFreqHz, weights.data()) != 0)
        throw std::invalid_argument("mel filters need numMelFilters >= 1 and fftLength >= 2.");
    std::vector<std::vector<float>> rows(static_cast<size_t>(numMelFilters));
    // Cuts the flat table into rows: with fftLength 512 a row has 257 weights, and filter 2 takes
    // elements 514 to 770.
    for (size_t m = 0; m < rows.size(); ++m)
        rows[m].assign(weights.begin() + static_cast<std::ptrdiff_t>(m * columns),
                       weights.begin() + static_cast<std::ptrdiff_t>((m + 1) * columns));
    return rows;
}

}  // namespace speech::dsp
