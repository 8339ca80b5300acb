// The kernels behind code_dot_batch (vector_codes.hpp), one per instruction set, with the same
// integer sums: AVX2, which every processor pyqlt runs on has, and AVX-512 with VNNI, whose
// multiply-add of word pairs multiplies and adds 32 widened codes into the sums in one
// instruction, where AVX2 takes two for 16.
// Integer sums do not depend on the order of the additions, so which kernel runs changes no
// key, no walk and no graph.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlt {

using CodeDotKernel = void (*)(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride,
                              int32_t out[]);

void code_dot_batch_avx2(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride,
                         int32_t out[]);
// Only where avx512_vnni_usable() (core/processor_support.hpp).
void code_dot_batch_avx512(const int16_t* query, const int8_t* const rows[], size_t count, size_t stride,
                           int32_t out[]);

// Runs `dots.template operator()<Rows>(rows, sums)` on 1, 2, 4 or 8 rows as `count` (1 to 8)
// needs, as the float kernels do: the missing rows repeat the first, and their sums are dropped.
template <typename Dots>
void in_row_groups(const int8_t* const rows[], size_t count, int32_t out[], const Dots& dots) {
    const auto group = [&]<size_t Rows>() {
        const int8_t* padded[Rows];
        for (size_t r = 0; r < Rows; ++r) padded[r] = rows[r < count ? r : 0];
        int32_t sums[Rows];
        dots.template operator()<Rows>(padded, sums);
        // A loop the compiler unrolls over the fixed Rows, rather than a library copy of `count`.
#pragma GCC unroll 8
        for (size_t r = 0; r < Rows; ++r) {
            if (r < count) out[r] = sums[r];
        }
    };
    if (count <= 1) return group.template operator()<1>();
    if (count <= 2) return group.template operator()<2>();
    if (count <= 4) return group.template operator()<4>();
    group.template operator()<8>();
}

}  // namespace qlt
