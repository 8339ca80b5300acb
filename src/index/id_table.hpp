// The table from an id to the live node that carries it: open addressing with linear probing
// over one array of packed (id, position) slots of 12 bytes, kept between 2/5 and 4/5 full, so
// an entry costs about 20 bytes where a node-based hash map takes 40. An empty slot holds the
// position kNoNode, which no node has.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "index/node_pos.hpp"

namespace qlt {

class IdTable {
public:
    size_t size() const { return size_; }

    std::optional<NodePos> find(uint64_t id) const {
        if (slots_.empty()) return std::nullopt;
        for (size_t i = home(id);; i = next(i)) {
            if (slots_[i].pos == kNoNode) return std::nullopt;
            if (slots_[i].id == id) return slots_[i].pos;
        }
    }

    // Makes `id` name `pos`; returns the position it named before, if any. Growing the array
    // is the only allocation and comes before any change.
    std::optional<NodePos> assign(uint64_t id, NodePos pos) {
        if (5 * (size_ + 1) > 4 * slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
        size_t i = home(id);
        for (; slots_[i].pos != kNoNode; i = next(i)) {
            if (slots_[i].id == id) {
                const NodePos before = slots_[i].pos;
                slots_[i].pos = pos;
                return before;
            }
        }
        slots_[i] = Slot{id, pos};
        ++size_;
        return std::nullopt;
    }

    // Takes `id` out; returns the position it named, if any.
    std::optional<NodePos> erase(uint64_t id) {
        if (slots_.empty()) return std::nullopt;
        size_t i = home(id);
        for (; slots_[i].id != id || slots_[i].pos == kNoNode; i = next(i)) {
            if (slots_[i].pos == kNoNode) return std::nullopt;
        }
        const NodePos pos = slots_[i].pos;
        // Backward shift: every later entry of the run that may move into the hole does, so
        // that no run is broken and no tombstone is needed.
        for (size_t j = next(i);; j = next(j)) {
            if (slots_[j].pos == kNoNode) break;
            const size_t wanted = home(slots_[j].id);
            // j's entry may fill the hole at i when its home does not lie cyclically in (i, j].
            const bool stays = i <= j ? (i < wanted && wanted <= j) : (i < wanted || wanted <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i].pos = kNoNode;
        --size_;
        return pos;
    }

private:
#pragma pack(push, 4)
    struct Slot {
        uint64_t id = 0;
        NodePos pos = kNoNode;
    };
#pragma pack(pop)
    static_assert(sizeof(Slot) == 12);

    // Fibonacci hashing: ids are often consecutive, and the product spreads them over the
    // array through its high bits.
    size_t home(uint64_t id) const { return size_t((id * 0x9E3779B97F4A7C15ull) >> shift_); }
    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void rehash(size_t capacity) {  // capacity: a power of two
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (const Slot& slot : old) {
            if (slot.pos == kNoNode) continue;
            size_t i = home(slot.id);
            while (slots_[i].pos != kNoNode) i = next(i);
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
    unsigned shift_ = 64;
};

}  // namespace qlt
