#include "embedding/clip_image_encoder.hpp"
#include "embedding/encoder_runtime.hpp"
#include "embedding/encoders.hpp"
#include "embedding/sentence_text_encoder.hpp"

namespace qlt {

std::unique_ptr<TextEncoder> load_text_encoder(TextModelFiles files, uint32_t dimension) {
    const auto runtime = installed_encoder_runtime();
    if (!runtime) return nullptr;
    return std::make_unique<SentenceTextEncoder>(std::move(files), dimension, runtime->load_model);
}

std::unique_ptr<ImageEncoder> load_image_encoder(ImageModelFiles files, uint32_t dimension) {
    const auto runtime = installed_encoder_runtime();
    if (!runtime) return nullptr;
    return std::make_unique<ClipImageEncoder>(std::move(files), dimension, runtime->load_model, runtime->read_image);
}

}  // namespace qlt
