// Rewriting a file so that a crash, a full disk or a failed write never leaves a half-written
// file in its place. Every file the project rewrites goes through replace_file, which follows
// one rule:
// - Symbolic links at the path are followed (a dangling one too), so a link keeps pointing
//   where it did and the file it names receives the new contents.
// - A regular file there, or nothing, is replaced: the contents are written to a file beside
//   it (temporary_path_for), flushed and made durable, renamed over it in one step, and the
//   folder is synced so that the rename is durable too. Until the rename the previous contents
//   stay whole; a replacement that fails removes its temporary file. The replaced file's
//   permission bits carry over to the new one.
// - A directory there is refused before anything is written.
// - Anything else (a device, a pipe) cannot be renamed over without destroying it, so it is
//   opened and written in place; there is no file on disk to make durable.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qlt {

// The messages of a failed replacement (all IoError), so that each file keeps the words its
// callers know.
struct ReplacementMessages {
    // The file to write cannot be created or opened: a missing folder, no permission, a path
    // with a NUL byte, links that loop.
    std::string cannot_open;
    // Writing, flushing or renaming failed.
    std::string cannot_write;
    // A directory stands at the path; cannot_open when empty.
    std::string is_directory = {};
};

// Writes the complete new contents. A stream left failed fails the replacement; an exception
// removes the temporary file and propagates to the caller of replace_file.
using ContentsWriter = std::function<void(std::ostream&)>;

// Makes a written file, or a folder after a rename into it, durable; false on failure.
using DurableSync = std::function<bool(const std::filesystem::path&)>;

// The temporary file beside `path` that a replacement of `path` is written to.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Replaces the file at `path` with what `write` puts into the stream, by the rule above.
// The stream is binary and in the classic locale. `sync` is the operating system's by
// default; tests hand in their own to see what is made durable.
Result<void> replace_file(const std::filesystem::path& path, const ReplacementMessages& messages,
                          const ContentsWriter& write, const DurableSync& sync = {});

// The same for contents already in memory.
Result<void> replace_file(const std::filesystem::path& path, const ReplacementMessages& messages,
                          std::string_view contents);

}  // namespace qlt
