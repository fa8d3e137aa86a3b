#include "speech_dsp/dsp/mfcc.h"

#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "speech_dsp/log/log.h"
#include "engine/exact_math.h"
#include "speech_dsp/dsp/stft.h"
#include "engine/dct_plan.h"
#include "speech_dsp/engine/frontend.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::MFCC";
constexpr float kLogFloor = 1e-10f;

// Frames handed from the STFT per block: enough to keep its workers busy,
// small enough that an hour of audio never holds its whole spectrogram.
constexpr int kFramesPerBlock = 512;

// Applies step(re, im, row) to `frames` spectra laid out `stride` bins apart,
// writing rows of `width` floats.
template <typename Step>
void eachSpectrum(const float* re, const float* im, std::size_t frames, std::size_t stride, std::size_t width,
                  float* out, const Step& step) {
    for (std::size_t f = 0; f < frames; ++f) step(re + f * stride, im + f * stride, out + f * width);
}

// eachSpectrum over every frame of the STFT of `signal`; returns the frame count.
template <typename Step>
std::size_t eachFrame(STFT& stft, const float* signal, std::size_t n, std::size_t width, float* out,
                      const Step& step) {
    const auto stride = static_cast<std::size_t>(stft.fftLength());
    std::size_t rows = 0;
    stft.stftBlocks(signal, n, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        eachSpectrum(re, im, static_cast<std::size_t>(frames), stride, width, out + rows * width, step);
        rows += static_cast<std::size_t>(frames);
    });
    return rows;
}

// The two per-frame steps of the kernel below, as eachSpectrum's `step`.
template <typename Kernel>
auto cepstrumOf(Kernel& kernel) {
    return [&kernel](const float* re, const float* im, float* row) { kernel.frame(re, im, row); };
}

template <typename Kernel>
auto logMelOf(Kernel& kernel) {
    return [&kernel](const float* re, const float* im, float* row) { kernel.logEnergies(re, im, row); };
}

}  // namespace

// The per-frame pipeline with everything that depends only on the
// configuration prepared once. Each step keeps the order of operations of the
// plain formulation (power, weighted sums from bin 0 upwards, log, DCT-II), so
// results are bit-identical to it; the DCT-II is dctII's own plan.
struct MFCC::Kernel {
    int bins;          // N / 2 + 1
    int filters;       // M
    // Filter m has non-zero weights only in [first[m], end[m]).
    std::vector<int> first, end;
    const std::vector<std::vector<float>>* weights;
    engine::dct::DctIIPlan cepstrum;
    // Per-frame scratch, reused across frames.
    std::vector<float> power, energies;
    std::vector<double> scratch;

    Kernel(const std::vector<std::vector<float>>& bank, int fftLength, int numCoefficients)
        : bins(fftLength / 2 + 1),
          filters(static_cast<int>(bank.size())),
          weights(&bank),
          cepstrum(bank.size(), static_cast<size_t>(numCoefficients), true),
          power(static_cast<size_t>(bins)),
          energies(static_cast<size_t>(filters)),
          scratch(cepstrum.scratchSize()) {
        for (const auto& row : bank) {
            int lo = 0, hi = 0;
            for (int k = 0; k < bins; ++k) {
                if (row[static_cast<size_t>(k)] != 0.0f) {
                    if (hi == 0) lo = k;
                    hi = k + 1;
                }
            }
            first.push_back(lo);
            end.push_back(hi);
        }
    }

    void frame(const float* re, const float* im, float* out) {
        logEnergies(re, im, energies.data());
        cepstrum.apply(energies.data(), out, scratch.data());
    }

    void logEnergies(const float* re, const float* im, float* out) {
        float* p = power.data();
        for (int k = 0; k < bins; ++k) p[k] = re[k] * re[k] + im[k] * im[k];
        // Exponent bits all set means inf or NaN; an integer OR keeps this
        // loop as vectorisable as the one above.
        std::uint32_t nonFinite = 0;
        for (int k = 0; k < bins; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &p[k], sizeof bits);
            nonFinite |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
        }
        const bool finite = nonFinite == 0;
        for (int m = 0; m < filters; ++m) {
            const float* w = (*weights)[static_cast<size_t>(m)].data();
            // Skipped terms are +0 products, which leave the sum unchanged
            // only while every power is finite (inf * 0 is NaN).
            const int lo = finite ? first[static_cast<size_t>(m)] : 0;
            const int hi = finite ? end[static_cast<size_t>(m)] : bins;
            float sum = 0.0f;
            for (int k = lo; k < hi; ++k) sum += power[static_cast<size_t>(k)] * w[k];
            out[m] = engine::exact::log(kLogFloor + sum);
        }
    }
};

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
    const float upperEdge =
        params_.high_freq_hz > 0.0f ? params_.high_freq_hz : static_cast<float>(params_.sample_rate) * 0.5f;
    melFilterBank_ = buildMelFilterBank(params_.num_mel_filters, fftLength, params_.sample_rate,
                                        params_.low_freq_hz, upperEdge);
    kernel_ = std::make_unique<Kernel>(melFilterBank_, fftLength, params_.num_coefficients);
    SPEECH_LOG(Debug, kTag) << "Created MFCC: sampleRate=" << params_.sample_rate
                            << ", numMelFilters=" << params_.num_mel_filters
                            << ", numCoefficients=" << params_.num_coefficients << ", fftLength=" << fftLength;
}

MFCC::~MFCC() = default;

std::vector<std::vector<float>> MFCC::compute(const std::vector<float>& signal) {
    std::vector<std::vector<float>> result;
    const auto coefficients = static_cast<size_t>(params_.num_coefficients);
    const auto bins = static_cast<size_t>(stft_->fftLength());
    stft_->stftBlocks(signal, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
            std::vector<float> row(coefficients);
            kernel_->frame(re + f * bins, im + f * bins, row.data());
            result.push_back(std::move(row));
        }
    });
    SPEECH_LOG(Debug, kTag) << "Computed MFCC: " << signal.size() << " samples -> " << result.size() << " frames x "
                            << params_.num_coefficients << " coefficients.";
    return result;
}

int MFCC::numFrames(std::size_t n) const {
    if (n > static_cast<std::size_t>(INT_MAX)) {
        SPEECH_LOG(Error, kTag) << "Input length " << n << " exceeds 2147483647 samples.";
        throw std::length_error("MFCC input longer than 2147483647 samples.");
    }
    return stft_->calTimeLength(static_cast<int>(n));
}

void MFCC::computeInto(const float* signal, std::size_t n, float* out) {
    const auto width = static_cast<size_t>(params_.num_coefficients);
    const std::size_t rows = eachFrame(*stft_, signal, n, width, out, cepstrumOf(*kernel_));
    SPEECH_LOG(Debug, kTag) << "Computed MFCC: " << n << " samples -> " << rows << " frames x "
                            << params_.num_coefficients << " coefficients.";
}

void MFCC::logMelInto(const float* signal, std::size_t n, float* out) {
    const auto width = static_cast<size_t>(params_.num_mel_filters);
    const std::size_t rows = eachFrame(*stft_, signal, n, width, out, logMelOf(*kernel_));
    SPEECH_LOG(Debug, kTag) << "Computed log mel energies: " << n << " samples -> " << rows << " frames x "
                            << params_.num_mel_filters << " filters.";
}

void MFCC::cepstraOfSpectra(const float* re, const float* im, std::size_t frames, float* out) {
    const auto width = static_cast<size_t>(params_.num_coefficients);
    eachSpectrum(re, im, frames, static_cast<size_t>(stft_->fftLength()), width, out, cepstrumOf(*kernel_));
}

void MFCC::logMelOfSpectra(const float* re, const float* im, std::size_t frames, float* out) {
    const auto width = static_cast<size_t>(params_.num_mel_filters);
    eachSpectrum(re, im, frames, static_cast<size_t>(stft_->fftLength()), width, out, logMelOf(*kernel_));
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
    for (size_t m = 0; m < rows.size(); ++m)
        rows[m].assign(weights.begin() + static_cast<std::ptrdiff_t>(m * columns),
                       weights.begin() + static_cast<std::ptrdiff_t>((m + 1) * columns));
    return rows;
}

}  // namespace speech::dsp
