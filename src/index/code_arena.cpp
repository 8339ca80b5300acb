/*
 * Appends each vector's codes and key numbers in step, so one row index serves every table that
 * key() reads.
 */
#include "index/code_arena.hpp"

#include "core/distance.hpp"

namespace qlt {

void CodeArena::push_back(VectorView v, float norm) {
    const size_t start = codes_.size();
    // May move the buffer, so the row is addressed by offset afterwards.
    codes_.resize(start + stride_);
    const float scale = encode_vector(v, stride_, codes_.data() + start);
    switch (metric_) {
        case DistanceMetric::DotProduct: weights_.push_back(scale); break;
        case DistanceMetric::L2:
        case DistanceMetric::L2Squared:
            // From |q−v|² = |q|² − 2·q·v + |v|²: scale 0.5 and norm 3 store weight 1, offset 9.
            weights_.push_back(2.0f * scale);
            offsets_.push_back(norm * norm);
            break;
        case DistanceMetric::Cosine:
        default: weights_.push_back(norm < kMinCosineNorm ? 0.0f : scale / norm); break;
    }
}

void CodeArena::reserve(size_t rows) {
    codes_.reserve(rows * stride_);
    weights_.reserve(rows);
    // Otherwise offsets_ stays empty, which key() tests.
    if (has_offsets()) offsets_.reserve(rows);
}

float CodeArena::query_weight(float scale, float norm) const {
    // The 2 of L2 is already in the row's weight.
    if (metric_ == DistanceMetric::DotProduct || has_offsets()) return scale;
    return norm < kMinCosineNorm ? 0.0f : scale / norm;
}

}  // namespace qlt
