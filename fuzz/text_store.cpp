// Feeds texts.index to TextStore::open, beside a data file of the seed texts under the
// generation the header names. Every id the store lists must read back as a text or count as
// damaged, and the texts that read back must come through a put, a compaction and a reopen
// unchanged, with the same identity. Each input runs twice: as it is, and with the check word
// of the header and of every record recomputed, so that the fields behind the checks (kinds,
// lengths, offsets, generations) are explored too.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz_support.hpp"
#include "storage/content_hash.hpp"
#include "storage/text_store.hpp"
#include "text_store_texts.hpp"

namespace {

using namespace qlt;

// Every 40-byte unit's last 8 bytes become the hash of its first 32, as the writer makes them.
std::string sealed(std::string bytes) {
    for (size_t unit = 0; unit + 40 <= bytes.size(); unit += 40) {
        const uint64_t check = content_hash(reinterpret_cast<const uint8_t*>(bytes.data() + unit), 32);
        std::memcpy(bytes.data() + unit + 32, &check, sizeof check);
    }
    return bytes;
}

void check_store(std::string_view index) {
    const auto directory = fuzz::scratch_directory() / "texts";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    fuzz::write_bytes(directory / "texts.index", index);
    uint64_t generation = 1;
    if (index.size() >= 24) std::memcpy(&generation, index.data() + 16, sizeof generation);
    fuzz::write_bytes(directory / ("texts." + std::to_string(generation) + ".bin"), fuzz::seed_text_bytes());

    TextStore store(directory, /*memory_only=*/false);
    if (!store.open()) return;
    std::map<uint64_t, std::string> texts;
    for (const uint64_t id : store.ids()) {
        const auto text = store.get(id);
        QLT_FUZZ_CHECK(text.has_value());
        QLT_FUZZ_CHECK(text->has_value() == store.contains(id));
        if (*text) texts.emplace(id, **text);
    }
    QLT_FUZZ_CHECK(store.size() == texts.size() && store.ids().size() == texts.size());

    const uint64_t identity = store.identity();
    const std::string added = "put by the fuzz target";
    QLT_FUZZ_CHECK(store.put(7, added));
    texts[7] = added;
    QLT_FUZZ_CHECK(store.compact([](uint64_t) { return true; }));
    store.close();
    QLT_FUZZ_CHECK(store.open());
    QLT_FUZZ_CHECK(store.identity() == identity && store.damaged_texts() == 0 && store.size() == texts.size());
    for (const auto& [id, text] : texts) {
        const auto again = store.get(id);
        QLT_FUZZ_CHECK(again && *again == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = qlt::fuzz::as_text(data, size);
    check_store(input);
    check_store(sealed(std::string(input)));
    return 0;
}
