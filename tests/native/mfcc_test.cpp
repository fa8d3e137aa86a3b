/*
 * Compares the MFCC engine bit for bit with a slow, direct computation built from the library's
 * own STFT, filter bank, logarithm and DCT. referenceMfcc() produces the expected cepstra and log
 * mel energies, and expectIntoMatches() holds the array and per-spectrum entry points to the same
 * rows. Around that core, other tests pin the filter bank's weights, the result for silence, frame
 * counts, NaN bits, log lines and the order of parameter checks. Exact comparison works only while
 * both sides round alike, so the reference's float types and order of operations matter.
 */
#include "speech_dsp/dsp/mfcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech_dsp/dsp/dct.h"
#include "speech_dsp/dsp/stft.h"
#include "engine/exact_math.h"
#include "log_capture.h"
#include "test_support.h"

namespace {

using speech::dsp::MFCC;
using Matrix = std::vector<std::vector<float>>;
using test_support::bitsOf;
using test_support::fromBits;
using test_support::gaussianSignal;
using test_support::sameBits;

// The plain formulation: the full spectrogram, every weight, the direct
// DCT-II; the log mel energies it transforms, into *energyRows when given
// (every NaN the canonical one).
Matrix referenceMfcc(const MFCC::Params& p, const std::vector<float>& signal, Matrix* energyRows = nullptr) {
    speech::dsp::STFT stft(p.radix2_exp, hann, p.slide_length);
    const int n = stft.fftLength();
    // An upper edge of 0 stands for half the sample rate, so 16000 Hz gives 8000 Hz. An edge above
    // that is passed on as it is and left to the filter bank to clamp.
    const float upper = p.high_freq_hz > 0.0f ? p.high_freq_hz : static_cast<float>(p.sample_rate) * 0.5f;
    const Matrix bank = MFCC::buildMelFilterBank(p.num_mel_filters, n, p.sample_rate, p.low_freq_hz, upper);
    const auto spectrum = stft.stft(signal);
    Matrix result;
    for (size_t f = 0; f < spectrum.first.size(); ++f) {
        std::vector<float> power(static_cast<size_t>(n / 2 + 1));
        for (size_t k = 0; k < power.size(); ++k) {
            const float re = spectrum.first[f][k], im = spectrum.second[f][k];
            power[k] = re * re + im * im;
        }
        std::vector<float> energies;
        for (const auto& weights : bank) {
            float sum = 0.0f;
            // Adds in rising bin order with a float accumulator. Another order or a double sum
            // would round differently and break the bit comparison.
            for (size_t k = 0; k < power.size(); ++k) sum += power[k] * weights[k];
            // The 1e-10 keeps the logarithm finite when a filter collects no power. The engine's
            // own log is used because std::log may differ in the last bit between platforms.
            energies.push_back(speech::engine::exact::log(1e-10f + sum));
        }
        // The DCT reads the energies before the loop below rewrites their NaNs, so that rewrite
        // affects just the copy handed back through energyRows.
        result.push_back(speech::dsp::dctII(energies, p.num_coefficients, true));
        if (energyRows == nullptr) continue;
        for (float& e : energies) e = std::isnan(e) ? fromBits(SPEECH_DSP_NAN_BITS) : e;
        energyRows->push_back(energies);
    }
    return result;
}

MFCC::Params params(int sampleRate, int filters, int coefficients, int radix2Exp, int hop, float lo = 0.0f,
                    float hi = 0.0f) {
    MFCC::Params p;
    p.sample_rate = sampleRate;
    p.num_mel_filters = filters;
    p.num_coefficients = coefficients;
    p.radix2_exp = radix2Exp;
    p.slide_length = hop;
    p.low_freq_hz = lo;
    p.high_freq_hz = hi;
    return p;
}

TEST(MelFilterBank, SmallWorkedExample) {
    const Matrix rows = MFCC::buildMelFilterBank(4, 16, 8000, 0.0f, 4000.0f);
    // Four filters need six edges, here bins 0, 0, 1, 3, 5 and 8. The last row rises from 3 to its
    // peak at 5 and falls to 0 at 8, giving 1/2, 1, 2/3, 1/3. In the first row the left edge and
    // the centre coincide, so there is no rising side and the row starts at its peak.
    const Matrix expected = {
        {1, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0.5f, 0, 0, 0, 0, 0, 0},
        {0, 0, 0.5f, 1, 0.5f, 0, 0, 0, 0},
        {0, 0, 0, 0, 0.5f, 1, 2.0f / 3.0f, 1.0f / 3.0f, 0},
    };
    EXPECT_EQ(rows, expected);
}

TEST(MelFilterBank, SpeechSizedEdges) {
    const std::vector<int> edges = {0,  2,  4,  7,  10, 13, 16,  20,  24,  29,  34,  40,  46,  53,
                                    60, 68, 77, 87, 97, 109, 122, 136, 152, 169, 188, 209, 231, 256};
    Matrix expected(26, std::vector<float>(257));
    for (size_t m = 0; m < 26; ++m) {
        // Neighbouring filters share edges, so 26 filters use 28 of them. The centre belongs to
        // the falling side, which gives it weight 1 and avoids counting it twice; the right edge
        // is left at 0. Filter 0 with edges 0, 2, 4 gets 0, 0.5, 1, 0.5.
        const int l = edges[m], c = edges[m + 1], r = edges[m + 2];
        for (int k = l; k < c; ++k) expected[m][static_cast<size_t>(k)] = static_cast<float>(k - l) / static_cast<float>(c - l);
        for (int k = c; k < r; ++k) expected[m][static_cast<size_t>(k)] = static_cast<float>(r - k) / static_cast<float>(r - c);
    }
    EXPECT_EQ(MFCC::buildMelFilterBank(26, 512, 16000, 0.0f, 8000.0f), expected);
}

TEST(MelFilterBank, DegenerateConfigurationsGiveZeroRowsNotErrors) {
    for (int rate : {0, -16000}) {
        for (const auto& row : MFCC::buildMelFilterBank(40, 1024, rate, 0.0f, 100.0f))
            for (float w : row) EXPECT_EQ(w, 0.0f);
    }
    // Edges at or above the upper edge: nothing rises.
    for (const auto& row : MFCC::buildMelFilterBank(8, 256, 16000, 9000.0f, 4000.0f))
        for (float w : row) EXPECT_EQ(w, 0.0f);
    // An upper edge beyond Nyquist clamps the top edges to bin N/2.
    const Matrix clamped = MFCC::buildMelFilterBank(10, 64, 8000, 0.0f, 20000.0f);
    EXPECT_EQ(clamped.back().back(), 0.0f);
    // A 64-point frame has 64 / 2 + 1 = 33 bins, and clamping must not widen the rows.
    for (const auto& row : clamped) EXPECT_EQ(row.size(), 33u);
}

TEST(Mfcc, DefaultRecordGivesTheFloorCepstrum) {
    MFCC mfcc{MFCC::Params{}};
    const Matrix out = mfcc.compute(gaussianSignal(4096, 1));
    ASSERT_EQ(out.size(), 13u);  // (4096 - 1024) / 256 + 1
    for (const auto& row : out) {
        ASSERT_EQ(row.size(), 13u);
        // Noise goes in, yet the expected result is that of an empty filter bank: 40 energies of
        // log(1e-10) = -23.02585. The scaled DCT turns that constant row into sqrt(40) * -23.02585
        // = -145.628 followed by zeros. The tolerances allow for float rounding in the DCT.
        EXPECT_NEAR(row[0], std::sqrt(40.0f) * std::log(1e-10f), 1e-3f);
        EXPECT_NEAR(row[0], -145.628f, 1e-3f);
        for (size_t k = 1; k < row.size(); ++k) EXPECT_NEAR(row[k], 0.0f, 2e-5f);
    }
}

TEST(Mfcc, SilenceGivesTheFloorCepstrum) {
    for (int filters : {2, 13, 40}) {
        // Asks for as many coefficients as filters, so the whole DCT output is checked, and starts
        // at 2, the smallest filter count the constructor accepts.
        MFCC mfcc(params(16000, filters, filters, 9, 160));
        const Matrix out = mfcc.compute(std::vector<float>(4000, 0.0f));
        ASSERT_FALSE(out.empty());
        for (const auto& row : out) {
            EXPECT_NEAR(row[0], std::sqrt(static_cast<float>(filters)) * std::log(1e-10f), 1e-3f);
            for (size_t k = 1; k < row.size(); ++k) EXPECT_NEAR(row[k], 0.0f, 2e-5f);
        }
    }
}

// The name becomes part of the GoogleTest test name, so it must be unique within its suite and
// hold only letters, digits and underscores.
struct Config {
    const char* name;
    MFCC::Params p;
};

// Without it GoogleTest prints the raw bytes of a Config, padding included,
// which reads uninitialised memory (valgrind reports it).
void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

// Joins the rows frame after frame, the layout in which the array entry points read and write.
std::vector<float> flat(const Matrix& rows) {
    std::vector<float> out;
    for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// The array entry points and the per-spectrum ones give compute()'s rows and
// the log energies those rows transform.
void expectIntoMatches(MFCC& mfcc, const std::vector<float>& x, const Matrix& cepstra, const Matrix& energies) {
    const size_t frames = static_cast<size_t>(mfcc.numFrames(x.size()));
    const size_t ceps = static_cast<size_t>(mfcc.params().num_coefficients);
    const size_t mels = static_cast<size_t>(mfcc.params().num_mel_filters);
    // Fatal on purpose: the buffers below are sized from numFrames(), and comparing them means
    // nothing if the frame count is already wrong.
    ASSERT_EQ(frames, cepstra.size());
    std::vector<float> into(frames * ceps), logMel(frames * mels);
    mfcc.computeInto(x.data(), x.size(), into.data());
    mfcc.logMelInto(x.data(), x.size(), logMel.data());
    EXPECT_TRUE(test_support::sameBits(into, flat(cepstra)));
    EXPECT_TRUE(test_support::sameBits(logMel, flat(energies)));
    // An input shorter than one frame has no spectra to pass on, so the per-spectrum half is
    // skipped.
    if (frames == 0) return;
    speech::dsp::STFT stft(mfcc.params().radix2_exp, hann, mfcc.params().slide_length);
    const auto spectra = stft.stft(x);
    const std::vector<float> re = flat(spectra.first), im = flat(spectra.second);
    mfcc.cepstraOfSpectra(re.data(), im.data(), frames, into.data());
    mfcc.logMelOfSpectra(re.data(), im.data(), frames, logMel.data());
    EXPECT_TRUE(test_support::sameBits(into, flat(cepstra)));
    EXPECT_TRUE(test_support::sameBits(logMel, flat(energies)));
}

class MfccMatchesPlainFormulation : public ::testing::TestWithParam<Config> {};

TEST_P(MfccMatchesPlainFormulation, BitForBit) {
    const MFCC::Params& p = GetParam().p;
    // One object serves all the lengths in turn, so state left over from an earlier call would
    // show up as a difference.
    MFCC mfcc(p);
    // Lengths around frame and block boundaries, and a long signal spanning several blocks.
    const int n = 1 << p.radix2_exp;
    // With 512-point frames and a hop of 160 these lengths give 0, 1, 1, 7 and 1247 frames. The 7
    // comes from 1553 samples: (1553 - 512) / 160 = 6 whole hops, plus the first frame.
    for (size_t length : {static_cast<size_t>(n) - 1, static_cast<size_t>(n), static_cast<size_t>(n) + 1,
                          static_cast<size_t>(n) * 3 + 17, static_cast<size_t>(200000)}) {
        const std::vector<float> x = gaussianSignal(length, static_cast<unsigned>(length), 0.3f);
        Matrix energies;
        const Matrix cepstra = referenceMfcc(p, x, &energies);
        EXPECT_TRUE(sameBits(mfcc.compute(x), cepstra)) << GetParam().name << " length " << length;
        expectIntoMatches(mfcc, x, cepstra, energies);
    }
}

// The shapes vary what could separate the two computations: a hop of 0 that leaves the choice to
// the STFT, band limits inside the spectrum, an upper edge above half the rate, a hop that does
// not divide the frame, and a frame of just 16 samples.
INSTANTIATE_TEST_SUITE_P(
    Configs, MfccMatchesPlainFormulation,
    ::testing::Values(Config{"speech16k", params(16000, 40, 13, 9, 160)},
                      Config{"default_hop", params(16000, 26, 26, 10, 0)},
                      Config{"narrow_band", params(8000, 20, 12, 8, 80, 300.0f, 3400.0f)},
                      Config{"beyond_nyquist", params(8000, 30, 5, 7, 33, 0.0f, 9000.0f)},
                      Config{"tiny", params(8000, 4, 2, 4, 3)}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

// Samples are given as bit patterns because a NaN's sign and payload cannot be written reliably as
// a float literal. The test reads exactly three entries, so a case must supply three.
struct NonFiniteCase {
    const char* name;
    std::vector<std::uint32_t> samples;  // written at samples 700, 1500, 2200
};
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class MfccNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// The plain formulation's bits, NaNs included: a frame touching a non-finite
// sample is the canonical NaN in every coefficient, and so is any other NaN
// (a power that overflows to inf turns into NaNs in the DCT).
TEST_P(MfccNonFinite, FollowsThePlainFormulationWithOneNaN) {
    // Frames of 256 samples start every 64, so a sample in the middle of the signal lies in four
    // of them: sample 700 is read by frames 7 to 10.
    const MFCC::Params p = params(16000, 24, 13, 8, 64);
    MFCC mfcc(p);
    std::vector<float> x = gaussianSignal(3000, 7);
    const std::size_t at[] = {700, 1500, 2200};
    for (std::size_t i = 0; i < 3; ++i) x[at[i]] = fromBits(GetParam().samples[i]);
    const Matrix got = mfcc.compute(x);
    Matrix energies;
    // This call also fills energies, which the next line needs.
    EXPECT_TRUE(sameBits(got, referenceMfcc(p, x, &energies)));
    expectIntoMatches(mfcc, x, got, energies);
    for (std::size_t f = 0; f < got.size(); ++f) {
        const std::size_t first = f * 64, last = first + 255;
        // The isfinite test matters because some cases plant finite values: a subnormal, and a
        // large number whose square overflows. Frames holding just those are not required to be
        // NaN, but a NaN they do produce must still have the canonical bits.
        const bool touched = std::any_of(std::begin(at), std::end(at), [&](std::size_t i) {
            return i >= first && i <= last && !std::isfinite(x[i]);
        });
        for (float v : got[f]) {
            if (touched || std::isnan(v)) {
                ASSERT_EQ(bitsOf(v), SPEECH_DSP_NAN_BITS) << "frame " << f;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, MfccNonFinite,
    ::testing::Values(NonFiniteCase{"inf_nan_and_an_overflowing_square", {0x7f800000u, 0x7fc00000u, 0x7f61b1e6u}},
                      NonFiniteCase{"nans_of_both_signs_and_payloads", {0xffc00000u, 0x7fc12345u, 0xffd00001u}},
                      NonFiniteCase{"infinities_and_a_subnormal", {0xff800000u, 0x00000001u, 0x7f800000u}}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& info) { return std::string(info.param.name); });

TEST(Mfcc, RowsMatchStftFrames) {
    MFCC mfcc(params(16000, 40, 13, 9, 100));
    speech::dsp::STFT stft(9, hann, 100);
    // At a hop of 100 the expected counts are 0, 0, 1, 2 and 45. 613 is one sample past the point
    // where a second frame fits, 512 + 100.
    for (int n : {0, 511, 512, 613, 5000}) {
        const Matrix out = mfcc.compute(gaussianSignal(static_cast<size_t>(n), 3));
        EXPECT_EQ(out.size(), static_cast<size_t>(stft.calTimeLength(n)));
        for (const auto& row : out) EXPECT_EQ(row.size(), 13u);
    }
}

TEST(Mfcc, LogLines) {
    // Must exist before the MFCC object, whose constructor already logs.
    LogCapture log;
    MFCC mfcc(params(16000, 40, 13, 9, 160));
    EXPECT_TRUE(log.contains("[MFCC] speech::dsp::MFCC: Created MFCC: sampleRate=16000, numMelFilters=40, "
                             "numCoefficients=13, fftLength=512\n"))
        << log.text();
    mfcc.compute(std::vector<float>(100, 0.0f));
    EXPECT_TRUE(log.contains("[compute] speech::dsp::MFCC: Computed MFCC: 100 samples -> 0 frames x 13 coefficients.\n"))
        << log.text();
    EXPECT_TRUE(log.contains("[stft] speech::dsp::STFT: stft(): input length 100 is shorter than fftLength=512; "
                             "returning zero frames.\n"))
        << log.text();
    // (1000 - 512) / 160 = 3 whole hops, so 4 frames.
    mfcc.compute(std::vector<float>(1000, 0.0f));
    EXPECT_TRUE(log.contains("[stft] speech::dsp::STFT: Computed STFT: 1000 samples -> 4 frames.\n")) << log.text();
    EXPECT_TRUE(log.contains("Computed MFCC: 1000 samples -> 4 frames x 13 coefficients.\n")) << log.text();
}

TEST(Mfcc, RefusesBadParametersInOrder) {
    // The exception carries a fixed text, while the log line adds the offending values, so the two
    // are listed separately.
    struct Case {
        MFCC::Params p;
        const char* message;
        const char* logLine;
    };
    // Some cases break several rules at once to fix which check comes first: the filter count,
    // then the coefficient count, then radix2Exp. With 1 filter, 0 coefficients and exponent 0,
    // the filter count must be the one reported.
    const std::vector<Case> cases = {
        {params(16000, 1, 1, 9, 0), "numMelFilters must be >= 2.", "numMelFilters must be >= 2 (got 1)."},
        {params(16000, 1, 0, 0, 0), "numMelFilters must be >= 2.", "numMelFilters must be >= 2 (got 1)."},
        {params(16000, 40, 0, 9, 0), "numCoefficients must be in [1, numMelFilters].",
         "numCoefficients must be in [1, numMelFilters] (got 0 with numMelFilters=40)."},
        {params(16000, 40, 41, 0, 0), "numCoefficients must be in [1, numMelFilters].",
         "numCoefficients must be in [1, numMelFilters] (got 41 with numMelFilters=40)."},
        {params(16000, 40, 40, 0, 0), "Invalid radix2Exp for STFT (must be in [1, 30]).",
         "Failed to create STFT object (radix2Exp=0; must be in [1, 30])."},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy this
        // check.
        LogCapture log;
        try {
            MFCC mfcc(c.p);
            // ADD_FAILURE records the error and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(log.contains(std::string("Error")) && log.contains(c.logLine)) << log.text();
    }
}

}  // namespace
