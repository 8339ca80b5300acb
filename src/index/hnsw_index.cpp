/*
 * Wraps one HnswGraph in locking and argument checks, leaving the graph work itself to the graph.
 * Everything lives in a State behind a pointer: the graph, a reader-writer lock, the current
 * search breadth and a pool of working memory. Calls that depend on vector length compare it with
 * the configuration before locking; then they take the lock, borrow scratch where the graph needs
 * it and forward. Bulk insertion differs: it holds the exclusive lock throughout and alternates
 * parallel steps with serial ones, batch by batch.
 */
#include "index/hnsw_index.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/parallel_for.hpp"
#include "core/saturating.hpp"
#include "index/hnsw_file.hpp"
#include "index/hnsw_graph.hpp"
#include "index/search_scratch.hpp"

namespace qlt {

struct HnswIndex::State {
    // `g` is already moved from when ef_search is initialised, so the breadth is read from the
    // member `graph`; this works only while `graph` is declared before `ef_search`.
    explicit State(HnswGraph g) : graph(std::move(g)), ef_search(graph.config().ef_search) {}

    HnswGraph graph;
    mutable std::shared_mutex lock;
    std::atomic<uint64_t> ef_search;
    // Mutable because const searches borrow from it. They do so under the shared lock, so several
    // threads may acquire at once.
    mutable ScratchPool scratch;
};

HnswIndex::HnswIndex(const HnswConfig& config) : state_(std::make_unique<State>(HnswGraph(config))) {}
HnswIndex::HnswIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header, because destroying or replacing the unique_ptr needs
// the complete State.
HnswIndex::~HnswIndex() = default;
HnswIndex::HnswIndex(HnswIndex&&) noexcept = default;
HnswIndex& HnswIndex::operator=(HnswIndex&&) noexcept = default;

Result<void> HnswIndex::insert(uint64_t id, VectorView vector) {
    const uint32_t dimension = state_->graph.config().dimension;
    if (vector.size != dimension) {
        return fail(ErrorCode::DimensionMismatch,
                    "Expected dimension " + std::to_string(dimension) + ", got " + std::to_string(vector.size));
    }
    std::unique_lock lock(state_->lock);
    auto scratch = state_->scratch.acquire();
    return state_->graph.insert(id, vector, *scratch);
}

Result<void> HnswIndex::insert_rows(uint64_t first_id, VectorRows rows, uint32_t threads, size_t& inserted) {
    inserted = 0;
    const uint32_t dimension = state_->graph.config().dimension;
    if (rows.dimension != dimension) {
        return fail(ErrorCode::DimensionMismatch,
                    "Expected dimension " + std::to_string(dimension) + ", got " + std::to_string(rows.dimension));
    }
    std::unique_lock lock(state_->lock);
    HnswGraph& graph = state_->graph;
    // Rows planned at once: enough per thread that starting the threads costs little, few
    // enough that comparing each row with the earlier rows of its batch stays cheap.
    const size_t batch = size_t(threads) * 32;
    std::vector<HnswGraph::PlannedNode> plans(batch);
    std::vector<NodePos> added;
    // With 4 threads a batch is 128 rows, so 300 rows go in as 128, 128 and 44.
    for (size_t first = 0; first < rows.count; first += batch) {
        const size_t count = std::min(batch, rows.count - first);
        // Drawn on the calling thread before the parallel step, so a row's level does not depend
        // on which worker plans it or when.
        const std::vector<int32_t> levels = graph.draw_levels(count);
        // The workers take no lock themselves: the caller holds it exclusively for them. Each
        // borrows its own scratch and writes only to plans[i].
        parallel_for(count, threads, [&](size_t i) {
            auto scratch = state_->scratch.acquire();
            plans[i].level = levels[i];
            graph.plan_links(rows.row(first + i), plans[i], *scratch);
        });
        // A row refused here ends the batch: the rows before it are linked, as a loop of
        // insertions would leave them.
        Result<void> refused;
        size_t entered = 0;
        added.clear();
        for (; entered < count; ++entered) {
            refused = graph.add_planned(first_id + first + entered, rows.row(first + entered), plans[entered]);
            if (!refused) break;
            added.push_back(plans[entered].pos);
        }
        // Row i is offered the positions of the i rows before it in the batch: row 3 sees those of
        // rows 0, 1 and 2. `added` is complete by now and stays unchanged while the workers read
        // it.
        parallel_for(entered, threads, [&](size_t i) {
            DiverseChoice choice;
            graph.choose_planned(plans[i], std::span(added).first(i), choice);
        });
        // Serial and in row order, after every choice of the batch has finished, so no choice runs
        // while links are being made.
        for (size_t i = 0; i < entered; ++i) graph.link_planned(plans[i]);
        // Counted before the failure is returned, so the caller learns how many rows stayed. With
        // 4 threads, a refusal of row 130 (from 0) gives 128 from the first batch plus 2 from the
        // second.
        inserted += entered;
        if (!refused) return refused;
    }
    return {};
}

std::vector<SearchHit> HnswIndex::search(VectorView query, size_t k) const {
    if (query.size != state_->graph.config().dimension) return {};
    const uint64_t ef = state_->ef_search.load();  // one read: the whole search uses this value
    std::shared_lock lock(state_->lock);
    auto scratch = state_->scratch.acquire();
    return state_->graph.search(query, k, ef, *scratch);
}

std::vector<SearchHit> HnswIndex::search_filtered(VectorView query, size_t k,
                                                  const std::function<bool(uint64_t)>& accept) const {
    if (k == 0) return {};
    // Saturates so that a huge k cannot wrap round to a small request. The breadth still limits
    // the candidates: k = 10 asks for 30, but with ef_search at 20 at most 20 reach `accept`, and
    // fewer than k may remain.
    const size_t widened = saturating_multiply<size_t>(k, 3);
    std::vector<SearchHit> hits;
    for (const SearchHit& hit : search(query, widened)) {
        if (!accept(hit.first)) continue;
        hits.push_back(hit);
        if (hits.size() == k) break;
    }
    return hits;
}

NodeSelection HnswIndex::select(std::span<const uint64_t> ids) const {
    std::shared_lock lock(state_->lock);
    const HnswGraph& graph = state_->graph;
    // Sized by node_count rather than size, since positions run over the whole node table, removed
    // nodes included.
    NodeSelection selection(graph.node_count());
    for (const uint64_t id : ids) {
        // Ids without a live node are skipped silently.
        if (const auto pos = graph.find(id)) selection.add(*pos);
    }
    return selection;
}

std::vector<SearchHit> HnswIndex::search_within(VectorView query, size_t k, uint64_t ef,
                                                const NodeSelection* among) const {
    if (query.size != state_->graph.config().dimension) return {};
    std::shared_lock lock(state_->lock);
    auto scratch = state_->scratch.acquire();
    if (among == nullptr) return state_->graph.search(query, k, ef, *scratch);
    return state_->graph.search_among(query, k, ef, *among, *scratch);
}

std::vector<SearchHit> HnswIndex::scan(VectorView query, size_t k, const NodeSelection& among) const {
    if (query.size != state_->graph.config().dimension) return {};
    std::shared_lock lock(state_->lock);
    auto scratch = state_->scratch.acquire();
    return state_->graph.scan(query, k, among.positions(), *scratch);
}

Result<void> HnswIndex::remove(uint64_t id) {
    std::unique_lock lock(state_->lock);
    return state_->graph.remove(id);
}

std::optional<Vector> HnswIndex::get_vector(uint64_t id) const {
    std::shared_lock lock(state_->lock);
    const auto pos = state_->graph.find(id);
    if (!pos) return std::nullopt;
    // The result is built before `lock` is released, so no writer can change or move the row while
    // it is read.
    return Vector(state_->graph.vector(*pos));
}

size_t HnswIndex::share_rows(const SharedRows& rows,
                             const std::function<std::optional<uint64_t>(uint64_t)>& row_of) {
    // Held while `row_of` runs, so that callback must not call back into this index: it would wait
    // for a lock its own thread holds.
    std::unique_lock lock(state_->lock);
    HnswGraph& graph = state_->graph;
    // Must precede the loop, because nodes can only be matched against rows the graph already
    // knows.
    graph.share_rows_from(rows);
    size_t kept = 0;
    for (NodePos pos = 0; pos < graph.node_count(); ++pos) {
        if (graph.is_removed(pos)) continue;
        const uint64_t id = graph.node_id(pos);
        const std::optional<uint64_t> index = row_of(id);
        // Counts both kinds of node that stay on a copy: those `row_of` names no row for and those
        // whose row differs. If 990 of 1000 live nodes match, the result is 10.
        if (!index || !graph.use_shared_row(id, *index)) ++kept;
    }
    // Done once after the loop, since giving copies back means moving the remaining ones into a
    // new arena.
    graph.release_unused_rows();
    return kept;
}

bool HnswIndex::use_shared_row(uint64_t id, uint64_t index) {
    std::unique_lock lock(state_->lock);
    return state_->graph.use_shared_row(id, index);
}

void HnswIndex::release_unused_rows() {
    std::unique_lock lock(state_->lock);
    state_->graph.release_unused_rows();
}

std::vector<uint64_t> HnswIndex::ids() const {
    std::shared_lock lock(state_->lock);
    const HnswGraph& graph = state_->graph;
    std::vector<uint64_t> ids;
    ids.reserve(graph.size());
    for (NodePos pos = 0; pos < graph.node_count(); ++pos) {
        if (!graph.is_removed(pos)) ids.push_back(graph.node_id(pos));
    }
    return ids;
}

size_t HnswIndex::size() const {
    std::shared_lock lock(state_->lock);
    return state_->graph.size();
}

IndexStats HnswIndex::stats() const {
    std::shared_lock lock(state_->lock);
    return state_->graph.stats();
}

// Takes no lock, so it never waits for an insertion; a search that has already read the breadth
// finishes with the old value.
void HnswIndex::set_ef_search(uint64_t ef_search) { state_->ef_search.store(ef_search); }
uint64_t HnswIndex::ef_search() const { return state_->ef_search.load(); }
const HnswConfig& HnswIndex::config() const { return state_->graph.config(); }

uint64_t HnswIndex::max_id() const {
    std::shared_lock lock(state_->lock);
    return state_->graph.max_id();
}

Result<void> HnswIndex::save(const std::filesystem::path& path) const {
    std::shared_lock lock(state_->lock);
    // Passes the current breadth separately, because the graph's configuration still holds the one
    // from construction. Searches continue during the write, while insertions and removals wait
    // for it to end.
    return write_hnsw_file(state_->graph, state_->ef_search.load(), path);
}

Result<HnswIndex> HnswIndex::load(const std::filesystem::path& path, const UnsavedGraphSettings& settings,
                                  const SharedRowsById* shared) {
    auto graph = read_hnsw_file(path, settings, shared);
    if (!graph) return std::unexpected(std::move(graph.error()));
    // No lock is needed, as no other thread can reach the new State yet. Its breadth starts from
    // the configuration of the graph just read.
    return HnswIndex(std::make_unique<State>(std::move(*graph)));
}

}  // namespace qlt
