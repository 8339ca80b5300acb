/*
 * Bundles the ONNX model loader and the Pillow reader into one shared runtime.
 */
#include "onnx_runtime.hpp"

namespace qlt::bindings {

void install_onnx_encoder_runtime() {
    install_encoder_runtime(std::make_shared<EncoderRuntime>(EncoderRuntime{load_onnx_model, read_image_with_pillow}));
}

}  // namespace qlt::bindings
