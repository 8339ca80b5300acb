// A node that a walk reached or a neighbour list is offered, with its distance, and the one
// order of candidates that the heaps, the sorts and every result list follow.
#pragma once

#include <cstdint>

#include "index/node_pos.hpp"

namespace qlt {

// A (distance, id) pair of search_layer, with the node position it resolved to.
struct Candidate {
    float distance;
    NodePos pos;
    uint64_t id;
};

// Ordered by distance, equal distances by id: the order of both heaps and of every result list.
inline bool closer(const Candidate& a, const Candidate& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.id < b.id);
}

// The heap orders as function objects rather than function pointers, so the heap operations
// inline the comparison.
inline constexpr auto further = [](const Candidate& a, const Candidate& b) { return closer(b, a); };
inline constexpr auto nearer = [](const Candidate& a, const Candidate& b) { return closer(a, b); };

}  // namespace qlt
