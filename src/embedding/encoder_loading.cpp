/*
 * Builds the text and image encoders on the runtime installed at the time of the call, or returns
 * null when there is none.
 */
#include "embedding/clip_image_encoder.hpp"
#include "embedding/encoder_runtime.hpp"
#include "embedding/encoders.hpp"
#include "embedding/sentence_text_encoder.hpp"

namespace qlt {
namespace {

// The returned loader shares ownership of the runtime, so an encoder that loads its model later
// still has it, even if another was installed meanwhile.
ModelLoader loader_on(std::shared_ptr<const EncoderRuntime> runtime, uint32_t threads) {
    return [runtime = std::move(runtime), threads](const std::filesystem::path& model) {
        return runtime->load_model(model, threads);
    };
}

}  // namespace

std::unique_ptr<TextEncoder> load_text_encoder(std::function<Result<TextModelFiles>()> files, uint32_t dimension,
                                               uint32_t threads) {
    auto runtime = installed_encoder_runtime();
    if (!runtime) return nullptr;
    return std::make_unique<SentenceTextEncoder>(std::move(files), dimension, loader_on(runtime, threads));
}

std::unique_ptr<ImageEncoder> load_image_encoder(ImageModelFiles files, uint32_t dimension, uint32_t threads) {
    auto runtime = installed_encoder_runtime();
    if (!runtime) return nullptr;
    // Copied out before the runtime pointer is moved into the loader below.
    auto read_image = runtime->read_image;
    return std::make_unique<ClipImageEncoder>(std::move(files), dimension, loader_on(std::move(runtime), threads),
                                              std::move(read_image));
}

}  // namespace qlt
