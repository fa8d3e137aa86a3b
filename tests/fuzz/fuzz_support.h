// Shared pieces of the fuzz targets: a byte reader with the values that break
// numeric code (NaN, infinities, extremes), a check that fails loudly, and a
// log sink that swallows the library's records so the fuzzer's output stays
// readable.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "speech_dsp/log/log.h"

namespace fuzz {

// Ends the run with a report the fuzzer records as a crash.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

inline void silenceLog() {
    static const bool installed = [] {
        murmur::addSink(std::make_shared<murmur::CallbackSink>([](const murmur::Record&) {}));
        return true;
    }();
    (void)installed;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : provider_(data, size) {}

    bool empty() { return provider_.remaining_bytes() == 0; }
    bool flag() { return provider_.ConsumeBool(); }
    template <typename T>
    T pick(std::initializer_list<T> choices) {
        const size_t index = provider_.ConsumeIntegralInRange<size_t>(0, choices.size() - 1);
        return choices.begin()[index];
    }
    int intIn(int low, int high) { return provider_.ConsumeIntegralInRange<int>(low, high); }
    unsigned byte() { return provider_.ConsumeIntegral<uint8_t>(); }

    // Mostly small values around the interesting range, sometimes any int.
    int anyInt(int low, int high) {
        switch (provider_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: return provider_.ConsumeIntegral<int>();
            case 1: return pick<int>({INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX});
            default: return intIn(low, high);
        }
    }

    float anyFloat() {
        switch (provider_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return pick<float>({std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
            case 2: return pick<float>({0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, std::numeric_limits<float>::denorm_min(),
                                        std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                                        -std::numeric_limits<float>::max(), 1e-30f, 1e30f});
            case 3: return provider_.ConsumeFloatingPoint<float>();
            default: return provider_.ConsumeFloatingPointInRange<float>(-4.0f, 4.0f);
        }
    }

    // A float setting passed by pointer: null, or a pointer to `slot`.
    const float* floatPointer(float& slot) {
        if (provider_.ConsumeBool()) return nullptr;
        slot = anyFloat();
        return &slot;
    }
    const int* intPointer(int& slot, int low, int high) {
        if (provider_.ConsumeBool()) return nullptr;
        slot = anyInt(low, high);
        return &slot;
    }

    // `count` samples: finite and moderate when `tame`, else anything.
    std::vector<float> samples(size_t count, bool tame) {
        std::vector<float> values(count);
        for (float& v : values) {
            v = tame ? provider_.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f) : anyFloat();
        }
        return values;
    }

private:
    FuzzedDataProvider provider_;
};

inline bool allFinite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Relative L2 distance of the complex vector (bRe, bIm) from (aRe, aIm);
// the absolute distance when a is zero.
inline double relativeError(const float* aRe, const float* aIm, const float* bRe, const float* bIm, size_t count) {
    double diff = 0.0, norm = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double dr = static_cast<double>(aRe[i]) - static_cast<double>(bRe[i]);
        const double di = static_cast<double>(aIm[i]) - static_cast<double>(bIm[i]);
        diff += dr * dr + di * di;
        norm += static_cast<double>(aRe[i]) * aRe[i] + static_cast<double>(aIm[i]) * aIm[i];
    }
    if (norm == 0.0) return std::sqrt(diff);
    return std::sqrt(diff / norm);
}

inline double relativeError(const float* a, const float* b, size_t count) {
    const std::vector<float> zeros(count, 0.0f);
    return relativeError(a, zeros.data(), b, zeros.data(), count);
}

// A calloc'ed engine buffer, released with free().
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float, FreeDeleter>;

}  // namespace fuzz
