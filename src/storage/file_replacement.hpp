// Replacing a file so that a crash or a full disk never leaves a half-written file in its
// place: the new contents are written to a temporary file beside it, flushed to disk, and then
// renamed over the old file in one step.
#pragma once

#include <filesystem>
#include <string_view>

namespace qlt {

// The temporary file beside `path` that a replacement is written to.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Flushes the completely written `temporary` file to disk and renames it over `path`, then
// makes the rename durable. On failure the temporary file is removed, `path` keeps its
// previous contents, and false is returned.
bool commit_replacement(const std::filesystem::path& temporary, const std::filesystem::path& path);

// Where a replacement of `path` goes. A symbolic link keeps pointing where it did: the file it
// names is replaced. Something that exists but is not a regular file (a device, a pipe, a
// directory) cannot be replaced by renaming without destroying it, so it is written in place
// (or refused by the open, for a directory).
struct ReplacementTarget {
    std::filesystem::path path;
    bool in_place = false;
};
ReplacementTarget replacement_target(const std::filesystem::path& path);

// Replaces `path` with `contents` as above; false when the file cannot be written.
bool replace_file_contents(const std::filesystem::path& path, std::string_view contents);

}  // namespace qlt
