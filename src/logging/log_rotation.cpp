/*
 * Moves the numbered copies up one place, highest number first, so that no rename lands on a copy
 * that has yet to move.
 */
#include "logging/log_rotation.hpp"

#include <filesystem>

namespace qlt::hybrid {
namespace {

std::filesystem::path numbered(const std::string& log_file, uint64_t number) {
    return log_file + "." + std::to_string(number);
}

}  // namespace

void rotate_log_files(const std::string& log_file, uint64_t max_files) {
    namespace fs = std::filesystem;
    // Counting down without forming max_files - 1, which would wrap around for 0.
    for (uint64_t i = max_files; i-- > 1;) {
        const fs::path older = numbered(log_file, i);
        const fs::path newer = numbered(log_file, i + 1);
        if (!fs::exists(older)) continue;
        if (i == max_files - 1) fs::remove(newer);
        fs::rename(older, newer);
    }
    // With max_files of 1 the loop body never runs, and this rename replaces the previous P.1.
    if (fs::exists(log_file)) fs::rename(log_file, numbered(log_file, 1));
}

}  // namespace qlt::hybrid
