// The any-length inverse STFT's overlap-add: it inverts the any-length
// analysis, keeps the samples no window reaches, and shares the STFT
// engine's window powers.
#include "speech_dsp/engine/overlap_add.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

#include "test_support.h"

namespace {

using Floats = std::vector<float>;

struct FftDeleter {
    void operator()(FftAnyObject* f) const { fftAnyObj_free(f); }
};
using Fft = std::unique_ptr<FftAnyObject, FftDeleter>;

Fft makeFft(size_t n) {
    FftAnyObject* raw = nullptr;
    EXPECT_EQ(fftAnyObj_new(&raw, static_cast<int>(n)), SPEECH_DSP_OK);
    return Fft(raw);
}

Floats periodicHann(size_t n) {
    Floats w(n);
    for (size_t j = 0; j < n; ++j) w[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n)));
    return w;
}

// The any-length analysis of x (window applied, half spectra interleaved).
Floats analyse(FftAnyObject* fft, const Floats& x, const Floats& window, size_t hop, size_t frames) {
    const size_t n = window.size(), bins = n / 2 + 1;
    Floats spectra(2 * bins * frames), frame(n);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t j = 0; j < n; ++j) frame[j] = x[f * hop + j] * window[j];
        fftAnyObj_rfftInterleaved(fft, frame.data(), spectra.data() + 2 * f * bins);
    }
    return spectra;
}

struct Synthesis {
    Floats y;
    Floats sums;
};

Synthesis synthesise(const Floats& spectra, const Floats& window, size_t hop, size_t frames, int method,
                     double floor) {
    const size_t n = window.size(), length = (frames - 1) * hop + n;
    Floats synthesis(n), normalisation(n), sums(length), frame(n), y(length, 123.0f);
    EXPECT_EQ(overlapAdd_windowWeights(window.data(), n, method, synthesis.data(), normalisation.data()),
              SPEECH_DSP_OK);
    EXPECT_EQ(overlapAdd_windowSums(normalisation.data(), n, hop, frames, floor, sums.data()), SPEECH_DSP_OK);
    const Fft fft = makeFft(n);
    EXPECT_EQ(overlapAdd_synthesise(fft.get(), spectra.data(), frames, n / 2 + 1, hop, synthesis.data(),
                                    sums.data(), frame.data(), y.data()),
              SPEECH_DSP_OK);
    return {y, sums};
}

struct Shape {
    size_t n, hop;
    int method;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << "n" << s.n << "_hop" << s.hop << "_method" << s.method; }

class OverlapAddInverts : public ::testing::TestWithParam<Shape> {};

// Away from the ends, where every sample is covered by enough windows, the
// inverse gives the signal back: wola exactly as far as float allows, ola
// because the analysis window divides out.
TEST_P(OverlapAddInverts, RecoversTheSignalWhereWindowsCover) {
    const Shape s = GetParam();
    const size_t frames = 40;
    const Floats window = periodicHann(s.n);
    const Floats x = test_support::randomSignal((frames - 1) * s.hop + s.n, 7u);
    const Fft fft = makeFft(s.n);
    const Floats spectra = analyse(fft.get(), x, window, s.hop, frames);
    // ola sums the analysis windows: the frames still carry one window each.
    const Synthesis out = synthesise(spectra, window, s.hop, frames, s.method, 1e-6);
    for (size_t i = s.n; i + s.n < x.size(); ++i) {
        const float expected = x[i];
        ASSERT_NEAR(out.y[i], expected, 2e-5f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OverlapAddInverts,
                         ::testing::Values(Shape{400, 160, 0}, Shape{400, 100, 1}, Shape{512, 128, 0}, Shape{9, 3, 0},
                                           Shape{12, 4, 1}, Shape{1000, 250, 0}));

// A window with zero ends and a hop of a whole frame: the samples under the
// zeros have sums below the floor, count as 1 and keep the frames' raw sum.
TEST(OverlapAdd, SamplesNoWindowReachesKeepTheirValue) {
    const size_t n = 8, hop = 8, frames = 3;
    Floats window = {0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f};
    Floats spectra(2 * (n / 2 + 1) * frames);
    for (size_t f = 0; f < frames; ++f) spectra[2 * f * (n / 2 + 1)] = static_cast<float>(n * (f + 1));  // DC only
    const Synthesis out = synthesise(spectra, window, hop, frames, 0, 1e-6);
    for (size_t f = 0; f < frames; ++f) {
        EXPECT_EQ(out.sums[f * n], 1.0f);
        EXPECT_EQ(out.y[f * n], 0.0f);  // frame value (f + 1) times the zero window, divided by 1
        EXPECT_FLOAT_EQ(out.y[f * n + 1], static_cast<float>(f + 1) * 0.5f / 0.25f);
    }
}

// The weights are the engine's powers: for method 0 the window and its square
// as one float product, for ola 1 and the window, NaN and signed zeros too.
TEST(OverlapAdd, WindowWeightsAreTheWindowsPowers) {
    const Floats window = {0.0f, -0.0f, 0.3f, -0.75f, 1.0f, 3e-20f, NAN, 65504.0f};
    const size_t n = window.size();
    Floats synthesis(n), normalisation(n);
    ASSERT_EQ(overlapAdd_windowWeights(window.data(), n, 0, synthesis.data(), normalisation.data()), SPEECH_DSP_OK);
    for (size_t j = 0; j < n; ++j) {
        if (std::isnan(window[j])) {
            EXPECT_TRUE(std::isnan(synthesis[j]) && std::isnan(normalisation[j]));
            continue;
        }
        EXPECT_EQ(synthesis[j], window[j]);
        EXPECT_EQ(normalisation[j], window[j] * window[j]);
    }
    ASSERT_EQ(overlapAdd_windowWeights(window.data(), n, 1, synthesis.data(), normalisation.data()), SPEECH_DSP_OK);
    for (size_t j = 0; j < n; ++j) {
        EXPECT_EQ(synthesis[j], 1.0f);
        if (!std::isnan(window[j])) {
            EXPECT_EQ(normalisation[j], window[j]);
        }
    }
}

TEST(OverlapAdd, RefusesNullPointersAndEmptyShapesWritingNothing) {
    const Fft fft = makeFft(8);
    Floats in(64, 1.0f), out(64, -7.25f);
    float* o = out.data();
    const float* i = in.data();
    EXPECT_EQ(overlapAdd_windowWeights(nullptr, 8, 0, o, o), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(overlapAdd_windowWeights(i, 0, 0, o, o), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(overlapAdd_windowSums(i, 8, 0, 2, 1e-6, o), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(overlapAdd_windowSums(i, 8, 2, 0, 1e-6, o), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(overlapAdd_synthesise(nullptr, i, 2, 5, 2, i, i, o, o), SPEECH_DSP_ERR_ARG);
    EXPECT_EQ(overlapAdd_synthesise(fft.get(), i, 2, 4, 2, i, i, o, o), SPEECH_DSP_ERR_ARG);  // stride < n/2 + 1
    EXPECT_EQ(overlapAdd_synthesise(fft.get(), i, 0, 5, 2, i, i, o, o), SPEECH_DSP_ERR_ARG);
    for (float v : out) EXPECT_EQ(v, -7.25f);
}

}  // namespace
