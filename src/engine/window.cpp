// Window generators. Each kind is written as the value of the symmetric
// window of N points at index i; the frame below evaluates the first half,
// mirrors it, and cuts the periodic variant from the symmetric N = n + 1 window.
// The precision of every step (double vs single) is part of the result.
#include "speech_dsp/engine/window.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/exact_math.h"
#include "engine/storage.h"
#include "engine/window_kinds.h"

namespace exact = speech::engine::exact;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kFourPi = 4.0 * kPi;
constexpr double kSixPi = 6.0 * kPi;
constexpr double kEightPi = 8.0 * kPi;

using Index = std::int64_t;

// Cosine of (k * 2 pi) * i / M: argument in double, cosine in single.
inline float cosTerm(double kTwoPiConstant, Index i, Index m) {
    return exact::cos(static_cast<float>(kTwoPiConstant * static_cast<double>(i) / static_cast<double>(m)));
}

// Callers release windows with free(): the engine's allocator hands out calloc blocks.
float* allocate(Index count) { return speech::engine::storage::zeroedArray<float>(count); }

// Shared frame: length checks, variant, first-half evaluation and mirroring.
// `value(i, m)` gives w[i] of the symmetric window with last index m.
template <typename Value>
float* symmetricByHalves(int length, int periodic, Value value) {
    if (length < 1) return nullptr;
    const Index n = length;
    // The periodic variant is the symmetric window one point longer, and the block keeps that
    // extra point. For length 4 it holds 5 floats and m is 4; the caller uses the first 4.
    const Index points = periodic ? n + 1 : n;
    float* w = allocate(points);
    if (w == nullptr) return nullptr;
    // A one-point symmetric window has m = 0, which the value functions would divide by, so this
    // case returns first. In the periodic variant the second float stays at calloc's zero.
    if (n == 1) {
        w[0] = 1.0f;
        return w;
    }
    const Index m = points - 1;
    // The test 2 * i <= m includes the middle point when m is even. With m = 4, indices 0, 1 and 2
    // are evaluated, then 3 and 4 are copied from 1 and 0. With m = 5, 0 to 2 are evaluated and 3
    // to 5 copied. Copying makes both halves bit-identical, and the value functions need to be
    // right only up to m / 2.
    for (Index i = 0; 2 * i <= m; ++i) w[i] = value(i, m);
    for (Index i = m / 2 + 1; i <= m; ++i) w[i] = w[m - i];
    return w;
}

// The single-precision cosine is widened so that the blend runs in double and rounds once on
// return. For m = 4 the first half is 0, 0.5, 1.
float hannValue(Index i, Index m) {
    return static_cast<float>(0.5 - 0.5 * static_cast<double>(cosTerm(kTwoPi, i, m)));
}

float hammingValue(Index i, Index m) {
    return static_cast<float>(0.54 - 0.46 * static_cast<double>(cosTerm(kTwoPi, i, m)));
}

float blackmanValue(Index i, Index m) {
    // The coefficients cancel at the ends (0.42 - 0.5 + 0.08), but in floating point the sum can
    // leave a tiny residue, so zero is returned outright.
    if (i == 0 || i == m) return 0.0f;
    return static_cast<float>(0.42 - 0.5 * static_cast<double>(cosTerm(kTwoPi, i, m)) +
                              0.08 * static_cast<double>(cosTerm(kFourPi, i, m)));
}

// This is the rising edge only; it stays at or below 1 because the frame asks for no index past m
// / 2 and mirrors the rest.
float bartlettValue(Index i, Index m) {
    return static_cast<float>(2.0 * static_cast<double>(i) / static_cast<double>(m));
}

// Triangle without zero ends, written on N = m + 1 points.
float triangValue(Index i, Index m) {
    const Index points = m + 1;
    // An even count has no middle sample, so the values sit half a step off: 4 points give 0.25,
    // 0.75 and their mirror. An odd count peaks at exactly 1: 5 points give 1/3, 2/3, 1 and their
    // mirror.
    if (points % 2 == 0) {
        const float numerator = static_cast<float>(i) + 0.5f;
        return static_cast<float>(static_cast<double>(numerator) / (static_cast<double>(points) / 2.0));
    }
    const float numerator = static_cast<float>(i + 1);
    return static_cast<float>(static_cast<double>(numerator) / (static_cast<double>(points + 1) / 2.0));
}

// The sum runs in single precision from left to right, and regrouping it could change the last
// bits. The ends come out slightly negative, about -0.00042, and the centre about 1.
float flattopValue(Index i, Index m) {
    const float a0 = 0.21557895f, a1 = 0.41663158f, a2 = 0.277263158f, a3 = 0.083578947f, a4 = 0.006947368f;
    return a0 - a1 * cosTerm(kTwoPi, i, m) + a2 * cosTerm(kFourPi, i, m) - a3 * cosTerm(kSixPi, i, m) +
           a4 * cosTerm(kEightPi, i, m);
}

float blackmanHarrisValue(Index i, Index m) {
    const float a0 = 0.35875f, a1 = 0.48829f, a2 = 0.14128f, a3 = 0.01168f;
    // The ends are small but not zero, about 0.00006, so they need no special case.
    return a0 - a1 * cosTerm(kTwoPi, i, m) + a2 * cosTerm(kFourPi, i, m) - a3 * cosTerm(kSixPi, i, m);
}

float blackmanNuttallValue(Index i, Index m) {
    const float a0 = 0.3635819f, a1 = 0.4891775f, a2 = 0.1365995f, a3 = 0.0106411f;
    return a0 - a1 * cosTerm(kTwoPi, i, m) + a2 * cosTerm(kFourPi, i, m) - a3 * cosTerm(kSixPi, i, m);
}

float bartlettHannValue(Index i, Index m) {
    if (i == 0 || i == m) return 0.0f;
    // The offset from the centre runs from -0.5 at the edge to 0. A quarter of the way in it is
    // -0.25, the cosine is about 0, and the value is 0.62 - 0.12 = 0.5.
    const double offset = static_cast<double>(i) / static_cast<double>(m) - 0.5;
    const float c = exact::cos(static_cast<float>(kTwoPi * offset));
    return static_cast<float>(0.62 - 0.48 * std::fabs(offset) + 0.38 * static_cast<double>(c));
}

float bohmanValue(Index i, Index m) {
    // Pi rounded to single precision does not have a sine of exactly zero, so the formula could
    // leave a residue at the ends.
    if (i == 0 || i == m) return 0.0f;
    const float step = 2.0f / static_cast<float>(m);
    // x is the distance from the centre, 1 at the edge and 0 in the middle. At x = 0.5 the cosine
    // product vanishes and the value is about 1 / pi = 0.318.
    const float x = std::fabs(static_cast<float>(i) * step - 1.0f);
    const float angle = static_cast<float>(kPi * static_cast<double>(x));
    const float product = (1.0f - x) * exact::cos(angle);
    return static_cast<float>(static_cast<double>(product) + static_cast<double>(exact::sin(angle)) * (1.0 / kPi));
}

// I0(2x) by its first sixteen series terms (x^k / k!)^2, in single precision.
float besselI0Half(float x) {
    static const float kFactorials[16] = {1.0f, 1.0f, 2.0f, 6.0f, 24.0f, 120.0f, 720.0f, 5040.0f, 40320.0f,
                                          362880.0f, 3628800.0f, 39916800.0f, 479001600.0f, 6227020800.0f,
                                          87178291200.0f, 1.3076743e12f};
    // Terms 0 and 1 are summed here and term 2 on its own below; the loop then adds terms 3 to 15.
    // `power` must hold x squared on entry, since each pass multiplies by x before dividing. For x
    // = 1 the sum starts 1 + 1 + 0.25 + 1/36.
    float sum = 1.0f + x * x;
    float power = x * x;
    sum += (power * 0.5f) * (power * 0.5f);
    for (int k = 3; k < 16; ++k) {
        power = power * x;
        const float term = power / kFactorials[k];
        sum += term * term;
    }
    return sum;
}

}  // namespace

extern "C" {

float* window_createHann(int length, int periodic) { return symmetricByHalves(length, periodic, hannValue); }

float* window_createHamm(int length, int periodic) { return symmetricByHalves(length, periodic, hammingValue); }

float* window_createBlackman(int length, int periodic) {
    return symmetricByHalves(length, periodic, blackmanValue);
}

float* window_createBartlett(int length, int periodic) {
    return symmetricByHalves(length, periodic, bartlettValue);
}

float* window_createTriang(int length, int periodic) { return symmetricByHalves(length, periodic, triangValue); }

float* window_createFlattop(int length, int periodic) {
    return symmetricByHalves(length, periodic, flattopValue);
}

float* window_createBlackmanHarris(int length, int periodic) {
    return symmetricByHalves(length, periodic, blackmanHarrisValue);
}

float* window_createBlackmanNuttall(int length, int periodic) {
    return symmetricByHalves(length, periodic, blackmanNuttallValue);
}

float* window_createBartlettHann(int length, int periodic) {
    return symmetricByHalves(length, periodic, bartlettHannValue);
}

float* window_createBohman(int length, int periodic) { return symmetricByHalves(length, periodic, bohmanValue); }

float* window_createKaiser(int length, int periodic, const float* param) {
    const float beta = speech::engine::window_kind::paramOf(*speech::engine::window_kind::kindOf(kaiser), param);
    // The series takes half the Bessel argument, hence beta * 0.5f here and in the lambda. Using
    // the same truncated series above and below the division makes the centre exactly 1 when m is
    // even.
    const float denominator = besselI0Half(beta * 0.5f);
    return symmetricByHalves(length, periodic, [beta, denominator](Index i, Index m) {
        // Over the evaluated half t runs from -1 to 0, so the root's argument cannot go negative.
        // At i = 0 the root is 0 and the value is 1 / I0(beta), about 0.037 for the default beta
        // of 5.
        const float t = static_cast<float>(2.0 * static_cast<double>(i) / static_cast<double>(m) - 1.0);
        const float root = std::sqrt(1.0f - t * t);
        return besselI0Half(root * beta * 0.5f) / denominator;
    });
}

float* window_createGauss(int length, int periodic, const float* param) {
    const float alpha = speech::engine::window_kind::paramOf(*speech::engine::window_kind::kindOf(gauss), param);
    return symmetricByHalves(length, periodic, [alpha](Index i, Index m) {
        const float half = static_cast<float>(m) / 2.0f;
        // u runs from -alpha at the edge to 0 at the centre. With the default 2.5 the edge value
        // is exp(-3.125), about 0.044.
        const float u = (static_cast<float>(i) - half) * 2.0f * alpha / static_cast<float>(m);
        const double exponent = -0.5 * static_cast<double>(u) * static_cast<double>(u);
        return exact::exp(static_cast<float>(exponent));
    });
}

// Unlike the other tapered windows this one evaluates every point directly instead of mirroring,
// so the two tapers are rounded separately. It therefore repeats the length check and the periodic
// point count itself.
float* window_createTukey(int length, int periodic, const float* param) {
    const float alpha = speech::engine::window_kind::paramOf(*speech::engine::window_kind::kindOf(tukey), param);
    if (length < 1) return nullptr;
    const Index n = length;
    const Index points = periodic ? n + 1 : n;
    if (alpha == 1.0f && n > 1) {
        // The Hann generator builds exactly `points` symmetric values.
        return window_createHann(static_cast<int>(points), 0);
    }
    float* w = allocate(points);
    if (w == nullptr) return nullptr;
    // Returning here keeps alpha = 0 out of the division for `scale`, and a single point out of 1
    // / m. Both floats of a periodic one-point window become 1.
    if (n == 1 || alpha == 0.0f) {
        for (Index i = 0; i < points; ++i) w[i] = 1.0f;
        return w;
    }
    const Index m = points - 1;
    const float step = 1.0f / static_cast<float>(m);
    const float r = alpha * 0.5f;
    const double scale = kTwoPi / static_cast<double>(alpha);
    // The offset is measured from the flat part: 0 gives 1, and a distance of r gives an angle of
    // pi and so 0.
    auto taper = [scale](float offset) {
        const float c = exact::cos(static_cast<float>(scale * static_cast<double>(offset)));
        return (c + 1.0f) * 0.5f;
    };
    // With m = 8 and alpha = 0.5, r is 0.25: x = 0, 0.125 and 0.25 give 0, 0.5 and 1, the top
    // stays flat up to 0.75, and the last two points fall to 0.5 and 0.
    for (Index i = 0; i < points; ++i) {
        const float x = static_cast<float>(i) * step;
        if (x < r) {
            w[i] = taper(x - r);
        } else if (x < 1.0f - r) {
            w[i] = 1.0f;
        } else {
            w[i] = taper(x - 1.0f + r);
        }
    }
    return w;
}

float* window_calFFTWindow(unsigned int type, int length) {
    const speech::engine::window_kind::Kind* kind = speech::engine::window_kind::kindOf(type);
    // An unknown type falls back to the rectangular window instead of failing. A negative type
    // from stftObj_new arrives as a huge unsigned value and ends here too. Null therefore means a
    // bad length or a failed allocation.
    if (kind == nullptr) kind = speech::engine::window_kind::kindOf(rect);
    return kind->generate(length, kind->periodicInAnalysis ? 1 : 0, nullptr);
}

}  // extern "C"

namespace speech::engine::window_kind {
namespace {

// Every value is 1, so the periodic flag changes nothing and the block holds exactly `length`
// floats, without the extra point.
float* createRect(int length, int /*periodic*/, const float* /*param*/) {
    if (length < 1) return nullptr;
    float* w = allocate(length);
    if (w == nullptr) return nullptr;
    for (int i = 0; i < length; ++i) w[i] = 1.0f;
    return w;
}

// Gives the two-argument generators the signature the table stores. The generator is a template
// argument, so each use is an ordinary function whose address can go into a constexpr table.
template <float* (*Generate)(int, int)>
float* withoutParam(int length, int periodic, const float* /*param*/) {
    return Generate(length, periodic);
}

constexpr ParamRange kNone = ParamRange::none;

// Indexed by WindowType value.
constexpr Kind kKinds[] = {
    {rect, "rect", createRect, true, kNone, 0.0f},
    {hann, "hann", withoutParam<window_createHann>, true, kNone, 0.0f},
    {hamming, "hamming", withoutParam<window_createHamm>, true, kNone, 0.0f},
    {blackman, "blackman", withoutParam<window_createBlackman>, true, kNone, 0.0f},
    {kaiser, "kaiser", window_createKaiser, true, ParamRange::positive, 5.0f},
    {bartlett, "bartlett", withoutParam<window_createBartlett>, false, kNone, 0.0f},
    {triang, "triang", withoutParam<window_createTriang>, false, kNone, 0.0f},
    {flattop, "flattop", withoutParam<window_createFlattop>, true, kNone, 0.0f},
    {gauss, "gauss", window_createGauss, true, ParamRange::positive, 2.5f},
    {blackman_harris, "blackman_harris", withoutParam<window_createBlackmanHarris>, true, kNone, 0.0f},
    {blackman_nuttall, "blackman_nuttall", withoutParam<window_createBlackmanNuttall>, true, kNone, 0.0f},
    {bartlett_hann, "bartlett_hann", withoutParam<window_createBartlettHann>, false, kNone, 0.0f},
    {bohman, "bohman", withoutParam<window_createBohman>, false, kNone, 0.0f},
    {tukey, "tukey", window_createTukey, true, ParamRange::unitInterval, 0.5f},
};

// kindOf indexes the table without searching, so a row out of order would silently select another
// window. Checking at compile time turns that into a build error.
constexpr bool indexedByType() {
    for (unsigned int i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i)
        if (kKinds[i].type != i) return false;
    return true;
}
static_assert(indexedByType(), "kKinds[t] must describe WindowType t");

}  // namespace

// The result points into the static table and must not be freed.
const Kind* kindOf(unsigned int type) {
    return type < sizeof kKinds / sizeof kKinds[0] ? &kKinds[type] : nullptr;
}

// A value outside the kind's range is replaced by the default, not clamped: 1.5 for tukey gives
// 0.5. NaN fails every comparison and also gets the default.
float paramOf(const Kind& kind, const float* param) {
    if (param == nullptr) return kind.defaultParam;
    switch (kind.range) {
        case ParamRange::positive: return *param > 0.0f ? *param : kind.defaultParam;
        case ParamRange::unitInterval: return *param >= 0.0f && *param <= 1.0f ? *param : kind.defaultParam;
        case ParamRange::none: break;
    }
    return kind.defaultParam;
}

}  // namespace speech::engine::window_kind
