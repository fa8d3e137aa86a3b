// A check of the calloc interposer behind alloc_failure.h, and of the engines' allocator.
#include "alloc_failure.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/storage.h"

namespace {

// Volatile makes the compiler load the pointer and call through it each time. A direct calloc
// whose result is only tested and freed may be optimised away, and the counts below would then be
// wrong.
void* (*volatile callocOf)(std::size_t, std::size_t) = &calloc;

TEST(AllocFailure, FailsTheChosenCallAndTracksTheRest) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    // The argument is a zero-based call index, so 1 refuses the second calloc and lets the first
    // and third through.
    alloc_failure::Scope scope(1);
    void* first = callocOf(4, 4);
    void* second = callocOf(4, 4);
    void* third = callocOf(4, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(scope.failed());
    // The refused call is counted too, while outstanding() covers only blocks handed out and not
    // yet freed: 3 calls less 1 refusal leaves 2.
    EXPECT_EQ(scope.callocs(), 3);
    EXPECT_EQ(scope.outstanding(), 2);
    std::free(first);
    std::free(third);
    EXPECT_EQ(scope.outstanding(), 0);
}

// The engines' one allocator: requests it must refuse never reach calloc, so
// that no engine receives a block smaller than the count it multiplied.
struct StorageRequest {
    const char* name;
    // Signed, so that a row can carry a negative count.
    std::int64_t count;
    std::size_t size;
    bool granted;
};
void PrintTo(const StorageRequest& r, std::ostream* os) { *os << r.name; }

class EngineStorage : public ::testing::TestWithParam<StorageRequest> {};

TEST_P(EngineStorage, RefusesWhatCannotBeHadAndZeroFillsTheRest) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    const StorageRequest& r = GetParam();
    // No call has index -1, so the scope only counts here and a null result is the allocator's own
    // decision.
    alloc_failure::Scope scope(-1);
    auto* block = static_cast<unsigned char*>(speech::engine::storage::zeroed(r.count, r.size));
    EXPECT_EQ(block != nullptr, r.granted);
    EXPECT_EQ(scope.callocs(), r.granted ? 1 : 0);
    if (block != nullptr) {
        // A count of zero is granted as one item, so that row checks 1 * sizeof(double) bytes.
        const std::size_t bytes = static_cast<std::size_t>(r.count < 1 ? 1 : r.count) * r.size;
        for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    }
    std::free(block);
}

// With a 64-bit size_t, 2^62 * 16 is 2^66 and wraps to 0, whereas 2^46 * 4 is 2^48 bytes, which
// fits the type but must still be refused. The row names become test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, EngineStorage,
    ::testing::Values(StorageRequest{"floats", 1000, sizeof(float), true},
                      StorageRequest{"zeroCountGetsOneItem", 0, sizeof(double), true},
                      StorageRequest{"negativeCount", -1, sizeof(float), false},
                      StorageRequest{"zeroSize", 10, 0, false},
                      StorageRequest{"productWraps", std::int64_t{1} << 62, 16, false},
                      StorageRequest{"largestCount", INT64_MAX, 1, false},
                      StorageRequest{"beyondPhysicalMemory", std::int64_t{1} << 46, sizeof(float), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineStorage, FailedCallocIsReportedAsNull) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    alloc_failure::Scope scope(0);
    EXPECT_EQ(speech::engine::storage::zeroedArray<float>(16), nullptr);
    // Shows that the null came from the refused calloc and not from an early rejection of the
    // size.
    EXPECT_TRUE(scope.failed());
}

TEST(EngineStorage, ObjectAndAlignedFloatsShareOneBlock) {
    // 23 bytes is a multiple of neither alignment, so padding is needed before the floats. With
    // the block at a multiple of 64, the object ends at 23 and the tail starts at 32 for alignment
    // 16, or at 64 for alignment 64.
    struct Odd {
        char bytes[23];
    };
    for (std::size_t alignment : {std::size_t{16}, std::size_t{64}}) {
        float* tail = nullptr;
        Odd* object = speech::engine::storage::zeroedWithFloats<Odd>(100, alignment, &tail);
        ASSERT_NE(object, nullptr);
        const auto at = reinterpret_cast<std::uintptr_t>(tail);
        EXPECT_EQ(at % alignment, 0u);
        EXPECT_GE(at, reinterpret_cast<std::uintptr_t>(object + 1));
        // The padding stays below one alignment step, so the tail is the first aligned address
        // after the object.
        EXPECT_LT(at, reinterpret_cast<std::uintptr_t>(object + 1) + alignment);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(tail[i], 0.0f);
        tail[99] = 1.0f;  // inside the block: ASan and valgrind would object otherwise
        // Frees the floats as well; tail points into this block and must not be freed itself.
        std::free(object);
    }
    float* untouched = nullptr;
    // That many floats need about 2^65 bytes on a 64-bit target, more than size_t can express, so
    // the call must return null and leave the tail pointer null.
    EXPECT_EQ(speech::engine::storage::zeroedWithFloats<Odd>(SIZE_MAX / 2, 64, &untouched), nullptr);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
