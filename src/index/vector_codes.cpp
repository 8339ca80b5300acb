#include "index/vector_codes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/distance.hpp"
#include "core/processor_support.hpp"
#include "core/row_groups.hpp"
#include "index/code_dot_kernels.hpp"

namespace qlt {
namespace {

constexpr size_t kCodesPerLine = 64;
constexpr float kLargestRowCode = 127.0f;

// The largest magnitude of the values, or NaN when one of them is NaN: a maximum passes over a
// NaN, which would then reach the conversion to a code, where it has no value. Eight at a time
// (the largest of a set is the same in any order), the rest one by one.
float largest_magnitude(VectorView v) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 largest_lanes = _mm256_setzero_ps();
    __m256 nan_lanes = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 8 <= v.size; i += 8) {
        const __m256 x = _mm256_loadu_ps(v.data + i);
        largest_lanes = _mm256_max_ps(largest_lanes, _mm256_and_ps(x, magnitude));
        nan_lanes = _mm256_or_ps(nan_lanes, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest_lanes);
    float largest = *std::max_element(lanes, lanes + 8);
    bool any_nan = _mm256_movemask_ps(nan_lanes) != 0;
    for (; i < v.size; ++i) {
        largest = std::max(largest, std::fabs(v.data[i]));
        any_nan |= std::isnan(v.data[i]);
    }
    return any_nan ? std::numeric_limits<float>::quiet_NaN() : largest;
}

// Fills codes[0..stride) with round(v / scale) for the values of `v` and zeros after them,
// returning the scale that maps the largest magnitude to `largest_code`. Eight values at a
// time, with the same correctly rounded division and rounding to nearest even as the one by
// one form of the rest (the values are finite here, so the clamp is a maximum and a minimum).
template <typename Code>
float encode(VectorView v, size_t stride, float largest_code, Code* codes) {
    std::fill(codes, codes + stride, Code{0});
    const float largest = largest_magnitude(v);
    if (!(largest > 0.0f) || !std::isfinite(largest)) return 0.0f;
    const float scale = largest / largest_code;
    // A largest magnitude this close to zero (a subnormal number) leaves a scale of 0, by which
    // no value can be divided.
    if (!(scale > 0.0f)) return 0.0f;
    const __m256 divisor = _mm256_set1_ps(scale);
    const __m256 lowest = _mm256_set1_ps(-largest_code);
    const __m256 highest = _mm256_set1_ps(largest_code);
    uint32_t i = 0;
    for (; i + 8 <= v.size; i += 8) {
        const __m256 steps = _mm256_div_ps(_mm256_loadu_ps(v.data + i), divisor);
        const __m256 rounded = _mm256_round_ps(steps, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        alignas(32) int32_t whole[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(whole),
                           _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(rounded, lowest), highest)));
        for (size_t lane = 0; lane < 8; ++lane) codes[i + lane] = static_cast<Code>(whole[lane]);
    }
    for (; i < v.size; ++i) {
        const float code = std::clamp(std::nearbyint(v.data[i] / scale), -largest_code, largest_code);
        codes[i] = static_cast<Code>(code);
    }
    return scale;
}

int32_t sum_lanes(__m256i lanes) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

// The kernel this processor runs best, chosen once.
CodeDotKernel chosen_kernel() {
    static const CodeDotKernel kernel = avx512_vnni_usable() ? code_dot_batch_avx512 : code_dot_batch_avx2;
    return kernel;
}

}  // namespace

size_t code_stride(uint32_t dimension) {
    return (static_cast<size_t>(dimension) + kCodesPerLine - 1) / kCodesPerLine * kCodesPerLine;
}

float encode_vector(VectorView v, size_t stride, int8_t* codes) {
    return encode(v, stride, kLargestRowCode, codes);
}

void encode_query(VectorView query, size_t stride, QueryCodes& out) {
    // Every partial sum is bounded by stride · largest query code · 127, which must stay
    // within int32.
    const double fitting =
        double(std::numeric_limits<int32_t>::max()) / (double(std::max<size_t>(stride, 1)) * kLargestRowCode);
    const auto largest_code =
        static_cast<float>(std::min<double>(std::numeric_limits<int16_t>::max(), std::floor(fitting)));
    out.codes.resize(stride);
    out.scale = encode(query, stride, largest_code, out.codes.data());
}

// Sixteen codes at a time: the row's 8-bit codes widened to 16 bits, multiplied with the
// query's and summed in pairs into eight 32-bit lanes per row.
void code_dot_batch_avx2(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride,
                         int32_t out[]) {
    in_row_groups(rows, count, out, [&]<size_t Rows>(const int8_t* const group[], int32_t sums[]) {
        // The loops over the rows are unrolled, so that the sums stay in registers.
        __m256i lanes[Rows];
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r) lanes[r] = _mm256_setzero_si256();
        for (size_t i = 0; i < stride; i += 16) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + i));
#pragma GCC unroll 8
            for (size_t r = 0; r < Rows; ++r) {
                const __m128i codes = _mm_load_si128(reinterpret_cast<const __m128i*>(group[r] + i));
                lanes[r] = _mm256_add_epi32(lanes[r], _mm256_madd_epi16(q, _mm256_cvtepi8_epi16(codes)));
            }
        }
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r) sums[r] = sum_lanes(lanes[r]);
    });
}

void code_dot_batch(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride, int32_t out[]) {
    static_assert(kBatchRows == 8);
    chosen_kernel()(query, rows, count, stride, out);
}

}  // namespace qlt
