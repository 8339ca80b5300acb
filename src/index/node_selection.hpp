// The nodes a restricted search may return, by node position: a mark per node for the graph
// walk to test in constant time, and the list of positions for an exact scan over them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "index/node_pos.hpp"

namespace qlt {

class NodeSelection {
public:
    explicit NodeSelection(size_t node_count) : marks_(node_count, 0) {}

    void add(NodePos pos) {
        if (marks_[pos] != 0) return;
        marks_[pos] = 1;
        positions_.push_back(pos);
    }
    // Positions beyond the table the selection was made for (nodes added since) are not in it.
    bool contains(NodePos pos) const { return pos < marks_.size() && marks_[pos] != 0; }
    std::span<const NodePos> positions() const { return positions_; }
    size_t size() const { return positions_.size(); }

private:
    std::vector<uint8_t> marks_;
    std::vector<NodePos> positions_;
};

}  // namespace qlt
