// The float rows of a graph's nodes. Each node's row is read either from a copy the graph keeps
// itself (a VectorArena) or from a shared row (shared_rows.hpp) holding the same bytes, so that
// a graph whose vectors are already mapped by the database keeps no second copy of them. A node
// starts with a copy of its own; use_shared moves it to a shared row after checking that the
// row holds the same values bit for bit, so every distance stays what it was.
//
// Copies that no node reads any more are reused by the next node added (the database adds one
// vector at a time, so while it shares one own row serves every addition in turn) and given
// back to the system by release_unused.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/vector.hpp"
#include "index/node_pos.hpp"
#include "index/shared_rows.hpp"
#include "index/vector_arena.hpp"

namespace qlt {

class NodeRows {
public:
    explicit NodeRows(uint32_t dimension) : own_(dimension), dimension_(dimension) {}

    const float* row(NodePos pos) const {
        const uint64_t ref = refs_[pos];
        if ((ref & kOwn) != 0) return own_.row(ref & ~kOwn).data;
        return shared_.row(ref);
    }
    VectorView view(NodePos pos) const { return VectorView{row(pos), dimension_}; }

    // Asks the processor to start loading cache lines `first` up to (not including) `last` of
    // the row of `pos`, as far as the row has them.
    void prefetch(NodePos pos, size_t first, size_t last) const {
        const auto start = reinterpret_cast<uintptr_t>(row(pos));
        const uintptr_t line_start = start & ~uintptr_t{63};
        const size_t lines = (start - line_start + size_t{dimension_} * sizeof(float) + 63) / 64;
        for (size_t line = first; line < std::min(last, lines); ++line) {
            _mm_prefetch(reinterpret_cast<const char*>(line_start + line * 64), _MM_HINT_T0);
        }
    }

    // Room for `nodes` nodes; a table that shares reserves no copies, it keeps only a few.
    void reserve(size_t nodes) {
        refs_.reserve(nodes);
        if (!sharing()) own_.reserve(nodes);
    }

    // Appends a node whose row is a copy of `v`, in a copy no node reads any more if there is one.
    void add(VectorView v) {
        if (unused_own_.empty()) {
            refs_.push_back(kOwn | own_.rows());
            own_.push_back(v);
            return;
        }
        const uint64_t index = unused_own_.back();
        own_.assign(index, v);
        refs_.push_back(kOwn | index);
        unused_own_.pop_back();
    }

    bool sharing() const { return shared_.start != nullptr; }
    // Rows shorter than a vector (a file of another dimension) are never shared: comparing a
    // vector with one would read past it.
    void share_from(const SharedRows& rows) {
        if (rows.stride >= size_t{dimension_} * sizeof(float)) shared_ = rows;
    }

    // Reads the row of `pos` from shared row `index` from now on when that row holds the same
    // bytes as the current one; returns whether it does (else nothing changes).
    bool use_shared(NodePos pos, uint64_t index) {
        if (!sharing() || index >= kOwn) return false;
        if (refs_[pos] == index) return true;  // reads that row already: nothing to compare
        if (std::memcmp(row(pos), shared_.row(index), size_t{dimension_} * sizeof(float)) != 0) return false;
        const uint64_t ref = refs_[pos];
        if ((ref & kOwn) != 0) unused_own_.push_back(ref & ~kOwn);
        refs_[pos] = index;
        return true;
    }

    // Gives the memory of the copies no node reads back to the system, keeping the others.
    void release_unused() {
        if (unused_own_.empty()) return;
        VectorArena kept(dimension_);
        kept.reserve(own_.rows() - unused_own_.size());
        for (uint64_t& ref : refs_) {
            if ((ref & kOwn) == 0) continue;
            const uint64_t index = kept.rows();
            kept.push_back(own_.row(ref & ~kOwn));
            ref = kOwn | index;
        }
        own_ = std::move(kept);
        unused_own_.clear();
    }

    // Bytes of the copies held here (read or not).
    size_t own_bytes() const { return own_.rows() * own_.bytes_per_row(); }

private:
    static constexpr uint64_t kOwn = uint64_t{1} << 63;  // set: the rest is an own row's index

    std::vector<uint64_t> refs_;  // per node: a shared row's index, or kOwn | an own row's index
    VectorArena own_;
    std::vector<uint64_t> unused_own_;  // own rows no node reads; the last is reused first
    SharedRows shared_;
    uint32_t dimension_;
};

}  // namespace qlt
