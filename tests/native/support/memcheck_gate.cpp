// The entry native_suite_under_valgrind runs the whole suite in one process,
// for `ctest -T memcheck -L memcheck`: one valgrind start per test would
// cost more than the tests. Outside valgrind the per-test entries already
// run everything, so there it reports itself skipped at once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sanitizers.h"

namespace {

class MemcheckGate : public ::testing::Environment {
public:
    void SetUp() override {
        const char* wholeSuite = std::getenv("SPEECH_DSP_TEST_WHOLE_SUITE");
        if (wholeSuite != nullptr && *wholeSuite != '\0' && !host::underValgrind()) std::exit(kSkipped);
    }
    static constexpr int kSkipped = 77;
};

[[maybe_unused]] ::testing::Environment* const gate = ::testing::AddGlobalTestEnvironment(new MemcheckGate);

}  // namespace
