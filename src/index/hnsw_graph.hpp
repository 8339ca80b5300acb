// The layered graph itself: node table, id table, vector storage and the insert, search and
// remove algorithms. Not thread-safe; HnswIndex wraps it with the reader/writer lock.
//
// Neighbour lists hold node positions rather than ids. An entry names the id of the node at
// that position; while that node is live the entry resolves to it directly, and once it is
// removed the entry resolves through the id table to whichever node now carries that id (a
// re-inserted id) or to nothing. That is exactly how a list of ids behaves, without a hash
// lookup for the live nodes that make up nearly every step of a traversal.
//
// A Diverse graph chooses lists with the heuristic of neighbor_selection.hpp and, unlike a
// Nearest one, mends the lists that named a node when the node is removed, so that the graph
// stays connected without the removed node (which a saved file leaves out).
//
// A quantized graph walks over 8-bit codes of the vectors (code_arena.hpp), in searches and
// insertions alike, and ranks the nodes a walk ends with by exact distance; the lists are
// chosen by exact distances.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/vector.hpp"
#include "index/base_layer_lists.hpp"
#include "index/code_arena.hpp"
#include "index/hnsw_config.hpp"
#include "index/level_generator.hpp"
#include "index/node_selection.hpp"
#include "index/query_distance.hpp"
#include "index/search_scratch.hpp"
#include "index/vector_arena.hpp"

namespace qlt {

inline constexpr NodePos kNoNode = UINT32_MAX;

class HnswGraph {
public:
    // m below 2 is raised to 2: the level formula divides by ln(m), which is 0 for m = 1, and
    // m = 0 would leave every node without links.
    explicit HnswGraph(const HnswConfig& config);

    const HnswConfig& config() const { return config_; }

    Result<void> insert(uint64_t id, VectorView vector, SearchScratch& scratch);
    Result<void> remove(uint64_t id);
    std::vector<SearchHit> search(VectorView query, size_t k, uint64_t ef, SearchScratch& scratch) const;
    // As search, but only the nodes of `among` enter the results; the walk still expands the
    // others, so they keep routing it towards the selected ones.
    std::vector<SearchHit> search_among(VectorView query, size_t k, uint64_t ef, const NodeSelection& among,
                                        SearchScratch& scratch) const;
    // The k nearest live nodes of `nodes` by exact distance, nearest first, ties by id.
    std::vector<SearchHit> scan(VectorView query, size_t k, std::span<const NodePos> nodes,
                                SearchScratch& scratch) const;

    std::optional<NodePos> find(uint64_t id) const;
    // The live node an entry of a neighbour list stands for, or kNoNode. Inline: a traversal
    // resolves every neighbour it reads, and nearly all of them are live.
    NodePos resolve(NodePos entry) const {
        if (removed_[entry] == 0) [[likely]] return entry;
        return find(ids_[entry]).value_or(kNoNode);
    }

    size_t size() const { return id_table_.size(); }
    size_t node_count() const { return ids_.size(); }
    uint64_t node_id(NodePos pos) const { return ids_[pos]; }
    int32_t node_level(NodePos pos) const { return node_levels_[pos]; }
    bool is_removed(NodePos pos) const { return removed_[pos] != 0; }
    std::span<const NodePos> links(NodePos pos, int32_t layer) const {
        if (layer == 0) return layer0_links_[pos];
        return upper_links_[pos][static_cast<size_t>(layer) - 1];
    }
    VectorView vector(NodePos pos) const { return vectors_.row(pos); }
    uint64_t entry_point_id() const { return entry_ == kNoNode ? 0 : ids_[entry_]; }
    int32_t max_level() const { return max_level_; }
    uint64_t max_id() const { return max_id_; }
    IndexStats stats() const;

    // Building blocks for reading a saved graph. add_node appends a node without links and
    // enters it in the id table; an id seen before takes over the entry and the earlier node
    // counts as removed. set_links replaces a node's list on one of its layers. set_top fixes
    // the entry point (a live position) and the top layer.
    void reserve(size_t nodes);
    NodePos add_node(uint64_t id, int32_t level, VectorView vector);
    void set_links(NodePos pos, int32_t layer, std::span<const NodePos> list);
    void set_top(NodePos entry, int32_t max_level);

private:
    bool diverse() const { return config_.neighbor_selection == NeighborSelection::Diverse; }
    // The results filter of an unrestricted search: constant, so the plain walk tests nothing.
    struct AcceptEvery {
        constexpr bool operator()(NodePos) const { return true; }
    };
    // How search_layer compares the query with nodes: exactly, or roughly through the codes of
    // a quantized search.
    struct ExactMeasure;
    struct CodedMeasure;

    size_t max_links(int32_t layer) const;
    QueryDistance distance_from(VectorView query) const;
    QueryDistance distance_from_node(NodePos pos) const;
    float distance(const QueryDistance& from, NodePos to) const;
    void distances(const QueryDistance& from, const std::vector<NodePos>& to, size_t prefetched_lines,
                   std::vector<float>& out) const;
    template <typename Measure, typename Accept = AcceptEvery>
    void search_layer(const Measure& measure, NodePos entry, uint64_t ef, int32_t layer, SearchScratch& scratch,
                      const Accept& accept = {}) const;
    template <typename Use>
    void with_measure(VectorView query, const QueryDistance& exact, SearchScratch& scratch, const Use& use) const;
    template <typename Measure, typename Accept>
    void walk(const Measure& measure, const QueryDistance& exact, uint64_t ef, SearchScratch& scratch,
              const Accept& accept) const;
    template <typename Measure>
    void link_new_node(const Measure& measure, const QueryDistance& exact, NodePos pos, int32_t level,
                       SearchScratch& scratch);
    void rank_exactly(const QueryDistance& query, SearchScratch& scratch) const;
    template <typename Accept>
    std::vector<SearchHit> search_where(VectorView query, size_t k, uint64_t ef, SearchScratch& scratch,
                                        const Accept& accept) const;
    std::vector<SearchHit> leading_hits(const QueryDistance& query, size_t k,
                                        const std::vector<Candidate>& ranked) const;
    template <typename Measure>
    NodePos descend(const Measure& measure, NodePos entry, int32_t from_layer, int32_t to_layer,
                    SearchScratch& scratch) const;
    void link_back(NodePos neighbour, NodePos added, int32_t layer);
    void prune_nearest(NodePos neighbour, NodePos added, int32_t layer);
    void prune_diverse(NodePos neighbour, NodePos added, int32_t layer);
    void offer_sorted(NodePos node, const std::vector<NodePos>& positions);
    void select_diverse_from(const std::vector<Candidate>& sorted, size_t limit, bool fill,
                             std::vector<NodePos>& kept);
    bool closer_to_any(const Candidate& candidate, std::span<const NodePos> near) const;
    void replace_links(NodePos pos, int32_t layer, std::span<const NodePos> list);
    void choose_new_entry_point();
    // Diverse graphs only: who may link to whom, and the repair after a removal.
    void note_link(NodePos from, NodePos to);
    bool lists(NodePos from, NodePos to) const;
    void forget_stale_sources(NodePos to);
    void reconnect_sources_of(NodePos removed);
    void reconnect(NodePos node, NodePos removed, int32_t layer);

    HnswConfig config_;
    LevelGenerator levels_;
    // The node table, as parallel arrays so a traversal touches only what it needs: the
    // removed flags of every neighbour, the links and level of expanded nodes, the ids of
    // nodes that enter the heaps.
    std::vector<uint64_t> ids_;
    std::vector<int32_t> node_levels_;
    std::vector<uint8_t> removed_;
    BaseLayerLists layer0_links_;
    std::vector<std::vector<std::vector<NodePos>>> upper_links_;  // per node, layers 1 to its level
    VectorArena vectors_;
    std::vector<float> norms_;                         // norm of each node's vector
    CodeArena codes_;                                  // quantized searches only, else empty
    // Diverse graphs only, else empty: per node, the nodes that may list it on some layer. A
    // superset, checked where it is used and cleaned when it grows, so recording a link is one
    // append.
    std::vector<std::vector<NodePos>> linked_from_;
    std::unordered_map<uint64_t, NodePos> id_table_;   // exactly the live nodes
    NodePos entry_ = kNoNode;                          // a live node whenever the graph is not empty
    int32_t max_level_ = 0;
    uint64_t max_id_ = 0;
    // Reused by insert (the new node's list) and link_back.
    std::vector<NodePos> chosen_;
    std::vector<NodePos> prune_list_;
    std::vector<std::pair<float, uint32_t>> prune_keys_;
    std::vector<NodePos> prune_live_;
    std::vector<float> prune_distances_;
    std::vector<NodePos> prune_kept_;
    std::vector<Candidate> pool_;         // candidates of a diverse choice, nearest first
    std::vector<NodePos> turned_down_;
    std::vector<NodePos> sources_;
};

}  // namespace qlt
