// The 8-bit codes of all node vectors (see vector_codes.hpp), one row per node on whole cache
// lines, with each row's scale: the copy of the vectors a quantized search walks over.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/large_block_allocator.hpp"
#include "index/vector_codes.hpp"

namespace qlt {

class CodeArena {
public:
    explicit CodeArena(uint32_t dimension) : stride_(code_stride(dimension)) {}

    void push_back(VectorView v) {
        const size_t start = codes_.size();
        codes_.resize(start + stride_);
        scales_.push_back(encode_vector(v, stride_, codes_.data() + start));
    }
    void reserve(size_t rows) {
        codes_.reserve(rows * stride_);
        scales_.reserve(rows);
    }

    const int8_t* row(size_t index) const { return codes_.data() + index * stride_; }
    float scale(size_t index) const { return scales_[index]; }
    size_t stride() const { return stride_; }

    void prefetch(size_t index) const {
        const char* start = reinterpret_cast<const char*>(row(index));
        for (size_t offset = 0; offset < stride_; offset += 64) _mm_prefetch(start + offset, _MM_HINT_T0);
    }

private:
    size_t stride_;
    std::vector<int8_t, LargeBlockAllocator<int8_t, 64>> codes_;
    std::vector<float> scales_;
};

}  // namespace qlt
