// The walk through a graph's layers that searches and insertions share: search_layer, the
// best-first search of one layer, and descend, the greedy path down the layers above it; with
// the two ways a walk compares the query with nodes. A quantized graph walks over the 8-bit
// codes of the vectors (code_arena.hpp), in searches and insertions alike, and ranks what a
// walk ends with by exact distance (rank_exactly).
#pragma once

#include <algorithm>
#include <bit>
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
// The same for the rows of codes: their first two lines (a third of a row at dimension 384)
// while the list is walked, the rest one batch ahead.
inline constexpr size_t kEarlyCodeLines = 2;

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

// Rough distances through the 8-bit codes: the key of code_arena.hpp, in the order of the
// metric's distance, from the integer sum of the query's codes with each row's.
struct CodedMeasure {
    static constexpr bool kRough = true;
    const NodeTable& nodes;
    const QueryCodes& query;
    float query_weight;

    float operator()(NodePos pos) const {
        float out;
        estimate(&pos, 1, &out);
        return out;
    }
    // The first lines of the codes and the numbers that turn their sum into a key; the rest of
    // the row is asked for one batch ahead of its use.
    void prefetch(NodePos pos) const {
        nodes.codes().prefetch(pos, 0, kEarlyCodeLines);
        nodes.codes().prefetch_key(pos);
    }
    void operator()(const std::vector<NodePos>& positions, std::vector<float>& out) const {
        out.resize(positions.size());
        for (size_t start = 0; start < positions.size(); start += kBatchRows) {
            const size_t next_end = std::min(positions.size(), start + 2 * kBatchRows);
            for (size_t i = start + kBatchRows; i < next_end; ++i) {
                nodes.codes().prefetch(positions[i], kEarlyCodeLines, SIZE_MAX);
            }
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
        for (size_t r = 0; r < count; ++r) out[r] = ordering_key(codes.key(positions[r], query_weight, sums[r]));
    }
};

// A distance's bits as an unsigned integer that orders as the floats do (for every value but
// NaN, which ordering_key has replaced): negative values with every bit flipped, the others
// with the sign bit set. −0 is first made +0, which the float order holds equal to it.
inline uint32_t ordered_bits(float distance) {
    const uint32_t bits = std::bit_cast<uint32_t>(distance + 0.0f);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// What goes into a candidate's id while a walk holds it. With exact distances the node's id,
// by which equal distances are ordered, as every result list is. With rough ones a key of the
// distance above the node's position, which orders as (distance, position) does and saves
// loading an id for every node that enters the heaps (rank_exactly puts the ids in).
template <typename Measure>
uint64_t tie_key(const NodeTable& nodes, NodePos pos, float distance) {
    if constexpr (Measure::kRough) {
        return uint64_t{ordered_bits(distance)} << 32 | pos;
    } else {
        return nodes.id(pos);
    }
}

// The order of a walk's heaps: `closer` with exact distances; with rough ones the keys alone,
// in the same order, so that each of the heaps' comparisons is one integer comparison without
// a branch on equal distances.
template <typename Measure>
struct WalkOrder {
    static bool closer_than(const Candidate& a, const Candidate& b) {
        if constexpr (Measure::kRough) {
            return a.id < b.id;
        } else {
            return closer(a, b);
        }
    }
    static constexpr auto further = [](const Candidate& a, const Candidate& b) { return closer_than(b, a); };
    static constexpr auto nearer = [](const Candidate& a, const Candidate& b) { return closer_than(a, b); };
};

// Puts `c` in place of the top of `heap`, a heap under `before` as std::push_heap keeps it (no
// element comes after the top), and restores the heap: one pass down instead of a push and a pop.
template <typename Before>
void replace_top(std::vector<Candidate>& heap, const Candidate& c, const Before& before) {
    const size_t size = heap.size();
    size_t hole = 0;
    for (size_t child = 1; child < size; child = 2 * hole + 1) {
        if (child + 1 < size && before(heap[child], heap[child + 1])) ++child;
        if (!before(c, heap[child])) break;
        heap[hole] = heap[child];
        hole = child;
    }
    heap[hole] = c;
}

// Calls `use` with the measure a walk from `query` takes: its codes in a quantized graph, else
// the exact distances of `exact`.
template <typename Use>
void with_measure(const NodeTable& nodes, VectorView query, const QueryDistance& exact, SearchScratch& scratch,
                  const Use& use) {
    if (nodes.coded()) {
        encode_query(query, nodes.codes().stride(), scratch.query_codes);
        const float weight = nodes.codes().query_weight(scratch.query_codes.scale, exact.query_norm());
        use(CodedMeasure{nodes, scratch.query_codes, weight});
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
    constexpr auto further = WalkOrder<Measure>::further;
    constexpr auto nearer = WalkOrder<Measure>::nearer;
    auto& candidates = scratch.candidates;  // min-heap under `further`: nearest on top
    auto& results = scratch.results;        // max-heap under `nearer`: furthest on top
    candidates.clear();
    results.clear();
    scratch.visited.start(nodes.node_count());
    scratch.visited.visit(entry);
    const float entry_distance = measure(entry);
    const Candidate first{entry_distance, entry, tie_key<Measure>(nodes, entry, entry_distance)};
    candidates.push_back(first);
    if (accept(entry)) results.push_back(first);

    // Whether the results are full and the distance of their furthest, kept in locals: the byte
    // stores of the visited marks may alias anything, and would have the vectors' sizes and
    // first elements loaded again for every neighbour.
    bool full = results.size() >= ef;
    float furthest = results.empty() ? 0.0f : results.front().distance;
    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), further);
        const Candidate nearest = candidates.back();
        candidates.pop_back();
        // The next node to expand is most likely the new nearest candidate: its list loads
        // while this one is expanded.
        if (layer == 0 && !candidates.empty()) nodes.prefetch_base_links(candidates.front().pos);
        if (full && nearest.distance > furthest) break;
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
            if (full && !(d < furthest)) continue;
            const Candidate next{d, fresh[i], tie_key<Measure>(nodes, fresh[i], d)};
            candidates.push_back(next);
            std::push_heap(candidates.begin(), candidates.end(), further);
            if (!accept(next.pos)) continue;
            if (full) {
                replace_top(results, next, nearer);  // `next` is nearer than the top, checked above
            } else {
                results.push_back(next);
                std::push_heap(results.begin(), results.end(), nearer);
                full = results.size() >= ef;
            }
            furthest = results.front().distance;
        }
    }
    // Every position that entered the heaps is live, so no filtering is needed.
    std::sort_heap(results.begin(), results.end(), nearer);
}

// The nearest node on `to_layer` found by walking greedily (breadth 1) from `entry` down from
// `from_layer`; `entry` itself when from_layer is below to_layer.
//
// Each layer takes the steps search_layer takes with breadth 1, without its heaps: a neighbour
// enters them only when nearer than the nearest so far, so the nodes it expands are the
// successive nearest ones, and it stops when an expansion finds none nearer (or the nearest
// has no list on the layer).
template <typename Measure>
NodePos descend(const NodeTable& nodes, const Measure& measure, NodePos entry, int32_t from_layer,
                int32_t to_layer, SearchScratch& scratch) {
    auto& fresh = scratch.fresh;
    auto& distances = scratch.fresh_distances;
    for (int32_t layer = from_layer; layer >= to_layer; --layer) {
        scratch.visited.start(nodes.node_count());
        scratch.visited.visit(entry);
        float nearest = measure(entry);
        for (bool moved = true; moved && layer <= nodes.level(entry);) {
            fresh.clear();
            for (const NodePos listed : nodes.links(entry, layer)) {
                const NodePos pos = nodes.resolve(listed);
                if (pos == kNoNode || !scratch.visited.visit(pos)) continue;
                measure.prefetch(pos);
                fresh.push_back(pos);
            }
            measure(fresh, distances);
            moved = false;
            for (size_t i = 0; i < fresh.size(); ++i) {
                if (distances[i] < nearest) {
                    nearest = distances[i];
                    entry = fresh[i];
                    moved = true;
                }
            }
        }
    }
    return entry;
}

// Replaces the rough distances of scratch.results by exact ones, with the nodes' ids, and
// orders them anew.
inline void rank_exactly(const NodeTable& nodes, const QueryDistance& query, SearchScratch& scratch) {
    auto& found = scratch.results;
    auto& positions = scratch.fresh;
    positions.clear();
    for (const Candidate& c : found) positions.push_back(c.pos);
    nodes.distances(query, positions, 0, scratch.fresh_distances);
    for (size_t i = 0; i < found.size(); ++i) {
        found[i].distance = scratch.fresh_distances[i];
        found[i].id = nodes.id(found[i].pos);
    }
    std::sort(found.begin(), found.end(), nearer);
}

}  // namespace qlt
