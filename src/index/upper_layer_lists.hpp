// The neighbour lists of the layers above 0, kept in SlotLists: a node of level L owns L
// consecutive lists there, one per layer from 1 up, and the index of the first. About one node
// in m has any, so most nodes cost the index alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "index/node_pos.hpp"
#include "index/slot_lists.hpp"

namespace qlt {

class UpperLayerLists {
public:
    // `limit` is the usual longest list of an upper layer (see SlotLists).
    explicit UpperLayerLists(size_t limit) : lists_(limit) {}

    // The list of `pos` on `layer`, which is 1 to the node's level.
    std::span<const NodePos> operator()(NodePos pos, int32_t layer) const { return lists_[index(pos, layer)]; }

    void reserve(size_t nodes) { first_.reserve(nodes); }
    // Room for one more node of `level`, so that add_node cannot fail.
    void make_room(int32_t level) {
        const size_t lists = lists_.size();
        if (size_t(level) > std::numeric_limits<uint32_t>::max() - lists) {
            throw std::length_error("too many layers above layer 0");
        }
        if (first_.size() == first_.capacity()) first_.reserve(std::max<size_t>(16, 2 * first_.size()));
        if (!lists_.has_room(size_t(level))) lists_.reserve(std::max(2 * lists, lists + size_t(level)));
    }
    // Appends the empty lists of a node of `level`, after make_room.
    void add_node(int32_t level) {
        first_.push_back(static_cast<uint32_t>(lists_.size()));
        for (int32_t layer = 1; layer <= level; ++layer) lists_.add_list();
    }

    void assign(NodePos pos, int32_t layer, std::span<const NodePos> list) { lists_.assign(index(pos, layer), list); }
    void push_back(NodePos pos, int32_t layer, NodePos entry) { lists_.push_back(index(pos, layer), entry); }

private:
    size_t index(NodePos pos, int32_t layer) const { return size_t{first_[pos]} + size_t(layer) - 1; }

    std::vector<uint32_t> first_;  // per node, the index of its list on layer 1
    SlotLists lists_;
};

}  // namespace qlt
