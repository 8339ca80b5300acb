// Vectors as 8-bit codes with one scale each (value ≈ scale · code) and queries as 16-bit
// codes, for a walk that compares the query with a quarter of the bytes of each stored vector.
// The products are summed in exact integer arithmetic; the walk only ranks candidates roughly
// and its results are ranked again by exact distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vector.hpp"

namespace qlt {

// Codes per row: the dimension rounded up to whole cache lines, the codes after it zero.
size_t code_stride(uint32_t dimension);

// Writes the `stride` codes of `v` and returns its scale (0 for a zero, non-finite or
// vanishingly small vector, whose codes are then all 0).
float encode_vector(VectorView v, size_t stride, int8_t* codes);

struct QueryCodes {
    std::vector<int16_t> codes;  // `stride` codes, zero after the query's end
    float scale = 0.0f;
};

// The query's codes, as fine as the stride allows without the integer sums overflowing.
void encode_query(VectorView query, size_t stride, QueryCodes& out);

// out[r] = the integer dot product of the query's codes with rows[r], for r below `count`
// (1 to kBatchRows); every row holds `stride` codes.
void code_dot_batch(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride, int32_t out[]);

}  // namespace qlt
