// How a Diverse graph chooses a neighbour list: the heuristic of neighbor_selection.hpp over
// exact distances between stored vectors, with its working memory kept between calls so that
// a choice allocates only while the lists it sees grow.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "index/candidate.hpp"
#include "index/node_pos.hpp"
#include "index/node_table.hpp"

namespace qlt {

// Where a diverse choice fills the slots it leaves free with candidates it turned down,
// measured on clustered vectors: the list of a new node and a list mended after a removal
// are filled (both raise recall, the latter most after heavy removal); a list pruned because
// it overflowed is not, so that it has room again and the next links are appended unpruned.
inline constexpr bool kFillNewList = true;
inline constexpr bool kFillPrunedList = false;
inline constexpr bool kFillMendedList = true;

class DiverseChoice {
public:
    // Appends to `kept` (the neighbours chosen before, which stay) the candidates of `sorted`
    // that the heuristic keeps, up to `limit` in all. `sorted` is ascending by distance from
    // the node whose list is being built.
    void choose(const NodeTable& nodes, std::span<const Candidate> sorted, size_t limit, bool fill,
                std::vector<NodePos>& kept);
    // As choose, for the nodes at `offered` ranked first by their distance from `node`.
    void choose_among(const NodeTable& nodes, NodePos node, const std::vector<NodePos>& offered, size_t limit,
                      bool fill, std::vector<NodePos>& kept);

private:
    std::vector<float> distances_;
    std::vector<Candidate> pool_;  // the offered nodes, nearest first
    std::vector<NodePos> turned_down_;
};

}  // namespace qlt
