#include "core/usable_vector.hpp"

#include <algorithm>
#include <cmath>

#include "core/distance.hpp"

namespace qlt {

std::optional<std::string_view> unusable_values(VectorView vector) {
    // A NaN or an infinity makes every distance to the vector NaN (or every one infinite).
    if (!std::all_of(vector.data, vector.data + vector.size, [](float x) { return std::isfinite(x); })) {
        return "holds a value that is not finite";
    }
    // The squared norm as the kernels compute it: an overflow shows as infinity, above the bound.
    if (!(dot_product(vector, vector) <= kLargestSquaredNorm)) {
        return "has a norm above 2^62 (about 4.6e18), where distances overflow";
    }
    return std::nullopt;
}

}  // namespace qlt
