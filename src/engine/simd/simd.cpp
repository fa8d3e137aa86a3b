/*
 * Decides which instruction set the process uses and translates between path numbers and names.
 * The first query reads the SPEECH_DSP_SIMD environment variable, checks the request against the
 * CPU and the build, and stores the outcome once for the whole process. simd_processPath and
 * simd_refusal both read that stored result, so they agree with each other. The name and support
 * queries do not depend on it.
 */
#include "speech_dsp/engine/simd/simd.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The index is the path number passed to cpuSupports, so the order must match the SPEECH_DSP_SIMD_
// constants.
constexpr const char* kNames[] = {"scalar", "sse2", "avx2", "avx512", "neon"};
constexpr int kPathCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));

// A path number outside the build's own set, negative ones included, gives false.
bool cpuSupports(int path) {
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
    // The explicit init keeps the answer right even when the first engine is
    // created from another library's static constructor.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    switch (path) {
        case SPEECH_DSP_SIMD_SCALAR:
        case SPEECH_DSP_SIMD_SSE2: return true;
        case SPEECH_DSP_SIMD_AVX2: return avx2;
        case SPEECH_DSP_SIMD_AVX512: return avx512;
        default: return false;
    }
#elif defined(__aarch64__) && defined(__ARM_NEON)
    return path == SPEECH_DSP_SIMD_SCALAR || path == SPEECH_DSP_SIMD_NEON;
#else
    return path == SPEECH_DSP_SIMD_SCALAR;
#endif
}

int bestPath() {
    // Listed by preference. Paths of another architecture can stay in the list because cpuSupports
    // rejects them.
    for (int path : {SPEECH_DSP_SIMD_AVX512, SPEECH_DSP_SIMD_AVX2, SPEECH_DSP_SIMD_SSE2, SPEECH_DSP_SIMD_NEON}) {
        if (cpuSupports(path)) {
            return path;
        }
    }
    return SPEECH_DSP_SIMD_SCALAR;
}

std::string runnablePaths() {
    std::string list;
    for (int path = 0; path < kPathCount; ++path) {
        if (cpuSupports(path)) {
            list += list.empty() ? "" : ", ";
            list += kNames[path];
        }
    }
    return list;
}

// A path of -1 marks a refused request, and refusal then holds the reason; otherwise refusal is
// empty.
struct Choice {
    int path = SPEECH_DSP_SIMD_SCALAR;
    std::string refusal;
};

Choice choose() {
    Choice choice;
    const char* wanted = std::getenv("SPEECH_DSP_SIMD");
    // An empty variable counts as unset, so both select automatically.
    if (wanted == nullptr || *wanted == '\0') {
        choice.path = bestPath();
        return choice;
    }
    const int path = simd_pathOfName(wanted);
    // An unusable request is refused instead of falling back to another path. Names match exactly,
    // so AVX2 in capitals ends here.
    if (path < 0) {
        choice.path = -1;
        choice.refusal = std::string("SPEECH_DSP_SIMD=") + wanted +
                         " names no vector path (scalar, sse2, avx2, avx512, neon); this CPU runs " + runnablePaths();
    } else if (!cpuSupports(path)) {
        choice.path = -1;
        choice.refusal = std::string("SPEECH_DSP_SIMD=") + wanted + ": this CPU or build cannot run that path; it runs " +
                         runnablePaths();
    } else {
        choice.path = path;
    }
    return choice;
}

const Choice& processChoice() {
    // Initialised on the first call, even with several threads; later changes to the environment
    // have no effect.
    static const Choice choice = choose();
    return choice;
}

}  // namespace

extern "C" {

int simd_processPath(void) {
    return processChoice().path;
}

const char* simd_refusal(void) {
    const Choice& choice = processChoice();
    // The text belongs to the static Choice, so the caller must not free it.
    return choice.path < 0 ? choice.refusal.c_str() : nullptr;
}

const char* simd_pathName(int path) {
    return path >= 0 && path < kPathCount ? kNames[path] : nullptr;
}

int simd_pathOfName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int path = 0; path < kPathCount; ++path) {
        if (std::strcmp(name, kNames[path]) == 0) {
            return path;
        }
    }
    return -1;
}

int simd_pathSupported(int path) {
    return cpuSupports(path) ? 1 : 0;
}

}  // extern "C"
