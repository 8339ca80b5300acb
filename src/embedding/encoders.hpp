// Encoders that turn a text or an image file into a vector of the database's dimension, both
// into one vector space. The build's own encoders exist only where an embedding runtime is
// installed (QLT_USE_ONNX_RUNTIME); without one, and without an encoder of the caller's, the
// text and image operations fail with fixed messages.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "database/database_paths.hpp"

namespace qlt {

class TextEncoder {
public:
    virtual ~TextEncoder() = default;
    virtual Result<std::vector<float>> encode(std::string_view text) = 0;
};

class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;
    virtual Result<std::vector<float>> encode(const std::filesystem::path& image) = 0;
};

// The build's encoders for one database, on the installed encoder runtime; null when none is
// installed. Model files come from the configured paths when set, else from the models folder;
// the vocabulary from `vocab_path`, else "vocab.txt" beside the text model.
std::unique_ptr<TextEncoder> load_text_encoder(const DatabaseConfig& config, const DatabasePaths& paths);
std::unique_ptr<ImageEncoder> load_image_encoder(const DatabaseConfig& config, const DatabasePaths& paths);

inline constexpr std::string_view kTextEncodingUnsupported =
    "Text encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
inline constexpr std::string_view kImageEncodingUnsupported =
    "Image encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
inline constexpr std::string_view kTextQueryUnsupported =
    "Text query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
inline constexpr std::string_view kImageQueryUnsupported =
    "Image query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";

}  // namespace qlt
