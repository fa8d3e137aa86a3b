// Helpers shared by the native test files.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// n samples uniform in [-1, 1), reproducible from the seed.
inline std::vector<float> randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

// Random samples over magnitudes from 1e-38 to 1e3, with signed zeros and
// denormals among them; with `nonFinite`, NaNs of both signs (one with a
// payload) and infinities of both signs as well.
inline std::vector<float> awkwardSignal(std::size_t n, unsigned seed, bool nonFinite) {
    std::vector<float> x = randomSignal(n, seed);
    const std::vector<float> scale = randomSignal(n, seed + 1);
    for (std::size_t i = 0; i < n; ++i)
        x[i] *= std::pow(10.0f, 3.0f - 41.0f * std::fabs(scale[i]));
    const std::vector<float> specials = {0.0f, -0.0f, 1e-40f, -3e-42f};
    for (std::size_t i = 0; i < specials.size() && 3 * i < n; ++i)
        x[3 * i] = specials[i];
    if (nonFinite) {
        const float payloadNan = std::nanf("0x2a");
        const std::vector<float> wild = {std::numeric_limits<float>::quiet_NaN(),
                                         -std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), payloadNan};
        for (std::size_t i = 0; i < wild.size(); ++i)
            x[(7 * i + 1) % n] = wild[i];
    }
    return x;
}

// A vector path's name as a test name ("avx2-fma" -> "avx2_fma").
inline std::string pathTestName(std::string path) {
    for (char& c : path)
        if (c == '-') c = '_';
    return path;
}

// ||got - want|| / ||want||, in double.
inline double relativeError(const std::vector<float>& want, const std::vector<float>& got) {
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        num += (static_cast<double>(want[i]) - got[i]) * (static_cast<double>(want[i]) - got[i]);
        den += static_cast<double>(want[i]) * want[i];
    }
    return std::sqrt(num / den);
}

// The non-empty lines of a captured log.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

inline std::size_t addressSpaceInUse() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space at its current size plus `headroom` bytes (meant
// for a death-test child).
inline void limitAddressSpace(std::size_t headroom) {
    const rlim_t cap = addressSpaceInUse() + headroom;
    rlimit limit;
    limit.rlim_cur = cap;
    limit.rlim_max = cap;
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace test_support
