// The graph's id table (open addressing with backward-shift erasure) against std::unordered_map,
// through random assigns, reassigns and erases over a small range of ids, so that runs of
// colliding ids form, wrap around the end of the array and are broken up by erasures.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <unordered_map>

#include "index/id_table.hpp"

namespace qlt {
namespace {

TEST(IdTable, AgreesWithAHashMapThroughAssignsAndErases) {
    for (const uint64_t id_range : {20ull, 300ull, 5000ull}) {
        IdTable table;
        std::unordered_map<uint64_t, NodePos> reference;
        std::mt19937_64 rng(id_range);
        // Ids spread over the whole 64-bit range too, beside the small consecutive ones.
        const auto draw_id = [&] { return rng() % 2 == 0 ? rng() % id_range : (rng() % id_range) << 40; };
        for (NodePos step = 0; step < 20000; ++step) {
            const uint64_t id = draw_id();
            const auto found = reference.find(id);
            const std::optional<NodePos> before =
                found == reference.end() ? std::nullopt : std::optional<NodePos>(found->second);
            if (rng() % 3 == 0) {
                ASSERT_EQ(table.erase(id), before) << "erase " << id;
                reference.erase(id);
            } else {
                ASSERT_EQ(table.assign(id, step), before) << "assign " << id;
                reference[id] = step;
            }
            ASSERT_EQ(table.size(), reference.size());
            const uint64_t probe = draw_id();
            const auto expected = reference.find(probe);
            ASSERT_EQ(table.find(probe),
                      expected == reference.end() ? std::nullopt : std::optional<NodePos>(expected->second));
        }
        for (const auto& [id, pos] : reference) EXPECT_EQ(table.find(id), pos);
    }
}

TEST(IdTable, AnEmptyTableFindsAndErasesNothing) {
    IdTable table;
    EXPECT_EQ(table.find(0), std::nullopt);
    EXPECT_EQ(table.erase(UINT64_MAX), std::nullopt);
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace qlt
