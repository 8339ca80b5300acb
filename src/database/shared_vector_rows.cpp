#include "database/shared_vector_rows.hpp"

#include <optional>

#include "index/hnsw_index.hpp"
#include "storage/vector_store.hpp"

namespace qlt {

size_t share_vector_rows(HnswIndex& index, const VectorStore& vectors) {
    const SharedRows rows{vectors.mapping_start(), VectorStore::slots_offset(), vectors.slot_bytes()};
    return index.share_rows(rows, [&](uint64_t id) { return vectors.slot_of(id); });
}

bool share_vector_row(HnswIndex& index, const VectorStore& vectors, uint64_t id) {
    const std::optional<uint64_t> slot = vectors.slot_of(id);
    return slot && index.use_shared_row(id, *slot);
}

}  // namespace qlt
