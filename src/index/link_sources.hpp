// Diverse graphs only: per node, the nodes that may list it on some layer, so that removing a
// node finds the lists to mend without reading every list of the graph. A superset, checked
// where it is used and cleaned when it grows, so recording a link is one append.
//
// The table is built on the first removal, from the lists themselves, and kept from then on: a
// graph that is only added to (most are) never holds it, about 200 bytes per node at m 16. The
// repair sees the same sources either way, since they are checked against the lists.
#pragma once

#include <cstddef>
#include <vector>

#include "index/node_pos.hpp"
#include "index/node_table.hpp"

namespace qlt {

class LinkSources {
public:
    // Room for `nodes` nodes, taken now if the table is kept, else when it is built.
    void reserve(size_t nodes) {
        reserved_ = nodes;
        if (kept_) sources_.reserve(nodes);
    }
    // Room for the node just added to the table; within what reserve asked for, it cannot fail.
    void add_node() {
        if (kept_) sources_.emplace_back();
    }

    // Records that `from` now lists `to`.
    void note(const NodeTable& nodes, NodePos from, NodePos to);
    // Replaces `out` with each live node that lists `to`, once, and forgets them.
    void take(const NodeTable& nodes, NodePos to, std::vector<NodePos>& out);

private:
    // Starts keeping the table: the sources of every node, read from every live node's lists.
    void build(const NodeTable& nodes);
    // Leaves in the sources of `to` each live node that lists it, once.
    void forget_stale(const NodeTable& nodes, NodePos to);

    bool kept_ = false;
    size_t reserved_ = 0;
    std::vector<std::vector<NodePos>> sources_;
};

}  // namespace qlt
