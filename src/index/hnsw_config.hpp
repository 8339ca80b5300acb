// Configuration of the HNSW graph index and the shape of one search hit.
#pragma once

#include <cstdint>
#include <utility>

#include "core/types.hpp"

namespace qlt {

struct HnswConfig {
    uint32_t dimension = 512;
    uint64_t max_elements = 1000000;  // capacity in live nodes
    uint64_t m = 16;                  // neighbours per list above layer 0; layer 0 keeps up to 2·m
    uint64_t ef_construction = 200;   // candidate list size while inserting
    uint64_t ef_search = 50;          // candidate list size on layer 0 while searching
    DistanceMetric metric = DistanceMetric::Cosine;
    uint64_t seed = 42;               // seed of the level generator
    NeighborSelection neighbor_selection = NeighborSelection::Nearest;
    // Searches and insertions walk the graph over 8-bit codes of the vectors and rank the
    // nearest of what they found by exact distance: about a quarter of the memory traffic for
    // a copy of a quarter the size.
    bool quantized_search = false;
};

// The longest neighbour list a graph with `m` keeps on `layer`: m above layer 0 and 2·m on
// layer 0, which holds every node (the HNSW paper's choice; an m too large to double keeps as
// many as 64 bits count). Insertion prunes a list that would grow past it, so a saved list
// longer than this cannot come from the writer.
constexpr uint64_t max_links(uint64_t m, int32_t layer) {
    if (layer > 0) return m;
    return m > UINT64_MAX / 2 ? UINT64_MAX : 2 * m;
}

// The settings a saved graph does not record, which a loaded graph goes on with.
struct UnsavedGraphSettings {
    NeighborSelection neighbor_selection = NeighborSelection::Nearest;
    bool quantized_search = false;
};

// (id, distance): one search result, nearest first in every result list.
using SearchHit = std::pair<uint64_t, float>;

}  // namespace qlt
