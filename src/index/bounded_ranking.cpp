#include "index/bounded_ranking.hpp"

namespace qlt {
namespace {

// The sum of |v|, in eight running sums so that the additions overlap (the bound has room for
// any order of them).
float l1_norm(VectorView v) {
    float sums[8] = {};
    uint32_t i = 0;
    for (; i + 8 <= v.size; i += 8) {
        for (uint32_t lane = 0; lane < 8; ++lane) sums[lane] += std::fabs(v.data[i + lane]);
    }
    for (; i < v.size; ++i) sums[0] += std::fabs(v.data[i]);
    float sum = 0.0f;
    for (const float s : sums) sum += s;
    return sum;
}

}  // namespace

RoughDistanceBounds::RoughDistanceBounds(const NodeTable& nodes, VectorView query, float query_scale,
                                         float query_norm)
    : nodes_(nodes), metric_(nodes.metric()), query_norm_(query_norm) {
    const float d = static_cast<float>(query.size);
    const float root_d = std::sqrt(d);
    // The float sum of |q| is off by far less than this share of it.
    const float l1 = l1_norm(query) * 1.001f;
    // Far above the rounding of a float distance over d numbers (at most about d/8 + 3 units of
    // the last place of its terms, summed over eight lanes) and of the estimate.
    rounding_ = 8.0f * (d + 8.0f) * std::ldexp(1.0f, -24);
    const float half_steps = l1 / 2 + d * query_scale / 4;  // per unit of the row's scale
    switch (metric_) {
        case DistanceMetric::DotProduct:
            per_weight_ = half_steps;
            per_norm_ = query_scale * root_d / 2 + rounding_ * query_norm;
            break;
        case DistanceMetric::L2:
        case DistanceMetric::L2Squared:
            per_weight_ = half_steps;  // the weight is twice the scale: twice the product's error
            per_norm_ = query_scale * root_d;
            break;
        case DistanceMetric::Cosine:
        default:
            if (!(query_norm >= kMinCosineNorm)) {
                usable_ = false;
                break;
            }
            per_weight_ = half_steps / query_norm;
            fixed_ = query_scale / query_norm * root_d / 2 + rounding_;
            break;
    }
    usable_ = usable_ && std::isfinite(per_weight_) && std::isfinite(per_norm_) && std::isfinite(fixed_);
}

float RoughDistanceBounds::least_distance(NodePos pos, float key) const {
    if (!usable_) return std::numeric_limits<float>::quiet_NaN();
    const float norm = nodes_.norm(pos);
    const float bound = per_weight_ * nodes_.codes().weight(pos) + per_norm_ * norm + fixed_;
    switch (metric_) {
        case DistanceMetric::DotProduct: return key - bound;
        case DistanceMetric::L2:
        case DistanceMetric::L2Squared: {
            const float reach = query_norm_ + norm;
            return key + query_norm_ * query_norm_ - bound - rounding_ * reach * reach;
        }
        case DistanceMetric::Cosine:
        default: return 1.0f + key - bound;
    }
}

float RoughDistanceBounds::comparable(float kth) const {
    if (metric_ != DistanceMetric::L2) return kth;
    return kth * kth * (1.0f + std::ldexp(1.0f, -20));
}

void rank_nearest_exactly(const NodeTable& nodes, VectorView query, const QueryDistance& exact, size_t k,
                          SearchScratch& scratch) {
    auto& found = scratch.results;
    if (found.size() <= k) {
        rank_exactly(nodes, exact, scratch);
        return;
    }
    auto& positions = scratch.fresh;
    auto& distances = scratch.fresh_distances;
    // The k nearest by the codes first: the k-th of their exact distances rules out the others.
    const size_t first = k;
    positions.clear();
    for (size_t i = 0; i < first; ++i) positions.push_back(found[i].pos);
    nodes.distances(exact, positions, 0, distances);
    float kth = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < first; ++i) {
        found[i].distance = distances[i];
        kth = std::max(kth, distances[i]);
    }
    // The others, unless the codes put them further than the k-th.
    const RoughDistanceBounds bounds(nodes, query, scratch.query_codes.scale, exact.query_norm());
    positions.clear();
    for (size_t i = first; i < found.size(); ++i) {
        if (!bounds.rules_out(found[i].pos, found[i].distance, kth)) positions.push_back(found[i].pos);
    }
    nodes.distances(exact, positions, 0, distances);
    found.resize(first);
    for (size_t i = 0; i < positions.size(); ++i) found.push_back({distances[i], positions[i], 0});
    for (Candidate& c : found) c.id = nodes.id(c.pos);
    std::sort(found.begin(), found.end(), nearer);
}

}  // namespace qlt
