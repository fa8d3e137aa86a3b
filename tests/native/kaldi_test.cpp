#include "speech_dsp/dsp/kaldi.h"
#include "speech_dsp/engine/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using speech::dsp::KaldiFeatures;

std::vector<float> noisyChirp(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    uint64_t state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5;
        const double t = i / 16000.0;
        x[static_cast<size_t>(i)] = static_cast<float>(3000.0 * std::sin(6.283185307179586 * (150.0 + 2000.0 * t) * t) +
                                                       500.0 * noise);
    }
    return x;
}

struct PieceCase {
    bool snipEdges;
    int numCeps;
    float dither;
};

// By value: GoogleTest would otherwise print the struct's bytes, padding included.
void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << "snipEdges " << c.snipEdges << " numCeps " << c.numCeps << " dither " << c.dither;
}

class KaldiPieces : public ::testing::TestWithParam<PieceCase> {};

// A stream holds only the samples its next frames read and learns the
// signal's length at the end: frames computed that way, in pieces, must
// equal those of one call bit for bit, dither included.
TEST_P(KaldiPieces, FramesFromHeldSamplesEqualOneCall) {
    KaldiFeatures::Options o;
    o.snipEdges = GetParam().snipEdges;
    o.numCeps = GetParam().numCeps;
    o.dither = GetParam().dither;
    o.useEnergy = true;
    const std::vector<float> x = noisyChirp(5000);
    const int64_t n = static_cast<int64_t>(x.size());
    KaldiFeatures whole(o), pieces(o);
    const int64_t frames = whole.numFrames(n);
    const auto width = static_cast<size_t>(whole.width());
    std::vector<float> want(static_cast<size_t>(frames) * width), got(want.size());
    uint64_t stateWhole = 99, statePieces = 99;
    whole.computeFrames(x.data(), 0, n, n, 0, frames, &stateWhole, want.data());

    const int64_t base = 1000;  // samples before this are gone
    const int64_t firstHeld = 8;  // the first frame reading at or after `base`
    ASSERT_GE(pieces.frameStart(firstHeld), base);
    pieces.computeFrames(x.data(), 0, n, -1, 0, firstHeld, &statePieces, got.data());
    pieces.computeFrames(x.data() + base, base, n - base, n, firstHeld, frames - firstHeld, &statePieces,
                         got.data() + static_cast<size_t>(firstHeld) * width);
    EXPECT_EQ(got, want);
    EXPECT_EQ(statePieces, stateWhole);
}

INSTANTIATE_TEST_SUITE_P(Kaldi, KaldiPieces,
                         ::testing::Values(PieceCase{true, 0, 0.0f}, PieceCase{false, 0, 1.0f},
                                           PieceCase{true, 13, 1.0f}, PieceCase{false, 13, 0.0f}));

TEST(Kaldi, AFrameReadingASampleNotHeldIsRefused) {
    KaldiFeatures k(KaldiFeatures::Options{});
    const std::vector<float> x = noisyChirp(800);
    std::vector<float> out(static_cast<size_t>(k.width()));
    uint64_t state = 0;
    // Frame 1 reads samples 160 .. 559; only 100 .. 499 are held.
    EXPECT_THROW(k.computeFrames(x.data() + 100, 100, 400, -1, 1, 1, &state, out.data()), std::logic_error);
}

// Negative NaNs and payloads in the samples reach the energy through sums
// whose NaN depends on the CPU and operand order: every NaN must leave as
// the one NaN, in each kind of output.
TEST(Kaldi, NonFiniteSamplesGiveTheOneNaN) {
    for (int numCeps : {0, 13}) {
        KaldiFeatures::Options o;
        o.numCeps = numCeps;
        o.useEnergy = true;
        std::vector<float> x = noisyChirp(3000);
        const std::uint32_t specials[] = {0xffc00000u, 0x7fc0beefu, 0xff800000u};  // -NaN, payload NaN, -inf
        for (size_t i = 0; i < 3; ++i) std::memcpy(&x[700 + 900 * i], &specials[i], sizeof(float));
        KaldiFeatures k(o);
        const int64_t n = static_cast<int64_t>(x.size());
        std::vector<float> out(static_cast<size_t>(k.numFrames(n) * k.width()));
        uint64_t state = 0;
        k.computeFrames(x.data(), 0, n, n, 0, k.numFrames(n), &state, out.data());
        int nans = 0;
        for (float v : out) {
            if (!std::isnan(v)) continue;
            ++nans;
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            ASSERT_EQ(bits, SPEECH_DSP_NAN_BITS) << "numCeps " << numCeps;
        }
        EXPECT_GT(nans, 0) << "numCeps " << numCeps;
    }
}

TEST(Kaldi, SettingsTheEngineRefusesThrow) {
    const auto with = [](auto change) {
        KaldiFeatures::Options o;
        change(o);
        return o;
    };
    EXPECT_THROW(KaldiFeatures(with([](KaldiFeatures::Options& o) { o.highFreq = 9000.0f; })), std::invalid_argument);
    EXPECT_THROW(KaldiFeatures(with([](KaldiFeatures::Options& o) { o.window = 17; })), std::invalid_argument);
    EXPECT_THROW(KaldiFeatures(with([](KaldiFeatures::Options& o) { o.numCeps = 24; })), std::invalid_argument);
    EXPECT_THROW(KaldiFeatures(with([](KaldiFeatures::Options& o) { o.frameShift = 0; })), std::invalid_argument);
}

// At 16 kHz a 512-point frame resolves 80 mel bins but not 128: the lowest
// triangles fall between two FFT bins, as in Kaldi, which refuses them.
TEST(Kaldi, MelBinsThatCoverNoFftBinAreRefusedByIndex) {
    KaldiFeatures::Options o;
    o.numMelBins = 80;
    EXPECT_NO_THROW(KaldiFeatures{o});
    o.numMelBins = 128;
    try {
        KaldiFeatures features(o);
        FAIL() << "128 mel bins on a 512-point frame were accepted";
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("num_mel_bins=128"), std::string::npos) << message;
        EXPECT_NE(message.find("512-point frame"), std::string::npos) << message;
    }
}

}  // namespace
