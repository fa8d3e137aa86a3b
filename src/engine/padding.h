// Where a sample outside a signal of n samples is read from, for the padding
// rules the framed engines share (internal: STFT engine, frame pipeline,
// Kaldi frames).
#pragma once

#include <cstdint>

namespace speech::engine::padding {

// Mirror about the first and last sample without repeating them (numpy's
// "reflect", period 2(n - 1)); n >= 2.
inline std::int64_t reflectIndex(std::int64_t i, std::int64_t n) {
    const std::int64_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// numpy's "wrap": the signal repeated; n >= 1.
inline std::int64_t wrapIndex(std::int64_t i, std::int64_t n) {
    i %= n;
    return i < 0 ? i + n : i;
}

// Kaldi's mirror, repeating the edge sample: x[-1-j] = x[j], x[n+j] = x[n-1-j].
inline std::int64_t kaldiMirror(std::int64_t i, std::int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    return i;
}

}  // namespace speech::engine::padding
