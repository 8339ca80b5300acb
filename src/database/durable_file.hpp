// Replacing a file so that a crash or a full disk never leaves a half-written file in its
// place: the new contents go to a temporary file beside it, are flushed to disk, and are then
// renamed over the old file in one step.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace qlt {

// The temporary file beside `path` that a replacement is written to.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Flushes the finished `temporary` file to disk and renames it over `path`. On failure the
// temporary file is removed and `path` keeps its previous contents.
Result<void> commit_temporary_file(const std::filesystem::path& temporary,
                                   const std::filesystem::path& path);

// Replaces `path` with `contents` as above.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace qlt
