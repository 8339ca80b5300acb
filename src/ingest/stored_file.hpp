// What a database already holds of one pipeline file, for runs that skip unchanged files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace qlt {

class VectorDatabase;

struct StoredFile {
    std::string content_hash;   // of the file as it is now
    std::vector<uint64_t> ids;  // records whose source_file is this path
    bool unchanged = false;     // one of them carries content_hash
};

// Hashes the file as its reader sees it (markdown as text with CR LF read as LF, charts as
// their bytes) and looks up the records of its path. Nothing when the file cannot be read;
// its reader then reports why.
std::optional<StoredFile> find_stored_file(const VectorDatabase& db, const std::filesystem::path& path,
                                           DocumentType kind);

}  // namespace qlt
