// The calloc/free interposer behind alloc_failure.h.
#include "alloc_failure.h"
#include "sanitizers.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_FAILURE_INTERPOSE 0
#else
#define ALLOC_FAILURE_INTERPOSE 1
#endif

#if ALLOC_FAILURE_INTERPOSE
extern "C" {
// glibc's own entry points. The replacements below must use them, since calling calloc or free
// there would recurse.
void* __libc_calloc(std::size_t count, std::size_t size);
void __libc_free(void* block);
// Symbols set by the linker; their addresses, not their contents, bound the executable's code.
extern char __executable_start;
extern char etext;
}

namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
// Counting starts at 0, so -1 matches no call.
std::atomic<long> failIndex{-1};
std::atomic<bool> failedOnce{false};

constexpr int kSlots = 8192;
// A fixed array, because a growing container would allocate inside the hooks.
std::atomic<void*> tracked[kSlots];
std::atomic<long> trackedCount{0};

bool calledFromThisBinary(const void* returnAddress) {
    const auto* at = static_cast<const char*>(returnAddress);
    return at >= &__executable_start && at < &etext;
}

void track(void* block) {
    for (auto& slot : tracked) {
        void* empty = nullptr;
        // The atomic exchange claims a slot for one thread even when several allocate at once.
        if (slot.compare_exchange_strong(empty, block)) {
            trackedCount.fetch_add(1);
            return;
        }
    }
    std::abort();  // more live blocks than slots: enlarge kSlots
}

void untrack(void* block) {
    // free() is hooked even while disarmed; this avoids scanning the slots when nothing is
    // tracked.
    if (trackedCount.load() == 0) return;
    for (auto& slot : tracked) {
        // Reset for each slot, because a failed exchange overwrites it.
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
    // fetch_add returns the old count, so index 0 is the first call; the failed call is counted
    // too.
    if (counted.fetch_add(1) == failIndex.load()) {
        failedOnce.store(true);
        return nullptr;
    }
    void* block = __libc_calloc(count, size);
    if (block != nullptr) track(block);
    return block;
}

extern "C" void free(void* block) {
    // Must precede the release: afterwards another thread could receive and track the same
    // address, and its entry would be erased.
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

// valgrind replaces calloc in the executable too, so nothing would fail there.
bool available() { return ALLOC_FAILURE_INTERPOSE != 0 && !host::underValgrind(); }

#if ALLOC_FAILURE_INTERPOSE
Scope::Scope(long failAt) {
    for (auto& slot : tracked) slot.store(nullptr);
    trackedCount.store(0);
    counted.store(0);
    failIndex.store(failAt);
    failedOnce.store(false);
    // Armed last, once the shared counters are reset. They are global, so scopes must not overlap.
    armed.store(true);
}

Scope::~Scope() {
    armed.store(false);
    failIndex.store(-1);
    // Blocks still alive are forgotten, not freed.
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
