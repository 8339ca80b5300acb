// Feeds texts.lexical to LexicalIndex::load. An index that loads must answer searches, take an
// add and a removal, and save to a file that loads back to the same answers. Each input runs
// twice: as it is, and with its trailing hash recomputed, so that the postings behind the hash
// are explored too. The owner the loader expects is the one the input names.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "lexical/lexical_index.hpp"
#include "storage/content_hash.hpp"

namespace {

using namespace qlt;

constexpr size_t kOwnerAt = 8;

std::string sealed(std::string bytes) {
    if (bytes.size() < sizeof(uint64_t)) return bytes;
    const size_t body = bytes.size() - sizeof(uint64_t);
    const uint64_t hash = content_hash(reinterpret_cast<const uint8_t*>(bytes.data()), body);
    std::memcpy(bytes.data() + body, &hash, sizeof hash);
    return bytes;
}

std::vector<std::pair<uint64_t, float>> answers(const hybrid::LexicalIndex& index) {
    std::vector<std::pair<uint64_t, float>> hits;
    for (const std::string query : {"gold dollar", "silver", "rallied gold gold"}) {
        for (const auto& hit : index.search(index.terms_of(query), 5, {})) hits.emplace_back(hit.id, hit.score);
    }
    return hits;
}

void check_index(const std::string& bytes) {
    uint64_t owner = 0;
    if (bytes.size() >= kOwnerAt + sizeof owner) std::memcpy(&owner, bytes.data() + kOwnerAt, sizeof owner);
    const auto path = fuzz::scratch_directory() / "texts.lexical";
    fuzz::write_bytes(path, bytes);
    auto loaded = hybrid::LexicalIndex::load(path, owner);
    if (!loaded) return;
    const auto before = answers(*loaded);
    QLT_FUZZ_CHECK(loaded->save(path, owner).has_value());
    auto again = hybrid::LexicalIndex::load(path, owner);
    QLT_FUZZ_CHECK(again.has_value() && answers(*again) == before && again->ids() == loaded->ids());
    // An id the index does not hold: a crafted file may hold any.
    uint64_t id = 1ull << 40;
    while (loaded->contains(id)) ++id;
    QLT_FUZZ_CHECK(loaded->add(id, "gold rallied as the dollar fell"));
    const uint64_t removed[] = {id};
    loaded->remove(removed);
    QLT_FUZZ_CHECK(!loaded->contains(id));
    (void)loaded->search(loaded->terms_of("gold"), 3, [](uint64_t candidate) { return candidate % 2 == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    check_index(bytes);
    check_index(sealed(bytes));
    return 0;
}
