#include "shell/update/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace shell {

void* allocate_huge(size_t bytes) {
    const size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    if (rounded < bytes) throw std::bad_alloc();
    void* memory = std::aligned_alloc(kHugePageSize, rounded);
    if (!memory) throw std::bad_alloc();
    // Only advice: without huge pages the buffer works the same, faulting page by page.
    (void)madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
}

void free_huge(void* memory) {
    std::free(memory);
}

}  // namespace shell
