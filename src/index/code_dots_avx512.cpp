// code_dot_batch on AVX-512: 32 codes of a row at a time, widened to 16 bits and multiplied
// with the query's by VNNI's multiply-add of word pairs into sixteen 32-bit lanes per row.
#include <immintrin.h>

#include "core/row_groups.hpp"
#include "index/code_dot_kernels.hpp"

// GCC 12's AVX-512 headers build their lane extractions (as in the final sum) from a variable
// initialised with itself, which its own flow analysis then reports (GCC bug 105593). Clang
// has neither the warning nor the fault.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qlt {

void code_dot_batch_avx512(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride,
                           int32_t out[]) {
    in_row_groups(rows, count, out, [&]<size_t Rows>(const int8_t* const group[], int32_t sums[]) {
        // The loops over the rows are unrolled, so that the sums stay in registers rather than
        // in an array on the stack, cleared by a string store before every call.
        __m512i lanes[Rows];
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r) lanes[r] = _mm512_setzero_si512();
        // Strides are whole cache lines (64 codes), and rows start on one.
        for (size_t i = 0; i < stride; i += 32) {
            const __m512i q = _mm512_loadu_si512(query + i);
#pragma GCC unroll 8
            for (size_t r = 0; r < Rows; ++r) {
                const __m256i codes = _mm256_load_si256(reinterpret_cast<const __m256i*>(group[r] + i));
                lanes[r] = _mm512_dpwssd_epi32(lanes[r], q, _mm512_cvtepi8_epi16(codes));
            }
        }
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r) sums[r] = _mm512_reduce_add_epi32(lanes[r]);
    });
}

}  // namespace qlt
