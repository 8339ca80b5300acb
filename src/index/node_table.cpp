/*
 * Holds one entry per node in parallel containers that add extends together, so a single position
 * indexes them all. Positions are not reused: removing an id, or adding it again, flags the old
 * node and changes the id table but leaves its lists in place. Queries become a QueryDistance
 * carrying their norm, and distances to stored rows leave here as ordering keys.
 */
#include "index/node_table.hpp"

#include <algorithm>

#include "core/distance.hpp"

namespace qlt {

NodeTable::NodeTable(uint32_t dimension, DistanceMetric metric, size_t base_list_limit, size_t upper_list_limit,
                     bool coded)
    : base_links_(base_list_limit),
      upper_links_(upper_list_limit),
      rows_(dimension),
      codes_(dimension, metric),
      metric_(metric),
      coded_(coded) {}

std::optional<NodePos> NodeTable::find(uint64_t id) const { return id_table_.find(id); }

// Compares raw positions without resolving them, so an entry for a removed node does not match the
// node that now carries its id.
bool NodeTable::lists(NodePos from, NodePos to) const {
    for (int32_t layer = 0; layer <= levels_[from]; ++layer) {
        const auto list = links(from, layer);
        if (std::find(list.begin(), list.end(), to) != list.end()) return true;
    }
    return false;
}

uint64_t NodeTable::link_count() const {
    uint64_t count = 0;
    for (NodePos pos = 0; pos < ids_.size(); ++pos) {
        for (int32_t layer = 0; layer <= levels_[pos]; ++layer) count += links(pos, layer).size();
    }
    return count;
}

QueryDistance NodeTable::distance_from(VectorView query) const {
    return QueryDistance(query, qlt::norm(query), metric_);
}

// The result holds a view of the stored row, not a copy, so it must be used before that row moves.
QueryDistance NodeTable::distance_from_node(NodePos pos) const {
    return QueryDistance(rows_.view(pos), norms_[pos], metric_);
}

float NodeTable::distance(const QueryDistance& from, NodePos to) const {
    return ordering_key(from(rows_.view(to), norms_[to]));
}

void NodeTable::distances(const QueryDistance& from, const std::vector<NodePos>& to, size_t prefetched_lines,
                          std::vector<float>& out) const {
    out.resize(to.size());
    for (size_t start = 0; start < to.size(); start += kBatchRows) {
        const size_t count = std::min(kBatchRows, to.size() - start);
        const size_t next_end = std::min(to.size(), start + 2 * kBatchRows);
        // With batches of 8 and 20 nodes, the first pass prefetches 8 to 15, the second 16 to 19,
        // the last none.
        for (size_t i = start + kBatchRows; i < next_end; ++i) rows_.prefetch(to[i], prefetched_lines, SIZE_MAX);
        float* batch = out.data() + start;
        batch_distances(from, to.data() + start, count, batch);
        for (size_t r = 0; r < count; ++r) batch[r] = ordering_key(batch[r]);
    }
}

void NodeTable::reserve(size_t nodes) {
    ids_.reserve(nodes);
    levels_.reserve(nodes);
    removed_.reserve(nodes);
    base_links_.reserve(nodes);
    upper_links_.reserve(nodes);
    rows_.reserve(nodes);
    norms_.reserve(nodes);
    if (coded_) codes_.reserve(nodes);
}

NodePos NodeTable::add(uint64_t id, int32_t level, VectorView vector) {
    const auto pos = static_cast<NodePos>(ids_.size());
    // The upper lists and the id table grow as they need, before their first change.
    upper_links_.make_room(level);
    // If id 7 sits at position 2 and returns as position 5, the table now answers 5 and position 2
    // is flagged.
    if (const std::optional<NodePos> earlier = id_table_.assign(id, pos)) removed_[*earlier] = 1;
    ids_.push_back(id);
    levels_.push_back(level);
    removed_.push_back(0);
    base_links_.add_list();
    upper_links_.add_node(level);
    rows_.add(vector);
    norms_.push_back(qlt::norm(vector));
    // Reads the norm just appended, so it must follow that push.
    if (coded_) codes_.push_back(vector, norms_.back());
    max_id_ = std::max(max_id_, id);
    return pos;
}

std::optional<NodePos> NodeTable::remove(uint64_t id) {
    const std::optional<NodePos> pos = id_table_.erase(id);
    if (pos) removed_[*pos] = 1;
    return pos;
}

void NodeTable::replace_links(NodePos pos, int32_t layer, std::span<const NodePos> list) {
    if (layer == 0) {
        base_links_.assign(pos, list);
    } else {
        // The layer must not exceed the node's level: the computed index would land in another
        // node's lists.
        upper_links_.assign(pos, layer, list);
    }
}

// A full list can make the whole array grow and move, which invalidates spans obtained from
// links().
void NodeTable::append_link(NodePos pos, int32_t layer, NodePos entry) {
    if (layer == 0) {
        base_links_.push_back(pos, entry);
    } else {
        upper_links_.push_back(pos, layer, entry);
    }
}

}  // namespace qlt
