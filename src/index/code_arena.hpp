// The 8-bit codes of all node vectors (see vector_codes.hpp), one row per node on whole cache
// lines: the copy of the vectors a quantized search walks over. With each row go the numbers
// that turn its integer sum with a query's codes into a rough key of the distance: a walk only
// compares distances, so each metric's distance is replaced by a key in the same order,
//
//     key = offset − weight · (query weight · sum),
//
// one multiply-add per row with no division and no norm to load:
// - Cosine: weight = scale / norm, offset 0, query weight = query scale / query norm (the key
//   is the distance minus 1; a row or query of norm below 1e-9, whose distance is 1, has
//   weight 0);
// - DotProduct: weight = scale, offset 0, query weight = query scale;
// - L2 and L2Squared: weight = 2 · scale, offset = norm², query weight = query scale (the
//   squared distance less the query's own norm², the same for every row).
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.hpp"
#include "index/large_block_allocator.hpp"
#include "index/vector_codes.hpp"

namespace qlt {

class CodeArena {
public:
    CodeArena(uint32_t dimension, DistanceMetric metric) : stride_(code_stride(dimension)), metric_(metric) {}

    // Appends the codes of `v`, whose norm (as norm() computes it) is `norm`.
    void push_back(VectorView v, float norm);
    void reserve(size_t rows);

    const int8_t* row(size_t index) const { return codes_.data() + index * stride_; }
    float weight(size_t index) const { return weights_[index]; }
    size_t stride() const { return stride_; }

    // The query weight of a query whose codes have `scale` and whose norm is `norm`.
    float query_weight(float scale, float norm) const;
    // The key of row `index` from its sum with the codes of a query of weight `query_weight`.
    float key(size_t index, float query_weight, int32_t sum) const {
        const float weighted = weights_[index] * (query_weight * static_cast<float>(sum));
        return offsets_.empty() ? -weighted : offsets_[index] - weighted;
    }

    // Asks for cache lines `first` up to (not including) `last` of row `index`, as far as the
    // row has them.
    void prefetch(size_t index, size_t first, size_t last) const {
        const char* start = reinterpret_cast<const char*>(row(index));
        for (size_t offset = first * 64; offset < std::min(last * 64, stride_); offset += 64) {
            _mm_prefetch(start + offset, _MM_HINT_T0);
        }
    }
    // Asks for the weight and offset of row `index`.
    void prefetch_key(size_t index) const {
        _mm_prefetch(reinterpret_cast<const char*>(&weights_[index]), _MM_HINT_T0);
        if (!offsets_.empty()) _mm_prefetch(reinterpret_cast<const char*>(&offsets_[index]), _MM_HINT_T0);
    }

private:
    bool has_offsets() const { return metric_ == DistanceMetric::L2 || metric_ == DistanceMetric::L2Squared; }

    size_t stride_;
    DistanceMetric metric_;
    std::vector<int8_t, LargeBlockAllocator<int8_t, 64>> codes_;
    std::vector<float> weights_;
    std::vector<float> offsets_;  // L2 and L2Squared only
};

}  // namespace qlt
