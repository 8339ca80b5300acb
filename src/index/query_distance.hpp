// Distance from one fixed query vector to stored vectors, bit for bit equal to
// compute_distance(query, stored, metric). For cosine it uses the stored vectors' cached norms
// and computes the query's norm once, which gives the same bits as recomputing both norms.
#pragma once

#include <cmath>
#include <limits>

#include "core/distance.hpp"

namespace qlt {

class QueryDistance {
public:
    QueryDistance(VectorView query, float query_norm, DistanceMetric metric)
        : query_(query), query_norm_(query_norm), metric_(metric) {}

    float operator()(VectorView stored, float stored_norm) const {
        switch (metric_) {
            case DistanceMetric::L2: return std::sqrt(l2_squared(query_, stored));
            case DistanceMetric::DotProduct: return -dot_product(query_, stored);
            case DistanceMetric::L2Squared: return l2_squared(query_, stored);
            case DistanceMetric::Cosine:
            default: return cosine_distance_with_norms(query_, stored, query_norm_, stored_norm);
        }
    }

    float query_norm() const { return query_norm_; }

    // out[r] = the distance to rows[r] (whose norm is norms[r]) for r below `count` (1 to
    // kBatchRows), every row as long as the query; the same bits as the single form.
    void operator()(const float* const rows[], const float norms[], size_t count, float out[]) const {
        switch (metric_) {
            case DistanceMetric::L2:
                l2_squared_batch(query_.data, rows, count, query_.size, out);
                for (size_t r = 0; r < count; ++r) out[r] = std::sqrt(out[r]);
                return;
            case DistanceMetric::DotProduct:
                dot_product_batch(query_.data, rows, count, query_.size, out);
                for (size_t r = 0; r < count; ++r) out[r] = -out[r];
                return;
            case DistanceMetric::L2Squared: l2_squared_batch(query_.data, rows, count, query_.size, out); return;
            case DistanceMetric::Cosine:
            default:
                // An empty query has norm 0, so cosine_from_dot gives 1.0 as for empty vectors.
                dot_product_batch(query_.data, rows, count, query_.size, out);
                for (size_t r = 0; r < count; ++r) out[r] = cosine_from_dot(out[r], query_norm_, norms[r]);
                return;
        }
    }

private:
    VectorView query_;
    float query_norm_;
    DistanceMetric metric_;
};

// The key distances are ordered by. A NaN distance (possible when products overflow to
// opposite infinities) would break the ordering of heaps and sorts; it orders as +infinity,
// behind every real distance and behind absent ids (kMaxDistance).
inline float ordering_key(float distance) {
    return std::isnan(distance) ? std::numeric_limits<float>::infinity() : distance;
}

}  // namespace qlt
