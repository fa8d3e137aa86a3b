// Internal: the constants of the float logarithm, in one place for its two
// evaluations (exact_math.cpp one value at a time, exact_math_lanes.cpp whole
// vectors), which must agree bit for bit.
// The constants come from scripts/exact-math-constants.py (mpmath).
#ifndef SPEECH_DSP_ENGINE_EXACT_MATH_LOG_H
#define SPEECH_DSP_ENGINE_EXACT_MATH_LOG_H

#include <cstdint>

namespace speech::engine::exact::logConstants {

// ln 2 split so that k * hi stays exact for |k| < 2^11.
inline constexpr double kLn2Hi42 = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Lo42 = 0x1.ef35793c76730p-45;
inline constexpr double kInvLn10 = 0x1.bcb7b1526e50ep-2;
inline constexpr double kInvLn10Low = 0x1.95355baaafad3p-57;

struct LogTableEntry {
    double inverse;  // 1/c, 29 bits
    double logHigh;  // -ln(1/c) = ln c, as high + low
    double logLow;
};

// Floats z in [0x1.66p-1, 0x1.66p+0), 128 subintervals of 2^16 bit patterns.
inline constexpr std::uint32_t kLogTableStart = 0x3f330000u;
inline constexpr LogTableEntry kLogTable[128] = {
#include "engine/exact_math_log_table.inc"
};
// ln(1 + r) - r, r^2 (-1/2 + r (1/3 + ...)), for |r| < 2^-7.
inline constexpr double kLog1pTaylor[] = {-0.5, 0x1.5555555555555p-2, -0.25, 0x1.999999999999ap-3,
                                          -0x1.5555555555555p-3, 0x1.2492492492492p-3, -0.125};

}  // namespace speech::engine::exact::logConstants

#endif
