// Distance kernels: eight AVX2 lanes with fused multiply-add, a fixed reduction order and a
// sequential scalar tail, so every distance is reproducible bit for bit. Smaller is closer.
#pragma once

#include "core/types.hpp"
#include "core/vector.hpp"

namespace qlt {

// Largest finite float32: the "infinitely far" distance.
inline constexpr float kMaxDistance = 3.4028235e38f;

float dot_product(VectorView a, VectorView b);
float l2_squared(VectorView a, VectorView b);
float cosine_distance(VectorView a, VectorView b);
float compute_distance(VectorView a, VectorView b, DistanceMetric metric);

// Cosine distance from the two norms (square roots of the self dot products) computed
// beforehand; gives exactly the bits of cosine_distance(a, b) when na and nb are those norms.
float cosine_distance_with_norms(VectorView a, VectorView b, float na, float nb);

// Square root of dot_product(v, v), the norm cosine_distance uses.
float norm(VectorView v);

}  // namespace qlt
