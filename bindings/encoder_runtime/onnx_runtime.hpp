// The encoder runtime of the encoder build: models run on ONNX Runtime and images decode with
// Pillow, both reached through their Python packages. Nothing is imported until a model or an
// image is first needed, so importing pyqlt stays fast and works without them.
#pragma once

#include "embedding/encoder_runtime.hpp"

namespace qlt::bindings {

// Every database initialised from then on encodes with these unless its caller sets its own.
void install_onnx_encoder_runtime();

Result<std::unique_ptr<ModelSession>> load_onnx_model(const std::filesystem::path& model, uint32_t threads);
Result<SquareRgbImage> read_image_with_pillow(const std::filesystem::path& image, uint32_t side);

}  // namespace qlt::bindings
