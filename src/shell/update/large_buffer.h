#pragma once
// A byte buffer for whole downloads: from 2 MiB up its memory is 2 MiB-aligned with transparent
// huge pages asked for, so that filling 100 MB costs some fifty page faults, not 25,000.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace shell {

inline constexpr size_t kHugePageSize = size_t{2} << 20;

// Memory of at least the size, aligned to a huge page, huge pages asked for; throws bad_alloc.
void* allocate_huge(size_t bytes);
void free_huge(void* memory);

template <class T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        if (count * sizeof(T) < kHugePageSize) return std::allocator<T>().allocate(count);
        return static_cast<T*>(allocate_huge(count * sizeof(T)));
    }
    void deallocate(T* memory, size_t count) {
        if (count * sizeof(T) < kHugePageSize) return std::allocator<T>().deallocate(memory, count);
        free_huge(memory);
    }
    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const {
        return true;
    }
};

using ByteBuffer = std::vector<uint8_t, LargeBufferAllocator<uint8_t>>;

}  // namespace shell
