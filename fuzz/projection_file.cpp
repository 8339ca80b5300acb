// Feeds projection.bin to load_projection. A projection that loads must apply to a vector of
// its column count and give one of its row count.
#include <vector>

#include "embedding/projection.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto file = fuzz::scratch_file("projection.bin", data, size);
    const auto projection = load_projection(file);
    if (!projection) return 0;
    const std::vector<float> input(projection->columns, 1.0f);
    const auto output = projection->apply(input);
    QLT_FUZZ_CHECK(output && output->size() == projection->rows);
    return 0;
}
