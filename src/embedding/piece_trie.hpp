// Vocabulary pieces in a byte trie, so that the longest piece starting a text is found in one
// walk over its bytes instead of one hash lookup per candidate length.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace qlt {

class PieceTrie {
public:
    // Each piece (not empty, no piece twice) with its id; the views need not outlive this call.
    explicit PieceTrie(std::vector<std::pair<std::string_view, int32_t>> pieces);

    struct Match {
        size_t length;  // bytes of the piece; 0 when no piece starts the text
        int32_t id;
    };

    // The longest piece that is a prefix of `text`.
    Match longest_prefix(std::string_view text) const;

private:
    static constexpr int32_t kNoPiece = -1;

    struct Node {
        uint32_t first_edge;
        uint32_t edge_count;
        int32_t id;  // of the piece that ends here, or kNoPiece
    };
    struct Edge {
        uint8_t byte;
        uint32_t child;
    };

    // Each node's edges are contiguous in edges_ and ordered by byte.
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
};

}  // namespace qlt
