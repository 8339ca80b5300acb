#include "index/hnsw_graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/distance.hpp"
#include "index/neighbor_selection.hpp"

namespace qlt {
namespace {

HnswConfig with_usable_m(HnswConfig config) {
    config.m = std::max<uint64_t>(config.m, 2);
    return config;
}

// The heap orders as function objects rather than function pointers, so the heap operations
// inline the comparison.
constexpr auto further = [](const Candidate& a, const Candidate& b) { return closer(b, a); };
constexpr auto nearer = [](const Candidate& a, const Candidate& b) { return closer(a, b); };

// While search_layer walks a neighbour list it prefetches at most this many leading cache lines
// of each unvisited neighbour's row; the rest of a longer row is prefetched one batch ahead of
// the distance computation. Asking for every line of 32 long rows at once fills the
// processor's queue of outstanding loads and stalls the walk itself.
constexpr size_t kEarlyPrefetchLines = 8;

// A diverse graph cleans a node's list of possible sources once the list reaches this length
// and again at each power of two above it.
constexpr size_t kSourcesCleanedFrom = 64;

// Where a diverse choice fills the slots it leaves free with candidates it turned down,
// measured on clustered vectors: the list of a new node and a list mended after a removal
// are filled (both raise recall, the latter most after heavy removal); a list pruned because
// it overflowed is not, so that it has room again and the next links are appended unpruned.
constexpr bool kFillNewList = true;
constexpr bool kFillPrunedList = false;
constexpr bool kFillMendedList = true;

}  // namespace

HnswGraph::HnswGraph(const HnswConfig& config)
    : config_(with_usable_m(config)),
      levels_(config_.seed, config_.m),
      layer0_links_(max_links(0)),
      vectors_(config_.dimension),
      codes_(config_.dimension) {}

size_t HnswGraph::max_links(int32_t layer) const {
    if (layer > 0) return config_.m;
    return config_.m > SIZE_MAX / 2 ? SIZE_MAX : 2 * config_.m;
}

QueryDistance HnswGraph::distance_from(VectorView query) const {
    return QueryDistance(query, norm(query), config_.metric);
}

QueryDistance HnswGraph::distance_from_node(NodePos pos) const {
    return QueryDistance(vectors_.row(pos), norms_[pos], config_.metric);
}

float HnswGraph::distance(const QueryDistance& from, NodePos to) const {
    return ordering_key(from(vectors_.row(to), norms_[to]));
}

// The ordering keys of the distances from `from` to every node in `to`, computed kBatchRows
// at a time; each equals distance(from, node). While one batch is computed, the rows of the
// next are prefetched from cache line `prefetched_lines` on (the caller asked for the lines
// before).
void HnswGraph::distances(const QueryDistance& from, const std::vector<NodePos>& to, size_t prefetched_lines,
                          std::vector<float>& out) const {
    out.resize(to.size());
    const float* rows[kBatchRows];
    float norms[kBatchRows];
    for (size_t start = 0; start < to.size(); start += kBatchRows) {
        const size_t count = std::min(kBatchRows, to.size() - start);
        const size_t next_end = std::min(to.size(), start + 2 * kBatchRows);
        for (size_t i = start + kBatchRows; i < next_end; ++i) vectors_.prefetch(to[i], prefetched_lines);
        for (size_t r = 0; r < count; ++r) {
            rows[r] = vectors_.row(to[start + r]).data;
            norms[r] = norms_[to[start + r]];
        }
        float* batch = out.data() + start;
        from(rows, norms, count, batch);
        for (size_t r = 0; r < count; ++r) batch[r] = ordering_key(batch[r]);
    }
}

std::optional<NodePos> HnswGraph::find(uint64_t id) const {
    const auto it = id_table_.find(id);
    if (it == id_table_.end()) return std::nullopt;
    return it->second;
}

// Exact distances through the vector rows: every insertion and search of a graph that is not
// quantized.
struct HnswGraph::ExactMeasure {
    static constexpr bool kRough = false;
    const HnswGraph& graph;
    QueryDistance query;

    float operator()(NodePos pos) const { return graph.distance(query, pos); }
    void prefetch(NodePos pos) const { graph.vectors_.prefetch(pos, 0, kEarlyPrefetchLines); }
    void operator()(const std::vector<NodePos>& nodes, std::vector<float>& out) const {
        graph.distances(query, nodes, kEarlyPrefetchLines, out);
    }
};

// Rough distances through the 8-bit codes: the dot product estimated from the codes, then the
// metric's distance from it and the exact norms (for L2, |q|² + |v|² − 2·q·v).
struct HnswGraph::CodedMeasure {
    static constexpr bool kRough = true;
    const HnswGraph& graph;
    const QueryCodes& query;
    float query_norm;

    float operator()(NodePos pos) const {
        float out;
        estimate(&pos, 1, &out);
        return out;
    }
    void prefetch(NodePos pos) const { graph.codes_.prefetch(pos); }
    void operator()(const std::vector<NodePos>& nodes, std::vector<float>& out) const {
        out.resize(nodes.size());
        for (size_t start = 0; start < nodes.size(); start += kBatchRows) {
            estimate(nodes.data() + start, std::min(kBatchRows, nodes.size() - start), out.data() + start);
        }
    }

private:
    void estimate(const NodePos* nodes, size_t count, float out[]) const {
        const int8_t* rows[kBatchRows];
        int32_t sums[kBatchRows];
        for (size_t r = 0; r < count; ++r) rows[r] = graph.codes_.row(nodes[r]);
        code_dot_batch(query.codes.data(), rows, count, graph.codes_.stride(), sums);
        for (size_t r = 0; r < count; ++r) {
            const float dot = query.scale * graph.codes_.scale(nodes[r]) * static_cast<float>(sums[r]);
            out[r] = ordering_key(from_dot(dot, graph.norms_[nodes[r]]));
        }
    }
    float from_dot(float dot, float norm) const {
        const float squared = std::max(0.0f, query_norm * query_norm + norm * norm - 2.0f * dot);
        switch (graph.config_.metric) {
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
void HnswGraph::with_measure(VectorView query, const QueryDistance& exact, SearchScratch& scratch,
                             const Use& use) const {
    if (config_.quantized_search) {
        encode_query(query, codes_.stride(), scratch.query_codes);
        use(CodedMeasure{*this, scratch.query_codes, exact.query_norm()});
    } else {
        use(ExactMeasure{*this, exact});
    }
}

// Only nodes that `accept` takes enter the results; every node reached is a candidate to expand.
template <typename Measure, typename Accept>
void HnswGraph::search_layer(const Measure& measure, NodePos entry, uint64_t ef, int32_t layer,
                             SearchScratch& scratch, const Accept& accept) const {
    auto& candidates = scratch.candidates;  // min-heap under `further`: nearest on top
    auto& results = scratch.results;        // max-heap under `nearer`: furthest on top
    candidates.clear();
    results.clear();
    scratch.visited.start(ids_.size());
    scratch.visited.visit(entry);
    const Candidate first{measure(entry), entry, ids_[entry]};
    candidates.push_back(first);
    if (accept(entry)) results.push_back(first);

    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), further);
        const Candidate nearest = candidates.back();
        candidates.pop_back();
        // The next node to expand is most likely the new nearest candidate: its list loads
        // while this one is expanded.
        if (layer == 0 && !candidates.empty()) layer0_links_.prefetch(candidates.front().pos);
        if (results.size() >= ef && nearest.distance > results.front().distance) break;
        if (layer > node_levels_[nearest.pos]) continue;
        // Mark the unvisited live neighbours in list order, compute their distances together,
        // then offer them to the heaps in list order: the same pushes as one at a time.
        auto& fresh = scratch.fresh;
        fresh.clear();
        for (const NodePos listed : links(nearest.pos, layer)) {
            const NodePos pos = resolve(listed);
            if (pos == kNoNode || !scratch.visited.visit(pos)) continue;
            measure.prefetch(pos);  // in flight while the rest of the list is walked
            fresh.push_back(pos);
        }
        measure(fresh, scratch.fresh_distances);
        for (size_t i = 0; i < fresh.size(); ++i) {
            const float d = scratch.fresh_distances[i];
            if (results.size() >= ef && !(d < results.front().distance)) continue;
            const Candidate next{d, fresh[i], ids_[fresh[i]]};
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

template <typename Measure>
NodePos HnswGraph::descend(const Measure& measure, NodePos entry, int32_t from_layer, int32_t to_layer,
                           SearchScratch& scratch) const {
    for (int32_t layer = from_layer; layer >= to_layer; --layer) {
        search_layer(measure, entry, 1, layer, scratch);
        if (!scratch.results.empty()) entry = scratch.results.front().pos;
    }
    return entry;
}

Result<void> HnswGraph::insert(uint64_t id, VectorView vector, SearchScratch& scratch) {
    if (id_table_.size() >= config_.max_elements || ids_.size() >= kNoNode) {
        return fail(ErrorCode::CapacityExceeded, "Index capacity reached");
    }
    if (id_table_.contains(id)) return fail(ErrorCode::AlreadyExists, "Vector ID already exists");

    const int32_t level = levels_.draw(max_level_);
    const NodePos pos = add_node(id, level, vector);
    if (entry_ == kNoNode) {
        entry_ = pos;
        max_level_ = level;
        return {};
    }

    const QueryDistance exact = distance_from_node(pos);
    with_measure(vector, exact, scratch,
                 [&](const auto& measure) { link_new_node(measure, exact, pos, level, scratch); });
    if (level > max_level_) {
        max_level_ = level;
        entry_ = pos;
    }
    return {};
}

// Searches each layer of the new node at `pos` for its neighbours with `measure`, ranks them by
// exact distance (`exact`) and links them both ways.
template <typename Measure>
void HnswGraph::link_new_node(const Measure& measure, const QueryDistance& exact, NodePos pos, int32_t level,
                              SearchScratch& scratch) {
    NodePos entry = descend(measure, entry_, max_level_, level + 1, scratch);
    for (int32_t layer = std::min(max_level_, level); layer >= 0; --layer) {
        search_layer(measure, entry, config_.ef_construction, layer, scratch);
        if (Measure::kRough) rank_exactly(exact, scratch);
        const auto& found = scratch.results;
        if (diverse()) {
            // m links on every layer, as in a Nearest graph: letting a new node take 2·m on
            // layer 0 raised recall@10 at ef 10 only from 0.987 to 0.992 and made building
            // slower, since every link of the new node may prune its neighbour's list.
            chosen_.clear();
            select_diverse_from(found, config_.m, kFillNewList, chosen_);
        } else {
            // `found` is already in ascending distance order (ties by id), so sorting it by
            // distance with a stable sort leaves it as it is: keeping the first m is the pruning.
            chosen_.clear();
            for (size_t i = 0; i < found.size() && i < config_.m; ++i) chosen_.push_back(found[i].pos);
        }
        set_links(pos, layer, chosen_);
        for (const NodePos neighbour : chosen_) link_back(neighbour, pos, layer);
        if (!found.empty()) entry = found.front().pos;
    }
}

// Adds `added` to the list of `neighbour` on `layer` unless the list already names its id; a
// list that would grow past its limit is pruned instead.
void HnswGraph::link_back(NodePos neighbour, NodePos added, int32_t layer) {
    if (node_levels_[neighbour] < layer) return;
    const std::span<const NodePos> current = links(neighbour, layer);
    const uint64_t added_id = ids_[added];
    for (const NodePos listed : current) {
        if (ids_[listed] == added_id) return;
    }
    if (current.size() >= max_links(layer)) {
        if (diverse()) {
            prune_diverse(neighbour, added, layer);
        } else {
            prune_nearest(neighbour, added, layer);
        }
        return;
    }
    if (layer == 0) {
        layer0_links_.push_back(neighbour, added);
    } else {
        upper_links_[neighbour][static_cast<size_t>(layer) - 1].push_back(added);
    }
    if (diverse()) note_link(neighbour, added);
}

// The full list of `neighbour` with `added` appended, sorted by distance from the neighbour's
// own vector (absent entries last) and cut to the limit. The sort is stable: equal distances
// keep their list order.
void HnswGraph::prune_nearest(NodePos neighbour, NodePos added, int32_t layer) {
    const std::span<const NodePos> current = links(neighbour, layer);
    auto& list = prune_list_;
    list.assign(current.begin(), current.end());
    list.push_back(added);
    const QueryDistance from = distance_from_node(neighbour);
    prune_live_.clear();
    for (const NodePos listed : list) {
        const NodePos pos = resolve(listed);
        if (pos != kNoNode) prune_live_.push_back(pos);
    }
    distances(from, prune_live_, 0, prune_distances_);
    prune_keys_.clear();
    size_t live = 0;
    for (uint32_t i = 0; i < list.size(); ++i) {
        const bool absent = resolve(list[i]) == kNoNode;
        prune_keys_.emplace_back(absent ? kMaxDistance : prune_distances_[live++], i);
    }
    // Ordering by (distance, original index) is a stable sort by distance, with each
    // distance computed once.
    std::sort(prune_keys_.begin(), prune_keys_.end());
    prune_kept_.clear();
    for (size_t i = 0; i < max_links(layer); ++i) prune_kept_.push_back(list[prune_keys_[i].second]);
    replace_links(neighbour, layer, prune_kept_);
}

// The live entries of the full list of `neighbour` and `added`, chosen anew by the diverse
// heuristic.
void HnswGraph::prune_diverse(NodePos neighbour, NodePos added, int32_t layer) {
    prune_live_.clear();
    for (const NodePos listed : links(neighbour, layer)) {
        const NodePos pos = resolve(listed);
        if (pos != kNoNode) prune_live_.push_back(pos);
    }
    prune_live_.push_back(added);
    offer_sorted(neighbour, prune_live_);
    prune_kept_.clear();
    select_diverse_from(pool_, max_links(layer), kFillPrunedList, prune_kept_);
    replace_links(neighbour, layer, prune_kept_);
    if (std::find(prune_kept_.begin(), prune_kept_.end(), added) != prune_kept_.end()) note_link(neighbour, added);
}

// pool_ = the nodes at `positions` with their distances from `node`, nearest first.
void HnswGraph::offer_sorted(NodePos node, const std::vector<NodePos>& positions) {
    distances(distance_from_node(node), positions, 0, prune_distances_);
    pool_.clear();
    for (size_t i = 0; i < positions.size(); ++i) pool_.push_back({prune_distances_[i], positions[i], ids_[positions[i]]});
    std::sort(pool_.begin(), pool_.end(), closer);
}

void HnswGraph::select_diverse_from(const std::vector<Candidate>& sorted, size_t limit, bool fill,
                                    std::vector<NodePos>& kept) {
    select_diverse(sorted, limit, fill, [this](const Candidate& c, std::span<const NodePos> near) {
        return closer_to_any(c, near);
    }, kept, turned_down_);
}

// Whether a node in `near` lies closer to the candidate than the candidate's own distance.
// The distances are computed kBatchRows at a time, stopping at the first batch that decides.
bool HnswGraph::closer_to_any(const Candidate& candidate, std::span<const NodePos> near) const {
    const QueryDistance from = distance_from_node(candidate.pos);
    const float* rows[kBatchRows];
    float norms[kBatchRows];
    float out[kBatchRows];
    for (size_t start = 0; start < near.size(); start += kBatchRows) {
        const size_t count = std::min(kBatchRows, near.size() - start);
        for (size_t r = 0; r < count; ++r) {
            rows[r] = vectors_.row(near[start + r]).data;
            norms[r] = norms_[near[start + r]];
        }
        from(rows, norms, count, out);
        for (size_t r = 0; r < count; ++r) {
            if (ordering_key(out[r]) < candidate.distance) return true;
        }
    }
    return false;
}

Result<void> HnswGraph::remove(uint64_t id) {
    const auto it = id_table_.find(id);
    if (it == id_table_.end()) return fail(ErrorCode::NotFound, "Vector ID not found");
    const NodePos pos = it->second;
    removed_[pos] = 1;
    id_table_.erase(it);
    if (diverse()) reconnect_sources_of(pos);
    if (pos == entry_) choose_new_entry_point();
    return {};
}

void HnswGraph::note_link(NodePos from, NodePos to) {
    auto& sources = linked_from_[to];
    sources.push_back(from);
    if (sources.size() >= kSourcesCleanedFrom && std::has_single_bit(sources.size())) forget_stale_sources(to);
}

bool HnswGraph::lists(NodePos from, NodePos to) const {
    for (int32_t layer = 0; layer <= node_levels_[from]; ++layer) {
        const auto list = links(from, layer);
        if (std::find(list.begin(), list.end(), to) != list.end()) return true;
    }
    return false;
}

// Leaves in the sources of `to` each live node that lists it, once.
void HnswGraph::forget_stale_sources(NodePos to) {
    auto& sources = linked_from_[to];
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    std::erase_if(sources, [&](NodePos from) { return removed_[from] != 0 || !lists(from, to); });
}

// Every live node that listed the removed node gets, on each layer where it did, a list chosen
// anew from its other neighbours and the removed node's neighbours: the paths that ran through
// the removed node now run around it.
void HnswGraph::reconnect_sources_of(NodePos removed) {
    forget_stale_sources(removed);
    sources_.swap(linked_from_[removed]);
    linked_from_[removed].clear();
    for (const NodePos source : sources_) {
        const int32_t top = std::min(node_levels_[source], node_levels_[removed]);
        for (int32_t layer = 0; layer <= top; ++layer) {
            const auto list = links(source, layer);
            if (std::find(list.begin(), list.end(), removed) != list.end()) reconnect(source, removed, layer);
        }
    }
}

// The node keeps the rest of its list, already chosen by the heuristic, and the removed node's
// neighbours are offered beside it, nearest first: those the heuristic accepts fill the slot.
void HnswGraph::reconnect(NodePos node, NodePos removed, int32_t layer) {
    prune_kept_.clear();
    for (const NodePos listed : links(node, layer)) {
        const NodePos pos = resolve(listed);
        if (pos != kNoNode) prune_kept_.push_back(pos);
    }
    const size_t before = prune_kept_.size();
    prune_live_.clear();
    for (const NodePos listed : links(removed, layer)) {
        const NodePos pos = resolve(listed);
        const bool listed_already = std::find(prune_kept_.begin(), prune_kept_.end(), pos) != prune_kept_.end();
        if (pos != kNoNode && pos != node && !listed_already) prune_live_.push_back(pos);
    }
    offer_sorted(node, prune_live_);
    select_diverse_from(pool_, max_links(layer), kFillMendedList, prune_kept_);
    replace_links(node, layer, prune_kept_);
    for (size_t i = before; i < prune_kept_.size(); ++i) note_link(node, prune_kept_[i]);
}

// A removed entry point could not be expanded, so every search would come back empty. The
// live node with the highest level (the earliest one among equals) takes its place and the
// top layer becomes that node's level; with no live node left the graph is as new.
void HnswGraph::choose_new_entry_point() {
    entry_ = kNoNode;
    max_level_ = 0;
    for (NodePos pos = 0; pos < ids_.size(); ++pos) {
        if (removed_[pos] == 0 && (entry_ == kNoNode || node_levels_[pos] > max_level_)) {
            entry_ = pos;
            max_level_ = node_levels_[pos];
        }
    }
}

// The search of every layer down to 0, where only the nodes `accept` takes enter the results.
template <typename Accept>
std::vector<SearchHit> HnswGraph::search_where(VectorView query, size_t k, uint64_t ef, SearchScratch& scratch,
                                               const Accept& accept) const {
    if (entry_ == kNoNode || k == 0) return {};
    const QueryDistance distance_to = distance_from(query);
    with_measure(query, distance_to, scratch,
                 [&](const auto& measure) { walk(measure, distance_to, ef, scratch, accept); });
    return leading_hits(distance_to, k, scratch.results);
}

// Leaves the ef nearest nodes that `accept` takes, found by `measure` and ranked by exact
// distance, in scratch.results.
template <typename Measure, typename Accept>
void HnswGraph::walk(const Measure& measure, const QueryDistance& exact, uint64_t ef, SearchScratch& scratch,
                     const Accept& accept) const {
    const NodePos entry = descend(measure, entry_, max_level_, 1, scratch);
    search_layer(measure, entry, ef, 0, scratch, accept);
    if (Measure::kRough) rank_exactly(exact, scratch);
}

// Replaces the rough distances of scratch.results by exact ones and orders them anew.
void HnswGraph::rank_exactly(const QueryDistance& query, SearchScratch& scratch) const {
    auto& found = scratch.results;
    auto& nodes = scratch.fresh;
    nodes.clear();
    for (const Candidate& c : found) nodes.push_back(c.pos);
    distances(query, nodes, 0, scratch.fresh_distances);
    for (size_t i = 0; i < found.size(); ++i) found[i].distance = scratch.fresh_distances[i];
    std::sort(found.begin(), found.end(), nearer);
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
    const QueryDistance distance_to = distance_from(query);
    auto& live = scratch.fresh;
    live.clear();
    for (const NodePos pos : nodes) {
        if (pos < ids_.size() && removed_[pos] == 0) live.push_back(pos);
    }
    distances(distance_to, live, 0, scratch.fresh_distances);
    auto& ranked = scratch.results;
    ranked.clear();
    for (size_t i = 0; i < live.size(); ++i) ranked.push_back({scratch.fresh_distances[i], live[i], ids_[live[i]]});
    const size_t count = std::min(k, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(), nearer);
    return leading_hits(distance_to, count, ranked);
}

// The first k of `ranked` (ascending) as hits with their true distances.
std::vector<SearchHit> HnswGraph::leading_hits(const QueryDistance& query, size_t k,
                                               const std::vector<Candidate>& ranked) const {
    const size_t count = std::min(k, ranked.size());
    std::vector<SearchHit> hits;
    hits.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const Candidate& c = ranked[i];
        // Only an infinite ordering key can differ from the true distance (it may stand for NaN).
        const float d = std::isinf(c.distance) ? query(vectors_.row(c.pos), norms_[c.pos]) : c.distance;
        hits.emplace_back(c.id, d);
    }
    return hits;
}

IndexStats HnswGraph::stats() const {
    uint64_t link_count = 0;
    for (NodePos pos = 0; pos < ids_.size(); ++pos) {
        link_count += layer0_links_[pos].size();
        for (const auto& list : upper_links_[pos]) link_count += list.size();
    }
    IndexStats stats;
    stats.total_vectors = id_table_.size();
    stats.dimension = config_.dimension;
    stats.index_size_bytes = 8 * link_count;
    stats.memory_usage_bytes = stats.index_size_bytes + uint64_t{config_.dimension} * id_table_.size() * 4;
    stats.index_type = "HNSW";
    return stats;
}

void HnswGraph::reserve(size_t nodes) {
    if (diverse()) linked_from_.reserve(nodes);
    ids_.reserve(nodes);
    node_levels_.reserve(nodes);
    removed_.reserve(nodes);
    layer0_links_.reserve(nodes);
    upper_links_.reserve(nodes);
    vectors_.reserve(nodes);
    norms_.reserve(nodes);
    if (config_.quantized_search) codes_.reserve(nodes);
}

// Everything that can fail to allocate happens before the first change, so running out of
// memory leaves the graph as it was.
NodePos HnswGraph::add_node(uint64_t id, int32_t level, VectorView vector) {
    const auto pos = static_cast<NodePos>(ids_.size());
    std::vector<std::vector<NodePos>> upper(static_cast<size_t>(level));
    if (ids_.size() == ids_.capacity()) reserve(std::max<size_t>(16, 2 * ids_.size()));
    const auto [it, added] = id_table_.try_emplace(id, pos);
    if (!added) {
        removed_[it->second] = 1;
        it->second = pos;
    }
    ids_.push_back(id);
    node_levels_.push_back(level);
    removed_.push_back(0);
    layer0_links_.add_node();
    upper_links_.push_back(std::move(upper));
    if (diverse()) linked_from_.emplace_back();
    vectors_.push_back(vector);
    norms_.push_back(norm(vector));
    if (config_.quantized_search) codes_.push_back(vector);
    max_id_ = std::max(max_id_, id);
    return pos;
}

void HnswGraph::set_links(NodePos pos, int32_t layer, std::span<const NodePos> list) {
    replace_links(pos, layer, list);
    if (diverse()) {
        for (const NodePos to : list) note_link(pos, to);
    }
}

void HnswGraph::replace_links(NodePos pos, int32_t layer, std::span<const NodePos> list) {
    if (layer == 0) {
        layer0_links_.assign(pos, list);
    } else {
        upper_links_[pos][static_cast<size_t>(layer) - 1].assign(list.begin(), list.end());
    }
}

void HnswGraph::set_top(NodePos entry, int32_t max_level) {
    entry_ = entry;
    max_level_ = max_level;
}

}  // namespace qlt
