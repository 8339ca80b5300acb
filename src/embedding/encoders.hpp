// Encoders that turn a text or an image file into a vector of the database's dimension, both
// into one vector space. They exist only in a build with an embedding runtime
// (QLT_USE_ONNX_RUNTIME); the standard build has none and its text and image operations fail.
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

// The encoders of this build for one database; null when the build has no embedding runtime.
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
