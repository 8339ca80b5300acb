// One float copy of each vector in memory: the graph reads the vectors from the vector store's
// mapping of vectors.bin instead of keeping copies of its own. A node moves to its slot only
// when the slot holds its values bit for bit, so every distance stays what it was; a node
// whose slot disagrees (or that has none) keeps its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace qlt {

class HnswIndex;
class VectorStore;
struct UnsavedGraphSettings;

// The graph of index.hnsw at `path`, each node reading its vector from its slot in `vectors`
// as it is read when the slot holds the same values (the others keep copies).
Result<HnswIndex> load_sharing_vector_rows(const std::filesystem::path& path, const UnsavedGraphSettings& settings,
                                           const VectorStore& vectors);

// Every live node to its slot, after opening (once recovery made the stores agree) and after a
// compaction moved vectors; returns how many nodes kept a copy of their own.
size_t share_vector_rows(HnswIndex& index, const VectorStore& vectors);
// The node of `id`, just placed in the store, to its slot; whether it moved.
bool share_vector_row(HnswIndex& index, const VectorStore& vectors, uint64_t id);

}  // namespace qlt
