// Elementary functions built from IEEE-754 basic operations only (+, -, *, /,
// comparisons, conversions, exact scaling), so every conforming CPU returns
// the same bits; platform math libraries differ in the last bit.
//
// The overloads mirror std:: (float in, float out; double in, double out), so
// a call site keeps its precision when `std::` becomes `exact::`.
// Float results are evaluated in double, or double-double where the double
// lies too close to a midpoint between two floats, and rounded once:
// correctly rounded on every float checked (docs/exactness.md). Double results
// are rounded once from a double-double within about 2^-60: within 1 ulp
// (docs/exactness.md has the worst errors measured).
// Special values follow the C library: NaN in gives that NaN (quieted);
// invalid cases (cos(inf), log(-1), pow(-2, 0.5)) give the positive quiet NaN
// on every CPU; overflow gives inf, underflow rounds to subnormals and zero.
// Thread-safe, no state.
#ifndef SPEECH_DSP_ENGINE_EXACT_MATH_H
#define SPEECH_DSP_ENGINE_EXACT_MATH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace speech::engine::exact {

double cos(double x);
double sin(double x);
float cos(float x);
float sin(float x);
float exp(float x);
float log(float x);  // natural logarithm
float log10(float x);
float pow(float x, float y);
double exp(double x);
double log(double x);  // natural logarithm
double log10(double x);
double pow(double x, double y);

// exact::log and exact::log10 of `count` floats into `out`, which may be `x`:
// the same bits, whole vectors at a time on the process's vector path.
void log(const float* x, std::size_t count, float* out);
void log10(const float* x, std::size_t count, float* out);
// The same on a given path (SPEECH_DSP_SIMD_*); false, out untouched, where
// this build or CPU cannot run it. For tests and the exhaustive campaign.
bool logOnPath(int path, const float* x, std::size_t count, float* out);
bool log10OnPath(int path, const float* x, std::size_t count, float* out);

// log10 of a positive normal float x, in double, within 2^-40 relative:
// a short series without table or branch on the value, for decibels of
// whole spectra where the correctly rounded log10 costs too much. Inline so
// that loops over arrays keep it in registers. Plain double operations, so
// the same bits on every CPU. Other x: unspecified.
// A positive normal float as 2^exponent * mantissa with the mantissa in
// [sqrt(1/2), sqrt(2)), exactly (integer operations on the bits), so that a
// logarithm series in s = (m - 1) / (m + 1) stays within |s| < 0.172.
struct NormalSplit {
    int exponent;
    float mantissa;
};

inline NormalSplit splitNormal(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t above = (bits & 0x7fffffu) > 0x3504f3u ? 1u : 0u;  // mantissa above sqrt(2)
    const std::uint32_t mantissaBits = (bits & 0x7fffffu) | ((127u - above) << 23);
    NormalSplit split;
    split.exponent = static_cast<int>(bits >> 23) - 127 + static_cast<int>(above);
    std::memcpy(&split.mantissa, &mantissaBits, sizeof split.mantissa);
    return split;
}

inline double log10OfNormal(float x) {
    // ln m = 2 atanh(s); the series to s^17 leaves 0.172^18 / 19 < 2^-50.
    const NormalSplit split = splitNormal(x);
    const int k = split.exponent;
    const double m = static_cast<double>(split.mantissa);
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    double p = 1.0 / 17.0;
    p = 1.0 / 15.0 + z * p;
    p = 1.0 / 13.0 + z * p;
    p = 1.0 / 11.0 + z * p;
    p = 1.0 / 9.0 + z * p;
    p = 1.0 / 7.0 + z * p;
    p = 1.0 / 5.0 + z * p;
    p = 1.0 / 3.0 + z * p;
    p = 1.0 + z * p;
    const double ln = static_cast<double>(k) * 0.69314718055994530942 + 2.0 * s * p;
    return ln * 0.43429448190325182765;
}

}  // namespace speech::engine::exact

#endif
