// A check of the calloc interposer behind alloc_failure.h.
#include "alloc_failure.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

namespace {

void* (*volatile callocOf)(std::size_t, std::size_t) = &calloc;

TEST(AllocFailure, FailsTheChosenCallAndTracksTheRest) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    alloc_failure::Scope scope(1);
    void* first = callocOf(4, 4);
    void* second = callocOf(4, 4);
    void* third = callocOf(4, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(scope.failed());
    EXPECT_EQ(scope.callocs(), 3);
    EXPECT_EQ(scope.outstanding(), 2);
    std::free(first);
    std::free(third);
    EXPECT_EQ(scope.outstanding(), 0);
}

}  // namespace
