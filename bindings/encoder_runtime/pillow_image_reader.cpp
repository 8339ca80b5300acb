// Images decoded and resized by Pillow, the way CLIP's own preprocessing does it: the shorter
// side scaled to `side` with bicubic resampling, then the centre square cut out.
#include <cmath>

#include "onnx_runtime.hpp"
#include "python_packages.hpp"

namespace qlt::bindings {
namespace {

// Charts are a few megapixels; anything far larger is refused from its header, before a
// single pixel is decoded.
constexpr uint64_t kMaxImagePixels = 50'000'000;

}  // namespace

Result<SquareRgbImage> read_image_with_pillow(const std::filesystem::path& image, uint32_t side) {
    py::gil_scoped_acquire gil;
    auto pil = import_package("PIL.Image", "Pillow");
    if (!pil) return std::unexpected(pil.error());
    try {
        py::object opened = pil->attr("open")(py::str(image.string()));
        const auto [width, height] = opened.attr("size").cast<std::pair<uint64_t, uint64_t>>();
        if (width == 0 || height == 0 || width * height > kMaxImagePixels) {
            opened.attr("close")();
            return fail(ErrorCode::InvalidDocument,
                        "Image too large: " + image.string() + " is " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels, at most " + std::to_string(kMaxImagePixels) +
                            " are read");
        }
        py::object rgb = opened.attr("convert")("RGB");
        opened.attr("close")();
        const double scale = double(side) / double(std::min(width, height));
        const auto scaled_width = std::max<uint64_t>(side, uint64_t(double(width) * scale));
        const auto scaled_height = std::max<uint64_t>(side, uint64_t(double(height) * scale));
        py::object resized = rgb.attr("resize")(py::make_tuple(scaled_width, scaled_height),
                                                pil->attr("Resampling").attr("BICUBIC"));
        const auto left = uint64_t(std::lround(double(scaled_width - side) / 2.0));
        const auto top = uint64_t(std::lround(double(scaled_height - side) / 2.0));
        py::bytes pixels = resized.attr("crop")(py::make_tuple(left, top, left + side, top + side))
                               .attr("tobytes")();
        SquareRgbImage square;
        square.side = side;
        const std::string_view bytes = pixels;
        square.pixels.assign(bytes.begin(), bytes.end());
        return square;
    } catch (py::error_already_set& error) {
        return fail(ErrorCode::InvalidDocument, "Failed to read image " + image.string() + ": " + describe(error));
    }
}

}  // namespace qlt::bindings
