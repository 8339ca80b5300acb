#include "database/model_files.hpp"

namespace qlt {
namespace {

std::filesystem::path configured_or(const std::string& configured, const std::filesystem::path& fallback) {
    return configured.empty() ? fallback : std::filesystem::path(configured);
}

}  // namespace

TextModelFiles text_model_files(const DatabaseConfig& config, const DatabasePaths& paths) {
    TextModelFiles files;
    files.model = configured_or(config.text_model_path, paths.text_model_file);
    files.vocabulary = configured_or(config.vocab_path, files.model.parent_path() / "vocab.txt");
    return files;
}

ImageModelFiles image_model_files(const DatabaseConfig& config, const DatabasePaths& paths) {
    return {configured_or(config.image_model_path, paths.image_model_file), paths.projection_file};
}

}  // namespace qlt
