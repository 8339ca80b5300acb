#include "database/store_recovery.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"
#include "storage/vector_store.hpp"

namespace qlt {
namespace {

// Placed vectors: keep and complete the graph, or release an add that never completed.
Result<void> recover_placed(HnswIndex& index, const std::unordered_set<uint64_t>& in_graph,
                            VectorStore& vectors, const MetadataStore& metadata, RecoveryReport& report) {
    // In id order, which is the order of the adds, so that a recovery builds the same graph
    // every time.
    std::vector<uint64_t> placed = vectors.ids();
    std::ranges::sort(placed);
    for (const uint64_t id : placed) {
        // The metadata line is an add's last write: without it the add never completed, even
        // where a graph saved later holds the vector.
        if (!metadata.contains(id)) {
            if (auto released = vectors.remove(id); !released) return released;
            if (in_graph.contains(id)) (void)index.remove(id);
            ++report.discarded;
            continue;
        }
        if (in_graph.contains(id)) continue;
        const std::optional<VectorView> stored = vectors.vector(id);
        if (!stored) return fail(ErrorCode::IoError, "Failed to read vector slot");
        if (auto inserted = index.insert(id, *stored); !inserted) return inserted;
        ++report.reinserted;
    }
    return {};
}

// Graph nodes without a placement: removed since the snapshot, or never recorded.
Result<void> recover_unplaced(HnswIndex& index, const std::vector<uint64_t>& graph_ids, VectorStore& vectors,
                              const MetadataStore& metadata, RecoveryReport& report) {
    for (const uint64_t id : graph_ids) {
        if (vectors.slot_of(id)) continue;
        if (vectors.was_released(id)) {
            (void)index.remove(id);
            ++report.removed;
            continue;
        }
        if (!metadata.contains(id)) {
            (void)index.remove(id);
            ++report.discarded;
            continue;
        }
        const std::optional<Vector> vector = index.get_vector(id);
        if (!vector) continue;
        if (auto placed = vectors.add(id, vector->view()); !placed) return placed;
        ++report.recorded;
    }
    return {};
}

// Records without a vector anywhere.
Result<void> recover_undescribed(const VectorStore& vectors, MetadataStore& metadata, RecoveryReport& report) {
    std::vector<uint64_t> orphans;
    for (const auto& [id, record] : metadata.table()) {
        if (!vectors.slot_of(id)) orphans.push_back(id);
    }
    for (const uint64_t id : orphans) {
        if (vectors.was_released(id)) {
            metadata.erase(id);
            continue;
        }
        if (auto kept = metadata.set_aside(id); !kept) return kept;
        ++report.set_aside;
    }
    if (orphans.empty()) return {};
    return metadata.save();
}

}  // namespace

Result<RecoveryReport> recover_stores(HnswIndex& index, VectorStore& vectors, MetadataStore& metadata) {
    RecoveryReport report;
    const std::vector<uint64_t> graph_ids = index.ids();
    const std::unordered_set<uint64_t> in_graph(graph_ids.begin(), graph_ids.end());
    if (auto done = recover_placed(index, in_graph, vectors, metadata, report); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = recover_unplaced(index, graph_ids, vectors, metadata, report); !done) return std::unexpected(done.error());
    if (auto done = recover_undescribed(vectors, metadata, report); !done) return std::unexpected(done.error());
    return report;
}

}  // namespace qlt
