// Distance kernels: eight AVX2 lanes with fused multiply-add, a fixed reduction order and a
// sequential scalar tail, so every distance is reproducible bit for bit. Smaller is closer.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Below this norm a vector's cosine distance to any other is 1.0.
inline constexpr float kMinCosineNorm = 1e-9f;

// The cosine distance from a dot product and the two norms, as cosine_distance finishes it:
// 1.0 when either norm is below kMinCosineNorm. Inline: it runs once per distance in the
// graph's loops.
inline float cosine_from_dot(float dot, float na, float nb) {
    if (na < kMinCosineNorm || nb < kMinCosineNorm) return 1.0f;
    return 1.0f - dot / (nb * na);
}

// Most rows one batched call compares. Each row is one chain of multiply-adds, each step
// waiting for the one before; eight chains side by side keep both of the processor's
// multiply-add units busy (a step takes four cycles, and each unit starts one a cycle), where
// four left half of them idle: graphs built 7 % faster, bit for bit the same.
inline constexpr size_t kBatchRows = 8;

// out[r] = dot_product (or l2_squared) of `query` and rows[r] for r below `count` (1 to
// kBatchRows), all of length n. Each result has exactly the bits of the single kernel; the
// rows are computed together only to overlap their independent chains of multiply-adds.
void dot_product_batch(const float* query, const float* const rows[], size_t count, uint32_t n, float out[]);
void l2_squared_batch(const float* query, const float* const rows[], size_t count, uint32_t n, float out[]);

}  // namespace qlt
