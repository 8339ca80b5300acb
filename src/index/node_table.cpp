#include "index/node_table.hpp"

#include <algorithm>

#include "core/distance.hpp"

namespace qlt {

NodeTable::NodeTable(uint32_t dimension, DistanceMetric metric, size_t base_list_limit, bool coded)
    : base_links_(base_list_limit), rows_(dimension), codes_(dimension), metric_(metric), coded_(coded) {}

std::optional<NodePos> NodeTable::find(uint64_t id) const {
    const auto it = id_table_.find(id);
    if (it == id_table_.end()) return std::nullopt;
    return it->second;
}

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
        count += base_links_[pos].size();
        for (const auto& list : upper_links_[pos]) count += list.size();
    }
    return count;
}

QueryDistance NodeTable::distance_from(VectorView query) const {
    return QueryDistance(query, qlt::norm(query), metric_);
}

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
    std::vector<std::vector<NodePos>> upper(static_cast<size_t>(level));
    const auto [it, added] = id_table_.try_emplace(id, pos);
    if (!added) {
        removed_[it->second] = 1;
        it->second = pos;
    }
    ids_.push_back(id);
    levels_.push_back(level);
    removed_.push_back(0);
    base_links_.add_node();
    upper_links_.push_back(std::move(upper));
    rows_.add(vector);
    norms_.push_back(qlt::norm(vector));
    if (coded_) codes_.push_back(vector);
    max_id_ = std::max(max_id_, id);
    return pos;
}

std::optional<NodePos> NodeTable::remove(uint64_t id) {
    const auto it = id_table_.find(id);
    if (it == id_table_.end()) return std::nullopt;
    const NodePos pos = it->second;
    removed_[pos] = 1;
    id_table_.erase(it);
    return pos;
}

void NodeTable::replace_links(NodePos pos, int32_t layer, std::span<const NodePos> list) {
    if (layer == 0) {
        base_links_.assign(pos, list);
    } else {
        upper_links_[pos][static_cast<size_t>(layer) - 1].assign(list.begin(), list.end());
    }
}

void NodeTable::append_link(NodePos pos, int32_t layer, NodePos entry) {
    if (layer == 0) {
        base_links_.push_back(pos, entry);
    } else {
        upper_links_[pos][static_cast<size_t>(layer) - 1].push_back(entry);
    }
}

}  // namespace qlt
