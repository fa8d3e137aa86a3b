// Every result here is fixed by the rounding of separate IEEE-754 operations:
// no fused multiply-add, no reassociation, no wider intermediate format.
// The constants come from scripts/exact-math-constants.py (mpmath).
#include "engine/exact_math.h"
#include "engine/exact_math_log.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__FAST_MATH__)
#error "exact_math.cpp needs IEEE rounding of every operation: build it without -ffast-math"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "exact_math.cpp needs float and double evaluated in their own precision (no x87 excess precision)"
#endif
// The build passes -ffp-contract=off; these pragmas keep the file exact under
// each compiler's default too (an explicit -ffp-contract=fast beats clang's).
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace speech::engine::exact {
namespace {

// pi/2 in 33-bit pieces (times any k < 2^20 they stay exact) and a 53-bit tail.
constexpr double kHalfPi1 = 0x1.921fb54400000p+0;
constexpr double kHalfPi2 = 0x1.0b4611a600000p-34;
constexpr double kHalfPi3 = 0x1.3198a2e000000p-69;
constexpr double kHalfPi4 = 0x1.b839a252049c1p-104;
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0;
constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Bits of 2/pi, 64 per word, most significant first: enough for any double.
constexpr std::uint64_t kTwoOverPiBits[] = {
    0xa2f9836e4e441529ULL, 0xfc2757d1f534ddc0ULL, 0xdb6295993c439041ULL, 0xfe5163abdebbc561ULL,
    0xb7246e3a424dd2e0ULL, 0x06492eea09d1921cULL, 0xfe1deb1cb129a73eULL, 0xe88235f52ebb4484ULL,
    0xe99c7026b45f7e41ULL, 0x3991d639835339f4ULL, 0x9c845f8bbdf9283bULL, 0x1ff897ffde05980fULL,
    0xef2f118b5a0a6d1fULL, 0x6d367ecf27cb09b7ULL, 0x4f463f669e5fea2dULL, 0x7527bac7ebe5f17bULL,
    0x3d0739f78a5292eaULL, 0x6bfb5fb11f8d5d08ULL, 0x56033046fc7b6babULL, 0xf0cfbc209af4361dULL,
};
// ln 2 split so that k * hi stays exact for |k| < 2^21.
constexpr double kLn2Hi32 = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo32 = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// Taylor coefficients rounded to double: on the reduced ranges below the
// series converge fast enough that the first omitted term is under 2^-60.
// sin: -1/3!, 1/5!, ... 1/19!; cos: 1/4!, -1/6!, ... 1/20!; exp: 1/2!, ... 1/15!.
constexpr double kMinusSixthLow = -0x1.5555555555555p-57;  // -1/6 - kSinTaylor[0]
constexpr double kSinTaylor[] = {-0x1.5555555555555p-3, 0x1.1111111111111p-7,  -0x1.a01a01a01a01ap-13,
                                 0x1.71de3a556c734p-19, -0x1.ae64567f544e4p-26, 0x1.6124613a86d09p-33,
                                 -0x1.ae7f3e733b81fp-41, 0x1.952c77030ad4ap-49, -0x1.2f49b46814157p-57};
constexpr double kCosTaylor[] = {0x1.5555555555555p-5,  -0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-16,
                                 -0x1.27e4fb7789f5cp-22, 0x1.1eed8eff8d898p-29,  -0x1.93974a8c07c9dp-37,
                                 0x1.ae7f3e733b81fp-45,  -0x1.6827863b97d97p-53, 0x1.e542ba4020225p-62};
constexpr double kExpTaylor[] = {0x1.0000000000000p-1, 0x1.5555555555555p-3, 0x1.5555555555555p-5,
                                 0x1.1111111111111p-7, 0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13,
                                 0x1.a01a01a01a01ap-16, 0x1.71de3a556c734p-19, 0x1.27e4fb7789f5cp-22,
                                 0x1.ae64567f544e4p-26, 0x1.1eed8eff8d898p-29, 0x1.6124613a86d09p-33,
                                 0x1.93974a8c07c9dp-37, 0x1.ae7f3e733b81fp-41};

constexpr float kInfinityF = std::numeric_limits<float>::infinity();
// Halfway between the largest float and 2^128: from here on a double rounds to inf.
constexpr double kFloatOverflow = 0x1.ffffffp127;

template <std::size_t N>
constexpr std::size_t countOf(const double (&)[N]) {
    return N;
}

// The bits of `from` read as a To of the same size (std::bit_cast, C++20).
template <typename To, typename From>
To bitCast(From from) {
    static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

std::uint64_t bitsOf(double x) { return bitCast<std::uint64_t>(x); }
double fromBits(std::uint64_t b) { return bitCast<double>(b); }
std::uint32_t bitsOf(float x) { return bitCast<std::uint32_t>(x); }
float fromBits(std::uint32_t b) { return bitCast<float>(b); }

// 2^k for a normal exponent k.
double powerOfTwo(int k) { return fromBits(static_cast<std::uint64_t>(k + 1023) << 52); }

// The quiet NaN with the sign bit clear; invalid operations of the CPU would
// give a platform-dependent sign (negative on x86, positive on aarch64).
float invalidF() { return std::numeric_limits<float>::quiet_NaN(); }
double invalid() { return std::numeric_limits<double>::quiet_NaN(); }

// Nearest integer (ties to even) of |v| < 2^51, without the platform library.
double roundToInteger(double v) {
    const double shifter = 0x1.8p52;
    return (v + shifter) - shifter;
}

// Unevaluated sums hi + lo with |lo| <= ulp(hi) / 2: error-free transformations.
struct DoubleDouble {
    double hi;
    double lo;
};

DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bPart = s - a;
    const double aPart = s - bPart;
    return {s, (a - aPart) + (b - bPart)};
}

// Requires |a| >= |b| (or a == 0).
DoubleDouble fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp split into two 26-bit halves; |a| < 2^996.
DoubleDouble split(double a) {
    const double t = 134217729.0 * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// Dekker's exact product, for operands whose product neither overflows nor underflows.
DoubleDouble twoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble as = split(a);
    const DoubleDouble bs = split(b);
    const double err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, err};
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble p = twoProduct(a.hi, b.hi);
    const double cross = a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo + cross);
}

// x = quadrant * pi/2 + (hi + lo), |hi + lo| <= about pi/4.
struct Reduced {
    unsigned quadrant;
    double hi;
    double lo;
};

// Cody-Waite for |x| < 2^19: k * piece is exact for each 33-bit piece, and the
// differences are carried in double-double, so no bit cancels unseen.
Reduced reduceMedium(double x) {
    const double k = roundToInteger(x * kTwoOverPi);
    const double a = x - k * kHalfPi1;
    const DoubleDouble s = twoSum(a, -(k * kHalfPi2));
    const DoubleDouble t = twoSum(s.hi, -(k * kHalfPi3));
    const double low = (s.lo + t.lo) - k * kHalfPi4;
    const DoubleDouble r = twoSum(t.hi, low);
    const auto quadrant = static_cast<unsigned>(static_cast<std::int64_t>(k) & 3);
    return {quadrant, r.hi, r.lo};
}

using Uint128 = unsigned __int128;

// 64 bits of the 256-bit number `words` (least significant word first) from bit `at`.
std::uint64_t bitsAt(const std::uint64_t (&words)[4], int at) {
    const int index = at / 64;
    const int shift = at % 64;
    std::uint64_t v = words[index] >> shift;
    if (shift != 0 && index + 1 < 4) v |= words[index + 1] << (64 - shift);
    return v;
}

// Payne-Hanek for finite |x| >= 2^19: x = m 2^e with integer m, and
// x * 2/pi mod 4 needs only the bits of 2/pi from weight 2^-(e-1) on; 192 of
// them leave more than 120 exact fraction bits, enough for the closest
// approach of any double to a multiple of pi/2 (about 2^-61).
Reduced reduceLarge(double x) {
    const std::uint64_t bits = bitsOf(x);
    const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int first = e - 1 > 1 ? e - 1 : 1;  // bit i of 2/pi weighs 2^-i
    const int word = (first - 1) / 64;
    const int shift = (first - 1) % 64;
    std::uint64_t window[3];
    for (int j = 0; j < 3; ++j) {
        const std::uint64_t upper = kTwoOverPiBits[word + j];
        window[j] = shift == 0 ? upper : (upper << shift) | (kTwoOverPiBits[word + j + 1] >> (64 - shift));
    }
    const Uint128 t2 = static_cast<Uint128>(m) * window[2];
    const Uint128 t1 = static_cast<Uint128>(m) * window[1] + (t2 >> 64);
    const Uint128 t0 = static_cast<Uint128>(m) * window[0] + (t1 >> 64);
    const std::uint64_t product[4] = {static_cast<std::uint64_t>(t2), static_cast<std::uint64_t>(t1),
                                      static_cast<std::uint64_t>(t0), static_cast<std::uint64_t>(t0 >> 64)};
    const int fractionBits = first + 191 - e;  // the product is x * 2/pi scaled by 2^fractionBits
    unsigned quadrant = static_cast<unsigned>(bitsAt(product, fractionBits) & 3);
    Uint128 fraction = (static_cast<Uint128>(bitsAt(product, fractionBits - 64)) << 64) |
                       bitsAt(product, fractionBits - 128);
    bool negative = false;
    if (fraction >> 127) {  // at least 1/2: measure from the next multiple instead
        quadrant += 1;
        fraction = -fraction;
        negative = true;
    }
    if (fraction == 0) return {quadrant & 3, 0.0, 0.0};
    const auto high = static_cast<std::uint64_t>(fraction >> 64);
    const int leading = high != 0 ? __builtin_clzll(high)
                                  : 64 + __builtin_clzll(static_cast<std::uint64_t>(fraction));
    fraction <<= leading;
    const auto head = static_cast<double>(static_cast<std::uint64_t>(fraction >> 75));
    const auto tail = static_cast<double>(static_cast<std::uint64_t>(fraction >> 22) & ((std::uint64_t{1} << 53) - 1));
    const double fHi = head * powerOfTwo(-53 - leading);
    const double fLo = tail * powerOfTwo(-106 - leading);
    const DoubleDouble p = twoProduct(fHi, kHalfPiHi);
    DoubleDouble r = fastTwoSum(p.hi, p.lo + (fHi * kHalfPiLo + fLo * kHalfPiHi));
    if (negative) r = {-r.hi, -r.lo};
    if (x < 0) {
        quadrant = 0u - quadrant;
        r = {-r.hi, -r.lo};
    }
    return {quadrant & 3, r.hi, r.lo};
}

Reduced reduce(double x, double magnitude) {
    if (magnitude <= 0x1.921fb54442d18p-1) return {0, x, 0.0};
    if (magnitude < 0x1p19) return reduceMedium(x);
    return reduceLarge(x);
}

// sin(hi + lo) for |hi| <= about pi/4, lo a correction far below ulp(hi).
// hi - hi^3/6 is carried in double-double, so only the final add rounds.
DoubleDouble sinKernel(double hi, double lo) {
    const DoubleDouble square = twoProduct(hi, hi);
    DoubleDouble cube = twoProduct(hi, square.hi);
    cube.lo = cube.lo + hi * square.lo;
    DoubleDouble third = twoProduct(cube.hi, kSinTaylor[0]);
    third.lo = third.lo + (cube.lo * kSinTaylor[0] + cube.hi * kMinusSixthLow);
    const DoubleDouble lead = fastTwoSum(hi, third.hi);
    const double z = square.hi;
    double p = kSinTaylor[countOf(kSinTaylor) - 1];
    for (std::size_t j = countOf(kSinTaylor) - 1; j-- > 1;) p = kSinTaylor[j] + z * p;
    const double small = lead.lo + (third.lo + ((cube.hi * z) * p + lo * (1.0 - 0.5 * z)));
    return fastTwoSum(lead.hi, small);
}

// cos(hi + lo): 1 - hi^2/2 is formed exactly, so only the final add rounds.
DoubleDouble cosKernel(double hi, double lo) {
    const DoubleDouble square = twoProduct(hi, hi);
    const double half = 0.5 * square.hi;
    const double lead = 1.0 - half;
    const double leadError = -half - (lead - 1.0);
    const double z = square.hi;
    double p = kCosTaylor[countOf(kCosTaylor) - 1];
    for (std::size_t j = countOf(kCosTaylor) - 1; j-- > 0;) p = kCosTaylor[j] + z * p;
    const double small = leadError + (((z * z) * p - 0.5 * square.lo) - hi * lo);
    return fastTwoSum(lead, small);
}

// Float results need less: an error of 2^-52 before the rounding to float
// decides all but about one argument in 2^25, so these skip the
// double-double steps (0.7 ulp of double instead of 0.56); the rare result
// too close to a midpoint between floats is redone with the ones above.
DoubleDouble sinKernelShort(double hi, double lo) {
    const double z = hi * hi;
    const double cube = z * hi;
    double p = kSinTaylor[countOf(kSinTaylor) - 1];
    for (std::size_t j = countOf(kSinTaylor) - 1; j-- > 1;) p = kSinTaylor[j] + z * p;
    return {hi + (cube * kSinTaylor[0] + ((cube * z) * p + lo)), 0.0};
}

DoubleDouble cosKernelShort(double hi, double lo) {
    const double z = hi * hi;
    double p = kCosTaylor[countOf(kCosTaylor) - 1];
    for (std::size_t j = countOf(kCosTaylor) - 1; j-- > 0;) p = kCosTaylor[j] + z * p;
    return {1.0 - (0.5 * z - ((z * z) * p - hi * lo)), 0.0};
}

struct DoubleKernels {
    static DoubleDouble sin(double hi, double lo) { return sinKernel(hi, lo); }
    static DoubleDouble cos(double hi, double lo) { return cosKernel(hi, lo); }
};

struct FloatKernels {
    static DoubleDouble sin(double hi, double lo) { return sinKernelShort(hi, lo); }
    static DoubleDouble cos(double hi, double lo) { return cosKernelShort(hi, lo); }
};

double magnitudeOf(double x) { return x < 0 ? -x : x; }

// e^(t.hi + t.lo) = 2^k (sum.hi + sum.lo), sum within about 2^-60 (relative)
// of the exact value, for |t| < 746: t = k ln 2 + r,
// e^t = 2^k (1 + r + r^2/2 + r^3 q(r)) with the first three terms carried exactly.
struct ReducedExp {
    DoubleDouble sum;
    int k;
};

ReducedExp expReduced(DoubleDouble t) {
    const double k = roundToInteger(t.hi * kInvLn2);
    const double hi = t.hi - k * kLn2Hi32;
    const double lo = k * kLn2Lo32 - t.lo;
    const double r = hi - lo;
    const double rLo = (hi - r) - lo;
    double q = kExpTaylor[countOf(kExpTaylor) - 1];
    for (std::size_t j = countOf(kExpTaylor) - 1; j-- > 1;) q = kExpTaylor[j] + r * q;
    const DoubleDouble square = twoProduct(r, r);
    const DoubleDouble lead = fastTwoSum(1.0, r);
    const DoubleDouble withSquare = twoSum(lead.hi, 0.5 * square.hi);
    const double rest = (lead.lo + withSquare.lo) +
                        ((0.5 * square.lo + (square.hi * r) * q) + (rLo + r * rLo));
    return {fastTwoSum(withSquare.hi, rest), static_cast<int>(k)};
}

// e^t as an unevaluated sum for |t| <= 700.
DoubleDouble expNear(DoubleDouble t) {
    const ReducedExp e = expReduced(t);
    const double scale = powerOfTwo(e.k);
    return {e.sum.hi * scale, e.sum.lo * scale};
}

using logConstants::kLn2Hi42;
using logConstants::kLn2Lo42;
using logConstants::kInvLn10;
using logConstants::kInvLn10Low;
using logConstants::kLog1pTaylor;
using logConstants::kLogTable;
using logConstants::LogTableEntry;
using logConstants::kLogTableStart;

// ln x for a finite float x > 0 as an unevaluated sum within about 2^-59
// (relative): x = 2^k z, z = c (1 + r) with r = z/c - 1 exact (z has 24 bits,
// 1/c 29), so ln x = k ln 2 + ln c + ln(1 + r) with every part but the short
// series exact.
DoubleDouble logOfFloat(float x) {
    std::uint32_t bits = bitsOf(x);
    int k = 0;
    if (bits < 0x00800000u) {  // subnormal: scale up, exactly
        bits = bitsOf(x * 0x1p23f);
        k = -23;
    }
    const std::uint32_t offset = bits - kLogTableStart;
    const LogTableEntry& entry = kLogTable[(offset >> 16) & 127u];
    k += static_cast<std::int32_t>(offset) >> 23;
    const float z = fromBits(bits - (offset & 0xff800000u));
    const double r = static_cast<double>(z) * entry.inverse - 1.0;
    double p = kLog1pTaylor[countOf(kLog1pTaylor) - 1];
    for (std::size_t j = countOf(kLog1pTaylor) - 1; j-- > 0;) p = kLog1pTaylor[j] + r * p;
    p = (r * r) * p;
    const double kd = k;
    const DoubleDouble lead = twoSum(kd * kLn2Hi42, entry.logHigh);
    const DoubleDouble sum = twoSum(lead.hi, r);
    return fastTwoSum(sum.hi, sum.lo + (lead.lo + ((kd * kLn2Lo42 + entry.logLow) + p)));
}

float toFloat(double v) {
    if (v >= kFloatOverflow) return kInfinityF;
    if (v <= -kFloatOverflow) return -kInfinityF;
    return static_cast<float>(v);
}

// Correctly rounded float of hi + lo (hi the rounded sum): only a hi exactly
// halfway between two floats needs lo to decide.
float roundToFloat(DoubleDouble v) {
    if (v.hi < 0.0) return -roundToFloat({-v.hi, -v.lo});
    const float f = toFloat(v.hi);
    const double near = f;
    if (v.lo == 0.0 || near == v.hi || f == kInfinityF) return f;
    const std::uint32_t fBits = bitsOf(f);
    const float other = fromBits(v.hi > near ? fBits + 1 : fBits - 1);
    if (0.5 * (near + static_cast<double>(other)) != v.hi) return f;
    const bool upward = v.lo > 0.0;
    const float larger = other > f ? other : f;
    const float smaller = other > f ? f : other;
    return upward ? larger : smaller;
}

// Whether a double in the normal float range lies within 16 ulps of a
// midpoint between two floats (its 29 bits below float precision near 2^28).
bool nearFloatMidpoint(double v) {
    const std::uint64_t below = bitsOf(v) & ((std::uint64_t{1} << 29) - 1);
    const std::uint64_t half = std::uint64_t{1} << 28;
    return (below > half ? below - half : half - below) <= 16;
}

// roundToFloat with its rare case kept off the common path: a hi in the
// normal float range and away from midpoints rounds like hi + lo.
float roundOnce(DoubleDouble v) {
    const double magnitude = magnitudeOf(v.hi);
    if (magnitude >= 0x1p-126 && magnitude < 0x1p127 && !nearFloatMidpoint(v.hi)) return static_cast<float>(v.hi);
    return roundToFloat(v);
}

// x^n for 1 <= n, x > 0, by double-double squaring: exact (or within 2^-70)
// while the powers stay in double's range, which catches the results that are
// floats or exact midpoints between floats.
float integerPower(double x, std::uint64_t n) {
    DoubleDouble result{1.0, 0.0};
    DoubleDouble base{x, 0.0};
    for (;;) {
        if (n & 1u) result = multiply(result, base);
        n >>= 1;
        if (n == 0) break;
        base = multiply(base, base);
    }
    return roundToFloat(result);
}

bool isInteger(float y) {
    const float magnitude = y < 0 ? -y : y;
    if (magnitude >= 0x1p23f) return true;
    return static_cast<float>(static_cast<std::int32_t>(y)) == y;
}

bool isOddInteger(float y) {
    const float magnitude = y < 0 ? -y : y;
    if (magnitude >= 0x1p24f || !isInteger(y)) return false;
    return (static_cast<std::int32_t>(y) & 1) != 0;
}

bool signBit(float x) { return (bitsOf(x) >> 31) != 0; }

// Writes x^y when it may be exactly a float or a midpoint between two floats:
// y = n / 2^k (k <= 6) and x a perfect 2^k-th power (x^1.5 for x = 257^2 is
// the midpoint 16974593). Otherwise x^y is irrational or cannot have 25
// significant bits, and exp/log rounds it right. Needs y > 0 and x^y within
// e^600 of 1.
bool exactPower(double x, float y, float& result) {
    double root = x;
    float scaled = y;
    for (int k = 0; k < 6 && !isInteger(scaled); ++k) {
        const double next = std::sqrt(root);
        const DoubleDouble square = twoProduct(next, next);
        if (square.hi != root || square.lo != 0.0) return false;
        root = next;
        scaled = 2.0f * scaled;
    }
    // Within e^600 of 1 the exponent stays below 2^40 unless the root is 1.
    if (!isInteger(scaled) || scaled > 0x1p40f) return false;
    result = integerPower(root, static_cast<std::uint64_t>(scaled));
    return true;
}

bool isPowerOfTwo(float magnitude) {
    const std::uint32_t b = bitsOf(magnitude);
    return b < 0x00800000u ? (b & (b - 1)) == 0 : (b & 0x007fffffu) == 0;
}

// |x|^y for finite x != 0 and finite y != 0.
float powMagnitude(float x, float y) {
    const float ax = x < 0 ? -x : x;
    const DoubleDouble logarithm = logOfFloat(ax);
    const DoubleDouble product = twoProduct(static_cast<double>(y), logarithm.hi);
    const DoubleDouble t = fastTwoSum(product.hi, product.lo + static_cast<double>(y) * logarithm.lo);
    const double exponent = t.hi;
    if (magnitudeOf(exponent) <= 600.0) {
        // With y < 0 only a power of two can give a midpoint (2^-150 = 2^75^-2).
        const double base = ax;
        float exact = 0.0f;
        if (y > 0.0f && exactPower(base, y, exact)) return exact;
        if (y < 0.0f && isPowerOfTwo(ax) && exactPower(1.0 / base, -y, exact)) return exact;
    }
    if (exponent > 90.0) return kInfinityF;
    if (exponent < -105.0) return 0.0f;
    return roundOnce(expNear(t));
}

// 2^k (sum.hi + sum.lo) rounded once to a double, for sum in [0.7, 1.42]
// and k <= 1024. Below 2^-1022 the subnormal grid is coarser than the
// sum's: the remainder of the rounding and sum.lo decide it together, so
// the result is still rounded once.
double scaled(DoubleDouble sum, int k) {
    if (k > 1023) return (sum.hi * powerOfTwo(k - 1)) * 2.0;  // exact, or inf
    if (k > -1022) return sum.hi * powerOfTwo(k);
    const double quantum = powerOfTwo(-1074 - k);  // 2^-1074 before the scaling
    const double shifter = 0x1.8p52 * quantum;
    const DoubleDouble grid = twoSum(shifter, sum.hi);
    const double remainder = grid.lo + sum.lo;
    double rounded = grid.hi - shifter;
    if (remainder > 0.5 * quantum) rounded += quantum;
    if (remainder < -0.5 * quantum) rounded -= quantum;
    return (rounded * powerOfTwo(k + 600)) * 0x1p-600;  // both steps exact
}

// e^(t.hi + t.lo) rounded once, for any t.hi (also +-inf).
double expOfDoubleDouble(DoubleDouble t) {
    if (t.hi > 709.79) return std::numeric_limits<double>::infinity();
    if (t.hi < -745.2) return 0.0;  // below half the least subnormal
    const ReducedExp e = expReduced(t);
    return scaled(e.sum, e.k);
}

// The series of ln(1 + r) from r^3 on, (1/3 - r/4 + ... - r^7/10) r^3,
// for |r| <= 2^-7: the first omitted term is below 2^-73 r.
constexpr double kLog1pTaylorLong[] = {0x1.5555555555555p-2, -0.25,  0x1.999999999999ap-3, -0x1.5555555555555p-3,
                                       0x1.2492492492492p-3, -0.125, 0x1.c71c71c71c71cp-4, -0x1.999999999999ap-4};
// The table's row for [1, 1 + 2^-7): c = 1, so ln c adds nothing.
constexpr std::size_t kLogUnitRow = 77;
static_assert(kLogTable[kLogUnitRow].inverse == 1.0 && kLogTable[kLogUnitRow].logHigh == 0.0,
              "the row of c = 1 moved");
constexpr std::uint64_t kLogTableStartDouble = 0x3fe6600000000000ULL;  // 0x1.66p-1, as the float table
constexpr std::uint64_t kOneMinusTwoToMinus8Bits = 0x3fefe00000000000ULL;  // 1 - 2^-8
constexpr std::uint64_t kOneBits = 0x3ff0000000000000ULL;

// How far ln x is carried: pow scales the error of ln x by up to 745 / |ln x|
// and needs r^2 exactly; a plain logarithm does with r^2 rounded.
enum class LogPrecision { plain, forPow };

// ln x for a finite double x > 0 as an unevaluated sum within about 2^-61
// (plain) or 2^-66 (forPow), relative: x = 2^k z, z = c (1 + r) with r = z/c - 1
// formed from z's leading 24 bits (their product with 1/c, 29 bits, is exact)
// plus the small rest. Just below 1 the row c = 1 serves, so ln x near 1 keeps
// its relative accuracy (no ln c to cancel against).
template <LogPrecision precision>
DoubleDouble logOfDouble(double x) {
    std::uint64_t bits = bitsOf(x);
    int k = 0;
    if (bits < (std::uint64_t{1} << 52)) {  // subnormal: scale up, exactly
        bits = bitsOf(x * 0x1p54);
        k = -54;
    }
    const LogTableEntry* entry = &kLogTable[kLogUnitRow];
    if (bits < kOneMinusTwoToMinus8Bits || bits >= kOneBits) {
        const std::uint64_t offset = bits - kLogTableStartDouble;
        entry = &kLogTable[(offset >> 45) & 127u];
        k += static_cast<int>(static_cast<std::int64_t>(offset) >> 52);
        bits = static_cast<std::uint64_t>(bits - (offset & 0xfff0000000000000ULL));
    }
    const double z = fromBits(bits);
    const double zHead = fromBits(static_cast<std::uint64_t>(bits & ~((std::uint64_t{1} << 29) - 1)));
    const double zTail = z - zHead;
    // zHead * (1/c) - 1 is exact; the tail's product errs by under 2^-76.
    const DoubleDouble r = twoSum(zHead * entry->inverse - 1.0, zTail * entry->inverse);
    double p = kLog1pTaylorLong[countOf(kLog1pTaylorLong) - 1];
    for (std::size_t j = countOf(kLog1pTaylorLong) - 1; j-- > 0;) p = kLog1pTaylorLong[j] + r.hi * p;
    DoubleDouble square{r.hi * r.hi, 0.0};
    if constexpr (precision == LogPrecision::forPow) square = twoProduct(r.hi, r.hi);
    const DoubleDouble series = fastTwoSum(r.hi, -0.5 * square.hi);
    const double small =
        series.lo + ((r.lo - r.hi * r.lo) + (-0.5 * square.lo + (r.hi * square.hi) * p));
    const double kd = k;
    const DoubleDouble lead = twoSum(kd * kLn2Hi42, entry->logHigh);
    const DoubleDouble sum = twoSum(lead.hi, series.hi);
    return fastTwoSum(sum.hi, sum.lo + (lead.lo + ((kd * kLn2Lo42 + entry->logLow) + small)));
}

bool isInteger(double y) {
    if (magnitudeOf(y) >= 0x1p52) return true;
    return static_cast<double>(static_cast<std::int64_t>(y)) == y;
}

bool isOddInteger(double y) {
    if (magnitudeOf(y) >= 0x1p53 || !isInteger(y)) return false;
    return (static_cast<std::int64_t>(y) & 1) != 0;
}

bool signBit(double x) { return (bitsOf(x) >> 63) != 0; }

// |x|^y = e^(y ln|x|) for finite x != 0 and finite y != 0; y ln|x| is
// carried in double-double, so its error stays below 2^-60 wherever the
// result is neither inf nor zero.
double powMagnitude(double x, double y) {
    const DoubleDouble logarithm = logOfDouble<LogPrecision::forPow>(magnitudeOf(x));
    const double estimate = y * logarithm.hi;
    if (estimate > 709.79) return std::numeric_limits<double>::infinity();
    if (estimate < -745.2) return 0.0;
    const DoubleDouble product = twoProduct(y, logarithm.hi);
    return expOfDoubleDouble(fastTwoSum(product.hi, product.lo + y * logarithm.lo));
}

DoubleDouble negated(DoubleDouble v) { return {-v.hi, -v.lo}; }

// sin x as an unevaluated sum; the NaN and tiny cases are exact.
template <typename Kernels>
DoubleDouble sinOf(double x) {
    const double magnitude = magnitudeOf(x);
    if (!(magnitude <= std::numeric_limits<double>::max())) return {x != x ? x + x : invalid(), 0.0};
    if (magnitude < 0x1p-26) return {x, 0.0};  // x^3/6 is below half an ulp of x
    const Reduced r = reduce(x, magnitude);
    switch (r.quadrant) {
        case 0: return Kernels::sin(r.hi, r.lo);
        case 1: return Kernels::cos(r.hi, r.lo);
        case 2: return negated(Kernels::sin(r.hi, r.lo));
        default: return negated(Kernels::cos(r.hi, r.lo));
    }
}

template <typename Kernels>
DoubleDouble cosOf(double x) {
    const double magnitude = magnitudeOf(x);
    if (!(magnitude <= std::numeric_limits<double>::max())) return {x != x ? x + x : invalid(), 0.0};
    if (magnitude < 0x1p-27) return {1.0, 0.0};  // x^2/2 is below half an ulp of 1
    const Reduced r = reduce(x, magnitude);
    switch (r.quadrant) {
        case 0: return Kernels::cos(r.hi, r.lo);
        case 1: return negated(Kernels::sin(r.hi, r.lo));
        case 2: return negated(Kernels::cos(r.hi, r.lo));
        default: return Kernels::sin(r.hi, r.lo);
    }
}

template <typename Function>
float roundedOnce(Function f) {
    const double fast = f(FloatKernels{}).hi;
    if (!nearFloatMidpoint(fast)) return static_cast<float>(fast);
    return roundToFloat(f(DoubleKernels{}));
}

}  // namespace

double sin(double x) { return sinOf<DoubleKernels>(x).hi; }

double cos(double x) { return cosOf<DoubleKernels>(x).hi; }

float sin(float x) {
    return roundedOnce([x](auto kernels) { return sinOf<decltype(kernels)>(x); });
}

float cos(float x) {
    return roundedOnce([x](auto kernels) { return cosOf<decltype(kernels)>(x); });
}

float exp(float x) {
    if (x != x) return x + x;
    if (x > 89.0f) return kInfinityF;  // also +inf
    if (x < -104.0f) return 0.0f;      // below 2^-150: rounds to +0; also -inf
    return roundOnce(expNear({x, 0.0}));
}

float log(float x) {
    if (x != x) return x + x;
    if (x < 0.0f) return invalidF();
    if (x == 0.0f) return -kInfinityF;
    if (x == kInfinityF) return x;
    return roundOnce(logOfFloat(x));
}

float log10(float x) {
    if (x != x) return x + x;
    if (x < 0.0f) return invalidF();
    if (x == 0.0f) return -kInfinityF;
    if (x == kInfinityF) return x;
    return roundOnce(multiply(logOfFloat(x), {kInvLn10, kInvLn10Low}));
}

// The special cases of pow, for float and double alike, in the order of the
// C library (ISO C Annex F); true with *result set when one applies.
template <typename T>
bool powSpecialCase(T x, T y, T* result) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    const T zero = 0, one = 1;
    if (y == zero || x == one) {  // even when the other one is NaN
        *result = one;
        return true;
    }
    if (x != x || y != y) {
        *result = x + y;
        return true;
    }
    const T ax = x < zero ? -x : x;
    const T ay = y < zero ? -y : y;
    if (ay == inf) {
        *result = ax == one ? one : (ax < one) == (y > zero) ? zero : inf;
        return true;
    }
    const bool odd = isOddInteger(y);
    if (ax == zero) {
        *result = y < zero ? (odd && signBit(x) ? -inf : inf) : (odd ? x : zero);
        return true;
    }
    if (ax == inf) {
        *result = y < zero ? (odd && signBit(x) ? -zero : zero) : (odd ? x : inf);
        return true;
    }
    if (x < zero && !isInteger(y)) {
        *result = std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    return false;
}

float pow(float x, float y) {
    float special;
    if (powSpecialCase(x, y, &special)) return special;
    const float magnitude = powMagnitude(x, y);
    return x < 0.0f && isOddInteger(y) ? -magnitude : magnitude;
}

double exp(double x) {
    if (x != x) return x + x;
    return expOfDoubleDouble({x, 0.0});
}

double log(double x) {
    if (x != x) return x + x;
    if (x < 0.0) return invalid();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (x == std::numeric_limits<double>::infinity()) return x;
    return logOfDouble<LogPrecision::plain>(x).hi;
}

double log10(double x) {
    if (x != x) return x + x;
    if (x < 0.0) return invalid();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (x == std::numeric_limits<double>::infinity()) return x;
    return multiply(logOfDouble<LogPrecision::plain>(x), {kInvLn10, kInvLn10Low}).hi;
}

double pow(double x, double y) {
    double special;
    if (powSpecialCase(x, y, &special)) return special;
    const bool odd = isOddInteger(y);
    if (magnitudeOf(x) == 1.0) return odd ? x : 1.0;  // x = -1: y ln|x| would be 0 * y
    const double magnitude = powMagnitude(x, y);
    return x < 0.0 && odd ? -magnitude : magnitude;
}

}  // namespace speech::engine::exact
