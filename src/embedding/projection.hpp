// projection.bin: a linear map from an image model's output to the database's dimension.
//
// Layout, little-endian: the 8 bytes "QLTPROJ1", rows (uint32), columns (uint32), then
// rows × columns float32 values, row by row. The map takes a vector of `columns` numbers to
// one of `rows` numbers: out[r] = Σ_c values[r·columns + c] · in[c]. Nothing may follow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qlt {

struct Projection {
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<float> values;

    // Refused with DimensionMismatch when the input does not have `columns` numbers.
    Result<std::vector<float>> apply(std::span<const float> input) const;
};

// Reads and checks the whole file; a malformed one is refused with InvalidFormat.
Result<Projection> load_projection(const std::filesystem::path& file);

}  // namespace qlt
