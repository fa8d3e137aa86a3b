/*
 * Checks the size of an engine allocation against overflow and physical memory, then gets the
 * block from calloc.
 */
#include "engine/storage.h"

#include <unistd.h>

#include <cstdlib>

namespace speech::engine::storage {
namespace {

std::uint64_t physicalMemoryBytes() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // An unknown memory size becomes the maximum, so only the overflow test limits requests.
    if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
    const auto p = static_cast<std::uint64_t>(pages), s = static_cast<std::uint64_t>(pageSize);
    return p > UINT64_MAX / s ? UINT64_MAX : p * s;
}

}  // namespace

void* zeroed(std::int64_t count, std::size_t size) noexcept {
    static const std::uint64_t physical = physicalMemoryBytes();
    if (count < 0 || size == 0) return nullptr;
    const auto items = static_cast<std::uint64_t>(count < 1 ? 1 : count);
    // The product is formed only after the division has shown that it fits.
    if (items > SIZE_MAX / size || items * size > physical) return nullptr;
    return std::calloc(static_cast<std::size_t>(items), size);
}

}  // namespace speech::engine::storage
