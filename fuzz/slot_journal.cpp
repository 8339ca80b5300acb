// Feeds vectors.slots to SlotJournal::open, with slots whose contents hash to a fixed function of
// their number. What it replays must keep one id per slot and every slot below the limit, and a
// journal rewritten from it must replay to the same placements and highest id.
#include <unordered_set>

#include "fuzz_support.hpp"
#include "storage/slot_journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    constexpr uint64_t kSlotLimit = 1000;
    const auto file = fuzz::scratch_file("vectors.slots", data, size);
    const SlotJournal::SlotHasher hash_of_slot = [](uint64_t slot) -> std::optional<uint64_t> {
        return slot * 0x9E3779B97F4A7C15ull;
    };
    SlotJournal journal(file);
    const auto assignments = journal.open(kSlotLimit, hash_of_slot);
    if (!assignments) return 0;
    std::unordered_set<uint64_t> slots;
    for (const auto& [id, slot] : assignments->slot_of) {
        QLT_FUZZ_CHECK(slot < kSlotLimit);
        QLT_FUZZ_CHECK(slots.insert(slot).second);
        QLT_FUZZ_CHECK(!assignments->released.contains(id));
    }
    QLT_FUZZ_CHECK(journal.record_placement(7, 3, *hash_of_slot(3)) && journal.record_release(7));
    QLT_FUZZ_CHECK(journal.rewrite(assignments->slot_of, assignments->highest_id));
    SlotJournal reopened(file);
    const auto again = reopened.open(kSlotLimit, hash_of_slot);
    QLT_FUZZ_CHECK(again && again->slot_of == assignments->slot_of && again->released.empty());
    QLT_FUZZ_CHECK(again->highest_id == assignments->highest_id);
    return 0;
}
