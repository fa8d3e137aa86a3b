// Elementary functions built from IEEE-754 basic operations only (+, -, *, /,
// comparisons, conversions, exact scaling), so every conforming CPU returns
// the same bits; platform math libraries differ in the last bit.
//
// The overloads mirror std:: (float in, float out; double in, double out), so
// a call site keeps its precision when `std::` becomes `exact::`.
// Float results are evaluated in double, or double-double where the double
// lies too close to a midpoint between two floats, and rounded once:
// correctly rounded on every float checked (see the README). Double results
// are rounded once from a double-double within about 2^-60: within 1 ulp
// (see the README for the worst errors measured).
// Special values follow the C library: NaN in gives that NaN (quieted);
// invalid cases (cos(inf), log(-1), pow(-2, 0.5)) give the positive quiet NaN
// on every CPU; overflow gives inf, underflow rounds to subnormals and zero.
// Thread-safe, no state.
#ifndef SPEECH_DSP_ENGINE_EXACT_MATH_H
#define SPEECH_DSP_ENGINE_EXACT_MATH_H

namespace speech::exact {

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

// log10 of a positive normal float x, in double, within 2^-40 relative:
// a short series without table or branch on the value, for decibels of
// whole spectra where the correctly rounded log10 costs too much. Plain
// double operations, so the same bits on every CPU. Other x: unspecified.
double log10OfNormal(float x);

}  // namespace speech::exact

#endif
