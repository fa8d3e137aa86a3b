// Checks one own float function on every float of a range against a long
// double reference rounded to float (the accuracy tests sample the same
// ranges). Prints the mismatches: hard cases, whose exact value lies within
// 2^-56 (relative) of a midpoint between two floats, where the reference may
// be the one in doubt, and faults, all others.
// Exit status 1 when there is a fault.
// Usage: exact_math_exhaustive cos|sin|exp|log|log10|pow10|square [low high]
//        exact_math_exhaustive log-lanes|log10-lanes [path...]
// The second form runs the array logarithm on each path named (default:
// every path this CPU runs) over every float, signs, NaNs and all, against
// the scalar function bit for bit, and lists the positive floats whose
// logarithm lies within 2^-50 (relative) of a midpoint between two floats:
// the cases the scalar decides in double-double.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/exact_math.h"
#include "speech_dsp/engine/simd/simd.h"

namespace {

namespace exact = speech::engine::exact;

// The bit pattern tells -0 from +0 and lets a NaN equal itself, neither of which == on floats
// does. memcpy reads it without breaking the aliasing rules.
std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Turns a loop counter into a float, so counting through all 32-bit patterns visits every float;
// 0x3f800000, for example, is 1.0.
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

// pow10 and square each fix one argument of pow, so a sweep over one float covers them. The
// square's reference is exact before it is rounded: two 24-bit significands multiply to at most 48
// bits.
const Function kFunctions[] = {
    {"cos", [](float x) { return exact::cos(x); }, [](long double x) { return cosl(x); }},
    {"sin", [](float x) { return exact::sin(x); }, [](long double x) { return sinl(x); }},
    {"exp", [](float x) { return exact::exp(x); }, [](long double x) { return expl(x); }},
    {"log", [](float x) { return exact::log(x); }, [](long double x) { return logl(x); }},
    {"log10", [](float x) { return exact::log10(x); }, [](long double x) { return log10l(x); }},
    {"pow10", [](float y) { return exact::pow(10.0f, y); }, [](long double y) { return powl(10.0L, y); }},
    {"square", [](float x) { return exact::pow(x, 2.0f); }, [](long double x) { return x * x; }},
};

// Looks at the neighbour on the side where the reference lies. A reference of 1 + 2^-24 rounds to
// 1, its upper neighbour is 1 + 2^-23, and the midpoint is the reference itself, so it counts as
// near.
bool nearMidpoint(long double reference) {
    const float rounded = static_cast<float>(reference);
    // Results that round to infinity or zero are never near, so a mismatch there counts as a
    // fault. A NaN reference ends the same way, because the last comparison is false for NaN.
    if (std::isinf(rounded) || rounded == 0.0f) return false;
    const float toward = static_cast<long double>(rounded) < reference ? std::numeric_limits<float>::infinity()
                                                                       : -std::numeric_limits<float>::infinity();
    const long double midpoint = (static_cast<long double>(rounded) + std::nextafter(rounded, toward)) / 2;
    return std::fabs(reference - midpoint) <= std::fabs(reference) * 0x1p-56L;
}

// The scalar function supplies the expected bits, and the long double reference serves only to
// find results close to a midpoint. `onPath` returns false when the path cannot run.
struct ArrayFunction {
    const char* name;
    bool (*onPath)(int path, const float* x, std::size_t count, float* out);
    float (*scalar)(float);
    long double (*reference)(long double);
};

const ArrayFunction kArrayFunctions[] = {
    {"log-lanes", exact::logOnPath, [](float x) { return exact::log(x); }, [](long double x) { return logl(x); }},
    {"log10-lanes", exact::log10OnPath, [](float x) { return exact::log10(x); },
     [](long double x) { return log10l(x); }},
};

// Measures the distance to the midpoints on both sides and takes the smaller, with the bound given
// by the caller. A zero result such as log(1) is excluded, as there is no relative distance to
// measure.
bool withinOfMidpoint(long double reference, long double relative) {
    const float rounded = static_cast<float>(reference);
    if (std::isinf(rounded) || rounded == 0.0f) return false;
    const float up = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    const float down = std::nextafter(rounded, -std::numeric_limits<float>::infinity());
    const long double above = (static_cast<long double>(rounded) + up) / 2;
    const long double below = (static_cast<long double>(rounded) + down) / 2;
    const long double distance = std::fmin(std::fabs(reference - above), std::fabs(reference - below));
    return distance <= std::fabs(reference) * relative;
}

// Returns the exit status: 0 when all paths agree with the scalar, 1 on any difference, 2 when a
// path is unknown or cannot run.
int runArray(const ArrayFunction& f, int argc, char** argv) {
    std::vector<int> paths;
    for (int i = 2; i < argc; ++i) {
        const int path = simd_pathOfName(argv[i]);
        if (path < 0) {
            std::fprintf(stderr, "%s names no vector path\n", argv[i]);
            return 2;
        }
        paths.push_back(path);
    }
    if (paths.empty()) {
        // The loop relies on the path numbers being contiguous from scalar to NEON. Paths named on
        // the command line skip this support test and are caught when `onPath` returns false.
        for (int path = SPEECH_DSP_SIMD_SCALAR; path <= SPEECH_DSP_SIMD_NEON; ++path)
            if (simd_pathSupported(path) != 0) paths.push_back(path);
    }
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<float> x(kBlock), want(kBlock), got(kBlock);
    long faults = 0, close = 0;
    // The counter has 64 bits because a 32-bit one would wrap to 0 before reaching 2^32. Blocks of
    // 2^16 divide the range evenly, so the last ends exactly at pattern 0xffffffff.
    for (std::uint64_t start = 0; start < (std::uint64_t{1} << 32); start += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) x[i] = floatFromBits(static_cast<std::uint32_t>(start + i));
        // Computed once per block and shared by the paths, so each is held to the same expected
        // values.
        for (std::size_t i = 0; i < kBlock; ++i) want[i] = f.scalar(x[i]);
        for (int path : paths) {
            if (!f.onPath(path, x.data(), kBlock, got.data())) {
                std::fprintf(stderr, "this CPU or build cannot run %s\n", simd_pathName(path));
                return 2;
            }
            for (std::size_t i = 0; i < kBlock; ++i) {
                // Comparing bits makes a different NaN pattern or a wrong sign of zero a fault
                // too.
                if (bitsOf(got[i]) == bitsOf(want[i])) continue;
                ++faults;
                std::printf("FAULT %s on %s: %a gives %a instead of %a\n", f.name, simd_pathName(path),
                            static_cast<double>(x[i]), static_cast<double>(got[i]), static_cast<double>(want[i]));
            }
        }
        // Patterns from 0x80000000 up have the sign bit set. That bound is a multiple of the block
        // size, so no block mixes the two signs.
        if (start >= 0x80000000u) continue;  // the midpoints of positive floats only
        for (std::size_t i = 0; i < kBlock; ++i) {
            // The negated test drops zero and the NaNs before the costly reference is computed.
            if (!(x[i] > 0.0f) || !withinOfMidpoint(f.reference(x[i]), 0x1p-50L)) continue;
            ++close;
            std::printf("near a midpoint: %a -> %a\n", static_cast<double>(x[i]), static_cast<double>(want[i]));
        }
    }
    // A float that fails on two paths counts as two faults. Results near a midpoint are listed for
    // information and leave the exit status alone.
    std::printf("%s on every float, %zu paths: %ld near midpoints, %ld faults\n", f.name, paths.size(), close,
                faults);
    return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The array names are tried first, since their remaining arguments are path names rather than
    // a range.
    for (const ArrayFunction& candidate : kArrayFunctions)
        if (argc >= 2 && std::strcmp(argv[1], candidate.name) == 0) return runArray(candidate, argc, argv);
    const Function* f = nullptr;
    for (const Function& candidate : kFunctions)
        if (argc >= 2 && std::strcmp(argv[1], candidate.name) == 0) f = &candidate;
    // Three arguments in total would mean a low bound without a high one, so only no range or a
    // full range is accepted.
    if (f == nullptr || (argc != 2 && argc != 4)) {
        std::fprintf(stderr, "usage: %s cos|sin|exp|log|log10|pow10|square [low high]\n"
                             "       %s log-lanes|log10-lanes [path...]\n", argv[0], argv[0]);
        return 2;
    }
    const float low = argc == 4 ? std::strtof(argv[2], nullptr) : -std::numeric_limits<float>::infinity();
    const float high = argc == 4 ? std::strtof(argv[3], nullptr) : std::numeric_limits<float>::infinity();
    long checked = 0, hard = 0, faults = 0;
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); ++b) {
        const float x = floatFromBits(static_cast<std::uint32_t>(b));
        // Written as a negation so that NaNs, which fail both comparisons, are skipped. Without a
        // range the bounds are the infinities, and these are checked as well.
        if (!(x >= low && x <= high)) continue;
        const long double reference = f->reference(x);
        // The reference is rounded to float once, here; the unrounded value is kept for the
        // midpoint test.
        const float want = static_cast<float>(reference);
        const float got = f->ours(x);
        ++checked;
        // Any NaN matches any other here, unlike in the array check, but the sign of a zero must
        // still agree.
        if (bitsOf(got) == bitsOf(want) || (std::isnan(got) && std::isnan(want))) continue;
        // Only mismatches are classified, so the hard count leaves out difficult arguments that
        // came out equal to the reference.
        const bool isHard = nearMidpoint(reference);
        (isHard ? hard : faults) += 1;
        std::printf("%s %s(%a) = %a, reference %.25Lg\n", isHard ? "hard" : "FAULT", f->name,
                    static_cast<double>(x), static_cast<double>(got), reference);
    }
    std::printf("%s on [%g, %g]: %ld floats, %ld hard cases, %ld faults\n", f->name, static_cast<double>(low),
                static_cast<double>(high), checked, hard, faults);
    return faults == 0 ? 0 : 1;
}
