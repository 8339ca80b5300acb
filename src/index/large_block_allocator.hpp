// The allocator of the graph's big arrays (vector rows, codes, layer-0 lists). A search reads
// them at random positions, and with 4 KiB pages nearly every row or list it touches costs a
// TLB miss: a block of 2 MiB or more therefore starts on a 2 MiB boundary and asks the kernel
// for huge pages (a hint; where they are not available the block works as any other). Such a
// block is mapped from the kernel directly rather than taken from the heap, so that freeing it
// (a graph that stops keeping its own copies of the vectors) gives the memory back at once.
// Smaller blocks come from the heap, aligned to `Alignment`.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace qlt {

template <typename T, size_t Alignment>
struct LargeBlockAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = LargeBlockAllocator<U, Alignment>;
    };

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U, Alignment>&) {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes, std::align_val_t{Alignment}));
        // One huge page more than needed, then the parts before the first boundary and after
        // the block are given back.
        const size_t length = whole_pages(bytes);
        void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto first = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t start = (first + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
        if (start > first) munmap(mapped, start - first);
        const size_t after = kHugePage - (start - first);
        if (after > 0) munmap(reinterpret_cast<void*>(start + length), after);
        madvise(reinterpret_cast<void*>(start), length / kHugePage * kHugePage, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(start);
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) {
            ::operator delete(p, std::align_val_t{Alignment});
        } else {
            munmap(p, whole_pages(bytes));
        }
    }
    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }

private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kPage = 4096;
    static constexpr size_t whole_pages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
};

}  // namespace qlt
