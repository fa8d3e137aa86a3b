// The calloc/free interposer behind alloc_failure.h, a check of it, and of the engines' allocator.
#include "alloc_failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/storage.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_FAILURE_INTERPOSE 0
#else
#define ALLOC_FAILURE_INTERPOSE 1
#endif

#if ALLOC_FAILURE_INTERPOSE
extern "C" {
void* __libc_calloc(std::size_t count, std::size_t size);
void __libc_free(void* block);
extern char __executable_start;
extern char etext;
}

namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failIndex{-1};
std::atomic<bool> failedOnce{false};

constexpr int kSlots = 8192;
std::atomic<void*> tracked[kSlots];
std::atomic<long> trackedCount{0};

bool calledFromThisBinary(const void* returnAddress) {
    const auto* at = static_cast<const char*>(returnAddress);
    return at >= &__executable_start && at < &etext;
}

void track(void* block) {
    for (auto& slot : tracked) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block)) {
            trackedCount.fetch_add(1);
            return;
        }
    }
    std::abort();  // more live blocks than slots: enlarge kSlots
}

void untrack(void* block) {
    if (trackedCount.load() == 0) return;
    for (auto& slot : tracked) {
        void* expected = block;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            trackedCount.fetch_sub(1);
            return;
        }
    }
}

}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (!armed.load(std::memory_order_relaxed) || !calledFromThisBinary(__builtin_return_address(0))) {
        return __libc_calloc(count, size);
    }
    if (counted.fetch_add(1) == failIndex.load()) {
        failedOnce.store(true);
        return nullptr;
    }
    void* block = __libc_calloc(count, size);
    if (block != nullptr) track(block);
    return block;
}

extern "C" void free(void* block) {
    if (block != nullptr) untrack(block);
    __libc_free(block);
}
#else
namespace {
std::atomic<long> counted{0};
std::atomic<long> trackedCount{0};
std::atomic<bool> failedOnce{false};
}  // namespace
#endif

namespace alloc_failure {

bool available() { return ALLOC_FAILURE_INTERPOSE != 0; }

#if ALLOC_FAILURE_INTERPOSE
Scope::Scope(long failAt) {
    for (auto& slot : tracked) slot.store(nullptr);
    trackedCount.store(0);
    counted.store(0);
    failIndex.store(failAt);
    failedOnce.store(false);
    armed.store(true);
}

Scope::~Scope() {
    armed.store(false);
    failIndex.store(-1);
    for (auto& slot : tracked) slot.store(nullptr);
    trackedCount.store(0);
}

#else
Scope::Scope(long) {}
Scope::~Scope() {}
#endif

long Scope::callocs() const { return counted.load(); }
long Scope::outstanding() const { return trackedCount.load(); }
bool Scope::failed() const { return failedOnce.load(); }

}  // namespace alloc_failure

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

// The engines' one allocator: requests it must refuse never reach calloc, so
// that no engine receives a block smaller than the count it multiplied.
struct StorageRequest {
    const char* name;
    std::int64_t count;
    std::size_t size;
    bool granted;
};
void PrintTo(const StorageRequest& r, std::ostream* os) { *os << r.name; }

class EngineStorage : public ::testing::TestWithParam<StorageRequest> {};

TEST_P(EngineStorage, RefusesWhatCannotBeHadAndZeroFillsTheRest) {
    if (!alloc_failure::available()) GTEST_SKIP() << "no calloc interposition in sanitizer builds";
    const StorageRequest& r = GetParam();
    alloc_failure::Scope scope(-1);
    auto* block = static_cast<unsigned char*>(speech::dsp::storage::zeroed(r.count, r.size));
    EXPECT_EQ(block != nullptr, r.granted);
    EXPECT_EQ(scope.callocs(), r.granted ? 1 : 0);
    if (block != nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(r.count < 1 ? 1 : r.count) * r.size;
        for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    }
    std::free(block);
}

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
    EXPECT_EQ(speech::dsp::storage::zeroedArray<float>(16), nullptr);
    EXPECT_TRUE(scope.failed());
}

TEST(EngineStorage, ObjectAndAlignedFloatsShareOneBlock) {
    struct Odd {
        char bytes[23];
    };
    for (std::size_t alignment : {std::size_t{16}, std::size_t{64}}) {
        float* tail = nullptr;
        Odd* object = speech::dsp::storage::zeroedWithFloats<Odd>(100, alignment, &tail);
        ASSERT_NE(object, nullptr);
        const auto at = reinterpret_cast<std::uintptr_t>(tail);
        EXPECT_EQ(at % alignment, 0u);
        EXPECT_GE(at, reinterpret_cast<std::uintptr_t>(object + 1));
        EXPECT_LT(at, reinterpret_cast<std::uintptr_t>(object + 1) + alignment);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(tail[i], 0.0f);
        tail[99] = 1.0f;  // inside the block: ASan and valgrind would object otherwise
        std::free(object);
    }
    float* untouched = nullptr;
    EXPECT_EQ(speech::dsp::storage::zeroedWithFloats<Odd>(SIZE_MAX / 2, 64, &untouched), nullptr);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
