// Throughput of the storage layer: appending metadata records one line at a time, loading
// them back, and adding vectors to the mapped vector file (including its growth).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/metadata_store.hpp"
#include "storage/vector_store.hpp"

namespace {

// Each benchmark handles kCount items per iteration in a scratch directory of its own. Appending
// and adding vectors start from a new store in each iteration, with the clock stopped while it is
// set up and closed; loading writes the file once and reads it back into a new store each time.
// Ids run from 1 to kCount throughout.
constexpr int64_t kCount = 100000;
constexpr uint32_t kDimension = 512;

// A fresh directory that is removed, with its contents, when the object goes away.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "qlt-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Records differ only in their id, so the lines written are nearly equal in length. The figures
// are consistent with each other: 2650.5 / 31.2 is about 84.95, the value of gsr.
qlt::Metadata sample_record(uint64_t id) {
    qlt::Metadata m;
    m.id = id;
    m.type = qlt::DocumentType::Journal;
    m.date = "2025-01-15";
    m.source_file = "journal_2025-01-15.md";
    m.asset = "XAU";
    m.bias = "BULLISH";
    m.gold_price = 2650.5f;
    m.silver_price = 31.2f;
    m.gsr = 84.95f;
    m.dxy = 104.1f;
    m.vix = 15.3f;
    m.yield_10y = 4.25f;
    m.content_hash = std::string(64, 'a');
    m.created_at = m.updated_at = 1736899200000;
    return m;
}

void BM_MetadataAppend(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDirectory dir;
        {
            // The inner block ends the store's life while the clock is stopped and before the
            // directory is deleted.
            qlt::MetadataStore store(dir.path() / "metadata.jsonl");
            state.ResumeTiming();
            for (int64_t id = 1; id <= kCount; ++id) {
                if (!store.append(sample_record(static_cast<uint64_t>(id)))) state.SkipWithError("append failed");
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_MetadataLoad(benchmark::State& state) {
    ScratchDirectory dir;
    const auto path = dir.path() / "metadata.jsonl";
    {
        // The writer goes out of scope before the first load, so reading starts with no other
        // store open on the file.
        qlt::MetadataStore writer(path);
        // The result is dropped here because a missing record shows up below, where the size is
        // compared with kCount.
        for (int64_t id = 1; id <= kCount; ++id) (void)writer.append(sample_record(static_cast<uint64_t>(id)));
    }
    for (auto _ : state) {
        // A new store per iteration makes each load start from empty.
        qlt::MetadataStore store(path);
        if (!store.load() || store.size() != kCount) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(store.size());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_VectorStoreAdd(benchmark::State& state) {
    std::vector<float> vector(kDimension, 0.5f);
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDirectory dir;
        {
            // The database's initial capacity, so the timing includes three doublings.
            qlt::VectorStore store(dir.path(), kDimension, 10000, false);
            if (!store.open()) state.SkipWithError("open failed");
            state.ResumeTiming();
            for (int64_t id = 1; id <= kCount; ++id) {
                // Changing the first value makes each vector different. Ids up to 100000 are
                // represented exactly in a float.
                vector[0] = static_cast<float>(id);
                if (!store.add(static_cast<uint64_t>(id), {vector.data(), kDimension})) {
                    state.SkipWithError("add failed");
                }
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

// These benchmarks wait on files, so rates are based on elapsed time; CPU time would leave the
// waiting out.
BENCHMARK(BM_MetadataAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetadataLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VectorStoreAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
