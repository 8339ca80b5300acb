// The exact ranking that ends a quantized search: of the candidates its walk ends with, only
// those that the codes cannot rule out of the k nearest are compared exactly. The k nearest,
// their distances and their order are those of comparing every candidate, bit for bit; what is
// saved is reading the whole float row of every other candidate (each is 24 cache lines at
// dimension 384, against 6 for its codes).
//
// A candidate is ruled out when even the least distance its codes allow exceeds the k-th
// exact distance among the candidates nearest by the codes. With the query's codes q' = q/s_q
// and a row's codes v' = v/s_v, each number rounded to the nearest step,
//
//     |q·v − s_q·s_v·(q'·v')| ≤ s_v/2·|q|₁ + s_q/2·(√d·|v| + d·s_v/2),
//
// since each of the row's numbers is off by at most s_v/2 and each of the query's by at most
// s_q/2, and |v|₁ ≤ √d·|v|. Each metric's distance follows from the product as in code_arena.hpp;
// a further margin covers the rounding of the float arithmetic on both sides, far more than
// it can be.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/distance.hpp"
#include "index/candidate.hpp"
#include "index/graph_walk.hpp"
#include "index/node_table.hpp"
#include "index/search_scratch.hpp"

namespace qlt {

class RoughDistanceBounds {
public:
    // For a query with `codes` (of scale s_q), whose norm is `query_norm`.
    RoughDistanceBounds(const NodeTable& nodes, VectorView query, float query_scale, float query_norm);

    // Whether the candidate at `pos`, whose rough key is `key`, cannot be nearer than the
    // exact ordering key `kth`.
    bool rules_out(NodePos pos, float key, float kth) const {
        const float lower = least_distance(pos, key);
        return std::isfinite(lower) && lower > comparable(kth);
    }

private:
    float least_distance(NodePos pos, float key) const;
    // `kth` in the units least_distance gives: for L2 its square, with room for its rounding.
    float comparable(float kth) const;

    const NodeTable& nodes_;
    DistanceMetric metric_;
    bool usable_ = true;      // false: nothing is ruled out
    float per_weight_ = 0.0f;  // the bound is per_weight · weight + per_norm · |v| + fixed
    float per_norm_ = 0.0f;
    float fixed_ = 0.0f;
    float rounding_ = 0.0f;   // relative margin for the float arithmetic
    float query_norm_ = 0.0f;
};

// Replaces scratch.results (ascending by rough key) with the candidates that can be among the k
// nearest, with exact distances and ids, ascending (ties by id). `query` was walked with the
// codes in scratch.query_codes.
void rank_nearest_exactly(const NodeTable& nodes, VectorView query, const QueryDistance& exact, size_t k,
                          SearchScratch& scratch);

}  // namespace qlt
