// The nodes of a graph: their ids, levels, removed flags, neighbour lists, vector rows (and the
// vectors' 8-bit codes for quantized walks), the table from id to live node, and the distances
// from a query to stored vectors. It knows nothing of how lists are chosen: the walk reads it,
// insertion and repair write it through HnswGraph.
//
// Neighbour lists hold node positions rather than ids. An entry names the id of the node at
// that position; while that node is live the entry resolves to it directly, and once it is
// removed the entry resolves through the id table to whichever node now carries that id (a
// re-inserted id) or to nothing. That is exactly how a list of ids behaves, without a hash
// lookup for the live nodes that make up nearly every step of a traversal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "core/vector.hpp"
#include "index/slot_lists.hpp"
#include "index/code_arena.hpp"
#include "index/id_table.hpp"
#include "index/node_pos.hpp"
#include "index/query_distance.hpp"
#include "index/node_rows.hpp"
#include "index/shared_rows.hpp"
#include "index/upper_layer_lists.hpp"

namespace qlt {

class NodeTable {
public:
    // `base_list_limit` and `upper_list_limit` are the usual longest lists of layer 0 and of the
    // layers above (see SlotLists). A `coded` table also keeps each vector's 8-bit codes.
    NodeTable(uint32_t dimension, DistanceMetric metric, size_t base_list_limit, size_t upper_list_limit, bool coded);

    std::optional<NodePos> find(uint64_t id) const;
    // The live node an entry of a neighbour list stands for, or kNoNode. Inline: a traversal
    // resolves every neighbour it reads, and nearly all of them are live.
    NodePos resolve(NodePos entry) const {
        if (removed_[entry] == 0) [[likely]] return entry;
        return find(ids_[entry]).value_or(kNoNode);
    }
    // Appends to `out` the live node each entry of `list` stands for, in list order; entries
    // that stand for none are left out.
    void append_live(std::span<const NodePos> list, std::vector<NodePos>& out) const {
        for (const NodePos listed : list) {
            const NodePos pos = resolve(listed);
            if (pos != kNoNode) out.push_back(pos);
        }
    }

    size_t live_count() const { return id_table_.size(); }
    size_t node_count() const { return ids_.size(); }
    // Whether the next add needs a reserve first.
    bool full() const { return ids_.size() == ids_.capacity(); }
    uint64_t id(NodePos pos) const { return ids_[pos]; }
    int32_t level(NodePos pos) const { return levels_[pos]; }
    bool is_removed(NodePos pos) const { return removed_[pos] != 0; }
    std::span<const NodePos> links(NodePos pos, int32_t layer) const {
        if (layer == 0) return base_links_[pos];
        return upper_links_(pos, layer);
    }
    // Whether a list of `from` on any of its layers names the position `to`.
    bool lists(NodePos from, NodePos to) const;
    // Asks for the cache lines of the layer-0 list of `pos`, ahead of expanding it.
    void prefetch_base_links(NodePos pos) const { base_links_.prefetch(pos); }
    VectorView vector(NodePos pos) const { return rows_.view(pos); }
    // Asks for cache lines `first` up to `last` of the row of `pos`, ahead of reading it.
    void prefetch_row(NodePos pos, size_t first, size_t last) const { rows_.prefetch(pos, first, last); }
    float norm(NodePos pos) const { return norms_[pos]; }
    const CodeArena& codes() const { return codes_; }  // empty unless coded
    bool coded() const { return coded_; }
    DistanceMetric metric() const { return metric_; }
    // Highest id of any node added, removed ones included (0 when none).
    uint64_t max_id() const { return max_id_; }
    // Entries of all lists of all nodes, removed ones included.
    uint64_t link_count() const;

    QueryDistance distance_from(VectorView query) const;
    QueryDistance distance_from_node(NodePos pos) const;
    // The ordering key of the distance from `from` to the node at `to`.
    float distance(const QueryDistance& from, NodePos to) const;
    // The ordering keys of the distances from `from` to every node in `to`, computed kBatchRows
    // at a time; each equals distance(from, node). While one batch is computed, the rows of the
    // next are prefetched from cache line `prefetched_lines` on (the caller asked for the lines
    // before).
    void distances(const QueryDistance& from, const std::vector<NodePos>& to, size_t prefetched_lines,
                   std::vector<float>& out) const;
    // out[r] = the distance (not its ordering key) from `from` to nodes[r], for r below `count`
    // (1 to kBatchRows). Inline: the diverse heuristic calls it for every few nodes it compares.
    void batch_distances(const QueryDistance& from, const NodePos nodes[], size_t count, float out[]) const {
        const float* rows[kBatchRows];
        float norms[kBatchRows];
        for (size_t r = 0; r < count; ++r) {
            rows[r] = rows_.row(nodes[r]);
            norms[r] = norms_[nodes[r]];
        }
        from(rows, norms, count, out);
    }

    void reserve(size_t nodes);
    // Appends a node without links and enters it in the id table; an id seen before takes over
    // the entry and the earlier node counts as removed. The table must not be full(): with room
    // reserved, what can fail to allocate happens before the first change, so running out of
    // memory leaves the table as it was.
    NodePos add(uint64_t id, int32_t level, VectorView vector);
    // Takes the live node of `id` out of the id table and marks it removed; nullopt for none.
    std::optional<NodePos> remove(uint64_t id);
    void replace_links(NodePos pos, int32_t layer, std::span<const NodePos> list);
    // The rows of node_rows.hpp: where shared rows are read from, moving a node to one, and
    // giving back the copies no node reads.
    void share_rows_from(const SharedRows& rows) { rows_.share_from(rows); }
    bool use_shared_row(NodePos pos, uint64_t index) { return rows_.use_shared(pos, index); }
    void release_unused_rows() { rows_.release_unused(); }
    // Appends `entry` to the list of `pos` on `layer`, which is below its limit.
    void append_link(NodePos pos, int32_t layer, NodePos entry);

private:
    // Parallel arrays, so a traversal touches only what it needs: the removed flags of every
    // neighbour, the links and level of expanded nodes, the ids of nodes that enter the heaps.
    std::vector<uint64_t> ids_;
    std::vector<int32_t> levels_;
    std::vector<uint8_t> removed_;
    SlotLists base_links_;  // one list per node
    UpperLayerLists upper_links_;
    NodeRows rows_;
    std::vector<float> norms_;                        // norm of each node's vector
    CodeArena codes_;
    IdTable id_table_;  // exactly the live nodes
    DistanceMetric metric_;
    bool coded_;
    uint64_t max_id_ = 0;
};

}  // namespace qlt
