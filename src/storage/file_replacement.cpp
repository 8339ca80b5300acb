#include "storage/file_replacement.hpp"

#include <fstream>

#include "storage/posix_file.hpp"

namespace qlt {

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

bool commit_replacement(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    std::error_code error;
    if (posix::sync_path(temporary)) std::filesystem::rename(temporary, path, error);
    else error = std::make_error_code(std::errc::io_error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    // Make the rename itself durable; the new contents are in place either way.
    (void)posix::sync_path(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return true;
}

ReplacementTarget replacement_target(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return {path, false};
    if (!std::filesystem::is_regular_file(status)) return {path, true};
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return {path, false};
    const auto resolved = std::filesystem::canonical(path, error);
    return {error ? path : resolved, false};
}

bool replace_file_contents(const std::filesystem::path& path, std::string_view contents) {
    const auto temporary = temporary_path_for(path);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    if (out.fail()) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return commit_replacement(temporary, path);
}

}  // namespace qlt
