// Where every engine object and array comes from: one place that checks the
// size of a request, so that no engine multiplies a count into a wrapped,
// too-small block. Internal to the engine; blocks are released with std::free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace speech::engine::storage {

// A zero-filled block of `count` items of `size` bytes from calloc, or null
// when count is negative, count * size overflows or exceeds the machine's
// physical memory (storage beyond it could only be had by overcommit and would
// end in the out-of-memory killer on first use), or calloc refuses. A count of
// 0 gets one item, so null always means failure; a size of 0 is refused.
void* zeroed(std::int64_t count, std::size_t size) noexcept;

template <typename T>
T* zeroedArray(std::int64_t count) noexcept {
    return static_cast<T*>(zeroed(count, sizeof(T)));
}

// An object of type T followed, from the first `alignment`-byte boundary after
// it, by `floats` floats, all in one zero-filled block: std::free(object)
// releases both. Stores the floats' address in *tail; null as zeroed().
template <typename T>
T* zeroedWithFloats(std::size_t floats, std::size_t alignment, float** tail) noexcept {
    const std::size_t head = sizeof(T) + alignment;
    if (floats > (SIZE_MAX - head) / sizeof(float)) return nullptr;
    void* block = zeroed(1, head + floats * sizeof(float));
    if (block == nullptr) return nullptr;
    const auto after = reinterpret_cast<std::uintptr_t>(block) + sizeof(T);
    *tail = reinterpret_cast<float*>((after + alignment - 1) / alignment * alignment);
    return static_cast<T*>(block);
}

}  // namespace speech::engine::storage
