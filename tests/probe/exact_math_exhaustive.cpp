// Checks one own float function on every float of a range against a long
// double reference rounded to float (the accuracy tests sample the same
// ranges). Prints the mismatches: hard cases, whose exact value lies within
// 2^-56 (relative) of a midpoint between two floats, where the reference may
// be the one in doubt, and faults, all others.
// Exit status 1 when there is a fault.
// Usage: exact_math_exhaustive cos|sin|exp|log|log10|pow10|square [low high]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/exact_math.h"

namespace {

namespace exact = speech::engine::exact;

std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatFromBits(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

struct Function {
    const char* name;
    float (*ours)(float);
    long double (*reference)(long double);
};

const Function kFunctions[] = {
    {"cos", [](float x) { return exact::cos(x); }, [](long double x) { return cosl(x); }},
    {"sin", [](float x) { return exact::sin(x); }, [](long double x) { return sinl(x); }},
    {"exp", [](float x) { return exact::exp(x); }, [](long double x) { return expl(x); }},
    {"log", [](float x) { return exact::log(x); }, [](long double x) { return logl(x); }},
    {"log10", [](float x) { return exact::log10(x); }, [](long double x) { return log10l(x); }},
    {"pow10", [](float y) { return exact::pow(10.0f, y); }, [](long double y) { return powl(10.0L, y); }},
    {"square", [](float x) { return exact::pow(x, 2.0f); }, [](long double x) { return x * x; }},
};

bool nearMidpoint(long double reference) {
    const float rounded = static_cast<float>(reference);
    if (std::isinf(rounded) || rounded == 0.0f) return false;
    const float toward = static_cast<long double>(rounded) < reference ? std::numeric_limits<float>::infinity()
                                                                       : -std::numeric_limits<float>::infinity();
    const long double midpoint = (static_cast<long double>(rounded) + std::nextafter(rounded, toward)) / 2;
    return std::fabs(reference - midpoint) <= std::fabs(reference) * 0x1p-56L;
}

}  // namespace

int main(int argc, char** argv) {
    const Function* f = nullptr;
    for (const Function& candidate : kFunctions)
        if (argc >= 2 && std::strcmp(argv[1], candidate.name) == 0) f = &candidate;
    if (f == nullptr || (argc != 2 && argc != 4)) {
        std::fprintf(stderr, "usage: %s cos|sin|exp|log|log10|pow10|square [low high]\n", argv[0]);
        return 2;
    }
    const float low = argc == 4 ? std::strtof(argv[2], nullptr) : -std::numeric_limits<float>::infinity();
    const float high = argc == 4 ? std::strtof(argv[3], nullptr) : std::numeric_limits<float>::infinity();
    long checked = 0, hard = 0, faults = 0;
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); ++b) {
        const float x = floatFromBits(static_cast<std::uint32_t>(b));
        if (!(x >= low && x <= high)) continue;
        const long double reference = f->reference(x);
        const float want = static_cast<float>(reference);
        const float got = f->ours(x);
        ++checked;
        if (bitsOf(got) == bitsOf(want) || (std::isnan(got) && std::isnan(want))) continue;
        const bool isHard = nearMidpoint(reference);
        (isHard ? hard : faults) += 1;
        std::printf("%s %s(%a) = %a, reference %.25Lg\n", isHard ? "hard" : "FAULT", f->name,
                    static_cast<double>(x), static_cast<double>(got), reference);
    }
    std::printf("%s on [%g, %g]: %ld floats, %ld hard cases, %ld faults\n", f->name, static_cast<double>(low),
                static_cast<double>(high), checked, hard, faults);
    return faults == 0 ? 0 : 1;
}
