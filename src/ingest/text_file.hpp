// Reading a whole file of the pipeline.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qlt {

// The bytes of the file with every CR LF pair turned into one LF (a lone CR stays), so that
// files written on Windows read as on Linux. Nothing when the path is not a regular file
// (a folder, a pipe or a device is never opened: a pipe would block and a device might not
// end) or when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// The bytes of the file unchanged; nothing in the same cases as read_text_file.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace qlt
