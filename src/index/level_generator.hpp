// Draws the layer of a new node: the exponentially decaying level of the layered graph,
// driven by MT19937-64 so that the same seed gives the same level sequence everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace qlt {

class LevelGenerator {
public:
    // `m` must be at least 2 so that 1 / ln(m) is finite and positive.
    LevelGenerator(uint64_t seed, uint64_t m)
        : engine_(seed), level_multiplier_(1.0 / std::log(static_cast<double>(m))) {}

    int32_t draw(int32_t max_level) { return level_for_draw(engine_(), level_multiplier_, max_level); }

    // level = min(trunc(-ln(U) · multiplier), max_level + 1) with U = (x >> 11) · 2^-53 in [0, 1).
    // The cap is applied to the double before the conversion, so a draw with U = 0 (-ln(0) is
    // infinite) lands on the cap instead of an undefined float-to-int conversion.
    static int32_t level_for_draw(uint64_t x, double multiplier, int32_t max_level) {
        const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
        const double raw = -std::log(u) * multiplier;
        const int64_t cap = static_cast<int64_t>(max_level) + 1;
        if (!(raw < static_cast<double>(cap))) {
            return cap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap);
        }
        return static_cast<int32_t>(raw);
    }

private:
    std::mt19937_64 engine_;
    double level_multiplier_;
};

}  // namespace qlt
