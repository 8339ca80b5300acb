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
    auto& sources = sources_[to];
    sources.push_back(from);
    if (sources.size() >= kSourcesCleanedFrom && std::has_single_bit(sources.size())) forget_stale(nodes, to);
}

void LinkSources::take(const NodeTable& nodes, NodePos to, std::vector<NodePos>& out) {
    forget_stale(nodes, to);
    out.swap(sources_[to]);
    sources_[to].clear();
}

void LinkSources::forget_stale(const NodeTable& nodes, NodePos to) {
    auto& sources = sources_[to];
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    std::erase_if(sources, [&](NodePos from) { return nodes.is_removed(from) || !nodes.lists(from, to); });
}

}  // namespace qlt
