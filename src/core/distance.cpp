#include "core/distance.hpp"

#include <immintrin.h>

#include <cmath>

namespace qlt {
namespace {

// Sum of the eight lanes as ((l0+l4)+(l1+l5)) + ((l2+l6)+(l3+l7)).
inline float reduce_lanes(__m256 lanes) {
    const __m128 low = _mm256_castps256_ps128(lanes);
    const __m128 high = _mm256_extractf128_ps(lanes, 1);
    const __m128 pairs = _mm_add_ps(low, high);  // p0 p1 p2 p3
    const float* p = reinterpret_cast<const float*>(&pairs);
    return (p[0] + p[1]) + (p[2] + p[3]);
}

// Dot product of n values, lengths already checked.
inline float dot_unchecked(const float* a, const float* b, uint32_t n) {
    __m256 lanes = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        lanes = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), lanes);
    }
    float s = reduce_lanes(lanes);
    for (; i < n; ++i) {
        const float product = a[i] * b[i];  // separate multiply and add: no FMA in the tail
        s = s + product;
    }
    return s;
}

constexpr float kMinNorm = 1e-9f;

}  // namespace

float dot_product(VectorView a, VectorView b) {
    if (a.size != b.size || a.size == 0) return 0.0f;
    return dot_unchecked(a.data, b.data, a.size);
}

float l2_squared(VectorView a, VectorView b) {
    if (a.size != b.size) return kMaxDistance;
    if (a.size == 0) return 0.0f;
    __m256 lanes = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 8 <= a.size; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a.data + i), _mm256_loadu_ps(b.data + i));
        lanes = _mm256_fmadd_ps(d, d, lanes);
    }
    float s = reduce_lanes(lanes);
    for (; i < a.size; ++i) {
        const float d = a.data[i] - b.data[i];
        const float square = d * d;
        s = s + square;
    }
    return s;
}

float norm(VectorView v) { return std::sqrt(dot_product(v, v)); }

float cosine_distance_with_norms(VectorView a, VectorView b, float na, float nb) {
    if (a.size != b.size || a.size == 0) return 1.0f;
    if (na < kMinNorm || nb < kMinNorm) return 1.0f;
    return 1.0f - dot_unchecked(a.data, b.data, a.size) / (nb * na);
}

float cosine_distance(VectorView a, VectorView b) {
    if (a.size != b.size || a.size == 0) return 1.0f;
    return cosine_distance_with_norms(a, b, norm(a), norm(b));
}

float compute_distance(VectorView a, VectorView b, DistanceMetric metric) {
    switch (metric) {
        case DistanceMetric::L2: return std::sqrt(l2_squared(a, b));
        case DistanceMetric::DotProduct: return -dot_product(a, b);
        case DistanceMetric::L2Squared: return l2_squared(a, b);
        case DistanceMetric::Cosine:
        default: return cosine_distance(a, b);
    }
}

}  // namespace qlt
