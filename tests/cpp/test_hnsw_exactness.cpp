// The optimised index against a plain reference written straight from the algorithm: an id
// table in a hash map, neighbour lists of ids, an ordered set of visited ids, two priority
// queues of (distance, id), and pruning by std::stable_sort that computes both distances in
// every comparison. Both must agree on every result id and every distance bit, for every
// metric, through insertions, removals (the entry point among them) and re-insertions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <queue>
#include <random>
#include <set>
#include <unordered_map>

#include "core/distance.hpp"
#include "hnsw_test_support.hpp"
#include "index/hnsw_index.hpp"

namespace qlt {
namespace {

using testing::random_vectors;
using testing::view;

// Runs one sequence of inserts, removals and searches through HnswIndex and through a slow
// hash-map model of it, and compares the two after each phase. The model resolves ids through
// `table_`, so an id erased there is passed over by searches even while lists still name it.
// Inserts and searches descend greedily at breadth 1 and widen only on the layers that matter.
// Both sides take the same config and seed, so one extra or missing random draw would shift the
// levels of later nodes and break the comparison.
class ReferenceHnsw {
public:
    explicit ReferenceHnsw(HnswConfig config) : config_(config), generator_(config.seed) {
        // With m = 1 the logarithm below would be 0 and the multiplier infinite, so m is raised to
        // 2 first; the last L2Squared case relies on this.
        config_.m = std::max<uint64_t>(config_.m, 2);
        multiplier_ = 1.0 / std::log(static_cast<double>(config_.m));
    }

    ErrorCode insert(uint64_t id, const std::vector<float>& v) {
        if (v.size() != config_.dimension) return ErrorCode::DimensionMismatch;
        if (element_count_ >= config_.max_elements) return ErrorCode::CapacityExceeded;
        if (table_.contains(id)) return ErrorCode::AlreadyExists;
        // Drawn only after the three checks, so a refused insert uses up no random number and
        // leaves later levels as they were.
        const int32_t level = draw_level();
        // A re-inserted id gets a new record at the end; its old one stays behind marked deleted,
        // and `table_` points to the new one.
        nodes_.push_back(Node{id, level, std::vector<std::vector<uint64_t>>(level + 1), v, false});
        table_[id] = nodes_.size() - 1;
        if (element_count_ == 0) {
            entry_point_ = id;
            max_level_ = level;
            element_count_ = 1;
            return ErrorCode{};
        }
        uint64_t ep = entry_point_;
        // Layers above the new node's level only move the entry closer, keeping the single nearest
        // node; nothing is linked there.
        for (int32_t layer = max_level_; layer > level; --layer) {
            const auto w = search_layer(v, ep, 1, layer);
            if (!w.empty()) ep = w[0];
        }
        for (int32_t layer = std::min(max_level_, level); layer >= 0; --layer) {
            auto w = search_layer(v, ep, config_.ef_construction, layer);
            if (w.size() > config_.m) {
                std::stable_sort(w.begin(), w.end(), [&](uint64_t a, uint64_t b) {
                    return distance_to(v, a) < distance_to(v, b);
                });
                w.resize(config_.m);
            }
            nodes_[table_[id]].lists[layer] = w;
            for (const uint64_t n : w) {
                const auto it = table_.find(n);
                // A list written before a removal can lead to an id re-inserted at a lower level,
                // whose node has no list on this layer to add to.
                if (it == table_.end() || nodes_[it->second].level < layer) continue;
                auto& list = nodes_[it->second].lists[layer];
                // A neighbour may still name this id from before its removal; adding it again
                // would put a duplicate in the list.
                if (std::find(list.begin(), list.end(), id) != list.end()) continue;
                list.push_back(id);
                // With m = 6 a list may hold 12 ids on layer 0 and 6 above, so the thirteenth id
                // on layer 0 triggers the pruning.
                const size_t limit = layer == 0 ? 2 * config_.m : config_.m;
                if (list.size() > limit) {
                    // Pruning ranks by distance from the list's owner, not from the new node. The
                    // new id was appended last, so on equal distances the stable sort leaves it
                    // behind the older entries.
                    const std::vector<float> own = nodes_[it->second].vector;
                    std::stable_sort(list.begin(), list.end(), [&](uint64_t a, uint64_t b) {
                        return distance_to(own, a) < distance_to(own, b);
                    });
                    list.resize(limit);
                }
            }
            if (!w.empty()) ep = w[0];
        }
        // The new top layer starts with an empty list for this node, since the linking loop began
        // no higher than the old top.
        if (level > max_level_) {
            max_level_ = level;
            entry_point_ = id;
        }
        ++element_count_;
        return ErrorCode{};
    }

    // Marks the record and forgets the id, but edits no list: entries naming the id stay, count in
    // link_bytes, and lead to the new node if the id is inserted again.
    ErrorCode remove(uint64_t id) {
        const auto it = table_.find(id);
        if (it == table_.end()) return ErrorCode::NotFound;
        nodes_[it->second].deleted = true;
        table_.erase(it);
        --element_count_;
        if (id == entry_point_) {  // the live node of highest level, the earliest among equals
            entry_point_ = 0;
            max_level_ = 0;
            bool found = false;
            for (const Node& node : nodes_) {
                // The strict comparison keeps the earliest record among equal levels. With no live
                // node left, both fields stay 0 and the next insert starts afresh.
                if (!node.deleted && (!found || node.level > max_level_)) {
                    entry_point_ = node.id;
                    max_level_ = node.level;
                    found = true;
                }
            }
        }
        return ErrorCode{};
    }

    std::vector<SearchHit> search(const std::vector<float>& q, size_t k, uint64_t ef) const {
        if (element_count_ == 0) return {};
        uint64_t ep = entry_point_;
        for (int32_t layer = max_level_; layer >= 1; --layer) {
            const auto w = search_layer(q, ep, 1, layer);
            if (!w.empty()) ep = w[0];
        }
        const auto w = search_layer(q, ep, ef, 0);
        std::vector<SearchHit> hits;
        // The base layer yields at most ef ids, so ef = 1 gives at most one hit even for k = 10.
        for (size_t i = 0; i < std::min(k, w.size()); ++i) hits.emplace_back(w[i], distance_to(q, w[i]));
        return hits;
    }

    // Counts 8 bytes for each listed id, including the lists of deleted records and entries that
    // name removed ids.
    uint64_t link_bytes() const {
        uint64_t count = 0;
        for (const Node& node : nodes_)
            for (const auto& list : node.lists) count += list.size();
        return 8 * count;
    }

private:
    struct Node {
        uint64_t id;
        int32_t level;
        // Indexed by layer, from 0 to `level`, hence level + 1 lists.
        std::vector<std::vector<uint64_t>> lists;
        std::vector<float> vector;
        bool deleted;
    };
    using Pair = std::pair<float, uint64_t>;

    int32_t draw_level() {
        // Keeps the top 53 bits, as many as a double holds exactly, which gives a value from 0 up
        // to but not including 1.
        const double u = static_cast<double>(generator_() >> 11) * 0x1.0p-53;
        const double raw = -std::log(u) * multiplier_;
        // Capping before the cast also covers u = 0, where raw is infinite and cannot be
        // converted. For m = 4 and u = 0.01, raw is about 3.32; with a top layer of 1 the level
        // becomes 2, not 3.
        return raw >= max_level_ + 1 ? max_level_ + 1 : static_cast<int32_t>(raw);
    }

    float distance_to(const std::vector<float>& q, uint64_t id) const {
        const auto it = table_.find(id);
        if (it == table_.end()) return kMaxDistance;
        return compute_distance(view(q), view(nodes_[it->second].vector), config_.metric);
    }

    // Best-first walk of one layer from `ep`, returning up to ef live ids, nearest first and
    // smaller id first on equal distances.
    std::vector<uint64_t> search_layer(const std::vector<float>& q, uint64_t ep, uint64_t ef, int32_t layer) const {
        std::set<uint64_t> visited{ep};
        std::priority_queue<Pair, std::vector<Pair>, std::greater<>> candidates;
        std::priority_queue<Pair> results;
        candidates.emplace(distance_to(q, ep), ep);
        results.emplace(distance_to(q, ep), ep);
        while (!candidates.empty()) {
            const Pair c = candidates.top();
            candidates.pop();
            // Once ef results are held, a nearest candidate that is farther than the worst of them
            // ends the walk.
            if (results.size() >= ef && c.first > results.top().first) break;
            const auto it = table_.find(c.second);
            // A node re-inserted at a lower level can still be named on this layer; without the
            // level check its `lists` would be indexed out of range.
            if (it == table_.end() || layer > nodes_[it->second].level) continue;
            for (const uint64_t n : nodes_[it->second].lists[layer]) {
                if (!visited.insert(n).second) continue;
                if (!table_.contains(n)) continue;
                const float d = distance_to(q, n);
                // A full result set refuses a distance equal to its worst. With ef = 2 and results
                // 0.3 and 0.5, another 0.5 is passed over, while 0.4 enters and pushes 0.5 out.
                if (results.size() >= ef && !(d < results.top().first)) continue;
                candidates.emplace(d, n);
                results.emplace(d, n);
                if (results.size() > ef) results.pop();
            }
        }
        std::vector<uint64_t> out;
        // The heap gives up its farthest result first, so the ids are collected backwards and
        // reversed below.
        for (; !results.empty(); results.pop())
            if (table_.contains(results.top().second)) out.push_back(results.top().second);
        std::reverse(out.begin(), out.end());
        return out;
    }

    HnswConfig config_;
    std::mt19937_64 generator_;
    double multiplier_;
    std::vector<Node> nodes_;
    std::unordered_map<uint64_t, size_t> table_;
    // Meaningful only while `element_count_` is above 0; an empty graph also holds 0 here.
    uint64_t entry_point_ = 0;
    int32_t max_level_ = 0;
    uint64_t element_count_ = 0;
};

struct ExactnessCase {
    DistanceMetric metric;
    bool coarse;  // small integer coordinates: many equal distances
    uint64_t m;
};

class HnswExactness : public ::testing::TestWithParam<ExactnessCase> {};

void expect_same_hits(const std::vector<SearchHit>& got, const std::vector<SearchHit>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "rank " << i;
        // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which a float
        // comparison would not.
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i].second), std::bit_cast<uint32_t>(want[i].second)) << "rank " << i;
    }
}

TEST_P(HnswExactness, MatchesReferenceThroughInsertsRemovalsAndReinserts) {
    const auto [metric, coarse, m] = GetParam();
    constexpr uint32_t kDim = 13;  // one lane block and a five-element tail
    HnswConfig config{.dimension = kDim, .max_elements = 100000, .m = m, .ef_construction = 40,
                      .ef_search = 30, .metric = metric, .seed = 7};
    HnswIndex index(config);
    ReferenceHnsw reference(config);
    const auto data = random_vectors(3000, kDim, 11 + static_cast<uint64_t>(metric), coarse);
    const auto queries = random_vectors(150, kDim, 99, coarse);
    std::mt19937_64 rng(5);

    auto insert_both = [&](uint64_t id, const std::vector<float>& v) {
        const auto got = index.insert(id, view(v));
        const ErrorCode want = reference.insert(id, v);
        // The reference reports success as a value-initialised ErrorCode. A failed assertion
        // leaves only this lambda, not the whole test.
        ASSERT_EQ(got.has_value(), want == ErrorCode{}) << "id " << id;
        if (!got) EXPECT_EQ(got.error().code, want);
    };
    auto remove_both = [&](uint64_t id) {
        const auto got = index.remove(id);
        const ErrorCode want = reference.remove(id);
        ASSERT_EQ(got.has_value(), want == ErrorCode{}) << "id " << id;
    };
    auto compare_searches = [&] {
        for (const auto& q : queries) {
            // The last breadth set is 30, the configured one, so the searches that pick ids to
            // remove run with it.
            for (const uint64_t ef : {uint64_t{1}, uint64_t{10}, uint64_t{30}}) {
                index.set_ef_search(ef);
                expect_same_hits(index.search(view(q), 10), reference.search(q, 10, ef));
            }
        }
        EXPECT_EQ(index.stats().index_size_bytes, reference.link_bytes());
    };

    for (uint64_t id = 1; id <= 2000; ++id) insert_both(id, data[id - 1]);
    insert_both(5, data[0]);  // duplicate
    compare_searches();

    // Remove a third of the ids at random, then the nearest hit of several queries, which
    // regularly includes the entry point.
    std::vector<uint64_t> removed;
    for (uint64_t id = 1; id <= 2000; ++id)
        if (rng() % 3 == 0) removed.push_back(id);
    for (const auto& q : std::vector(queries.begin(), queries.begin() + 20)) {
        const auto hits = index.search(view(q), 1);
        // Queries may share a nearest hit, or hit an id already drawn; each id goes in once, so
        // every removal in the loop below finds its node.
        if (!hits.empty() && std::find(removed.begin(), removed.end(), hits[0].first) == removed.end())
            removed.push_back(hits[0].first);
    }
    for (const uint64_t id : removed) remove_both(id);
    remove_both(removed.front());  // absent now
    compare_searches();

    // Re-insert half of the removed ids with new vectors, then add fresh ids.
    for (size_t i = 0; i < removed.size(); i += 2) insert_both(removed[i], data[2000 + i % 1000]);
    // Ids 5001 to 5500 take vectors 2001 to 2500, some of which re-inserted ids also took, so
    // equal distances arise even without coarse data.
    for (uint64_t id = 5001; id <= 5500; ++id) insert_both(id, data[id % 3000]);
    compare_searches();
}

INSTANTIATE_TEST_SUITE_P(
    AllMetrics, HnswExactness,
    ::testing::Values(ExactnessCase{DistanceMetric::Cosine, false, 6}, ExactnessCase{DistanceMetric::L2, false, 6},
                      ExactnessCase{DistanceMetric::DotProduct, false, 6},
                      ExactnessCase{DistanceMetric::L2Squared, false, 6},
                      ExactnessCase{DistanceMetric::Cosine, true, 4}, ExactnessCase{DistanceMetric::L2, true, 4},
                      ExactnessCase{DistanceMetric::DotProduct, true, 4},
                      ExactnessCase{DistanceMetric::L2Squared, true, 1},
                      ExactnessCase{static_cast<DistanceMetric>(9), false, 5}),
    [](const ::testing::TestParamInfo<ExactnessCase>& info) {
        // Test names must be unique and free of punctuation, so the metric appears as its number:
        // the last case becomes metric9_m5.
        return "metric" + std::to_string(static_cast<int>(info.param.metric)) + (info.param.coarse ? "_ties" : "") +
               "_m" + std::to_string(info.param.m);
    });

}  // namespace
}  // namespace qlt
