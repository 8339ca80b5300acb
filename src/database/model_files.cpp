/*
 * Picks the model files for a database's encoders and says where each came from. A configured path
 * wins outright, then a file in the database's own folders, then an installed one for the text
 * model and vocabulary. The text model is settled before the vocabulary, whose default place is
 * the folder of the chosen model. The report for people and the paths given to the encoders come
 * from the same helpers, so the two follow the same rules.
 */
#include "database/model_files.hpp"

#include <optional>

#include "core/thread_count.hpp"
#include "embedding/installed_models.hpp"

namespace qlt {
namespace {

bool is_file(const std::filesystem::path& path) {
    // With an error_code the check does not throw: a path that cannot be examined counts as no
    // file.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

ModelFileChoice configured(std::string role, const std::string& path, std::string setting) {
    return {std::move(role), path, "DatabaseConfig." + setting, is_file(path), ""};
}

ModelFileChoice in_database(std::string role, std::filesystem::path path, std::string origin) {
    const bool found = is_file(path);
    // found is computed before path is moved from. A missing file keeps the path where it was
    // expected, but its origin becomes "missing".
    return {std::move(role), std::move(path), found ? std::move(origin) : "missing", found, ""};
}

ModelFileChoice installed(std::string role, const InstalledFile& file) {
    // A file with a known problem counts as not found even when it exists; the problem text goes
    // along for text_model_files to report.
    return {std::move(role), file.path, file.origin, file.problem.empty() && is_file(file.path), file.problem};
}

ModelFileChoice text_model_choice(const DatabaseConfig& config, const DatabasePaths& paths,
                                  const std::optional<InstalledTextModel>& install) {
    // A configured path is final: if nothing is there, the choice comes back with found false
    // instead of falling through to the other places.
    if (!config.text_model_path.empty()) return configured("text model", config.text_model_path, "text_model_path");
    auto own = in_database("text model", paths.text_model_file, "the database's models folder");
    if (own.found || !install || !install->model) return own;
    return installed("text model", *install->model);
}

ModelFileChoice vocabulary_choice(const DatabaseConfig& config, const ModelFileChoice& model,
                                  const std::optional<InstalledTextModel>& install) {
    if (!config.vocab_path.empty()) return configured("vocabulary", config.vocab_path, "vocab_path");
    // With a model at /m/a.onnx this looks for /m/vocab.txt, also when that model was configured
    // or installed.
    auto beside = in_database("vocabulary", model.path.parent_path() / "vocab.txt", "beside the text model");
    if (beside.found || !install || !install->vocabulary) return beside;
    return installed("vocabulary", *install->vocabulary);
}

// The installation is asked only when the database's own files leave something to find.
std::optional<InstalledTextModel> installation_if_needed(const DatabaseConfig& config, const DatabasePaths& paths) {
    const bool model_given = !config.text_model_path.empty() || is_file(paths.text_model_file);
    // A vocab.txt beside the model does not count here, so the installation is still asked;
    // vocabulary_choice prefers the file beside the model all the same.
    const bool vocabulary_given = !config.vocab_path.empty();
    if (model_given && vocabulary_given) return std::nullopt;
    return installed_text_model();
}

}  // namespace

std::vector<ModelFileChoice> model_file_choices(const DatabaseConfig& config, const DatabasePaths& paths) {
    const auto install = installation_if_needed(config, paths);
    auto model = text_model_choice(config, paths, install);
    auto vocabulary = vocabulary_choice(config, model, install);
    const ImageModelFiles image = image_model_files(config, paths);
    auto image_model = config.image_model_path.empty()
                           ? in_database("image model", image.model, "the database's models folder")
                           : configured("image model", config.image_model_path, "image_model_path");
    auto projection = in_database("projection", image.projection, "the database's models folder");
    return {std::move(model), std::move(vocabulary), std::move(image_model), std::move(projection)};
}

Result<TextModelFiles> text_model_files(const DatabaseConfig& config, const DatabasePaths& paths) {
    const auto install = installation_if_needed(config, paths);
    const auto model = text_model_choice(config, paths, install);
    const auto vocabulary = vocabulary_choice(config, model, install);
    for (const ModelFileChoice* choice : {&model, &vocabulary}) {
        // Only an installed file carries a problem. One that is merely missing passes, and its
        // expected path is returned.
        if (!choice->problem.empty()) {
            return fail(ErrorCode::InvalidFormat, "The installed " + choice->role + " " + choice->path.string() +
                                                      " cannot be used: " + choice->problem);
        }
    }
    return TextModelFiles{model.path, vocabulary.path};
}

ImageModelFiles image_model_files(const DatabaseConfig& config, const DatabasePaths& paths) {
    const std::filesystem::path model =
        config.image_model_path.empty() ? paths.image_model_file : std::filesystem::path(config.image_model_path);
    return {model, paths.projection_file};
}

std::unique_ptr<TextEncoder> own_text_encoder(const DatabaseConfig& config, const DatabasePaths& paths) {
    // The lambda holds copies of config and paths because it runs at the first encode, when the
    // caller's references may be gone.
    return load_text_encoder([config, paths] { return text_model_files(config, paths); }, config.dimension,
                             thread_count(config.num_threads));
}

std::unique_ptr<ImageEncoder> own_image_encoder(const DatabaseConfig& config, const DatabasePaths& paths) {
    return load_image_encoder(image_model_files(config, paths), config.dimension, thread_count(config.num_threads));
}

}  // namespace qlt
