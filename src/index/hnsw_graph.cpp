#include "index/hnsw_graph.hpp"

#include <algorithm>

namespace qlt {
namespace {

HnswConfig with_usable_m(HnswConfig config) {
    config.m = std::max<uint64_t>(config.m, 2);
    return config;
}

}  // namespace

HnswGraph::HnswGraph(const HnswConfig& config)
    : config_(with_usable_m(config)),
      levels_(config_.seed, config_.m),
      nodes_(config_.dimension, config_.metric, max_links(0), max_links(1), config_.quantized_search) {}

Result<void> HnswGraph::remove(uint64_t id) {
    const auto pos = nodes_.remove(id);
    if (!pos) return fail(ErrorCode::NotFound, "Vector ID not found");
    if (diverse()) reconnect_sources_of(*pos);
    if (*pos == entry_) choose_new_entry_point();
    return {};
}

// A removed entry point could not be expanded, so every search would come back empty. The
// live node with the highest level (the earliest one among equals) takes its place and the
// top layer becomes that node's level; with no live node left the graph is as new.
void HnswGraph::choose_new_entry_point() {
    entry_ = kNoNode;
    max_level_ = 0;
    for (NodePos pos = 0; pos < nodes_.node_count(); ++pos) {
        if (!nodes_.is_removed(pos) && (entry_ == kNoNode || nodes_.level(pos) > max_level_)) {
            entry_ = pos;
            max_level_ = nodes_.level(pos);
        }
    }
}

IndexStats HnswGraph::stats() const {
    IndexStats stats;
    stats.total_vectors = nodes_.live_count();
    stats.dimension = config_.dimension;
    stats.index_size_bytes = 8 * nodes_.link_count();
    stats.memory_usage_bytes = stats.index_size_bytes + uint64_t{config_.dimension} * nodes_.live_count() * 4;
    stats.index_type = "HNSW";
    return stats;
}

void HnswGraph::reserve(size_t nodes) {
    if (diverse()) sources_.reserve(nodes);
    nodes_.reserve(nodes);
}

// Every array grows before the first change, so running out of memory leaves the graph as it
// was.
NodePos HnswGraph::add_node(uint64_t id, int32_t level, VectorView vector) {
    if (nodes_.full()) reserve(std::max<size_t>(16, 2 * nodes_.node_count()));
    const NodePos pos = nodes_.add(id, level, vector);
    if (diverse()) sources_.add_node();
    return pos;
}

void HnswGraph::set_links(NodePos pos, int32_t layer, std::span<const NodePos> list) {
    nodes_.replace_links(pos, layer, list);
    if (diverse()) {
        for (const NodePos to : list) note_link(pos, to);
    }
}

bool HnswGraph::use_shared_row(uint64_t id, uint64_t index) {
    const auto pos = nodes_.find(id);
    return pos && nodes_.use_shared_row(*pos, index);
}

void HnswGraph::set_top(NodePos entry, int32_t max_level) {
    entry_ = entry;
    max_level_ = max_level;
}

}  // namespace qlt
