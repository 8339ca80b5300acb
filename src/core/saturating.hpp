// Multiplication that stops at the largest value instead of wrapping around, for result counts
// a caller may set as high as it likes.
#pragma once

#include <limits>
#include <type_traits>

namespace qlt {

template <typename T>
    requires std::is_unsigned_v<T>
constexpr T saturating_multiply(T value, T factor) {
    if (factor != 0 && value > std::numeric_limits<T>::max() / factor) return std::numeric_limits<T>::max();
    return value * factor;
}

}  // namespace qlt
