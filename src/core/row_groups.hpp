// How the batched kernels (the float distances, the products of codes) take up to kBatchRows
// rows: 1, 2, 4 or 8 together, the least that holds them, so that a short batch does not pay
// for eight.
#pragma once

#include <cstddef>

namespace qlt {

// Runs `dots.template operator()<Rows>(rows, sums)` on 1, 2, 4 or 8 rows as `count` (1 to 8)
// needs: the missing rows repeat the first, and their sums are dropped.
template <typename Row, typename Sum, typename Dots>
void in_row_groups(const Row* const rows[], size_t count, Sum out[], const Dots& dots) {
    const auto group = [&]<size_t Rows>() {
        const Row* padded[Rows];
        for (size_t r = 0; r < Rows; ++r) padded[r] = rows[r < count ? r : 0];
        Sum sums[Rows];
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
