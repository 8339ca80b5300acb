// The walk through a graph's layers that searches and insertions share: search_layer, the
// best-first search of one layer, and descend, the greedy path down the layers above it; with
// the two ways a walk compares the query with nodes. A quantized graph walks over the 8-bit
// codes of the vectors (code_arena.hpp), in searches and insertions alike, and ranks the nodes
// a walk ends with by exact distance.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/distance.hpp"
#include "index/candidate.hpp"
#include "index/node_table.hpp"
#include "index/search_scratch.hpp"
#include "index/vector_codes.hpp"

namespace qlt {

// While search_layer walks a neighbour list it prefetches at most this many leading cache lines
// of each unvisited neighbour's row; the rest of a longer row is prefetched one batch ahead of
// the distance computation. Asking for every line of 32 long rows at once fills the
// processor's queue of outstanding loads and stalls the walk itself.
inline constexpr size_t kEarlyPrefetchLines = 8;

// The results filter of an unrestricted walk: constant, so the plain walk tests nothing.
struct AcceptEvery {
    constexpr bool operator()(NodePos) const { return true; }
};

// Exact distances through the vector rows: every insertion and search of a graph that is not
// quantized.
struct ExactMeasure {
    static constexpr bool kRough = false;
    const NodeTable& nodes;
    QueryDistance query;

    float operator()(NodePos pos) const { return nodes.distance(query, pos); }
    void prefetch(NodePos pos) const { nodes.prefetch_row(pos, 0, kEarlyPrefetchLines); }
    void operator()(const std::vector<NodePos>& positions, std::vector<float>& out) const {
        nodes.distances(query, positions, kEarlyPrefetchLines, out);
    }
};

// Rough distances through the 8-bit codes: the dot product estimated from the codes, then the
// metric's distance from it and the exact norms (for L2, |q|² + |v|² − 2·q·v).
struct CodedMeasure {
    static constexpr bool kRough = true;
    const NodeTable& nodes;
    const QueryCodes& query;
    float query_norm;

    float operator()(NodePos pos) const {
        float out;
        estimate(&pos, 1, &out);
        return out;
    }
    void prefetch(NodePos pos) const { nodes.codes().prefetch(pos); }
    void operator()(const std::vector<NodePos>& positions, std::vector<float>& out) const {
        out.resize(positions.size());
        for (size_t start = 0; start < positions.size(); start += kBatchRows) {
            estimate(positions.data() + start, std::min(kBatchRows, positions.size() - start), out.data() + start);
        }
    }

private:
    void estimate(const NodePos* positions, size_t count, float out[]) const {
        const CodeArena& codes = nodes.codes();
        const int8_t* rows[kBatchRows];
        int32_t sums[kBatchRows];
        for (size_t r = 0; r < count; ++r) rows[r] = codes.row(positions[r]);
        code_dot_batch(query.codes.data(), rows, count, codes.stride(), sums);
        for (size_t r = 0; r < count; ++r) {
            const float dot = query.scale * codes.scale(positions[r]) * static_cast<float>(sums[r]);
            out[r] = ordering_key(from_dot(dot, nodes.norm(positions[r])));
        }
    }
    float from_dot(float dot, float norm) const {
        const float squared = std::max(0.0f, query_norm * query_norm + norm * norm - 2.0f * dot);
        switch (nodes.metric()) {
            case DistanceMetric::L2: return std::sqrt(squared);
            case DistanceMetric::DotProduct: return -dot;
            case DistanceMetric::L2Squared: return squared;
            case DistanceMetric::Cosine:
            default: return cosine_from_dot(dot, query_norm, norm);
        }
    }
};

// Calls `use` with the measure a walk from `query` takes: its codes in a quantized graph, else
// the exact distances of `exact`.
template <typename Use>
void with_measure(const NodeTable& nodes, VectorView query, const QueryDistance& exact, SearchScratch& scratch,
                  const Use& use) {
    if (nodes.coded()) {
        encode_query(query, nodes.codes().stride(), scratch.query_codes);
        use(CodedMeasure{nodes, scratch.query_codes, exact.query_norm()});
    } else {
        use(ExactMeasure{nodes, exact});
    }
}

// Leaves the ef nearest nodes of `layer` that `measure` finds from `entry` in scratch.results,
// ascending. Only nodes that `accept` takes enter the results; every node reached is a
// candidate to expand.
template <typename Measure, typename Accept = AcceptEvery>
void search_layer(const NodeTable& nodes, const Measure& measure, NodePos entry, uint64_t ef, int32_t layer,
                  SearchScratch& scratch, const Accept& accept = {}) {
    auto& candidates = scratch.candidates;  // min-heap under `further`: nearest on top
    auto& results = scratch.results;        // max-heap under `nearer`: furthest on top
    candidates.clear();
    results.clear();
    scratch.visited.start(nodes.node_count());
    scratch.visited.visit(entry);
    const Candidate first{measure(entry), entry, nodes.id(entry)};
    candidates.push_back(first);
    if (accept(entry)) results.push_back(first);

    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), further);
        const Candidate nearest = candidates.back();
        candidates.pop_back();
        // The next node to expand is most likely the new nearest candidate: its list loads
        // while this one is expanded.
        if (layer == 0 && !candidates.empty()) nodes.prefetch_base_links(candidates.front().pos);
        if (results.size() >= ef && nearest.distance > results.front().distance) break;
        if (layer > nodes.level(nearest.pos)) continue;
        // Mark the unvisited live neighbours in list order, compute their distances together,
        // then offer them to the heaps in list order: the same pushes as one at a time.
        auto& fresh = scratch.fresh;
        fresh.clear();
        for (const NodePos listed : nodes.links(nearest.pos, layer)) {
            const NodePos pos = nodes.resolve(listed);
            if (pos == kNoNode || !scratch.visited.visit(pos)) continue;
            measure.prefetch(pos);  // in flight while the rest of the list is walked
            fresh.push_back(pos);
        }
        measure(fresh, scratch.fresh_distances);
        for (size_t i = 0; i < fresh.size(); ++i) {
            const float d = scratch.fresh_distances[i];
            if (results.size() >= ef && !(d < results.front().distance)) continue;
            const Candidate next{d, fresh[i], nodes.id(fresh[i])};
            candidates.push_back(next);
            std::push_heap(candidates.begin(), candidates.end(), further);
            if (!accept(next.pos)) continue;
            results.push_back(next);
            std::push_heap(results.begin(), results.end(), nearer);
            if (results.size() > ef) {
                std::pop_heap(results.begin(), results.end(), nearer);
                results.pop_back();
            }
        }
    }
    // Every position that entered the heaps is live, so no filtering is needed.
    std::sort_heap(results.begin(), results.end(), nearer);
}

// The nearest node on `to_layer` found by walking greedily (breadth 1) from `entry` down from
// `from_layer`; `entry` itself when from_layer is below to_layer.
template <typename Measure>
NodePos descend(const NodeTable& nodes, const Measure& measure, NodePos entry, int32_t from_layer,
                int32_t to_layer, SearchScratch& scratch) {
    for (int32_t layer = from_layer; layer >= to_layer; --layer) {
        search_layer(nodes, measure, entry, 1, layer, scratch);
        if (!scratch.results.empty()) entry = scratch.results.front().pos;
    }
    return entry;
}

// Replaces the rough distances of scratch.results by exact ones and orders them anew.
inline void rank_exactly(const NodeTable& nodes, const QueryDistance& query, SearchScratch& scratch) {
    auto& found = scratch.results;
    auto& positions = scratch.fresh;
    positions.clear();
    for (const Candidate& c : found) positions.push_back(c.pos);
    nodes.distances(query, positions, 0, scratch.fresh_distances);
    for (size_t i = 0; i < found.size(); ++i) found[i].distance = scratch.fresh_distances[i];
    std::sort(found.begin(), found.end(), nearer);
}

}  // namespace qlt
