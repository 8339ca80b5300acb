// Decoded images, seen from the core: the decoder lives above the core and is handed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/error.hpp"

namespace qlt {

// side × side pixels, row-major, three bytes (red, green, blue) each.
struct SquareRgbImage {
    uint32_t side = 0;
    std::vector<uint8_t> pixels;
};

// Decodes the image at the path, resizes it so that its shorter side is `side` (bicubic) and
// crops the centre square. An unreadable, corrupt or oversized image is an Error.
using ImageReader = std::function<Result<SquareRgbImage>(const std::filesystem::path&, uint32_t side)>;

}  // namespace qlt
