#include "embedding/piece_trie.hpp"

#include <algorithm>
#include <deque>

namespace qlt {

PieceTrie::PieceTrie(std::vector<std::pair<std::string_view, int32_t>> pieces) {
    std::sort(pieces.begin(), pieces.end());
    // Breadth first over ranges of the sorted pieces: the pieces of a node's range share its
    // prefix of `depth` bytes, and each run of equal next bytes is one child. Appending all of
    // a node's edges at once keeps them contiguous and in byte order.
    struct Pending {
        uint32_t node;
        size_t begin, end, depth;
    };
    nodes_.push_back({0, 0, kNoPiece});
    std::deque<Pending> pending{{0, 0, pieces.size(), 0}};
    while (!pending.empty()) {
        auto [node, begin, end, depth] = pending.front();
        pending.pop_front();
        if (begin < end && pieces[begin].first.size() == depth) nodes_[node].id = pieces[begin++].second;
        nodes_[node].first_edge = static_cast<uint32_t>(edges_.size());
        for (size_t run = begin; run < end;) {
            const char byte = pieces[run].first[depth];
            size_t run_end = run;
            while (run_end < end && pieces[run_end].first[depth] == byte) ++run_end;
            const auto child = static_cast<uint32_t>(nodes_.size());
            nodes_.push_back({0, 0, kNoPiece});
            edges_.push_back({static_cast<uint8_t>(byte), child});
            pending.push_back({child, run, run_end, depth + 1});
            run = run_end;
        }
        nodes_[node].edge_count = static_cast<uint32_t>(edges_.size()) - nodes_[node].first_edge;
    }
}

PieceTrie::Match PieceTrie::longest_prefix(std::string_view text) const {
    Match best{0, kNoPiece};
    uint32_t node = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const Node& current = nodes_[node];
        const Edge* first = edges_.data() + current.first_edge;
        const Edge* last = first + current.edge_count;
        const auto byte = static_cast<uint8_t>(text[i]);
        const Edge* edge = std::lower_bound(first, last, byte, [](const Edge& e, uint8_t b) { return e.byte < b; });
        if (edge == last || edge->byte != byte) break;
        node = edge->child;
        if (nodes_[node].id != kNoPiece) best = {i + 1, nodes_[node].id};
    }
    return best;
}

}  // namespace qlt
