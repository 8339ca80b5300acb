// Insertion in two halves, for building on several threads: the walks that find a new node's
// candidates (plan_links) read the graph only and run side by side, then each node is linked
// from its plan (insert_planned) one after the other, in order.
#include <algorithm>

#include "index/graph_walk.hpp"
#include "index/hnsw_graph.hpp"

namespace qlt {

std::vector<int32_t> HnswGraph::draw_levels(size_t count) {
    std::vector<int32_t> levels(count);
    int32_t top = max_level_;
    for (int32_t& level : levels) {
        // The cap follows the top as the earlier nodes of the batch will have raised it.
        level = levels_.draw(top);
        top = std::max(top, level);
    }
    return levels;
}

// The walk of insert: greedy down to the node's top layer, then ef_construction nearest on
// each of its layers, ranked exactly.
void HnswGraph::plan_links(VectorView vector, PlannedNode& plan, SearchScratch& scratch) const {
    plan.layers.clear();
    if (entry_ == kNoNode) return;
    const QueryDistance exact = nodes_.distance_from(vector);
    const int32_t top = std::min(max_level_, plan.level);
    plan.layers.resize(size_t(top) + 1);
    with_measure(nodes_, vector, exact, scratch, [&](const auto& measure) {
        NodePos entry = descend(nodes_, measure, entry_, max_level_, plan.level + 1, scratch);
        for (int32_t layer = top; layer >= 0; --layer) {
            search_layer(nodes_, measure, entry, config_.ef_construction, layer, scratch);
            if (std::decay_t<decltype(measure)>::kRough) rank_exactly(nodes_, exact, scratch);
            plan.layers[size_t(layer)] = scratch.results;
            if (!scratch.results.empty()) entry = scratch.results.front().pos;
        }
    });
}

Result<void> HnswGraph::insert_planned(uint64_t id, VectorView vector, const PlannedNode& plan,
                                       std::span<const NodePos> since) {
    if (nodes_.live_count() >= config_.max_elements || nodes_.node_count() >= kNoNode) {
        return fail(ErrorCode::CapacityExceeded, "Index capacity reached");
    }
    if (nodes_.find(id)) return fail(ErrorCode::AlreadyExists, "Vector ID already exists");
    const NodePos pos = add_node(id, plan.level, vector);
    if (entry_ == kNoNode) {
        entry_ = pos;
        max_level_ = plan.level;
        return {};
    }
    const QueryDistance exact = nodes_.distance_from_node(pos);
    std::vector<Candidate> found;
    for (int32_t layer = std::min(max_level_, plan.level); layer >= 0; --layer) {
        found.clear();
        if (size_t(layer) < plan.layers.size()) found = plan.layers[size_t(layer)];
        for (const NodePos added : since) {
            if (nodes_.level(added) >= layer && !nodes_.is_removed(added)) {
                found.push_back({nodes_.distance(exact, added), added, nodes_.id(added)});
            }
        }
        std::sort(found.begin(), found.end(), nearer);
        if (found.size() > config_.ef_construction) found.resize(config_.ef_construction);
        link_to(pos, layer, found);
    }
    if (plan.level > max_level_) {
        max_level_ = plan.level;
        entry_ = pos;
    }
    return {};
}

}  // namespace qlt
