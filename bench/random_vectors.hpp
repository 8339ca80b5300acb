// Random Gaussian vectors for the C++ benchmarks, the same for a given seed on every run.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace qlt::bench {

// `count` vectors of `dim` standard normal values, one after another.
inline std::vector<float> gaussian(size_t count, uint32_t dim, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> out(count * dim);
    for (float& x : out) x = normal(rng);
    return out;
}

}  // namespace qlt::bench
