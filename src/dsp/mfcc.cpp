#include "dsp/mfcc.h"

#include <cmath>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "log/log.h"
#include "engine/exact_math.h"
#include "dsp/stft.h"
#include "engine/canonical_nan.h"

namespace speech::dsp {
namespace {

constexpr const char* kTag = "speech::dsp::MFCC";
constexpr float kLogFloor = 1e-10f;
constexpr double kPiF = static_cast<double>(3.14159274f);

// Frames handed from the STFT per block: enough to keep its workers busy,
// small enough that an hour of audio never holds its whole spectrogram.
constexpr int kFramesPerBlock = 512;

// floor(position) as an int, or 0 when it is not finite or does not fit.
int edgeBin(float position) {
    const float floored = std::floor(position);
    if (!std::isfinite(floored) || floored < -2147483648.0f || floored >= 2147483648.0f) return 0;
    return static_cast<int>(floored);
}

}  // namespace

// The per-frame pipeline with everything that depends only on the
// configuration prepared once. Each step keeps the order of operations of the
// plain formulation (power, weighted sums from bin 0 upwards, log, DCT-II), so
// results are bit-identical to it. NaN coefficients leave as the canonical NaN
// (as the direct DCT-II gives them): the sums here and there may meet NaNs of
// other signs in another operand order.
struct MFCC::Kernel {
    int bins;          // N / 2 + 1
    int filters;       // M
    int coefficients;  // C
    // Filter m has non-zero weights only in [first[m], end[m]).
    std::vector<int> first, end;
    const std::vector<std::vector<float>>* weights;
    // cosines[i * C + k]: the DCT-II cosine of coefficient k, input i.
    std::vector<double> cosines;
    float scale0, scaleK;
    // Per-frame scratch, reused across frames.
    std::vector<float> power, energies;
    std::vector<double> sums;

    Kernel(const std::vector<std::vector<float>>& bank, int fftLength, int numCoefficients)
        : bins(fftLength / 2 + 1),
          filters(static_cast<int>(bank.size())),
          coefficients(numCoefficients),
          weights(&bank),
          power(static_cast<size_t>(bins)),
          energies(static_cast<size_t>(filters)),
          sums(static_cast<size_t>(numCoefficients)) {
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
        const int n = filters;
        cosines.resize(static_cast<size_t>(coefficients) * static_cast<size_t>(n));
        for (int k = 0; k < coefficients; ++k) {
            for (int i = 0; i < n; ++i) {
                const double angle = ((2.0 * i + 1.0) * kPiF * static_cast<double>(k)) / (2.0 * n);
                cosines[static_cast<size_t>(i) * static_cast<size_t>(coefficients) + static_cast<size_t>(k)] =
                    exact::cos(angle);
            }
        }
        scale0 = std::sqrt(1.0f / static_cast<float>(n * 4));
        scaleK = std::sqrt(1.0f / static_cast<float>(n + n));
    }

    void frame(const float* re, const float* im, float* out) {
        logEnergies(re, im, energies.data());
        cepstrum(out);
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
            out[m] = exact::log(kLogFloor + sum);
        }
    }

    // DCT-II of the energies of the last frame.
    void cepstrum(float* out) {
        // All coefficients advance together, input by input: each sum still
        // adds its terms in input order, but the sums no longer wait on each other.
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int i = 0; i < filters; ++i) {
            const double e = static_cast<double>(energies[static_cast<size_t>(i)]);
            const double* c = &cosines[static_cast<size_t>(i) * static_cast<size_t>(coefficients)];
            for (int k = 0; k < coefficients; ++k) sums[static_cast<size_t>(k)] += e * c[k];
        }
        for (int k = 0; k < coefficients; ++k) {
            const float y = static_cast<float>(2.0 * sums[static_cast<size_t>(k)]);
            out[k] = nan::canonical(y * (k == 0 ? scale0 : scaleK));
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
    const auto coefficients = static_cast<size_t>(params_.num_coefficients);
    const auto bins = static_cast<size_t>(stft_->fftLength());
    size_t row = 0;
    stft_->stftBlocks(signal, n, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f, ++row)
            kernel_->frame(re + f * bins, im + f * bins, out + row * coefficients);
    });
    SPEECH_LOG(Debug, kTag) << "Computed MFCC: " << n << " samples -> " << row << " frames x "
                            << params_.num_coefficients << " coefficients.";
}

void MFCC::logMelInto(const float* signal, std::size_t n, float* out) {
    const auto filters = static_cast<size_t>(params_.num_mel_filters);
    const auto bins = static_cast<size_t>(stft_->fftLength());
    size_t row = 0;
    stft_->stftBlocks(signal, n, kFramesPerBlock, [&](int frames, const float* re, const float* im) {
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f, ++row)
            kernel_->logEnergies(re + f * bins, im + f * bins, out + row * filters);
    });
    SPEECH_LOG(Debug, kTag) << "Computed log mel energies: " << n << " samples -> " << row << " frames x "
                            << params_.num_mel_filters << " filters.";
}

void MFCC::cepstraOfSpectra(const float* re, const float* im, std::size_t frames, float* out) {
    const auto coefficients = static_cast<size_t>(params_.num_coefficients);
    const auto bins = static_cast<size_t>(stft_->fftLength());
    for (size_t f = 0; f < frames; ++f) kernel_->frame(re + f * bins, im + f * bins, out + f * coefficients);
}

void MFCC::logMelOfSpectra(const float* re, const float* im, std::size_t frames, float* out) {
    const auto filters = static_cast<size_t>(params_.num_mel_filters);
    const auto bins = static_cast<size_t>(stft_->fftLength());
    for (size_t f = 0; f < frames; ++f) kernel_->logEnergies(re + f * bins, im + f * bins, out + f * filters);
}

int MFCC::fftLength() const { return stft_->fftLength(); }

int MFCC::slideLength() const { return stft_->slideLength(); }

std::vector<std::vector<float>> MFCC::buildMelFilterBank(int numMelFilters, int fftLength, int sampleRate,
                                                         float lowFreqHz, float highFreqHz) {
    const float melLow = 2595.0f * exact::log10(lowFreqHz / 700.0f + 1.0f);
    const float melHigh = 2595.0f * exact::log10(1.0f + highFreqHz / 700.0f);
    const int half = fftLength / 2;
    const int m = numMelFilters;

    // M + 2 edges, counted in 64 bits: M + 1 overflows an int for M = INT_MAX.
    const std::int64_t edgeCount = static_cast<std::int64_t>(m) + 2;
    std::vector<int> edges(static_cast<size_t>(edgeCount));
    for (std::int64_t i = 0; i < edgeCount; ++i) {
        const float mel = (static_cast<float>(i) * (melHigh - melLow)) / static_cast<float>(edgeCount - 1) + melLow;
        const float hz = (exact::pow(10.0f, mel / 2595.0f) - 1.0f) * 700.0f;
        const float position = hz * static_cast<float>(fftLength + 1) / static_cast<float>(sampleRate);
        int bin = edgeBin(position);
        if (bin < 0) bin = 0;
        if (bin > half) bin = half;
        edges[static_cast<size_t>(i)] = bin;
    }

    std::vector<std::vector<float>> rows(static_cast<size_t>(m), std::vector<float>(static_cast<size_t>(half) + 1));
    for (int f = 0; f < m; ++f) {
        const int l = edges[static_cast<size_t>(f)];
        const int c = edges[static_cast<size_t>(f) + 1];
        const int r = edges[static_cast<size_t>(f) + 2];
        auto& row = rows[static_cast<size_t>(f)];
        for (int k = l; k < c; ++k) row[static_cast<size_t>(k)] = static_cast<float>(k - l) / static_cast<float>(c - l);
        for (int k = c; k < r; ++k) row[static_cast<size_t>(k)] = static_cast<float>(r - k) / static_cast<float>(r - c);
    }
    return rows;
}

}  // namespace speech::dsp
