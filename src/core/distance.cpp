#include "core/distance.hpp"

#include <immintrin.h>

#include <cmath>

#include "core/row_groups.hpp"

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

// The term each element pair adds: its product for the dot product.
struct ProductTerm {
    static __m256 accumulate(__m256 a, __m256 b, __m256 lanes) { return _mm256_fmadd_ps(a, b, lanes); }
    static float scalar(float a, float b) { return a * b; }
};

// The term each element pair adds: its squared difference for the squared L2 distance.
struct SquaredDifferenceTerm {
    static __m256 accumulate(__m256 a, __m256 b, __m256 lanes) {
        const __m256 d = _mm256_sub_ps(a, b);
        return _mm256_fmadd_ps(d, d, lanes);
    }
    static float scalar(float a, float b) {
        const float d = a - b;
        return d * d;
    }
};

// out[r] = the sum of Term over a[0..n) and rows[r][0..n), for each of the Rows rows: one
// accumulator per row, eight lanes each added to by fused multiply-add, the fixed lane
// reduction, then the tail terms added one at a time with a separate multiply and add
// (the build forbids contraction). The rows' chains are independent, so computing several
// at once overlaps their latencies without changing any row's summation order.
template <size_t Rows, typename Term>
inline void sum_terms(const float* a, const float* const rows[], uint32_t n, float out[]) {
    // The loops over the rows are unrolled, so that the accumulators stay in registers rather
    // than in an array on the stack, cleared by a string store before every call.
    __m256 lanes[Rows];
#pragma GCC unroll 8
    for (size_t r = 0; r < Rows; ++r) lanes[r] = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(a + i);
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r) lanes[r] = Term::accumulate(x, _mm256_loadu_ps(rows[r] + i), lanes[r]);
    }
#pragma GCC unroll 8
    for (size_t r = 0; r < Rows; ++r) out[r] = reduce_lanes(lanes[r]);
    for (; i < n; ++i) {
        for (size_t r = 0; r < Rows; ++r) out[r] = out[r] + Term::scalar(a[i], rows[r][i]);
    }
}

template <typename Term>
inline float sum_terms_one(const float* a, const float* b, uint32_t n) {
    float s;
    sum_terms<1, Term>(a, &b, n, &s);
    return s;
}

template <typename Term>
inline void sum_terms_batch(const float* a, const float* const rows[], size_t count, uint32_t n, float out[]) {
    static_assert(kBatchRows == 8);
    in_row_groups(rows, count, out,
                  [&]<size_t Rows>(const float* const group[], float sums[]) { sum_terms<Rows, Term>(a, group, n, sums); });
}

}  // namespace

float dot_product(VectorView a, VectorView b) {
    if (a.size != b.size || a.size == 0) return 0.0f;
    return sum_terms_one<ProductTerm>(a.data, b.data, a.size);
}

float l2_squared(VectorView a, VectorView b) {
    if (a.size != b.size) return kMaxDistance;
    if (a.size == 0) return 0.0f;
    return sum_terms_one<SquaredDifferenceTerm>(a.data, b.data, a.size);
}

void dot_product_batch(const float* query, const float* const rows[], size_t count, uint32_t n, float out[]) {
    sum_terms_batch<ProductTerm>(query, rows, count, n, out);
}

void l2_squared_batch(const float* query, const float* const rows[], size_t count, uint32_t n, float out[]) {
    sum_terms_batch<SquaredDifferenceTerm>(query, rows, count, n, out);
}

float norm(VectorView v) { return std::sqrt(dot_product(v, v)); }

float cosine_distance_with_norms(VectorView a, VectorView b, float na, float nb) {
    if (a.size != b.size || a.size == 0) return 1.0f;
    return cosine_from_dot(dot_product(a, b), na, nb);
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
