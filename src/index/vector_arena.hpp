// Contiguous storage of all node vectors: one row per node, each row starting on a 32-byte
// boundary (the row stride is the dimension rounded up to eight floats), so that the distance
// kernels stream through memory without chasing a pointer per vector.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vector.hpp"
#include "index/large_block_allocator.hpp"

namespace qlt {

class VectorArena {
public:
    explicit VectorArena(uint32_t dimension)
        : dimension_(dimension), stride_((static_cast<size_t>(dimension) + 7) / 8 * 8) {}

    // Appends a copy of `v` (whose size equals the dimension) as a new row.
    void push_back(VectorView v) {
        const size_t start = values_.size();
        values_.resize(start + stride_, 0.0f);
        std::copy(v.data, v.data + v.size, values_.begin() + static_cast<ptrdiff_t>(start));
    }

    void reserve(size_t rows) { values_.reserve(rows * stride_); }

    VectorView row(size_t index) const { return VectorView{values_.data() + index * stride_, dimension_}; }

    // Asks the processor to start loading cache lines `first` up to (not including) `last` of
    // a row that will be read soon, as far as the row has them.
    void prefetch(size_t index, size_t first = 0, size_t last = SIZE_MAX) const {
        const char* start = reinterpret_cast<const char*>(values_.data() + index * stride_);
        const size_t end = std::min(last, (bytes_per_row() + 63) / 64);
        for (size_t line = first; line < end; ++line) _mm_prefetch(start + line * 64, _MM_HINT_T0);
    }

    size_t bytes_per_row() const { return stride_ * sizeof(float); }

private:
    uint32_t dimension_;
    size_t stride_;
    std::vector<float, LargeBlockAllocator<float, 32>> values_;
};

}  // namespace qlt
