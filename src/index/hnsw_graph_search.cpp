// The searches of HnswGraph: a walk down the layers (graph_walk.hpp), or an exact scan of given
// nodes, and the hits they return.
#include <algorithm>
#include <cmath>

#include "index/bounded_ranking.hpp"
#include "index/graph_walk.hpp"
#include "index/hnsw_graph.hpp"

namespace qlt {
namespace {

// Leaves the nodes that `accept` takes, found by `measure` from `entry` on layer `top` down
// with breadth ef, in scratch.results, ranked by exact distance: with rough distances, those
// that can be among the k nearest (bounded_ranking.hpp).
template <typename Measure, typename Accept>
void walk(const NodeTable& nodes, const Measure& measure, VectorView query, const QueryDistance& exact, NodePos entry,
          int32_t top, size_t k, uint64_t ef, SearchScratch& scratch, const Accept& accept) {
    const NodePos start = descend(nodes, measure, entry, top, 1, scratch);
    search_layer(nodes, measure, start, ef, 0, scratch, accept);
    if constexpr (Measure::kRough) rank_nearest_exactly(nodes, query, exact, k, scratch);
}

// The first k of `ranked` (ascending) as hits with their true distances.
std::vector<SearchHit> leading_hits(const NodeTable& nodes, const QueryDistance& query, size_t k,
                                    const std::vector<Candidate>& ranked) {
    const size_t count = std::min(k, ranked.size());
    std::vector<SearchHit> hits;
    hits.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const Candidate& c = ranked[i];
        // Only an infinite ordering key can differ from the true distance (it may stand for NaN).
        const float d = std::isinf(c.distance) ? query(nodes.vector(c.pos), nodes.norm(c.pos)) : c.distance;
        hits.emplace_back(c.id, d);
    }
    return hits;
}

}  // namespace

// The search of every layer down to 0, where only the nodes `accept` takes enter the results.
template <typename Accept>
std::vector<SearchHit> HnswGraph::search_where(VectorView query, size_t k, uint64_t ef, SearchScratch& scratch,
                                               const Accept& accept) const {
    if (entry_ == kNoNode || k == 0) return {};
    const QueryDistance distance_to = nodes_.distance_from(query);
    with_measure(nodes_, query, distance_to, scratch, [&](const auto& measure) {
        walk(nodes_, measure, query, distance_to, entry_, max_level_, k, ef, scratch, accept);
    });
    return leading_hits(nodes_, distance_to, k, scratch.results);
}

std::vector<SearchHit> HnswGraph::search(VectorView query, size_t k, uint64_t ef,
                                         SearchScratch& scratch) const {
    return search_where(query, k, ef, scratch, AcceptEvery{});
}

std::vector<SearchHit> HnswGraph::search_among(VectorView query, size_t k, uint64_t ef, const NodeSelection& among,
                                               SearchScratch& scratch) const {
    return search_where(query, k, ef, scratch, [&](NodePos pos) { return among.contains(pos); });
}

std::vector<SearchHit> HnswGraph::scan(VectorView query, size_t k, std::span<const NodePos> nodes,
                                       SearchScratch& scratch) const {
    const QueryDistance distance_to = nodes_.distance_from(query);
    auto& live = scratch.fresh;
    live.clear();
    for (const NodePos pos : nodes) {
        if (pos < nodes_.node_count() && !nodes_.is_removed(pos)) live.push_back(pos);
    }
    nodes_.distances(distance_to, live, 0, scratch.fresh_distances);
    auto& ranked = scratch.results;
    ranked.clear();
    for (size_t i = 0; i < live.size(); ++i) ranked.push_back({scratch.fresh_distances[i], live[i], nodes_.id(live[i])});
    const size_t count = std::min(k, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(), nearer);
    return leading_hits(nodes_, distance_to, count, ranked);
}

}  // namespace qlt
