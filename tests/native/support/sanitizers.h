// The one place that knows what watches or hosts this test binary, and the
// skips of tests that cannot run there: AddressSanitizer is compiled in,
// valgrind shows itself through the preload it gives its client, an emulator
// (qemu-user in cross builds) is announced by ctest in SPEECH_DSP_TEST_EMULATED.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define SPEECH_DSP_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPEECH_DSP_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef SPEECH_DSP_TEST_UNDER_ASAN
#define SPEECH_DSP_TEST_UNDER_ASAN 0
#endif

namespace host {

inline bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

inline bool underEmulator() {
    const char* emulated = std::getenv("SPEECH_DSP_TEST_EMULATED");
    return emulated != nullptr && *emulated != '\0';
}

}  // namespace host

// A capped address space (RLIMIT_AS) cannot host AddressSanitizer's terabytes
// of shadow memory or valgrind's own, and does not reach a qemu-user guest.
#define SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED()                                                   \
    do {                                                                                            \
        if (SPEECH_DSP_TEST_UNDER_ASAN || host::underValgrind() || host::underEmulator())           \
            GTEST_SKIP() << "a capped address space cannot be had under a sanitizer, valgrind or qemu"; \
    } while (0)

// Work that memcheck makes some 50 times slower, where the same code also
// runs at smaller sizes; and checks against a long double reference, which
// loses its extra precision under valgrind (it emulates x87 in double).
#define SKIP_UNDER_VALGRIND(reason)                                 \
    do {                                                            \
        if (host::underValgrind()) GTEST_SKIP() << "valgrind: " << (reason); \
    } while (0)
