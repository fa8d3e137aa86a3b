// Whether this test binary runs under AddressSanitizer, which reserves
// terabytes of shadow address space at start: tests that limit the address
// space to provoke exhausted storage cannot run there.
#pragma once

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

#define SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED()                                             \
    do {                                                                                      \
        if (SPEECH_DSP_TEST_UNDER_ASAN)                                                       \
            GTEST_SKIP() << "a limited address space cannot host AddressSanitizer's shadow"; \
    } while (0)
