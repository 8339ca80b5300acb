// Insertion into HnswGraph: the new node's lists, found by a walk (graph_walk.hpp) on each of
// its layers, and the links back to it, which prune a neighbour's list that would grow past its
// limit.
#include <algorithm>

#include "core/distance.hpp"
#include "index/graph_walk.hpp"
#include "index/hnsw_graph.hpp"

namespace qlt {

Result<void> HnswGraph::insert(uint64_t id, VectorView vector, SearchScratch& scratch) {
    if (nodes_.live_count() >= config_.max_elements || nodes_.node_count() >= kNoNode) {
        return fail(ErrorCode::CapacityExceeded, "Index capacity reached");
    }
    if (nodes_.find(id)) return fail(ErrorCode::AlreadyExists, "Vector ID already exists");

    const int32_t level = levels_.draw(max_level_);
    const NodePos pos = add_node(id, level, vector);
    if (entry_ == kNoNode) {
        entry_ = pos;
        max_level_ = level;
        return {};
    }

    const QueryDistance exact = nodes_.distance_from_node(pos);
    with_measure(nodes_, vector, exact, scratch,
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
    NodePos entry = descend(nodes_, measure, entry_, max_level_, level + 1, scratch);
    for (int32_t layer = std::min(max_level_, level); layer >= 0; --layer) {
        search_layer(nodes_, measure, entry, config_.ef_construction, layer, scratch);
        if (Measure::kRough) rank_exactly(nodes_, exact, scratch);
        const auto& found = scratch.results;
        choose_links(found, choice_, insert_.chosen);
        attach(pos, layer, insert_.chosen);
        if (!found.empty()) entry = found.front().pos;
    }
}

void HnswGraph::choose_links(std::span<const Candidate> found, DiverseChoice& choice,
                             std::vector<NodePos>& chosen) const {
    chosen.clear();
    if (diverse()) {
        // m links on every layer, as in a Nearest graph: letting a new node take 2·m on
        // layer 0 raised recall@10 at ef 10 only from 0.987 to 0.992 and made building
        // slower, since every link of the new node may prune its neighbour's list.
        choice.choose(nodes_, found, config_.m, kFillNewList, chosen);
    } else {
        // `found` is already in ascending distance order (ties by id), so sorting it by
        // distance with a stable sort leaves it as it is: keeping the first m is the pruning.
        for (size_t i = 0; i < found.size() && i < config_.m; ++i) chosen.push_back(found[i].pos);
    }
}

void HnswGraph::attach(NodePos pos, int32_t layer, std::span<const NodePos> chosen) {
    set_links(pos, layer, chosen);
    for (const NodePos neighbour : chosen) link_back(neighbour, pos, layer);
}

// Adds `added` to the list of `neighbour` on `layer` unless the list already names its id; a
// list that would grow past its limit is pruned instead.
void HnswGraph::link_back(NodePos neighbour, NodePos added, int32_t layer) {
    if (nodes_.level(neighbour) < layer) return;
    const std::span<const NodePos> current = nodes_.links(neighbour, layer);
    const uint64_t added_id = nodes_.id(added);
    for (const NodePos listed : current) {
        if (nodes_.id(listed) == added_id) return;
    }
    if (current.size() >= max_links(layer)) {
        if (diverse()) {
            prune_diverse(neighbour, added, layer);
        } else {
            prune_nearest(neighbour, added, layer);
        }
        return;
    }
    nodes_.append_link(neighbour, layer, added);
    if (diverse()) note_link(neighbour, added);
}

// The full list of `neighbour` with `added` appended, sorted by distance from the neighbour's
// own vector (absent entries last) and cut to the limit. The sort is stable: equal distances
// keep their list order.
void HnswGraph::prune_nearest(NodePos neighbour, NodePos added, int32_t layer) {
    const std::span<const NodePos> current = nodes_.links(neighbour, layer);
    auto& list = insert_.list;
    list.assign(current.begin(), current.end());
    list.push_back(added);
    insert_.live.clear();
    nodes_.append_live(list, insert_.live);
    nodes_.distances(nodes_.distance_from_node(neighbour), insert_.live, 0, insert_.distances);
    auto& keys = insert_.keys;
    keys.clear();
    size_t live = 0;
    for (uint32_t i = 0; i < list.size(); ++i) {
        const bool absent = nodes_.resolve(list[i]) == kNoNode;
        keys.emplace_back(absent ? kMaxDistance : insert_.distances[live++], i);
    }
    // Ordering by (distance, original index) is a stable sort by distance, with each
    // distance computed once.
    std::sort(keys.begin(), keys.end());
    insert_.kept.clear();
    for (size_t i = 0; i < max_links(layer); ++i) insert_.kept.push_back(list[keys[i].second]);
    nodes_.replace_links(neighbour, layer, insert_.kept);
}

// The live entries of the full list of `neighbour` and `added`, chosen anew by the diverse
// heuristic.
void HnswGraph::prune_diverse(NodePos neighbour, NodePos added, int32_t layer) {
    auto& offered = insert_.live;
    offered.clear();
    nodes_.append_live(nodes_.links(neighbour, layer), offered);
    offered.push_back(added);
    auto& kept = insert_.kept;
    kept.clear();
    choice_.choose_among(nodes_, neighbour, offered, max_links(layer), kFillPrunedList, kept);
    nodes_.replace_links(neighbour, layer, kept);
    if (std::find(kept.begin(), kept.end(), added) != kept.end()) note_link(neighbour, added);
}

}  // namespace qlt
