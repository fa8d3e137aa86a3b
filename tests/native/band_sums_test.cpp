// Mel-band sums with bands in vector lanes against the plain loop, bit for
// bit, on every path this CPU runs: banks whose bands are narrower than a
// bin (empty ones), wide Slaney ones and a band count that leaves a group
// part empty; powers over many binades, zeros, and ones whose products
// overflow to inf.
#include "engine/band_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/simd/simd.h"
#include "test_support.h"

namespace {

using speech::engine::bands::BandSums;
using test_support::bitsOf;

struct Bank {
    const char* name;
    // An fftLength of 400 gives 400 / 2 + 1 = 201 bins, and the weights are stored band after
    // band, one row of bins each.
    int bands, fftLength, scale, norm;
    float rate, low, high;
};

struct Case {
    Bank bank;
    int path;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.bank.name << "_" << simd_pathName(c.path); }

class BandSumsOnPath : public testing::TestWithParam<Case> {};

// Every band's support: the bins of its non-zero weights, as the pipeline finds it.
void supports(const std::vector<float>& bank, int bands, int bins, std::vector<int>& first, std::vector<int>& end) {
    for (int m = 0; m < bands; ++m) {
        int lo = 0, hi = 0;
        for (int k = 0; k < bins; ++k) {
            if (bank[static_cast<std::size_t>(m * bins + k)] != 0.0f) {
                // hi is at least 1 once a weight has been found, so 0 means none yet. Non-zero
                // weights at bins 3 to 5 give the half-open range 3 to 6.
                if (hi == 0) lo = k;
                hi = k + 1;
            }
        }
        // A band without weights is stored as 0 and 0, so the plain loop runs no steps for it and
        // expects a sum of 0.
        first.push_back(lo);
        end.push_back(hi);
    }
}

TEST_P(BandSumsOnPath, PlainLoopBits) {
    const Case& c = GetParam();
    // Must come before BandSums is built for the path, since running instructions the CPU lacks
    // would end the whole test program.
    if (simd_pathSupported(c.path) == 0) GTEST_SKIP() << "this CPU or build cannot run " << simd_pathName(c.path);
    const Bank& b = c.bank;
    const int bins = b.fftLength / 2 + 1;
    std::vector<float> bank(static_cast<std::size_t>(b.bands * bins));
    ASSERT_EQ(frontend_melBanks(b.bands, b.fftLength, b.rate, b.low, b.high, b.scale, b.norm, bank.data()), 0);
    std::vector<int> first, end;
    supports(bank, b.bands, bins, first, end);
    const BandSums sums(bank.data(), b.bands, bins, first.data(), end.data(), c.path);
    // Catches a vector path that quietly falls back to one lane, where the comparison below would
    // pass without testing any vector code.
    ASSERT_EQ(sums.lanes() > 1, c.path != SPEECH_DSP_SIMD_SCALAR);

    // The fixed seed gives the same powers on every run of a build, so a failure can be repeated.
    std::mt19937 rng(5);
    // Powers run from 2^-60 to 2^60, far beyond a float's 24 significant bits, so a change in the
    // order of additions is likely to show in the result.
    std::uniform_real_distribution<float> exponent(-60.0f, 60.0f);
    for (int frame = 0; frame < 40; ++frame) {
        std::vector<float> power(static_cast<std::size_t>(bins));
        for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::exp2(exponent(rng));
        if (frame % 4 == 1) {
            for (std::size_t k = 0; k < power.size(); k += 3) power[k] = 0.0f;
        }
        if (frame % 4 == 2) power[power.size() / 2] = std::numeric_limits<float>::max();  // products overflow
        // The extra last element is a guard that apply() must leave at 7. The same fill exposes a
        // band that was never written, as its sum would then be compared as 7.
        std::vector<float> got(static_cast<std::size_t>(b.bands) + 1, 7.0f);
        sums.apply(power.data(), got.data());
        for (int m = 0; m < b.bands; ++m) {
            float want = 0.0f;
            // The reference adds in float from the lowest bin upwards. Float addition is not
            // associative, so the lanes must keep this order within each band to match bit for
            // bit.
            for (int k = first[static_cast<std::size_t>(m)]; k < end[static_cast<std::size_t>(m)]; ++k)
                want += power[static_cast<std::size_t>(k)] * bank[static_cast<std::size_t>(m * bins + k)];
            // Comparing bits also tells 0 from -0, which a float comparison would treat as equal.
            ASSERT_EQ(bitsOf(got[static_cast<std::size_t>(m)]), bitsOf(want)) << "frame " << frame << " band " << m;
        }
        EXPECT_EQ(got.back(), 7.0f) << "written past the last band";
    }
}

// In the narrow bank, bins are 16000 / 256 = 62.5 Hz apart, so only four of them (62.5 to 250 Hz)
// lie between 20 and 300 Hz and many of the 23 bands are empty. The last bank's 3 bands cannot
// fill even one group of four lanes.
const Bank kBanks[] = {
    {"htk80_400", 80, 400, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_NONE, 16000.0f, 0.0f, 8000.0f},
    {"htk40_512", 40, 512, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_NONE, 16000.0f, 0.0f, 8000.0f},
    {"slaney128_2048", 128, 2048, FRONTEND_MEL_SLANEY, FRONTEND_MEL_NORM_SLANEY, 22050.0f, 0.0f, 11025.0f},
    {"htk23_256_narrow", 23, 256, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_SLANEY, 16000.0f, 20.0f, 300.0f},
    {"htk3_64", 3, 64, FRONTEND_MEL_HTK, FRONTEND_MEL_NORM_NONE, 8000.0f, 0.0f, 4000.0f},
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Bank& bank : kBanks) {
        // Every path is listed on every machine, giving 5 * 5 = 25 cases; the test body skips
        // those that cannot run, so they show up as skipped.
        for (int path : {SPEECH_DSP_SIMD_SCALAR, SPEECH_DSP_SIMD_SSE2, SPEECH_DSP_SIMD_AVX2, SPEECH_DSP_SIMD_AVX512,
                         SPEECH_DSP_SIMD_NEON})
            all.push_back({bank, path});
    }
    return all;
}

// The bank name and path name together keep each test name unique, which gtest requires.
INSTANTIATE_TEST_SUITE_P(, BandSumsOnPath, testing::ValuesIn(cases()), [](const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.bank.name) + "_" + simd_pathName(info.param.path);
});

}  // namespace
