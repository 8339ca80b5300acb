// Non-owning and owning float32 vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlt {

// A view of `size` contiguous float32 values owned by the caller; valid for one call.
struct VectorView {
    const float* data = nullptr;
    uint32_t size = 0;
};

// `count` vectors of `dimension` values each, stored one after another and owned by the
// caller; valid for one call.
struct VectorRows {
    const float* data = nullptr;
    size_t count = 0;
    uint32_t dimension = 0;

    VectorView row(size_t index) const { return VectorView{data + index * dimension, dimension}; }
};

// An owned copy of a vector; `dimension` always equals `values.size()`.
struct Vector {
    std::vector<float> values;
    uint32_t dimension = 0;

    Vector() = default;
    explicit Vector(VectorView v) : values(v.data, v.data + v.size), dimension(v.size) {}
    VectorView view() const { return VectorView{values.data(), dimension}; }
};

}  // namespace qlt
