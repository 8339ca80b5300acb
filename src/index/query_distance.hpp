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
