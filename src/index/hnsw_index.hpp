// HnswIndex: the thread-safe hierarchical navigable small-world graph over float vectors
// identified by 64-bit ids, with its file index.hnsw. Insertions and removals take the index's
// lock exclusively, reads take it shared; the search breadth is an atomic so it can be changed
// while searches run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/vector.hpp"
#include "index/hnsw_config.hpp"
#include "index/node_selection.hpp"
#include "index/shared_rows.hpp"

namespace qlt {

class HnswIndex {
public:
    explicit HnswIndex(const HnswConfig& config);
    ~HnswIndex();
    HnswIndex(HnswIndex&&) noexcept;
    HnswIndex& operator=(HnswIndex&&) noexcept;

    // Fails with DimensionMismatch, CapacityExceeded or AlreadyExists, checked in that order;
    // a failed insertion changes nothing.
    Result<void> insert(uint64_t id, VectorView vector);
    // Inserts row i under first_id + i, the walks of up to `threads` rows at a time and the
    // choice of their lists side by side (HnswGraph::plan_links, choose_planned); each row also
    // weighs the rows of its batch added before it.
    // `inserted` counts the rows that went in; the first failure stops the batch.
    Result<void> insert_rows(uint64_t first_id, VectorRows rows, uint32_t threads, size_t& inserted);

    // Up to min(k, ef_search) hits, nearest first, equal distances by ascending id. A query of
    // the wrong length or an empty index gives an empty list.
    std::vector<SearchHit> search(VectorView query, size_t k) const;

    // The hits of search(query, 3·k) that `accept` lets through, at most k. `accept` runs after
    // the index lock is released and is never called when k is 0.
    std::vector<SearchHit> search_filtered(VectorView query, size_t k,
                                           const std::function<bool(uint64_t)>& accept) const;

    // Searches with settings of one call; neither reads nor changes the stored breadth.
    // The live nodes among `ids`, for the restricted searches below.
    NodeSelection select(std::span<const uint64_t> ids) const;
    // Up to min(k, ef) hits, nearest first, walking with breadth `ef`; with `among`, only its
    // nodes enter the results while the others still route the walk.
    std::vector<SearchHit> search_within(VectorView query, size_t k, uint64_t ef, const NodeSelection* among) const;
    // The k nearest nodes of `among` by exact distance, every one of them compared.
    std::vector<SearchHit> scan(VectorView query, size_t k, const NodeSelection& among) const;

    // The node is never returned again. In a Nearest graph removal is lazy: the node stays in
    // the node table and in other nodes' lists. A Diverse graph also gives each node that
    // listed it a list chosen anew around it. Fails with NotFound for an absent id.
    Result<void> remove(uint64_t id);

    std::optional<Vector> get_vector(uint64_t id) const;

    // Reads the vectors from rows its owner keeps (shared_rows.hpp) instead of copies of its
    // own: every live node whose row `row_of` names holds the same values bit for bit reads it
    // from there, the others keep their copies, and the copies no node reads are given back.
    // Returns how many live nodes kept a copy. Called again after the owner moved vectors to
    // other rows, it moves the nodes along.
    size_t share_rows(const SharedRows& rows, const std::function<std::optional<uint64_t>(uint64_t)>& row_of);
    // After the owner placed the vector of `id` in shared row `index`: the node reads it from
    // there when it holds the same values; returns whether it does.
    bool use_shared_row(uint64_t id, uint64_t index);
    // Gives back the memory of the copies no node reads any more, such as those of a batch
    // whose nodes moved to their shared rows one by one.
    void release_unused_rows();
    // The ids of the live nodes, in node order.
    std::vector<uint64_t> ids() const;
    size_t size() const;
    IndexStats stats() const;

    void set_ef_search(uint64_t ef_search);
    uint64_t ef_search() const;
    // The configuration the index was built with; m below 2 reads as 2, and ef_search is the
    // value at construction (ef_search() gives the current one).
    const HnswConfig& config() const;
    // Highest id of any node the index holds, removed nodes included (0 when none).
    uint64_t max_id() const;

    // Writes the whole graph to `path` through a temporary file that replaces `path` only
    // once completely written, so a failed save leaves an existing file as it was.
    Result<void> save(const std::filesystem::path& path) const;
    // The file does not record `settings`; the loaded graph goes on with them. With `shared`,
    // each node whose row there holds the values the file gives it bit for bit reads them from
    // that row as it is read, so the vectors are never all held a second time; the others keep
    // copies (as share_rows would leave them).
    static Result<HnswIndex> load(const std::filesystem::path& path, const UnsavedGraphSettings& settings = {},
                                  const SharedRowsById* shared = nullptr);

private:
    struct State;
    explicit HnswIndex(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace qlt
