// config.json: the settings a database directory keeps (dimension, metric, hnsw_m, and the
// neighbour selection and quantized search when they are not the defaults).
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/records.hpp"

namespace qlt {

// The file's text: four members in alphabetical order, two-space indentation, no final newline.
// A Diverse graph adds "neighbor_selection": "diverse" and a quantized search
// "quantized_search": true, each only when set, so a default file stays as it was.
std::string config_file_text(const DatabaseConfig& config);

// Reads dimension, metric, hnsw_m, the neighbour selection and quantized search (defaults
// where absent) into a default configuration for `directory`. A neighbour selection other than
// "nearest" or "diverse" fails with InvalidFormat, and so does a dimension, metric or hnsw_m
// written as a floating-point number outside the setting's range (1e300, say). A malformed
// file (a quantized search that is not a boolean, say) fails with InvalidFormat and the JSON
// reader's description, in which bytes that are not UTF-8 (a file in another encoding) are
// replaced by U+FFFD.
Result<DatabaseConfig> read_config_file(const std::filesystem::path& file,
                                        const std::filesystem::path& directory);

}  // namespace qlt
