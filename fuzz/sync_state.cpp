// Feeds sync.state to read_sync_state, as a reader meets it. What it accepts must come back the
// same from a writer's rewrite (with the next sequence number), and what it refuses a writer
// replaces with a state it can read.
#include "fuzz_support.hpp"
#include "storage/sync_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto file = fuzz::scratch_file("sync.state", data, size);
    const std::optional<SyncState> read = read_sync_state(posix::open_file(file, /*writable=*/false, /*create=*/false));
    auto writer = SyncStateWriter::open(file.parent_path());
    QLT_FUZZ_CHECK(writer.has_value());
    const SyncState before = writer->current();
    QLT_FUZZ_CHECK(!read || *read == before);
    QLT_FUZZ_CHECK(writer->write(before));
    SyncState expected = before;
    expected.sequence = before.sequence + 1;
    QLT_FUZZ_CHECK(read_sync_state(posix::open_file(file, false, false)) == expected);
    return 0;
}
