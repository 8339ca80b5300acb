// Helpers shared by the HNSW tests: deterministic random vectors and views of them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/vector.hpp"

namespace qlt::testing {

inline VectorView view(const std::vector<float>& v) { return VectorView{v.data(), static_cast<uint32_t>(v.size())}; }

// Gaussian vectors, or (coarse) small integers in [-2, 2] that make many distances tie.
inline std::vector<std::vector<float>> random_vectors(size_t count, uint32_t dimension, uint64_t seed,
                                                      bool coarse = false) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    std::uniform_int_distribution<int> small(-2, 2);
    std::vector<std::vector<float>> out(count, std::vector<float>(dimension));
    for (auto& v : out)
        for (auto& x : v) x = coarse ? static_cast<float>(small(rng)) : gaussian(rng);
    return out;
}

}  // namespace qlt::testing
