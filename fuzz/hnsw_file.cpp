// Feeds index.hnsw to HnswIndex::load, once as a plain graph and once as a diverse, quantized
// one (the file records neither). A file that loads must give a graph that answers a search,
// takes one more vector, gives up its first node and saves; the saved file must load again.
#include <vector>

#include "fuzz_support.hpp"
#include "index/hnsw_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto file = fuzz::scratch_file("index.hnsw", data, size);
    const UnsavedGraphSettings plain{}, diverse_quantized{NeighborSelection::Diverse, true};
    for (const UnsavedGraphSettings& settings : {plain, diverse_quantized}) {
        auto index = HnswIndex::load(file, settings);
        if (!index) return 0;
        // A file of no nodes may claim any dimension; a query of that length would be the
        // harness's allocation, not the reader's.
        const uint32_t dimension = index->config().dimension;
        if (dimension <= 4096) {
            const std::vector<float> query(dimension, 0.5f);
            const VectorView view{query.data(), dimension};
            (void)index->search(view, 10);
            (void)index->insert(index->max_id() + 1, view);
            if (const auto ids = index->ids(); !ids.empty()) QLT_FUZZ_CHECK(index->remove(ids.front()));
            (void)index->search(view, 10);
        }
        const auto saved = fuzz::scratch_directory() / "saved.hnsw";
        QLT_FUZZ_CHECK(index->save(saved));
        const auto again = HnswIndex::load(saved, settings);
        QLT_FUZZ_CHECK(again && again->size() == index->size());
    }
    return 0;
}
