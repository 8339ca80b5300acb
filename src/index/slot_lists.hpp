// Neighbour lists in one array: list i is a count followed by `capacity` slots, starting at
// i * (capacity + 1), so a traversal reaches a list with one memory access at a computed
// address instead of first loading a per-list pointer. The layer-0 lists hold one list per
// node; the lists of the upper layers (upper_layer_lists.hpp) are kept the same way.
//
// The capacity is the longest list stored so far, doubled when a list outgrows it but not past
// the usual limit of a list (unless a list longer than that is stored), so a large limit costs
// memory only once lists are that long. Growing lays the whole array out again; it happens a
// handful of times while the first lists fill up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>
#include <span>
#include <vector>

#include "index/large_block_allocator.hpp"
#include "index/node_pos.hpp"

namespace qlt {

class SlotLists {
public:
    explicit SlotLists(size_t limit) : limit_(limit) {}

    std::span<const NodePos> operator[](size_t list) const {
        const NodePos* slot = slots_.data() + list * stride();
        return {slot + 1, slot[0]};
    }

    // Asks for the cache lines holding list `list`, ahead of reading it.
    void prefetch(size_t list) const {
        const auto first = reinterpret_cast<uintptr_t>(slots_.data() + list * stride()) & ~uintptr_t{63};
        const auto end = reinterpret_cast<uintptr_t>(slots_.data() + (list + 1) * stride());
        for (uintptr_t line = first; line < end; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
        }
    }

    size_t size() const { return slots_.size() / stride(); }
    void reserve(size_t lists) { slots_.reserve(lists * stride()); }
    // Whether `count` more lists fit in what is reserved, so that adding them cannot fail.
    bool has_room(size_t count) const { return slots_.capacity() - slots_.size() >= count * stride(); }

    // Appends an empty list.
    void add_list() { slots_.resize(slots_.size() + stride(), 0); }

    void assign(size_t index, std::span<const NodePos> list) {
        if (list.size() > capacity_) grow(list.size());
        NodePos* slot = slots_.data() + index * stride();
        slot[0] = static_cast<NodePos>(list.size());
        std::copy(list.begin(), list.end(), slot + 1);
    }

    void push_back(size_t index, NodePos entry) {
        if (slots_[index * stride()] == capacity_) grow(capacity_ + 1);
        NodePos* slot = slots_.data() + index * stride();
        slot[1 + slot[0]++] = entry;
    }

private:
    size_t stride() const { return capacity_ + 1; }

    void grow(size_t needed) {
        const size_t capacity = std::max(needed, std::min(limit_, 2 * capacity_));
        const size_t lists = size();
        std::vector<NodePos, LargeBlockAllocator<NodePos, 64>> wider;
        wider.reserve(slots_.capacity() / stride() * (capacity + 1));  // keeps what reserve asked for
        wider.resize(lists * (capacity + 1), 0);
        for (size_t p = 0; p < lists; ++p) {
            std::copy_n(slots_.begin() + static_cast<ptrdiff_t>(p * stride()), stride(),
                        wider.begin() + static_cast<ptrdiff_t>(p * (capacity + 1)));
        }
        slots_.swap(wider);
        capacity_ = capacity;
    }

    size_t limit_;
    size_t capacity_ = 0;
    std::vector<NodePos, LargeBlockAllocator<NodePos, 64>> slots_;
};

}  // namespace qlt
