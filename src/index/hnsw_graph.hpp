// The layered graph: the node table (node_table.hpp) with its entry point and top layer, and
// the insert, search and remove operations. Not thread-safe; HnswIndex wraps it with the
// reader/writer lock. The operations are defined by idea: hnsw_graph_search.cpp searches with
// the walk of graph_walk.hpp, hnsw_graph_insert.cpp links a new node and prunes the lists it
// joins, hnsw_graph_repair.cpp mends the lists of a Diverse graph after a removal, and
// hnsw_graph.cpp holds the rest (construction, the building blocks of a loaded graph, removal).
//
// A Diverse graph chooses lists with the heuristic of neighbor_selection.hpp and, unlike a
// Nearest one, mends the lists that named a node when the node is removed, so that the graph
// stays connected without the removed node (which a saved file leaves out).
//
// A quantized graph walks over 8-bit codes of the vectors, in searches and insertions alike.
// An insertion ranks every node its walk ends with by exact distance and chooses the lists by
// exact distances; a search ranks the nearest of them by the codes (hnsw_graph_search.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/vector.hpp"
#include "index/diverse_choice.hpp"
#include "index/hnsw_config.hpp"
#include "index/level_generator.hpp"
#include "index/link_sources.hpp"
#include "index/node_pos.hpp"
#include "index/node_selection.hpp"
#include "index/node_table.hpp"
#include "index/query_distance.hpp"
#include "index/search_scratch.hpp"
#include "index/shared_rows.hpp"

namespace qlt {

class HnswGraph {
public:
    // m below 2 is raised to 2: the level formula divides by ln(m), which is 0 for m = 1, and
    // m = 0 would leave every node without links.
    explicit HnswGraph(const HnswConfig& config);

    const HnswConfig& config() const { return config_; }
    // The longest list a node keeps on `layer` (max_links of hnsw_config.hpp for this m).
    size_t max_links(int32_t layer) const { return qlt::max_links(config_.m, layer); }

    Result<void> insert(uint64_t id, VectorView vector, SearchScratch& scratch);

    // Insertion in four steps, for building on several threads (hnsw_graph_batch.cpp). The
    // walks of a batch, plan_links, only read the graph, so several threads may plan at once
    // while nothing changes it. add_planned then enters the batch's nodes, alone and in order,
    // without links. choose_planned, again side by side, chooses each new node's lists from its
    // candidates and the nodes of the batch before it (compared exactly, so a batch planned at
    // once links among itself as well as into the graph); it reads vectors only. link_planned,
    // alone and in order, sets those lists and the links back, which prune the lists they join.
    // The graph is the one that linking each node right after adding it would give.
    struct PlannedNode {
        int32_t level = 0;
        std::vector<std::vector<Candidate>> layers;  // per layer from 0: ascending exact distance
        NodePos pos = kNoNode;                       // set by add_planned
        int32_t top = -1;                            // the highest layer it links on (-1: none)
        std::vector<std::vector<NodePos>> chosen;    // per layer from 0: its list
    };
    // The levels of the next `count` nodes, drawn as `count` insertions would draw them.
    std::vector<int32_t> draw_levels(size_t count);
    void plan_links(VectorView vector, PlannedNode& plan, SearchScratch& scratch) const;
    Result<void> add_planned(uint64_t id, VectorView vector, PlannedNode& plan);
    // `since` are the nodes of the batch added before this one.
    void choose_planned(PlannedNode& plan, std::span<const NodePos> since, DiverseChoice& choice) const;
    void link_planned(const PlannedNode& plan);
    Result<void> remove(uint64_t id);
    std::vector<SearchHit> search(VectorView query, size_t k, uint64_t ef, SearchScratch& scratch) const;
    // As search, but only the nodes of `among` enter the results; the walk still expands the
    // others, so they keep routing it towards the selected ones.
    std::vector<SearchHit> search_among(VectorView query, size_t k, uint64_t ef, const NodeSelection& among,
                                        SearchScratch& scratch) const;
    // The k nearest live nodes of `nodes` by exact distance, nearest first, ties by id.
    std::vector<SearchHit> scan(VectorView query, size_t k, std::span<const NodePos> nodes,
                                SearchScratch& scratch) const;

    std::optional<NodePos> find(uint64_t id) const { return nodes_.find(id); }
    // The live node an entry of a neighbour list stands for, or kNoNode.
    NodePos resolve(NodePos entry) const { return nodes_.resolve(entry); }
    // Appends to `out` the live nodes the entries of `list` stand for, in list order.
    void append_live(std::span<const NodePos> list, std::vector<NodePos>& out) const {
        nodes_.append_live(list, out);
    }

    size_t size() const { return nodes_.live_count(); }
    size_t node_count() const { return nodes_.node_count(); }
    uint64_t node_id(NodePos pos) const { return nodes_.id(pos); }
    int32_t node_level(NodePos pos) const { return nodes_.level(pos); }
    bool is_removed(NodePos pos) const { return nodes_.is_removed(pos); }
    std::span<const NodePos> links(NodePos pos, int32_t layer) const { return nodes_.links(pos, layer); }
    VectorView vector(NodePos pos) const { return nodes_.vector(pos); }
    uint64_t entry_point_id() const { return entry_ == kNoNode ? 0 : nodes_.id(entry_); }
    int32_t max_level() const { return max_level_; }
    uint64_t max_id() const { return nodes_.max_id(); }
    IndexStats stats() const;

    // Building blocks for reading a saved graph. add_node appends a node without links and
    // enters it in the id table; an id seen before takes over the entry and the earlier node
    // counts as removed. set_links replaces a node's list on one of its layers. set_top fixes
    // the entry point (a live position) and the top layer.
    void reserve(size_t nodes);
    NodePos add_node(uint64_t id, int32_t level, VectorView vector);
    void set_links(NodePos pos, int32_t layer, std::span<const NodePos> list);
    void set_top(NodePos entry, int32_t max_level);

    // Vector rows kept outside the graph (node_rows.hpp): where they are read from, the live
    // node of `id` reading shared row `index` when that holds the same values (whether it
    // does), and giving back the copies no node reads any more.
    void share_rows_from(const SharedRows& rows) { nodes_.share_rows_from(rows); }
    bool use_shared_row(uint64_t id, uint64_t index);
    void release_unused_rows() { nodes_.release_unused_rows(); }

private:
    // Working lists of an insertion, kept between insertions so that linking allocates only
    // while the lists it sees grow.
    struct InsertScratch {
        std::vector<NodePos> chosen;                   // the new node's list on the layer being linked
        std::vector<NodePos> list;                     // a full list with the new node appended
        std::vector<std::pair<float, uint32_t>> keys;  // (distance, place in `list`) of a Nearest prune
        std::vector<NodePos> live;                     // the live nodes of a full list
        std::vector<float> distances;                  // their distances from the list's own node
        std::vector<NodePos> kept;                     // the pruned list
    };
    // Working lists of the repair after a removal, kept likewise.
    struct RepairScratch {
        std::vector<NodePos> sources;  // the live nodes that listed the removed one
        std::vector<NodePos> kept;     // a mended list: the live rest, then the neighbours it takes on
        std::vector<NodePos> offered;  // the removed node's neighbours offered to it
    };

    bool diverse() const { return config_.neighbor_selection == NeighborSelection::Diverse; }
    void note_link(NodePos from, NodePos to) { sources_.note(nodes_, from, to); }
    void choose_new_entry_point();

    // Search (hnsw_graph_search.cpp).
    template <typename Accept>
    std::vector<SearchHit> search_where(VectorView query, size_t k, uint64_t ef, SearchScratch& scratch,
                                        const Accept& accept) const;
    // Insertion and pruning (hnsw_graph_insert.cpp).
    template <typename Measure>
    void link_new_node(const Measure& measure, const QueryDistance& exact, NodePos pos, int32_t level,
                       SearchScratch& scratch);
    void link_back(NodePos neighbour, NodePos added, int32_t layer);
    // The list of a new node on a layer, chosen from its candidates (ascending exact distance).
    void choose_links(std::span<const Candidate> found, DiverseChoice& choice, std::vector<NodePos>& chosen) const;
    // Sets the list of the new node at `pos` on `layer`, and the links back.
    void attach(NodePos pos, int32_t layer, std::span<const NodePos> chosen);
    void prune_nearest(NodePos neighbour, NodePos added, int32_t layer);
    void prune_diverse(NodePos neighbour, NodePos added, int32_t layer);
    // The repair of a Diverse graph after a removal (hnsw_graph_repair.cpp).
    void reconnect_sources_of(NodePos removed);
    void reconnect(NodePos node, NodePos removed, int32_t layer);

    HnswConfig config_;
    LevelGenerator levels_;
    NodeTable nodes_;
    LinkSources sources_;     // Diverse graphs only, else empty
    NodePos entry_ = kNoNode;  // a live node whenever the graph is not empty
    int32_t max_level_ = 0;
    InsertScratch insert_;
    RepairScratch repair_;
    DiverseChoice choice_;
};

}  // namespace qlt
