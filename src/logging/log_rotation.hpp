// Shifting of rotated log files: P.1 (newest) to P.<max_files> (oldest), then P becomes P.1.
#pragma once

#include <cstdint>
#include <string>

namespace qlt::hybrid {

// For i from max_files - 1 down to 1, renames P.i to P.(i+1) when P.i exists (deleting
// P.max_files first), then renames P to P.1 when it exists. File-system failures throw
// std::filesystem::filesystem_error naming the paths involved.
void rotate_log_files(const std::string& log_file, uint64_t max_files);

}  // namespace qlt::hybrid
