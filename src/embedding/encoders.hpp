// Encoders that turn a text or an image file into a vector of the database's dimension, both
// into one vector space. The build's own encoders exist only where an embedding runtime is
// installed (QLT_USE_ONNX_RUNTIME); without one, and without an encoder of the caller's, the
// text and image operations fail with fixed messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qlt {

class TextEncoder {
public:
    virtual ~TextEncoder() = default;
    virtual Result<std::vector<float>> encode(std::string_view text) = 0;
    // One result per text, in order, each as encode would give it; an encoder that can share
    // model runs between texts does so.
    virtual std::vector<Result<std::vector<float>>> encode_batch(std::span<const std::string_view> texts) {
        std::vector<Result<std::vector<float>>> vectors;
        vectors.reserve(texts.size());
        for (const std::string_view text : texts) vectors.push_back(encode(text));
        return vectors;
    }
};

class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;
    virtual Result<std::vector<float>> encode(const std::filesystem::path& image) = 0;
};

struct TextModelFiles {
    std::filesystem::path model;
    std::filesystem::path vocabulary;
};

struct ImageModelFiles {
    std::filesystem::path model;
    std::filesystem::path projection;  // optional: used when the file exists
};

// The build's encoders, producing vectors of `dimension` values from these model files, on
// the installed encoder runtime; null when none is installed. Nothing is read until the first
// encode.
// `files` chooses the text model's files at the first encode; `threads` is how many threads a
// model run may use.
std::unique_ptr<TextEncoder> load_text_encoder(std::function<Result<TextModelFiles>()> files, uint32_t dimension,
                                               uint32_t threads);
std::unique_ptr<ImageEncoder> load_image_encoder(ImageModelFiles files, uint32_t dimension, uint32_t threads);

inline constexpr std::string_view kTextEncodingUnsupported =
    "Text encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
inline constexpr std::string_view kImageEncodingUnsupported =
    "Image encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
inline constexpr std::string_view kTextQueryUnsupported =
    "Text query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";
inline constexpr std::string_view kImageQueryUnsupported =
    "Image query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)";

}  // namespace qlt
