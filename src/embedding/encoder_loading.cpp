#include "embedding/clip_image_encoder.hpp"
#include "embedding/encoder_runtime.hpp"
#include "embedding/encoders.hpp"
#include "embedding/sentence_text_encoder.hpp"

namespace qlt {
namespace {

std::filesystem::path configured_or(const std::string& configured, const std::filesystem::path& fallback) {
    return configured.empty() ? fallback : std::filesystem::path(configured);
}

}  // namespace

std::unique_ptr<TextEncoder> load_text_encoder(const DatabaseConfig& config, const DatabasePaths& paths) {
    const auto runtime = installed_encoder_runtime();
    if (!runtime) return nullptr;
    TextModelFiles files;
    files.model = configured_or(config.text_model_path, paths.text_model_file);
    files.vocabulary = configured_or(config.vocab_path, files.model.parent_path() / "vocab.txt");
    return std::make_unique<SentenceTextEncoder>(std::move(files), config.dimension, runtime->load_model);
}

std::unique_ptr<ImageEncoder> load_image_encoder(const DatabaseConfig& config, const DatabasePaths& paths) {
    const auto runtime = installed_encoder_runtime();
    if (!runtime) return nullptr;
    ImageModelFiles files{configured_or(config.image_model_path, paths.image_model_file), paths.projection_file};
    return std::make_unique<ClipImageEncoder>(std::move(files), config.dimension, runtime->load_model,
                                              runtime->read_image);
}

}  // namespace qlt
