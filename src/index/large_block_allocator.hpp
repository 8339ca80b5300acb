// The allocator of the graph's big arrays (vector rows, layer-0 lists). A search reads them at
// random positions, and with 4 KiB pages nearly every row or list it touches costs a TLB miss:
// a block of 2 MiB or more therefore starts on a 2 MiB boundary and asks the kernel for huge
// pages (a hint; where they are not available the block works as any other). Smaller blocks
// are aligned to `Alignment` only.
#pragma once

#include <sys/mman.h>

#include <cstddef>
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
        void* p = ::operator new(bytes, std::align_val_t{alignment_for(bytes)});
        if (bytes >= kHugePage) madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { ::operator delete(p, std::align_val_t{alignment_for(n * sizeof(T))}); }
    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }

private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t alignment_for(size_t bytes) { return bytes >= kHugePage ? kHugePage : Alignment; }
};

}  // namespace qlt
