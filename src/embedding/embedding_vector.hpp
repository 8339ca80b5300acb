// Shaping an encoder's output into a stored vector.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qlt {

// Scales to unit length; a zero vector stays zero.
void l2_normalize(std::vector<float>& vector);

// Places the model's numbers in the first coordinates of a vector of the database's dimension
// and zeros in the rest. Padding with zeros keeps every dot product, length and cosine between
// two padded vectors exactly as the model gave them. A model whose output is longer than the
// dimension is refused: no cut would keep the similarities.
Result<std::vector<float>> fit_to_dimension(std::vector<float> vector, uint32_t dimension,
                                            std::string_view model_kind);

}  // namespace qlt
