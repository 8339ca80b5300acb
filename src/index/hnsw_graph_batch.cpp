// Insertion in steps, for building on several threads: the walks that find a new node's
// candidates (plan_links) and the choice of its lists among them (choose_planned) read the
// graph only and run side by side; entering the nodes (add_planned) and linking them
// (link_planned) change it, one node after the other, in order.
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

Result<void> HnswGraph::add_planned(uint64_t id, VectorView vector, PlannedNode& plan) {
    if (nodes_.live_count() >= config_.max_elements || nodes_.node_count() >= kNoNode) {
        return fail(ErrorCode::CapacityExceeded, "Index capacity reached");
    }
    if (nodes_.find(id)) return fail(ErrorCode::AlreadyExists, "Vector ID already exists");
    plan.pos = add_node(id, plan.level, vector);
    // Linking, later, does not move the entry point, so the top may move now: the layers a node
    // links on are those an insertion at this moment would link on.
    plan.top = entry_ == kNoNode ? -1 : std::min(max_level_, plan.level);
    if (entry_ == kNoNode || plan.level > max_level_) {
        max_level_ = plan.level;
        entry_ = plan.pos;
    }
    return {};
}

void HnswGraph::choose_planned(PlannedNode& plan, std::span<const NodePos> since, DiverseChoice& choice) const {
    plan.chosen.resize(size_t(plan.top + 1));
    const QueryDistance exact = nodes_.distance_from_node(plan.pos);
    std::vector<Candidate> found;
    for (int32_t layer = plan.top; layer >= 0; --layer) {
        found.clear();
        if (size_t(layer) < plan.layers.size()) found = plan.layers[size_t(layer)];
        for (const NodePos added : since) {
            if (nodes_.level(added) >= layer && !nodes_.is_removed(added)) {
                found.push_back({nodes_.distance(exact, added), added, nodes_.id(added)});
            }
        }
        std::sort(found.begin(), found.end(), nearer);
        if (found.size() > config_.ef_construction) found.resize(config_.ef_construction);
        choose_links(found, choice, plan.chosen[size_t(layer)]);
    }
}

void HnswGraph::link_planned(const PlannedNode& plan) {
    for (int32_t layer = plan.top; layer >= 0; --layer) attach(plan.pos, layer, plan.chosen[size_t(layer)]);
}

}  // namespace qlt
