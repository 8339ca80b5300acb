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

}  // namespace qlt
