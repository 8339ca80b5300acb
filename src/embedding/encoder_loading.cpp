// The standard build carries no embedding runtime: there is no encoder to load, and nothing
// (model files, settings) is read.
#include "embedding/encoders.hpp"

#ifdef QLT_USE_ONNX_RUNTIME
#error "This source tree carries no ONNX Runtime encoders; build without QLT_USE_ONNX_RUNTIME"
#endif

namespace qlt {

std::unique_ptr<TextEncoder> load_text_encoder(const DatabaseConfig&, const DatabasePaths&) {
    return nullptr;
}

std::unique_ptr<ImageEncoder> load_image_encoder(const DatabaseConfig&, const DatabasePaths&) {
    return nullptr;
}

}  // namespace qlt
