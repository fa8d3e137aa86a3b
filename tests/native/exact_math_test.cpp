#include "engine/exact_math.h"
#include "sanitizers.h"
#include "speech_dsp/engine/simd/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace exact = speech::engine::exact;

using test_support::bitsOf;
using test_support::fromBits;

// Float results are rounded from a value within about 2^-59 (relative), so
// they can round the wrong way only where the exact value lies that close to
// a midpoint between two floats. The reference (long double, about 2^-63)
// decides every other argument; closer than 2^-56 counts as a hard case,
// where the reference itself may be the one in doubt.
constexpr long double kHardCaseWindow = 0x1p-56L;

bool nearMidpoint(long double reference) {
    const float rounded = static_cast<float>(reference);
    if (std::isinf(rounded) || rounded == 0.0f) return false;
    const float neighbour = std::nextafter(rounded, static_cast<float>(reference) < reference
                                                        ? std::numeric_limits<float>::infinity()
                                                        : -std::numeric_limits<float>::infinity());
    const long double midpoint = (static_cast<long double>(rounded) + neighbour) / 2;
    return std::fabs(reference - midpoint) <= std::fabs(reference) * kHardCaseWindow;
}

struct FloatCase {
    const char* name;
    std::function<float(float)> ours;
    std::function<long double(long double)> reference;
    float low, high;  // the arguments that reach library outputs
};

std::ostream& operator<<(std::ostream& os, const FloatCase& c) { return os << c.name; }

class FloatFunction : public ::testing::TestWithParam<FloatCase> {};

struct Tally {
    long checked = 0, hard = 0;
    std::string firstFault;
};

void check(const FloatCase& c, float x, Tally& tally) {
    const long double reference = c.reference(x);
    const float want = static_cast<float>(reference);
    const float got = c.ours(x);
    ++tally.checked;
    if (bitsOf(got) == bitsOf(want) || (std::isnan(got) && std::isnan(want))) return;
    if (nearMidpoint(reference)) {
        ++tally.hard;
        return;
    }
    if (tally.firstFault.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "%s(%a) = %a, correctly rounded %a", c.name, static_cast<double>(x),
                      static_cast<double>(got), static_cast<double>(want));
        tally.firstFault = text;
    }
}

// About a million floats spread evenly over the output range (every binade,
// both signs, both ends), then uniform random bit patterns over all floats.
TEST_P(FloatFunction, CorrectlyRoundedOverOutputRangeAndRandomArguments) {
    SKIP_UNDER_VALGRIND("the long double reference loses its precision there");
    const FloatCase& c = GetParam();
    Tally tally;
    const float widest = std::fmax(std::fabs(c.low), std::fabs(c.high));
    const std::uint32_t stride = (bitsOf(widest) / 1000000u) | 1u;
    for (std::uint32_t b = 0; b <= bitsOf(widest); b += stride) {
        const float m = fromBits(b);
        if (m >= c.low && m <= c.high) check(c, m, tally);
        if (-m >= c.low && -m <= c.high) check(c, -m, tally);
    }
    check(c, c.low, tally);
    check(c, c.high, tally);
    std::mt19937 rng(14);
    for (int i = 0; i < 300000; ++i) check(c, fromBits(static_cast<std::uint32_t>(rng())), tally);
    EXPECT_EQ(tally.firstFault, "");
    // At 2^-56 a hard case turns up about once in 2^31 arguments; more means
    // the reference has lost accuracy.
    EXPECT_LE(tally.hard, 4) << "of " << tally.checked;
}

INSTANTIATE_TEST_SUITE_P(
    ExactMath, FloatFunction,
    ::testing::Values(
        FloatCase{"cos", [](float x) { return exact::cos(x); }, [](long double x) { return cosl(x); }, -26.0f, 26.0f},
        FloatCase{"sin", [](float x) { return exact::sin(x); }, [](long double x) { return sinl(x); }, -4.0f, 4.0f},
        FloatCase{"sin_sinc", [](float x) { return exact::sin(x); }, [](long double x) { return sinl(x); }, 4.0f,
                  1e5f},
        FloatCase{"exp", [](float x) { return exact::exp(x); }, [](long double x) { return expl(x); }, -105.0f,
                  89.0f},
        FloatCase{"log", [](float x) { return exact::log(x); }, [](long double x) { return logl(x); }, 1e-10f,
                  1e30f},
        FloatCase{"log10", [](float x) { return exact::log10(x); }, [](long double x) { return log10l(x); }, 1.0f,
                  1e4f},
        FloatCase{"pow10", [](float y) { return exact::pow(10.0f, y); },
                  [](long double y) { return powl(10.0L, y); }, -46.0f, 39.0f},
        FloatCase{"square", [](float x) { return exact::pow(x, 2.0f); }, [](long double x) { return x * x; },
                  -2.0f, 2.0f},
        FloatCase{"pow_1_5", [](float x) { return exact::pow(x, 1.5f); },
                  [](long double x) { return powl(x, 1.5L); }, 1e-3f, 1e9f}),
    [](const auto& info) { return std::string(info.param.name); });

// sin(9830.3984375) lies 2^-54 (relative) from a midpoint between two
// floats: its double rounds the wrong way, the double-double does not
// (checked against mpmath).
TEST(ExactMathSin, ArgumentNearAMidpointRoundsLikeTheExactValue) {
    EXPECT_EQ(exact::sin(0x1.33333p+13f), -0x1.63f4bap-2f);
    EXPECT_EQ(exact::sin(-0x1.33333p+13f), 0x1.63f4bap-2f);
}

// Values whose rounding is a tie: only an exact evaluation rounds them to even.
TEST(ExactMathPow, ExactResultsAndTiesRoundLikeTheExactValue) {
    struct Case {
        float x, y, want;
    };
    const float onePlus = 1.0f + 0x1p-12f;  // squared: 1 + 2^-11 + 2^-24, halfway
    const Case cases[] = {
        {onePlus, 2.0f, 1.0f + 0x1p-11f},
        {-onePlus, 2.0f, 1.0f + 0x1p-11f},
        {257.0f * 257.0f, 1.5f, 16974592.0f},     // 257^3 = 16974593, halfway
        {14641.0f, 1.75f, 19487172.0f},           // 11^7 = 19487171, halfway
        {0x1p-75f, 2.0f, 0.0f},                   // 2^-150, halfway to the least subnormal
        {3.0f * 0x1p-76f, 2.0f, 0x1p-149f},  // 9 * 2^-152 = 1.125 * 2^-149
        {0.5f, 150.0f, 0.0f},                 // 2^-150 again, from a large exponent
        {0x1p75f, -2.0f, 0.0f},               // and from a negative one
        {4.0f, -74.5f, 0x1p-149f},
        {3.0f * 0x1p-50f, 3.0f, 14.0f * 0x1p-149f},  // 27 * 2^-150 = 13.5 * 2^-149, halfway
        {10.0f, 10.0f, 1e10f},
        {10.0f, -3.0f, 1e-3f},
        {0.75f, 1.0f, 0.75f},
        {2.0f, 0.5f, static_cast<float>(std::sqrt(2.0))},
        {-2.0f, 3.0f, -8.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitsOf(exact::pow(c.x, c.y)), bitsOf(c.want)) << c.x << " ^ " << c.y;
}

// Special values against the C library itself: NaN, infinite and zero
// results bit for bit (sign included), other results against the correctly
// rounded value, since the C library's are not always (glibc's log10f(3) is
// one float off). NaN results are compared as NaN only: the library's sign
// of a NaN depends on the CPU, ours does not (an input NaN is passed on, an
// invalid operation gives +NaN).
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kDenormMin = std::numeric_limits<float>::denorm_min();
const float kMax = std::numeric_limits<float>::max();
const float kSpecials[] = {kNan,    -kNan,        kInf,         -kInf,       0.0f,  -0.0f, kDenormMin,
                           -kDenormMin, 0x1p-127f, -0x1p-127f, kMax,         -kMax, 1.0f,  -1.0f,
                           0.5f,    -0.5f,        2.0f,         -2.0f,       3.0f,  -3.0f, 1e30f,
                           -1e30f,  0x1p24f,      -0x1p24f + 1, 88.73f,      -104.0f, -103.5f};

template <typename T>
void expectLikeLibrary(T got, T library, long double reference, const std::string& what) {
    if (std::isnan(library)) {
        EXPECT_TRUE(std::isnan(got)) << what;
        return;
    }
    const T want = std::isinf(library) || library == 0 ? library : static_cast<T>(reference);
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << what;
    if (sizeof(T) == sizeof(float) || std::isinf(want) || want == 0)
        EXPECT_EQ(got, want) << what << ": C library " << library;
    else  // double: within 1 ulp
        EXPECT_LE(std::fabs(got - want), std::nextafter(std::fabs(want), std::numeric_limits<T>::infinity()) - std::fabs(want))
            << what;
}

// The short series behind decibels of whole spectra: every float exponent,
// and in each binade mantissas around sqrt(2) (where the reduction switches)
// and 1 (where the logarithm vanishes), against long double.
TEST(ExactMathLog10OfNormal, WithinTwoToTheMinus40OverEveryBinade) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> mantissa(0, 0x7fffffu);
    for (std::uint32_t exponent = 1; exponent < 255; ++exponent) {
        std::vector<std::uint32_t> mantissas = {0, 1, 0x7fffffu, 0x3504f2u, 0x3504f3u, 0x3504f4u};
        for (int i = 0; i < 64; ++i) mantissas.push_back(mantissa(rng));
        for (std::uint32_t m : mantissas) {
            const float x = fromBits((exponent << 23) | m);
            const long double reference = std::log10(static_cast<long double>(x));
            const long double error = std::fabs(static_cast<long double>(exact::log10OfNormal(x)) - reference);
            ASSERT_LE(error, 0x1p-40L * std::max(1.0L, std::fabs(reference))) << "x=" << x;
        }
    }
    EXPECT_EQ(exact::log10OfNormal(1.0f), 0.0);
    EXPECT_EQ(exact::log10OfNormal(1000.0f), static_cast<double>(exact::log10OfNormal(1000.0f)));
}

TEST(ExactMathSpecialValues, UnaryFunctionsAgreeWithTheCLibrary) {
    for (float x : kSpecials) {
        const std::string at = "(" + std::to_string(x) + ")";
        const long double wide = x;
        expectLikeLibrary(exact::exp(x), std::exp(x), expl(wide), "exp" + at);
        expectLikeLibrary(exact::log(x), std::log(x), logl(wide), "log" + at);
        expectLikeLibrary(exact::log10(x), std::log10(x), log10l(wide), "log10" + at);
        expectLikeLibrary(exact::cos(x), std::cos(x), cosl(wide), "cos" + at);
        expectLikeLibrary(exact::sin(x), std::sin(x), sinl(wide), "sin" + at);
        const double d = x;
        expectLikeLibrary(exact::cos(d), std::cos(d), cosl(wide), "cos double" + at);
        expectLikeLibrary(exact::sin(d), std::sin(d), sinl(wide), "sin double" + at);
    }
}

const double kNanD = std::numeric_limits<double>::quiet_NaN();
const double kInfD = std::numeric_limits<double>::infinity();
const double kDenormMinD = std::numeric_limits<double>::denorm_min();
const double kMaxD = std::numeric_limits<double>::max();
// Besides the specials: the edges of exp's overflow (709.78) and underflow
// (-708.4 to subnormals, -745.13 to zero), logs of subnormals.
const double kSpecialsD[] = {kNanD,  -kNanD,      kInfD,   -kInfD,     0.0,        -0.0,   kDenormMinD,
                             -kDenormMinD, 0x1p-1023, kMaxD, -kMaxD,  1.0,        -1.0,   0.5,
                             -0.5,   2.0,         -2.0,    3.0,        -3.0,       0.85,   1e300,
                             -1e300, 0x1p53,      -0x1p53 + 1, 709.78, 709.79,  -708.4, -745.13,
                             -745.2, 1.0 - 0x1p-53, 1.0 + 0x1p-52};

TEST(ExactMathSpecialValues, DoubleUnaryFunctionsAgreeWithTheCLibrary) {
    SKIP_UNDER_VALGRIND("the long double reference loses its precision there");
    for (double x : kSpecialsD) {
        const std::string at = "(" + std::to_string(x) + ")";
        const long double wide = x;
        expectLikeLibrary(exact::exp(x), std::exp(x), expl(wide), "exp double" + at);
        expectLikeLibrary(exact::log(x), std::log(x), logl(wide), "log double" + at);
        expectLikeLibrary(exact::log10(x), std::log10(x), log10l(wide), "log10 double" + at);
    }
}

TEST(ExactMathSpecialValues, DoublePowAgreesWithTheCLibraryOnEveryPairOfSpecials) {
    SKIP_UNDER_VALGRIND("the long double reference loses its precision there");
    for (double x : kSpecialsD)
        for (double y : kSpecialsD)
            expectLikeLibrary(exact::pow(x, y), std::pow(x, y), powl(static_cast<long double>(x), y),
                              "pow(" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

// Exactly representable results must come out exactly: within 1 ulp is not enough.
TEST(ExactMathDouble, ExactResultsAreExact) {
    struct Case {
        const char* what;
        double got, want;
    };
    const Case cases[] = {
        {"exp(0)", exact::exp(0.0), 1.0},
        {"exp(-0)", exact::exp(-0.0), 1.0},
        {"log(1)", exact::log(1.0), 0.0},
        {"log10(1000)", exact::log10(1000.0), 3.0},
        {"log10(1e22)", exact::log10(1e22), 22.0},
        {"pow(4, 0.5)", exact::pow(4.0, 0.5), 2.0},
        {"pow(10, 15)", exact::pow(10.0, 15.0), 1e15},
        {"pow(-3, 3)", exact::pow(-3.0, 3.0), -27.0},
        {"pow(2, -1074)", exact::pow(2.0, -1074.0), kDenormMinD},
        {"pow(x, 1)", exact::pow(0.1, 1.0), 0.1},
        {"pow(x, -1)", exact::pow(8.0, -1.0), 0.125},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_FALSE(std::signbit(exact::log(1.0)));
}

TEST(ExactMathSpecialValues, PowAgreesWithTheCLibraryOnEveryPairOfSpecials) {
    for (float x : kSpecials)
        for (float y : kSpecials)
            expectLikeLibrary(exact::pow(x, y), std::pow(x, y), powl(static_cast<long double>(x), y),
                              "pow(" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

TEST(ExactMathSpecialValues, NanResultsHaveTheSameBitsOnEveryCpu) {
    const std::uint32_t positiveQuiet = bitsOf(kNan);
    EXPECT_EQ(bitsOf(exact::log(-1.0f)), positiveQuiet);
    EXPECT_EQ(bitsOf(exact::log10(-kInf)), positiveQuiet);
    EXPECT_EQ(bitsOf(exact::pow(-2.0f, 0.5f)), positiveQuiet);
    EXPECT_EQ(bitsOf(exact::cos(kInf)), positiveQuiet);
    EXPECT_EQ(bitsOf(exact::sin(-kInf)), positiveQuiet);
    // An input NaN comes back with its sign and payload (quieted).
    const float payload = fromBits(0xffc01234u);
    for (float r : {exact::cos(payload), exact::sin(payload), exact::exp(payload), exact::log(payload),
                    exact::log10(payload), exact::pow(payload, 3.0f), exact::pow(3.0f, payload)})
        EXPECT_EQ(bitsOf(r), 0xffc01234u);

    std::uint64_t bits;
    for (double r : {exact::log(-1.0), exact::log10(-kInfD), exact::pow(-2.0, 0.5)}) {
        std::memcpy(&bits, &r, sizeof bits);
        EXPECT_EQ(bits, 0x7ff8000000000000ULL);
    }
    const std::uint64_t payloadBits = 0xfff8000000001234ULL;
    double payloadD;
    std::memcpy(&payloadD, &payloadBits, sizeof payloadD);
    for (double r : {exact::exp(payloadD), exact::log(payloadD), exact::log10(payloadD), exact::pow(payloadD, 3.0),
                     exact::pow(3.0, payloadD)}) {
        std::memcpy(&bits, &r, sizeof bits);
        EXPECT_EQ(bits, payloadBits);
    }
}

// The array logarithms against the scalar ones on every path this CPU runs:
// every exponent with both signs (subnormals, infinities and NaNs
// included), a dense run about 1, the edges of the log table's rows, the
// floats whose natural or decimal logarithm lies within 2^-50 of a midpoint
// between two floats (all of them, listed by exact_math_exhaustive
// log-lanes and log10-lanes; the scalar decides them in double-double),
// random patterns; in place and out of place, at every
// length of a few vectors (the lanes past the last whole vector).
const std::vector<float>& logArguments() {
    static const std::vector<float> values = [] {
        std::vector<float> v;
        std::mt19937 rng(21);
        for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
            for (int i = 0; i < 48; ++i) {
                const std::uint32_t mantissa = i == 0 ? 0u : i == 1 ? 1u : i == 2 ? 0x7fffffu : rng() & 0x7fffffu;
                v.push_back(fromBits(exponent << 23 | mantissa));
                if (i % 4 == 0) v.push_back(fromBits(0x80000000u | exponent << 23 | mantissa));
            }
        }
        for (int d = -20000; d <= 20000; ++d) v.push_back(fromBits(static_cast<std::uint32_t>(0x3f800000 + d)));
        for (std::uint32_t row = 0; row <= 128; ++row) {
            const std::uint32_t edge = 0x3f330000u + (row << 16);  // in the binade scaled by 2^0
            for (std::uint32_t scaled : {edge - 0x3e000000u, edge, edge + 0x1f000000u}) {
                for (std::uint32_t d : {scaled - 1, scaled, scaled + 1}) v.push_back(fromBits(d));
            }
        }
        const float nearMidpoints[] = {
            0x1.55c90ep-123f, 0x1.996896p-115f, 0x1.80c1f4p-112f, 0x1.917748p-100f, 0x1.c3fec6p-97f, 0x1.390ffp-93f,
            0x1.b96da8p-87f, 0x1.20e0aap-86f, 0x1.0ee5d6p-84f, 0x1.8bdcf4p-82f, 0x1.60de54p-78f, 0x1.088d96p-74f,
            0x1.5901b8p-74f, 0x1.0356a4p-72f, 0x1.22d57p-65f, 0x1.24b5a8p-58f, 0x1.47810ap-55f, 0x1.c7f44cp-46f,
            0x1.cc24d6p-44f, 0x1.fa45fp-44f, 0x1.98496ep-39f, 0x1.925308p-35f, 0x1.b97c7p-14f, 0x1.86269p-12f,
            0x1.f0ddep-8f, 0x1.827a74p-7f, 0x1.566842p-3f, 0x1.2f1fd6p+3f, 0x1.9ab656p+13f, 0x1.cb534cp+13f,
            0x1.bacb4ap+25f, 0x1.c09d7cp+27f, 0x1.0be824p+30f, 0x1.5f313ap+42f, 0x1.000682p+60f, 0x1.d1309cp+62f,
            0x1.c98494p+63f, 0x1.68cf74p+70f, 0x1.c4ff46p+74f, 0x1.b121a6p+76f, 0x1.5190cp+78f, 0x1.577ac6p+78f,
            0x1.29972cp+83f, 0x1.3e47d6p+91f, 0x1.6351d8p+95f, 0x1.0bbddp+105f, 0x1.cfd86ep+116f, 0x1.3171e8p+124f};
        const float nearMidpoints10[] = {
            0x1.4be4b2p-123f, 0x1.1d9ad4p-116f, 0x1.9a99dp-107f, 0x1.6ccfbap-106f, 0x1.218c0ep-99f, 0x1.fddcf4p-98f,
            0x1.7115d8p-94f, 0x1.1727b8p-91f, 0x1.cd5b4ep-91f, 0x1.5cf1a6p-88f, 0x1.6af48ep-88f, 0x1.2c9b8ap-84f,
            0x1.89d2eap-77f, 0x1.58245ep-66f, 0x1.594f34p-51f, 0x1.8d90e2p-47f, 0x1.36e7f2p-41f, 0x1.69cef2p-40f,
            0x1.292424p-33f, 0x1.6bd7f8p-24f, 0x1.c6cdf6p-21f, 0x1.f451d2p+5f, 0x1.0f399cp+7f, 0x1.7bdb9p+12f,
            0x1.24e3b2p+20f, 0x1.fe9bb8p+28f, 0x1.f190ecp+46f, 0x1.c21fd2p+59f, 0x1.662b46p+63f, 0x1.9be058p+65f,
            0x1.0acfc8p+67f, 0x1.4d83bap+70f, 0x1.0f3018p+71f, 0x1.7e892ap+72f, 0x1.9c5e6cp+72f, 0x1.52fc1ep+74f,
            0x1.e2d446p+75f, 0x1.207a4ap+76f, 0x1.b037eap+85f, 0x1.b25878p+95f, 0x1.202d4ap+99f, 0x1.9641acp+104f,
            0x1.c6c5cep+127f};
        v.insert(v.end(), std::begin(nearMidpoints), std::end(nearMidpoints));
        v.insert(v.end(), std::begin(nearMidpoints10), std::end(nearMidpoints10));
        const float inf = std::numeric_limits<float>::infinity();
        v.insert(v.end(), {0.0f, -0.0f, inf, -inf, fromBits(0x7fc00000u), fromBits(0xffc00001u), fromBits(0x7f800001u),
                           std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(), -1.0f, 1.0f, 1e-10f});
        for (int i = 0; i < 100000; ++i) v.push_back(fromBits(static_cast<std::uint32_t>(rng())));
        return v;
    }();
    return values;
}

struct ArrayLogCase {
    const char* name;
    int path;
    bool (*onPath)(int path, const float* x, std::size_t count, float* out);
    float (*scalar)(float);
};

std::ostream& operator<<(std::ostream& os, const ArrayLogCase& c) { return os << c.name; }

class ArrayLogarithm : public ::testing::TestWithParam<ArrayLogCase> {};

// The first argument whose result differs from the scalar's, as text.
std::string firstDifference(const ArrayLogCase& c, const float* x, const float* got, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float want = c.scalar(x[i]);
        if (bitsOf(got[i]) == bitsOf(want)) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s at %zu: %a gives %a, the scalar %a", c.name, i, static_cast<double>(x[i]),
                      static_cast<double>(got[i]), static_cast<double>(want));
        return text;
    }
    return "";
}

TEST_P(ArrayLogarithm, ScalarBitsOnEveryArgumentClass) {
    const ArrayLogCase& c = GetParam();
    if (simd_pathSupported(c.path) == 0) GTEST_SKIP() << "this CPU or build cannot run " << simd_pathName(c.path);
    const std::vector<float>& x = logArguments();
    std::vector<float> out(x.size());
    ASSERT_TRUE(c.onPath(c.path, x.data(), x.size(), out.data()));
    EXPECT_EQ(firstDifference(c, x.data(), out.data(), x.size()), "");
    std::vector<float> inPlace = x;
    ASSERT_TRUE(c.onPath(c.path, inPlace.data(), inPlace.size(), inPlace.data()));
    EXPECT_EQ(firstDifference(c, x.data(), inPlace.data(), x.size()), "") << "in place";
    // Every length up to three vectors of the widest path, from an odd offset,
    // with a guard after the end.
    for (std::size_t count = 0; count <= 49; ++count) {
        const std::size_t at = 3 + 7 * count;
        std::vector<float> part(count + 1, 123.0f);
        ASSERT_TRUE(c.onPath(c.path, x.data() + at, count, part.data()));
        EXPECT_EQ(firstDifference(c, x.data() + at, part.data(), count), "") << "count " << count;
        EXPECT_EQ(part[count], 123.0f) << "written past count " << count;
    }
}

bool processLog(int, const float* x, std::size_t count, float* out) {
    exact::log(x, count, out);
    return true;
}

bool processLog10(int, const float* x, std::size_t count, float* out) {
    exact::log10(x, count, out);
    return true;
}

float scalarLog(float x) { return exact::log(x); }
float scalarLog10(float x) { return exact::log10(x); }

INSTANTIATE_TEST_SUITE_P(
    ExactMath, ArrayLogarithm,
    ::testing::Values(ArrayLogCase{"log_scalar", SPEECH_DSP_SIMD_SCALAR, exact::logOnPath, scalarLog},
                      ArrayLogCase{"log_sse2", SPEECH_DSP_SIMD_SSE2, exact::logOnPath, scalarLog},
                      ArrayLogCase{"log_avx2", SPEECH_DSP_SIMD_AVX2, exact::logOnPath, scalarLog},
                      ArrayLogCase{"log_avx512", SPEECH_DSP_SIMD_AVX512, exact::logOnPath, scalarLog},
                      ArrayLogCase{"log_neon", SPEECH_DSP_SIMD_NEON, exact::logOnPath, scalarLog},
                      ArrayLogCase{"log_process_path", SPEECH_DSP_SIMD_SCALAR, processLog, scalarLog},
                      ArrayLogCase{"log10_scalar", SPEECH_DSP_SIMD_SCALAR, exact::log10OnPath, scalarLog10},
                      ArrayLogCase{"log10_sse2", SPEECH_DSP_SIMD_SSE2, exact::log10OnPath, scalarLog10},
                      ArrayLogCase{"log10_avx2", SPEECH_DSP_SIMD_AVX2, exact::log10OnPath, scalarLog10},
                      ArrayLogCase{"log10_avx512", SPEECH_DSP_SIMD_AVX512, exact::log10OnPath, scalarLog10},
                      ArrayLogCase{"log10_neon", SPEECH_DSP_SIMD_NEON, exact::log10OnPath, scalarLog10},
                      ArrayLogCase{"log10_process_path", SPEECH_DSP_SIMD_SCALAR, processLog10, scalarLog10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArrayLogarithm, RefusesAPathThisBuildCannotRun) {
    const float x[1] = {2.0f};
    float out[1] = {7.0f};
    EXPECT_FALSE(exact::logOnPath(-1, x, 1, out));
    EXPECT_FALSE(exact::log10OnPath(99, x, 1, out));
    EXPECT_EQ(out[0], 7.0f);
}

}  // namespace
