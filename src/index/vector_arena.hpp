// Contiguous storage of all node vectors: one row per node, each row starting on a 32-byte
// boundary (the row stride is the dimension rounded up to eight floats), so that the distance
// kernels stream through memory without chasing a pointer per vector.
#pragma once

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
        ++rows_;
    }

    // Overwrites row `index` (below rows()) with `v`; the padding after it stays zero.
    void assign(size_t index, VectorView v) {
        std::copy(v.data, v.data + v.size, values_.begin() + static_cast<ptrdiff_t>(index * stride_));
    }

    void reserve(size_t rows) { values_.reserve(rows * stride_); }
    size_t rows() const { return rows_; }

    VectorView row(size_t index) const { return VectorView{values_.data() + index * stride_, dimension_}; }

    size_t bytes_per_row() const { return stride_ * sizeof(float); }

private:
    uint32_t dimension_;
    size_t stride_;
    size_t rows_ = 0;
    std::vector<float, LargeBlockAllocator<float, 32>> values_;
};

}  // namespace qlt
