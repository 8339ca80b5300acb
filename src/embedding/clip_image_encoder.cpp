/*
 * Turns an image file into a unit-length vector of the database's dimension. An encode first gets
 * the model through model(), which loads it once under a mutex and keeps it, then reads the image
 * as a square, lays it out as a tensor, runs the session, applies the projection if one was
 * loaded, normalises and pads. A stage that fails ends the call with its error.
 */
#include "embedding/clip_image_encoder.hpp"

#include "embedding/embedding_vector.hpp"

namespace qlt {
namespace {

constexpr float kMean[3] = {0.48145466f, 0.4578275f, 0.40821073f};
constexpr float kStd[3] = {0.26862954f, 0.26130258f, 0.27577711f};

}  // namespace

// The bytes come interleaved as RGB and leave as three consecutive planes: with side 224 a plane
// has 50176 values, so pixel 0's green byte moves from index 1 to index 50176. A red byte of 255
// becomes (1 − 0.4815) / 0.2686, about 1.93.
std::vector<float> clip_pixel_tensor(const SquareRgbImage& image) {
    const size_t plane = size_t(image.side) * image.side;
    std::vector<float> tensor(3 * plane);
    for (size_t pixel = 0; pixel < plane; ++pixel) {
        for (size_t channel = 0; channel < 3; ++channel) {
            const float value = float(image.pixels[pixel * 3 + channel]) / 255.0f;
            tensor[channel * plane + pixel] = (value - kMean[channel]) / kStd[channel];
        }
    }
    return tensor;
}

ClipImageEncoder::ClipImageEncoder(ImageModelFiles files, uint32_t dimension, ModelLoader load_model,
                                   ImageReader read_image)
    : files_(std::move(files)),
      dimension_(dimension),
      load_model_(std::move(load_model)),
      read_image_(std::move(read_image)) {}

// A failed load leaves model_ null, so the next encode tries again. The returned pointer stays
// usable after the lock is released because model_, once set, is not replaced.
Result<const ClipImageEncoder::Model*> ClipImageEncoder::model() {
    std::lock_guard guard(load_mutex_);
    if (model_) return model_.get();
    std::error_code error;
    if (!std::filesystem::is_regular_file(files_.model, error)) {
        return fail(ErrorCode::NotFound, "Image model not found: " + files_.model.string());
    }
    auto loaded = std::make_unique<Model>();
    if (std::filesystem::exists(files_.projection, error)) {
        auto projection = load_projection(files_.projection);
        if (!projection) return std::unexpected(projection.error());
        // Checked before the session is loaded, so a projection of the wrong size fails first.
        if (projection->rows != dimension_) {
            return fail(ErrorCode::DimensionMismatch,
                        "Projection file " + files_.projection.string() + " maps to " +
                            std::to_string(projection->rows) + " numbers, the database dimension is " +
                            std::to_string(dimension_));
        }
        loaded->projection = std::move(*projection);
    }
    auto session = load_model_(files_.model);
    if (!session) return std::unexpected(session.error());
    loaded->session = std::move(*session);
    model_ = std::move(loaded);
    return model_.get();
}

Result<std::vector<float>> ClipImageEncoder::encode(const std::filesystem::path& image) {
    auto loaded = model();
    if (!loaded) return std::unexpected(loaded.error());
    auto pixels = read_image_(image, kInputSide);
    if (!pixels) return std::unexpected(pixels.error());
    const auto tensor = clip_pixel_tensor(*pixels);
    const TensorInput input{"pixel_values", {1, 3, kInputSide, kInputSide}, std::span<const float>(tensor)};
    auto output = (*loaded)->session->run(std::span(&input, 1));
    if (!output) return std::unexpected(output.error());
    if (output->values.empty() || output->shape.empty() || output->shape[0] != 1) {
        return fail(ErrorCode::InvalidFormat, "Image model output is not one embedding");
    }
    std::vector<float> vector = std::move(output->values);
    if ((*loaded)->projection) {
        auto projected = (*loaded)->projection->apply(vector);
        if (!projected) return projected;
        vector = std::move(*projected);
    }
    // A projection can change the length, so scaling follows it; the zeros added next leave the
    // length at one.
    l2_normalize(vector);
    return fit_to_dimension(std::move(vector), dimension_, "image");
}

}  // namespace qlt
