// The repair of a Diverse graph after a removal: each list that named the removed node is
// chosen anew from the rest of the list and the removed node's own neighbours.
#include <algorithm>

#include "index/hnsw_graph.hpp"

namespace qlt {

// Every live node that listed the removed node gets, on each layer where it did, a list chosen
// anew from its other neighbours and the removed node's neighbours: the paths that ran through
// the removed node now run around it.
void HnswGraph::reconnect_sources_of(NodePos removed) {
    sources_.take(nodes_, removed, repair_.sources);
    for (const NodePos source : repair_.sources) {
        const int32_t top = std::min(nodes_.level(source), nodes_.level(removed));
        for (int32_t layer = 0; layer <= top; ++layer) {
            const auto list = nodes_.links(source, layer);
            if (std::find(list.begin(), list.end(), removed) != list.end()) reconnect(source, removed, layer);
        }
    }
}

// The node keeps the rest of its list, already chosen by the heuristic, and the removed node's
// neighbours are offered beside it, nearest first: those the heuristic accepts fill the slot.
void HnswGraph::reconnect(NodePos node, NodePos removed, int32_t layer) {
    auto& kept = repair_.kept;
    kept.clear();
    nodes_.append_live(nodes_.links(node, layer), kept);
    const size_t before = kept.size();
    auto& offered = repair_.offered;
    offered.clear();
    nodes_.append_live(nodes_.links(removed, layer), offered);
    // The node itself and the neighbours it lists already are not offered again.
    std::erase_if(offered, [&](NodePos pos) {
        return pos == node || std::find(kept.begin(), kept.end(), pos) != kept.end();
    });
    choice_.choose_among(nodes_, node, offered, max_links(layer), kFillMendedList, kept);
    nodes_.replace_links(node, layer, kept);
    for (size_t i = before; i < kept.size(); ++i) note_link(node, kept[i]);
}

}  // namespace qlt
