// Internal: the one NaN every engine result carries (see SPEECH_DSP_NAN_BITS).
// Which NaN an x86 operation returns depends on the order of its operands
// (the first NaN operand wins; an invalid operation makes the negative
// default NaN), and vector paths, compilers and butterfly layouts order them
// differently. Replacing every NaN result by one value at the point where
// results are written makes the paths agree without fixing the operand order.
#ifndef SPEECH_DSP_ENGINE_CANONICAL_NAN_H
#define SPEECH_DSP_ENGINE_CANONICAL_NAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "speech_dsp/engine/common.h"

namespace speech::engine::nan {

inline float canonical() {
    const std::uint32_t bits = SPEECH_DSP_NAN_BITS;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// x itself, or the canonical NaN when x is any NaN. A select rather than a
// branch, so that loops over results stay vectorisable.
inline float canonical(float x) {
    return x != x ? canonical() : x;
}

inline void canonicalise(float* values, std::size_t count) {
    const float nanValue = canonical();
    for (std::size_t i = 0; i < count; ++i) values[i] = values[i] != values[i] ? nanValue : values[i];
}

}  // namespace speech::engine::nan

#endif
