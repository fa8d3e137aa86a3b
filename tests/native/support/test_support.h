// Helpers shared by the native test files.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "speech_dsp/engine/common.h"
#include "log_capture.h"

namespace test_support {

using Floats = std::vector<float>;
using Matrix = std::vector<Floats>;

// ---- signals ---------------------------------------------------------------

// n samples uniform in [-1, 1), reproducible from the seed.
inline Floats randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Floats x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

// n samples normal with mean 0 and deviation `sigma`, reproducible from the seed.
inline Floats gaussianSignal(std::size_t n, unsigned seed, float sigma = 1.0f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, sigma);
    Floats x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

// Random samples over magnitudes from 1e-38 to 1e3, with signed zeros and
// denormals among them; with `nonFinite`, NaNs of both signs (one with a
// payload) and infinities of both signs as well.
inline Floats awkwardSignal(std::size_t n, unsigned seed, bool nonFinite) {
    Floats x = randomSignal(n, seed);
    const Floats scale = randomSignal(n, seed + 1);
    for (std::size_t i = 0; i < n; ++i)
        x[i] *= std::pow(10.0f, 3.0f - 41.0f * std::fabs(scale[i]));
    const Floats specials = {0.0f, -0.0f, 1e-40f, -3e-42f};
    for (std::size_t i = 0; i < specials.size() && 3 * i < n; ++i)
        x[3 * i] = specials[i];
    if (nonFinite) {
        const float payloadNan = std::nanf("0x2a");
        const Floats wild = {std::numeric_limits<float>::quiet_NaN(),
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

// ---- bits ------------------------------------------------------------------

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool sameBits(const Floats& a, const Floats& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

inline bool sameBits(const Matrix& a, const Matrix& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Floats& x, const Floats& y) { return sameBits(x, y); });
}

enum class NaNs { byBits, anyAgree };

// -1 when both hold the same values bit for bit (with NaNs::anyAgree, any
// two NaNs count as the same); else the first index where they differ, or
// the shorter length when one is a prefix of the other.
inline long firstDifference(const Floats& a, const Floats& b, NaNs nans = NaNs::byBits) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]) && !(nans == NaNs::anyAgree && std::isnan(a[i]) && std::isnan(b[i])))
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(common);
}

// -1, or the first index holding a NaN other than the canonical one.
inline long firstOtherNaN(const Floats& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isnan(values[i]) && bitsOf(values[i]) != SPEECH_DSP_NAN_BITS)
            return static_cast<long>(i);
    return -1;
}

// ---- accuracy --------------------------------------------------------------

// ||got - want|| / ||want||, in double.
inline double relativeError(const std::vector<double>& want, const Floats& got) {
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        num += (want[i] - got[i]) * (want[i] - got[i]);
        den += want[i] * want[i];
    }
    return std::sqrt(num / den);
}

inline double relativeError(const Floats& want, const Floats& got) {
    return relativeError(std::vector<double>(want.begin(), want.end()), got);
}

inline double relativeError(const std::vector<std::complex<double>>& want, const Floats& re, const Floats& im) {
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        num += std::norm(want[i] - std::complex<double>(re[i], im[i]));
        den += std::norm(want[i]);
    }
    return std::sqrt(num / den);
}

inline void expectNear(const Floats& got, const Floats& want, float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "index " << i;
}

inline void expectNear(const Matrix& got, const Matrix& want, float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        expectNear(got[i], want[i], tolerance);
}

// ---- refusals and log lines -----------------------------------------------

// The non-empty lines of a captured log.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// What `call` throws as E, or a note that it threw something else or nothing.
template <typename E, typename Call>
std::string messageOf(Call&& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "no exception";
}

// `call` throws E with `message` after logging exactly one line, at Error,
// that ends in "[<function>] <tag>: <logged>".
template <typename E, typename Call>
void expectRefusal(Call&& call, const std::string& message, const std::string& function, const std::string& tag,
                   const std::string& logged) {
    LogCapture log;
    EXPECT_EQ(messageOf<E>(call), message);
    const std::vector<std::string> written = lines(log.text());
    ASSERT_EQ(written.size(), 1u) << log.text();
    EXPECT_EQ(written[0].rfind("Error ", 0), 0u) << written[0];
    const std::string tail = "[" + function + "] " + tag + ": " + logged;
    ASSERT_GE(written[0].size(), tail.size()) << written[0];
    EXPECT_EQ(written[0].substr(written[0].size() - tail.size()), tail) << written[0];
}

// ---- engines and the process ----------------------------------------------

// A deleter for a std::unique_ptr over an engine object: FreeWith<fftObj_free>.
template <auto release>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const {
        release(object);
    }
};

// Bytes the C heap has handed out and not taken back.
inline std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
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
