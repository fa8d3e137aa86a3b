// The vector vocabularies against the scalar one: every member on every path
// this CPU runs gives the scalar bits (NaN payloads included, the canonical
// NaN exactly), since every engine's bit-identity across paths rests on them.
// Also prints the process's vector path at the head of the native run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "speech_dsp/engine/simd/simd.h"
#include "engine/simd/vocabulary.h"
#include "test_support.h"

namespace {

using test_support::bitsOf;
using test_support::fromBits;

// Mismatches of one vocabulary, at most a few of each member reported.
struct Report {
    std::vector<std::string> failures;

    void fail(const std::string& what) {
        if (failures.size() < 20) failures.push_back(what);
    }
    static std::string hex(float v) {
        std::ostringstream out;
        out << std::hex << "0x" << bitsOf(v);
        return out.str();
    }
    void sameBits(const std::string& member, float got, float want) {
        if (bitsOf(got) != bitsOf(want)) fail(member + ": " + hex(got) + " instead of " + hex(want));
    }
    void sameBits(const std::string& member, const std::vector<float>& got, const std::vector<float>& want) {
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (bitsOf(got[i]) != bitsOf(want[i])) {
                fail(member + " lane " + std::to_string(i) + ": " + hex(got[i]) + " instead of " + hex(want[i]));
                return;
            }
        }
    }
    // An operation of p and q. With at most one NaN operand the result is
    // fixed to the bit (that NaN, quieted, or the default NaN of an invalid
    // operation); with two, either payload may come out, since the compiler
    // may commute the scalar operation.
    void arithmetic(const std::string& member, float p, float q, float got, float want) {
        if (std::isnan(p) && std::isnan(q)) {
            const std::uint32_t quiet = 0x00400000u;
            if (bitsOf(got) != (bitsOf(p) | quiet) && bitsOf(got) != (bitsOf(q) | quiet)) {
                fail(member + " of two NaNs: " + hex(got) + ", neither operand's payload");
            }
            return;
        }
        sameBits(member + " of " + hex(p) + ", " + hex(q), got, want);
    }
};

// Values every member meets in every lane position: NaNs of both signs and
// with a payload, infinities, signed zeros, subnormals, extremes and noise.
const std::vector<float>& pool() {
    static const std::vector<float> values = [] {
        std::vector<float> v = {fromBits(0x7FC00000u), fromBits(0xFFC00000u), fromBits(0x7FC0002Au),
                                fromBits(0xFFE00001u), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e-40f, -3e-42f,
                                std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(), 1.5f, -2.25f, 0.5f, -1.0f, 3e9f};
        std::mt19937 rng(13);
        std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
        while (v.size() < 512) v.push_back(v.size() % 5 == 0 ? v[v.size() % 18] : noise(rng));
        return v;
    }();
    return values;
}

using Check = std::vector<std::string> (*)();

namespace base {
#include "simd_vocabulary_checks.inc"

std::vector<std::string> scalar() {
    Report r;
    checkArithmetic<ScalarVocabulary>(r);
    checkShuffles<ScalarVocabulary>(r);
    checkKeepWhere<ScalarVocabulary>(r);
    checkQuadShuffles<ScalarVocabulary>(r);
    checkBitsAndDoubles<ScalarVocabulary>(r);
    return r.failures;
}

// The any-length FFT's 4- and 8-lane plans on narrower vectors.
template <class V>
std::vector<std::string> wide() {
    Report r;
    checkArithmetic<V>(r);
    checkShuffles<V>(r);
    checkKeepWhere<V>(r);
    return r.failures;
}

#if SPEECH_DSP_HAS_X86
std::vector<std::string> sse2() {
    Report r;
    checkArithmetic<Sse2Vocabulary>(r);
    checkShuffles<Sse2Vocabulary>(r);
    checkKeepWhere<Sse2Vocabulary>(r);
    checkQuadShuffles<Sse2Vocabulary>(r);
    checkBitsAndDoubles<Sse2Vocabulary>(r);
    return r.failures;
}
#endif

#if SPEECH_DSP_HAS_NEON
std::vector<std::string> neon() {
    Report r;
    checkArithmetic<NeonVocabulary>(r);
    checkShuffles<NeonVocabulary>(r);
    checkKeepWhere<NeonVocabulary>(r);
    checkQuadShuffles<NeonVocabulary>(r);
    checkBitsAndDoubles<NeonVocabulary>(r);
    return r.failures;
}
#endif
}  // namespace base

}  // namespace

#if SPEECH_DSP_HAS_X86
SPEECH_DSP_TARGET_AVX2_BEGIN
namespace {
namespace avx2 {
#include "simd_vocabulary_checks.inc"

std::vector<std::string> all() {
    Report r;
    checkArithmetic<Avx2Vocabulary>(r);
    checkShuffles<Avx2Vocabulary>(r);
    checkKeepWhere<Avx2Vocabulary>(r);
    checkQuadShuffles<Avx2Vocabulary>(r);
    checkBitsAndDoubles<Avx2Vocabulary>(r);
    checkWideShuffles<Avx2Vocabulary>(r);
    checkArithmetic<Avx2PairVocabulary>(r);
    checkKeepWhere<Avx2PairVocabulary>(r);
    return r.failures;
}
}  // namespace avx2
}  // namespace
SPEECH_DSP_TARGET_AVX2_END

SPEECH_DSP_TARGET_AVX512_BEGIN
namespace {
namespace avx512 {
#include "simd_vocabulary_checks.inc"

std::vector<std::string> all() {
    Report r;
    checkArithmetic<Avx512Vocabulary>(r);
    checkShuffles<Avx512Vocabulary>(r);
    checkKeepWhere<Avx512Vocabulary>(r);
    checkQuadShuffles<Avx512Vocabulary>(r);
    checkBitsAndDoubles<Avx512Vocabulary>(r);
    checkWideShuffles<Avx512Vocabulary>(r);
    return r.failures;
}
}  // namespace avx512
}  // namespace
SPEECH_DSP_TARGET_AVX512_END
#endif

namespace {

struct VocabularyCase {
    const char* name;
    int path;  // the path whose CPU support the vocabulary needs
    Check check;
};

void PrintTo(const VocabularyCase& c, std::ostream* out) { *out << c.name; }

class SimdVocabularyAgreesWithScalar : public testing::TestWithParam<VocabularyCase> {};

TEST_P(SimdVocabularyAgreesWithScalar, EveryMemberBitForBit) {
    const VocabularyCase& c = GetParam();
    if (simd_pathSupported(c.path) == 0) GTEST_SKIP() << "this CPU or build cannot run " << simd_pathName(c.path);
    const std::vector<std::string> failures = c.check();
    std::string all;
    for (const std::string& f : failures) all += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << c.name << ":" << all;
}

const VocabularyCase kVocabularies[] = {
    {"scalar", SPEECH_DSP_SIMD_SCALAR, base::scalar},
    {"scalar_x4", SPEECH_DSP_SIMD_SCALAR, base::wide<WideVocabulary<ScalarVocabulary, 4>>},
    {"scalar_x8", SPEECH_DSP_SIMD_SCALAR, base::wide<WideVocabulary<ScalarVocabulary, 8>>},
#if SPEECH_DSP_HAS_X86
    {"sse2", SPEECH_DSP_SIMD_SSE2, base::sse2},
    {"sse2_x8", SPEECH_DSP_SIMD_SSE2, base::wide<WideVocabulary<Sse2Vocabulary, 8>>},
    {"avx2", SPEECH_DSP_SIMD_AVX2, avx2::all},
    {"avx512", SPEECH_DSP_SIMD_AVX512, avx512::all},
#endif
#if SPEECH_DSP_HAS_NEON
    {"neon", SPEECH_DSP_SIMD_NEON, base::neon},
    {"neon_x8", SPEECH_DSP_SIMD_NEON, base::wide<WideVocabulary<NeonVocabulary, 8>>},
#endif
};

INSTANTIATE_TEST_SUITE_P(, SimdVocabularyAgreesWithScalar, testing::ValuesIn(kVocabularies),
                         [](const testing::TestParamInfo<VocabularyCase>& info) { return info.param.name; });

// The head of every native run says which path the engines take.
class VectorPathBanner : public testing::Environment {
public:
    void SetUp() override {
        const int path = simd_processPath();
        std::printf("vector path: %s\n", path < 0 ? simd_refusal() : simd_pathName(path));
    }
};

const testing::Environment* const kBanner = testing::AddGlobalTestEnvironment(new VectorPathBanner);

}  // namespace
