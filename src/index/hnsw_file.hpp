// The index.hnsw file: a little-endian packed header followed by one record per node (id,
// level, vector, then one counted list of neighbour ids per layer). Version 2 is written;
// versions 1 and 2 are read.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "index/hnsw_graph.hpp"
#include "index/shared_rows.hpp"

namespace qlt {

inline constexpr uint32_t kHnswFileMagic = 0x00514C54;  // bytes 54 4C 51 00
inline constexpr uint32_t kHnswFileVersion = 2;

// Writes the live nodes of `graph` with `ef_search` as the stored search breadth, replacing
// the file as replace_file does (storage/file_replacement.hpp).
Result<void> write_hnsw_file(const HnswGraph& graph, uint64_t ef_search, const std::filesystem::path& path);

// Reads and checks a file completely; any inconsistency is an InvalidFormat error. The file
// does not record how lists are chosen or searches walk: the graph continues with `settings`.
// With `shared`, a node reads its vector from its shared row when that holds the same values.
Result<HnswGraph> read_hnsw_file(const std::filesystem::path& path, const UnsavedGraphSettings& settings,
                                 const SharedRowsById* shared);

}  // namespace qlt
