// The encoder runtime of this process: what the text and image encoders run their models on
// and decode images with. The core carries none; a build with an embedding runtime installs
// one before it opens databases, and every database initialised afterwards builds its
// encoders on it.
#pragma once

#include <memory>

#include "embedding/image_reader.hpp"
#include "embedding/model_session.hpp"

namespace qlt {

// Opens a model file whose runs use up to `threads` threads.
using ThreadedModelLoader =
    std::function<Result<std::unique_ptr<ModelSession>>(const std::filesystem::path&, uint32_t threads)>;

struct EncoderRuntime {
    ThreadedModelLoader load_model;
    ImageReader read_image;
};

void install_encoder_runtime(std::shared_ptr<const EncoderRuntime> runtime);
// Null when none is installed.
std::shared_ptr<const EncoderRuntime> installed_encoder_runtime();

}  // namespace qlt
