/*
 * Scales an encoder's output to unit length and pads it with zeros to the database's dimension,
 * refusing output that is too long.
 */
#include "embedding/embedding_vector.hpp"

#include <cmath>
#include <string>

namespace qlt {

void l2_normalize(std::vector<float>& vector) {
    // Summing in double keeps the squares of large floats from overflowing; {3, 4} gives 25, a
    // scale of 0.2 and {0.6, 0.8}.
    double squares = 0.0;
    for (float value : vector) squares += double(value) * double(value);
    if (squares == 0.0) return;
    const double scale = 1.0 / std::sqrt(squares);
    for (float& value : vector) value = float(double(value) * scale);
}

Result<std::vector<float>> fit_to_dimension(std::vector<float> vector, uint32_t dimension,
                                            std::string_view model_kind) {
    if (vector.size() > dimension) {
        return fail(ErrorCode::DimensionMismatch,
                    "Database dimension " + std::to_string(dimension) + " is below the " +
                        std::string(model_kind) + " model's output dimension " +
                        std::to_string(vector.size()));
    }
    vector.resize(dimension, 0.0f);
    return vector;
}

}  // namespace qlt
