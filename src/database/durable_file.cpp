/*
 * Carries out the replacement with POSIX calls, since fsync works on a descriptor.
 * write_file_atomically runs the whole sequence; code that fills the temporary itself gets its
 * name from temporary_path_for and finishes with commit_temporary_file. That name is fixed for
 * each target, so replacements of one path must not overlap.
 */
#include "database/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qlt {
namespace {

// Reopening works because fsync flushes the file's data whichever descriptor wrote it. The close
// comes first in the return so that it also runs after a failed sync.
bool fsync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than offered, so the loop goes on with the rest.
        contents.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

Result<void> commit_temporary_file(const std::filesystem::path& temporary,
                                   const std::filesystem::path& path) {
    // The sync must precede the rename, or a crash could leave the name on contents that never
    // reached the disk.
    if (!fsync_path(temporary, O_RDONLY) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(ErrorCode::IoError, "Failed to replace file: " + path.string());
    }
    // Make the rename itself durable; the new contents are in place either way.
    const auto directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    fsync_path(directory, O_RDONLY | O_DIRECTORY);
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
    const auto temporary = temporary_path_for(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(ErrorCode::IoError, "Failed to open file for writing: " + path.string());
    const bool written = write_all(fd, contents);
    if (::close(fd) != 0 || !written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(ErrorCode::IoError, "Failed to write file: " + path.string());
    }
    return commit_temporary_file(temporary, path);
}

}  // namespace qlt
