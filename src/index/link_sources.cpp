#include "index/link_sources.hpp"

#include <algorithm>
#include <bit>

namespace qlt {
namespace {

// A node's list of possible sources is cleaned once it reaches this length and again at each
// power of two above it: at each doubling, so that cleaning adds a constant share to the cost
// of the appends.
constexpr size_t kSourcesCleanedFrom = 64;

}  // namespace

void LinkSources::note(const NodeTable& nodes, NodePos from, NodePos to) {
    if (!kept_) return;
    auto& sources = sources_[to];
    sources.push_back(from);
    if (sources.size() >= kSourcesCleanedFrom && std::has_single_bit(sources.size())) forget_stale(nodes, to);
}

void LinkSources::take(const NodeTable& nodes, NodePos to, std::vector<NodePos>& out) {
    if (!kept_) build(nodes);
    forget_stale(nodes, to);
    out.swap(sources_[to]);
    sources_[to].clear();
}

void LinkSources::build(const NodeTable& nodes) {
    // Counted first, so that every node's sources take one allocation of the right size.
    std::vector<uint32_t> counts(nodes.node_count(), 0);
    const auto each_link = [&](const auto& visit) {
        for (NodePos from = 0; from < nodes.node_count(); ++from) {
            if (nodes.is_removed(from)) continue;
            for (int32_t layer = 0; layer <= nodes.level(from); ++layer) {
                for (const NodePos to : nodes.links(from, layer)) visit(from, to);
            }
        }
    };
    each_link([&](NodePos, NodePos to) { ++counts[to]; });
    sources_.reserve(std::max(reserved_, nodes.node_count()));
    sources_.resize(nodes.node_count());
    for (NodePos pos = 0; pos < nodes.node_count(); ++pos) sources_[pos].reserve(counts[pos]);
    each_link([&](NodePos from, NodePos to) { sources_[to].push_back(from); });
    kept_ = true;
}

void LinkSources::forget_stale(const NodeTable& nodes, NodePos to) {
    auto& sources = sources_[to];
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    std::erase_if(sources, [&](NodePos from) { return nodes.is_removed(from) || !nodes.lists(from, to); });
}

}  // namespace qlt
