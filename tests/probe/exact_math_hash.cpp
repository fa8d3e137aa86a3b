// Prints one FNV-1a hash per own math function over a fixed set of arguments
// (a stride through every float, random doubles of every exponent, the angles
// of DCTs). Built at several optimisation levels and instruction sets; all
// must print the committed table tests/probe/exact_math_hashes.txt.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/exact_math.h"

namespace {

namespace exact = speech::engine::exact;

struct Hash {
    std::uint64_t value = 14695981039346656037ULL;
    template <typename T>
    void add(T x) {
        unsigned char bytes[sizeof x];
        std::memcpy(bytes, &x, sizeof x);
        for (unsigned char b : bytes) value = (value ^ b) * 1099511628211ULL;
    }
};

float floatFromBits(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

double doubleFromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Fixed pseudo-random sequence (splitmix64), the same on every platform.
std::uint64_t next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

template <typename F>
void printFloatHash(const char* name, F f) {
    Hash h;
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 4099) h.add(f(floatFromBits(static_cast<std::uint32_t>(b))));
    std::printf("%s %016llx\n", name, static_cast<unsigned long long>(h.value));
}

template <typename F>
void printDoubleHash(const char* name, F f) {
    Hash h;
    std::uint64_t state = 2026;
    for (int i = 0; i < 500000; ++i) h.add(f(doubleFromBits(next(state))));
    const double piF = static_cast<double>(3.14159274f);
    for (int n : {7, 40, 512, 1000, 4096})
        for (int k = 0; k < n; k += 3)
            for (int i = 0; i < n; i += 5) h.add(f(((2.0 * i + 1.0) * piF * k) / (2.0 * n)));
    std::printf("%s %016llx\n", name, static_cast<unsigned long long>(h.value));
}

// Uniform on a grid of 2^-32 steps in [low, high), formed in integers: a
// multiply-add here would be contracted in the builds that request it.
double uniform(std::uint64_t& state, double low, double high) {
    const auto first = static_cast<std::int64_t>(low * 0x1p32);
    const auto span = static_cast<std::uint64_t>((high - low) * 0x1p32);
    return static_cast<double>(first + static_cast<std::int64_t>(next(state) % span)) * 0x1p-32;
}

// Random bit patterns (every exponent, subnormals, specials) and the ranges
// where the function is neither overflowing nor trivial.
template <typename F>
void printDoubleRangeHash(const char* name, double low, double high, F f) {
    Hash h;
    std::uint64_t state = 2027;
    for (int i = 0; i < 200000; ++i) h.add(f(doubleFromBits(next(state))));
    for (int i = 0; i < 300000; ++i) h.add(f(uniform(state, low, high)));
    std::printf("%s %016llx\n", name, static_cast<unsigned long long>(h.value));
}

}  // namespace

int main() {
    printFloatHash("cos_float", [](float x) { return exact::cos(x); });
    printFloatHash("sin_float", [](float x) { return exact::sin(x); });
    printFloatHash("exp_float", [](float x) { return exact::exp(x); });
    printFloatHash("log_float", [](float x) { return exact::log(x); });
    printFloatHash("log10_float", [](float x) { return exact::log10(x); });
    printFloatHash("pow10_float", [](float y) { return exact::pow(10.0f, y); });
    printFloatHash("pow_float", [](float x) {
        return exact::pow(x, 2.0f) + exact::pow(x, 1.5f) + exact::pow(x, -0.3f) + exact::pow(x, 7.0f);
    });
    printDoubleHash("cos_double", [](double x) { return exact::cos(x); });
    printDoubleHash("sin_double", [](double x) { return exact::sin(x); });
    printDoubleRangeHash("exp_double", -746.0, 710.0, [](double x) { return exact::exp(x); });
    printDoubleRangeHash("log_double", 0.0, 4.0, [](double x) { return exact::log(x); });
    printDoubleRangeHash("log10_double", 0.0, 1e6, [](double x) { return exact::log10(x); });
    // Hashed one by one: a sum such as inf + -inf would add the CPU's own default NaN.
    printDoubleRangeHash("pow_double", 0.0, 1.0, [](double x) {
        const double nearOne = 1.0 + x * 0x1p-30;
        return std::array<double, 4>{exact::pow(x, 0.85), exact::pow(-x, 3.0), exact::pow(x, -7.25),
                                     exact::pow(nearOne, 1e9)};
    });
    return 0;
}
