// Whether this processor runs the instructions the distance kernels are compiled for, and the
// wider ones some kernels also have a form for.
#pragma once

#include <string>

namespace qlt {

// The names of the instruction-set extensions the kernels need (AVX2, FMA) that this
// processor or its operating system does not offer, joined by " and "; empty when all are
// there. Compiled for the baseline x86-64 instruction set, so it runs on any processor.
std::string missing_processor_features();

// Whether this processor and its operating system run AVX-512 with its byte and word
// instructions (BW) and its multiply-add of word pairs (VNNI), which faster kernels use where
// they give the same results.
bool avx512_vnni_usable();

}  // namespace qlt
