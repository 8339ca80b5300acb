// The neighbour choice of diverse graphs: the HNSW paper's heuristic for selecting neighbours.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "index/candidate.hpp"
#include "index/node_pos.hpp"

namespace qlt {

// Chooses up to `limit` of `candidates`, which are ascending by their distance from the node
// whose list is being built. A candidate is kept only when it is closer to that node than to
// every candidate kept before it: one that is nearer to a kept neighbour is reached through
// that neighbour, so its slot goes to a direction not covered yet. With `fill`, the candidates
// turned down take the slots left over, nearest first, so that a node whose candidates all lie
// in one direction still gets a full list. `covered(candidate, kept)` tells whether the
// candidate lies closer to one of the nodes in `kept` than its distance. `kept` holds the neighbours chosen before (often none), which stay, and
// receives the chosen candidates after them; `turned_down` is working memory.
template <typename Covered>
void select_diverse(std::span<const Candidate> candidates, size_t limit, bool fill, const Covered& covered,
                    std::vector<NodePos>& kept, std::vector<NodePos>& turned_down) {
    turned_down.clear();
    for (const Candidate& candidate : candidates) {
        if (kept.size() == limit) break;
        (covered(candidate, std::span<const NodePos>(kept)) ? turned_down : kept).push_back(candidate.pos);
    }
    if (!fill) return;
    for (size_t i = 0; i < turned_down.size() && kept.size() < limit; ++i) kept.push_back(turned_down[i]);
}

}  // namespace qlt
