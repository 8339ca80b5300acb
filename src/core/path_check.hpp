// Paths handed in from outside: a NUL byte inside one would make the operating system read
// the path only up to that byte, so it would name a different file or directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace qlt {

inline constexpr std::string_view kNulInPath = "Path contains a NUL byte";

inline bool has_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Fails with IoError when the path holds a NUL byte.
inline Result<void> refuse_nul_in_path(const std::filesystem::path& path) {
    if (has_nul_byte(path.native())) return fail(ErrorCode::IoError, std::string(kNulInPath));
    return {};
}

}  // namespace qlt
