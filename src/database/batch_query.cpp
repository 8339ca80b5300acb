// Batches of nearest-neighbour queries whose options are settings of the call alone. Every
// filter restricts the graph walk itself (non-matching vectors still route it), and when few
// vectors match, those are compared exactly instead, so the k nearest matches come back
// whenever k exist.
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/parallel_for.hpp"
#include "core/saturating.hpp"
#include "core/thread_count.hpp"
#include "core/usable_vector.hpp"
#include "database/record_filter.hpp"
#include "database/vector_database.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"

namespace qlt {
namespace {

// A filtered walk must reach about ef / selectivity nodes to collect ef matches, that is
// live · ef / matches, while an exact scan compares each match once. The scan is chosen while
// matches² stays below live · ef times this factor: build/dev/bench_filtered_search puts the
// crossing of the two speeds at a factor of 30 to 40 (dimension 128 and 512, ef 50 and 200).
// Below it the walk would also lose recall, as the matching nodes thin out.
constexpr uint64_t kScanFactor = 32;

bool scanning_is_cheaper(uint64_t matches, uint64_t live, uint64_t ef) {
    const uint64_t walk = saturating_multiply(saturating_multiply(live, ef), kScanFactor);
    return matches <= walk / std::max<uint64_t>(matches, 1);
}

// Keeps the nearest hit of each date, at most k hits; hits without a record are all kept.
void one_per_date(std::vector<SearchHit>& hits, size_t k, const MetadataTable& records) {
    std::unordered_set<std::string_view> dates;
    std::erase_if(hits, [&](const SearchHit& hit) {
        const auto found = records.find(hit.first);
        return found != records.end() && !dates.insert(found->second.fields().date).second;
    });
    if (hits.size() > k) hits.resize(k);
}

Result<void> check_queries(VectorRows queries, uint64_t k, uint64_t capacity) {
    // No table could be fuller than the database can hold; a larger k is a mistake, and the
    // padded table it asks for could exhaust memory.
    if (k > capacity) {
        return fail(ErrorCode::InvalidQuery,
                    "k " + std::to_string(k) + " exceeds the database capacity of " + std::to_string(capacity));
    }
    const uint64_t cells = saturating_multiply<uint64_t>(queries.count, k);
    if (cells > std::numeric_limits<size_t>::max() / sizeof(uint64_t)) {
        return fail(ErrorCode::InvalidQuery, "Result table of " + std::to_string(queries.count) + " by " +
                                                 std::to_string(k) + " is too large");
    }
    for (size_t q = 0; q < queries.count; ++q) {
        if (const auto unusable = unusable_values(queries.row(q))) {
            return fail(ErrorCode::InvalidQuery, "Query " + std::to_string(q) + " " + std::string(*unusable));
        }
    }
    return {};
}

}  // namespace

Result<NeighbourTable> VectorDatabase::query_vectors(VectorRows queries, const QueryOptions& options) const {
    if (queries.dimension != config_.dimension) {
        return fail(ErrorCode::DimensionMismatch, "Query dimension mismatch");
    }
    auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    return nearest_table(queries, options);
}

Result<NeighbourTable> VectorDatabase::nearest_table(VectorRows queries, const QueryOptions& options) const {
    if (auto usable = check_queries(queries, options.k, index_->config().max_elements); !usable) {
        return std::unexpected(usable.error());
    }

    const size_t k = options.k;
    NeighbourTable table{queries.count, k, std::vector<uint64_t>(queries.count * k, 0),
                         std::vector<float>(queries.count * k, std::numeric_limits<float>::infinity())};
    if (k == 0 || queries.count == 0) return table;

    // Which vectors may be returned, and whether comparing them all beats walking the graph.
    const MetadataTable& records = metadata_store_->table();
    std::optional<NodeSelection> selection;
    uint64_t candidates = index_->size();
    if (restricts(options)) {
        std::vector<uint64_t> ids;
        for (const auto& [id, record] : records) {
            if (matches(record.fields(), options)) ids.push_back(id);
        }
        selection = index_->select(ids);
        candidates = selection->size();
    }
    const uint64_t ef = std::max<uint64_t>(options.ef_search != 0 ? options.ef_search : index_->ef_search(), k);
    const bool exact = scanning_is_cheaper(candidates, index_->size(), ef);
    if (exact && !selection) selection = index_->select(index_->ids());

    // The `wanted` nearest candidates of one query, nearest first.
    const auto nearest = [&](VectorView query, uint64_t wanted) {
        if (exact) return index_->scan(query, wanted, *selection);
        return index_->search_within(query, wanted, std::max(ef, wanted), selection ? &*selection : nullptr);
    };
    // With deduplicate_by_date the search widens until k dates are found or no candidate is left.
    // Each query writes its own row of the table, so the rows are spread over the threads and
    // the table is the same whatever their number.
    parallel_for(queries.count, thread_count(config_.num_threads), [&](size_t q) {
        const VectorView query = queries.row(q);
        std::vector<SearchHit> kept = nearest(query, k);
        for (uint64_t wanted = k; options.deduplicate_by_date;) {
            const size_t found = kept.size();
            one_per_date(kept, k, records);
            if (kept.size() == k || found < wanted || wanted >= candidates) break;
            wanted = saturating_multiply<uint64_t>(wanted, 2);
            kept = nearest(query, wanted);
        }
        for (size_t i = 0; i < kept.size(); ++i) {
            table.ids[q * k + i] = kept[i].first;
            table.distances[q * k + i] = kept[i].second;
        }
    });
    return table;
}

}  // namespace qlt
