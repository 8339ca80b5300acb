// Vector rows that live outside the graph, in a mapping its owner keeps (the database's
// vectors.bin), which a graph may read in place of copies of its own. The owner moves the
// mapping only while no graph reads it (under its exclusive lock) and updates the start it
// points to, so a graph reads the start afresh for every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace qlt {

struct SharedRows {
    const uint8_t* const* start = nullptr;  // where the owner's mapping starts now
    size_t offset = 0;                      // bytes from the mapping's start to row 0
    size_t stride = 0;                      // bytes from one row to the next

    const float* row(uint64_t index) const {
        return reinterpret_cast<const float*>(*start + offset + index * stride);
    }
};

// The shared rows and which of them holds the vector of an id (nothing for an id the owner
// does not hold): what a graph needs to read each node's vector from its owner's row.
struct SharedRowsById {
    SharedRows rows;
    std::function<std::optional<uint64_t>(uint64_t)> row_of;
};

}  // namespace qlt
