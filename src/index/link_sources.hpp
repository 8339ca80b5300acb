// Diverse graphs only: per node, the nodes that may list it on some layer, so that removing a
// node finds the lists to mend without reading every list of the graph. A superset, checked
// where it is used and cleaned when it grows, so recording a link is one append.
#pragma once

#include <cstddef>
#include <vector>

#include "index/node_pos.hpp"
#include "index/node_table.hpp"

namespace qlt {

class LinkSources {
public:
    void reserve(size_t nodes) { sources_.reserve(nodes); }
    // Room for the node just added to the table; within what reserve asked for, it cannot fail.
    void add_node() { sources_.emplace_back(); }

    // Records that `from` now lists `to`.
    void note(const NodeTable& nodes, NodePos from, NodePos to);
    // Replaces `out` with each live node that lists `to`, once, and forgets them.
    void take(const NodeTable& nodes, NodePos to, std::vector<NodePos>& out);

private:
    // Leaves in the sources of `to` each live node that lists it, once.
    void forget_stale(const NodeTable& nodes, NodePos to);

    std::vector<std::vector<NodePos>> sources_;
};

}  // namespace qlt
