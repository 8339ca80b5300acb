// The image encoder: a CLIP image tower (ViT-B/32). The image is decoded, its shorter side
// resized to 224 (bicubic) and the centre square cropped, each channel normalised with CLIP's
// mean and standard deviation, and the model run on it (NCHW, float32). Its output goes through
// projection.bin when that file exists (otherwise it is padded with zeros to the database's
// dimension) and is normalised to unit length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "embedding/encoders.hpp"
#include "embedding/image_reader.hpp"
#include "embedding/model_session.hpp"
#include "embedding/projection.hpp"

namespace qlt {

class ClipImageEncoder : public ImageEncoder {
public:
    static constexpr uint32_t kInputSide = 224;

    // Nothing is read until the first encode, which loads the model and the projection.
    ClipImageEncoder(ImageModelFiles files, uint32_t dimension, ModelLoader load_model, ImageReader read_image);

    Result<std::vector<float>> encode(const std::filesystem::path& image) override;

private:
    struct Model {
        std::unique_ptr<ModelSession> session;
        std::optional<Projection> projection;
    };
    Result<const Model*> model();

    ImageModelFiles files_;
    uint32_t dimension_;
    ModelLoader load_model_;
    ImageReader read_image_;
    std::mutex load_mutex_;
    std::unique_ptr<Model> model_;
};

// CLIP's input tensor (1, 3, side, side): channel planes of (byte / 255 − mean) / std.
std::vector<float> clip_pixel_tensor(const SquareRgbImage& image);

}  // namespace qlt
