/*
 * Describes the vector store's slots to the graph as a base address, an offset, a slot size and a
 * lookup from id to slot, for a whole graph or a single node.
 */
#include "database/shared_vector_rows.hpp"

#include <optional>

#include "index/hnsw_index.hpp"
#include "storage/vector_store.hpp"

namespace qlt {

namespace {

SharedRowsById slots_of(const VectorStore& vectors) {
    // The lookup refers to the store, so the result must not outlive it. The mapping's start is
    // read anew on each call.
    return {SharedRows{vectors.mapping_start(), VectorStore::slots_offset(), vectors.slot_bytes()},
            [&vectors](uint64_t id) { return vectors.slot_of(id); }};
}

}  // namespace

Result<HnswIndex> load_sharing_vector_rows(const std::filesystem::path& path, const UnsavedGraphSettings& settings,
                                           const VectorStore& vectors) {
    const SharedRowsById slots = slots_of(vectors);
    return HnswIndex::load(path, settings, &slots);
}

size_t share_vector_rows(HnswIndex& index, const VectorStore& vectors) {
    const SharedRowsById slots = slots_of(vectors);
    return index.share_rows(slots.rows, slots.row_of);
}

bool share_vector_row(HnswIndex& index, const VectorStore& vectors, uint64_t id) {
    const std::optional<uint64_t> slot = vectors.slot_of(id);
    // An id without a slot gives false and leaves the index untouched.
    return slot && index.use_shared_row(id, *slot);
}

}  // namespace qlt
