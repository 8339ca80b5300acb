// Where a database's encoders find their model files. Each file is taken from the first of
// these that applies: the configured path (text_model_path, vocab_path, image_model_path); the
// models folder of the directory; for the vocabulary, "vocab.txt" beside the text model; and
// for the text model and its vocabulary, what the installation provides (the installed model
// package, the vocabulary shipped with pyqlt), used where it lies, never copied.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "database/database_paths.hpp"
#include "embedding/encoders.hpp"

namespace qlt {

struct ModelFileChoice {
    std::string role;              // "text model", "vocabulary", "image model", "projection"
    std::filesystem::path path;    // the file used, or where it would be found when missing
    std::string origin;            // where the path comes from, for people
    bool found = false;            // the file exists (and, when installed, is undamaged)
    std::string problem;           // why an installed file cannot be used; empty otherwise
};

// Every model file the database's own encoders would use, in the order above.
std::vector<ModelFileChoice> model_file_choices(const DatabaseConfig& config, const DatabasePaths& paths);

// The text encoder's files as chosen now; a damaged installed file is an Error.
Result<TextModelFiles> text_model_files(const DatabaseConfig& config, const DatabasePaths& paths);
ImageModelFiles image_model_files(const DatabaseConfig& config, const DatabasePaths& paths);

// The build's own encoders for the database, on num_threads threads; null without an encoder
// runtime. The text model's files are chosen at its first encode.
std::unique_ptr<TextEncoder> own_text_encoder(const DatabaseConfig& config, const DatabasePaths& paths);
std::unique_ptr<ImageEncoder> own_image_encoder(const DatabaseConfig& config, const DatabasePaths& paths);

}  // namespace qlt
