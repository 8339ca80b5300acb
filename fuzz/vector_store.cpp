// Feeds vectors.bin to VectorStore::open (no vectors.slots beside it), with the dimension the
// header names so that every header reaches the capacity checks. A store that opens must take
// a vector, give it back, release it and compact.
#include <cstring>
#include <filesystem>
#include <vector>

#include "fuzz_support.hpp"
#include "storage/vector_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto directory = fuzz::scratch_directory() / "store";
    std::filesystem::create_directories(directory);
    std::filesystem::remove(directory / "vectors.slots");
    fuzz::write_bytes(directory / "vectors.bin", fuzz::as_text(data, size));

    uint32_t dimension = 4;
    if (size >= 12) std::memcpy(&dimension, data + 8, sizeof dimension);
    VectorStore store(directory, dimension, 16, /*memory_only=*/false);
    if (!store.open()) return 0;
    for (const uint64_t id : store.ids()) QLT_FUZZ_CHECK(store.vector(id).has_value());
    // A database refuses dimension 0; a vector longer than this is the harness's allocation.
    if (dimension == 0 || dimension > 4096) return 0;
    const std::vector<float> values(dimension, 1.5f);
    const uint64_t id = 1u << 20;
    if (store.add(id, VectorView{values.data(), dimension})) {
        const auto stored = store.vector(id);
        QLT_FUZZ_CHECK(stored && std::memcmp(stored->data, values.data(), dimension * sizeof(float)) == 0);
        QLT_FUZZ_CHECK(store.remove(id));
    }
    (void)store.compact();
    (void)store.checkpoint();
    return 0;
}
