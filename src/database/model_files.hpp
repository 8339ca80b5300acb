// Where a database's encoders find their model files: the configured paths when set, else the
// models folder of the directory; the vocabulary from `vocab_path`, else "vocab.txt" beside
// the text model.
#pragma once

#include "core/records.hpp"
#include "database/database_paths.hpp"
#include "embedding/encoders.hpp"

namespace qlt {

TextModelFiles text_model_files(const DatabaseConfig& config, const DatabasePaths& paths);
ImageModelFiles image_model_files(const DatabaseConfig& config, const DatabasePaths& paths);

}  // namespace qlt
