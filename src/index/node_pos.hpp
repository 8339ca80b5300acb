// A node's place in the node table (node_table.hpp). Neighbour lists, visited marks and
// selections hold positions rather than ids: a position reaches the node's arrays directly,
// where an id would need a hash lookup first.
#pragma once

#include <cstdint>

namespace qlt {

using NodePos = uint32_t;

// No node: the entry point of an empty graph, or a list entry whose id has no live node. It
// also bounds the table, which never holds this many nodes.
inline constexpr NodePos kNoNode = UINT32_MAX;

}  // namespace qlt
