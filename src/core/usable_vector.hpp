// Which vectors the distance kernels can compare: a vector that enters the database, or
// queries it, must give a finite distance to every other such vector.
#pragma once

#include <optional>
#include <string_view>

#include "core/vector.hpp"

namespace qlt {

// Largest squared norm a vector may have, 2^124 (a norm of 2^62, about 4.6e18). Between two
// such vectors a dot product is at most 2^124 in magnitude and a squared L2 distance at most
// (2^62 + 2^62)^2 = 2^126, and so is every partial sum the kernels form on the way, which
// leaves a factor of 4 below the largest float (about 2^128) for rounding. Beyond it the sums
// can overflow: a cosine or dot-product distance becomes NaN, an L2 distance infinite.
inline constexpr float kLargestSquaredNorm = 0x1p124f;

// Why distances to `vector` would not be finite numbers, worded to follow the vector's name
// ("Query 3 holds a value that is not finite"), or nothing when they are.
std::optional<std::string_view> unusable_values(VectorView vector);

}  // namespace qlt
