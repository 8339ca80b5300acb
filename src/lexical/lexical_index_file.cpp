// LexicalIndex::save and LexicalIndex::load: the postings of a database's lexical index in one
// binary file (native byte order, like the vector file):
//   "QLTLEXI1"; owner u64; additions u64; slot count u64;
//   per slot: id u64 (0: a free slot), length u64, order of addition u64;
//   term count u64; per term: byte count u32, bytes, then its single-occurrence and its
//   repeated-occurrence postings, each as a count u32 and per posting slot u32, frequency u32;
//   content_hash of everything before, u64.
// Loading checks the hash first and then every count and slot against the file and the slot
// table, so a damaged or truncated file is refused, never half-read.
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "storage/content_hash.hpp"
#include "lexical/lexical_index.hpp"
#include "storage/file_replacement.hpp"

namespace qlt::hybrid {
namespace {

constexpr std::string_view kMagic = "QLTLEXI1";

// Builds the whole file in memory, because the closing hash covers every byte before it.
class Writer {
public:
    // Appends the value's raw bytes, so the argument's type fixes the width in the file. Callers
    // cast sizes to a fixed type, and load must read each field back with the same width.
    template <typename Number>
    void number(Number value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(std::string_view text) { bytes_.append(text); }
    // Slots and occurrences run in parallel. The length factor of an occurrence is left out, since
    // read_postings derives it again from the document's length.
    void postings(const PostingList& list) {
        number(static_cast<uint32_t>(list.slots.size()));
        for (size_t p = 0; p < list.slots.size(); ++p) {
            number(list.slots[p]);
            number(list.occurrences[p].term_frequency);
        }
    }
    // The hash is computed before number appends it, so it does not cover itself. Call this once
    // and last, as it moves the bytes out.
    std::string finish() {
        number(content_hash(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()));
        return std::move(bytes_);
    }

private:
    std::string bytes_;
};

// Reads in the order Writer wrote. It only views the bytes, so their owner must outlive it. at_
// never passes the end, so the subtraction in the size checks cannot wrap.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <typename Number>
    bool number(Number& value) {
        if (bytes_.size() - at_ < sizeof value) return false;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    bool text(size_t size, std::string& value) {
        if (bytes_.size() - at_ < size) return false;
        value.assign(bytes_.substr(at_, size));
        at_ += size;
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

Result<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(ErrorCode::IoError, "Failed to open file: " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(ErrorCode::IoError, "Failed to read file: " + path.string());
    return bytes;
}

// Reads one posting list into the state; false when it does not fit the file or the slots.
bool read_postings(Reader& in, BM25Engine::State& state, bool repeated, PostingList& list) {
    uint32_t count = 0;
    if (!in.number(count)) return false;
    // Nothing is reserved from count, so an overstated one ends at the first failed read instead
    // of a huge allocation.
    for (uint32_t p = 0; p < count; ++p) {
        uint32_t slot = 0;
        uint32_t frequency = 0;
        if (!in.number(slot) || !in.number(frequency)) return false;
        // The range check must come first, as it guards the lookup; id 0 marks a free slot, which
        // no posting may name.
        if (slot >= state.slot_ids.size() || state.slot_ids[slot] == 0) return false;
        // Slots must strictly ascend, which also rules out duplicates; pruned search relies on
        // this order when it seeks.
        if (!list.slots.empty() && slot <= list.slots.back()) return false;
        // A frequency of 1 belongs only in the single-occurrence list, and 2 or more only in the
        // repeated one.
        if (repeated ? frequency < 2 : frequency != 1) return false;
        // at cannot miss here: load sets a slot's id only after storing its document.
        const auto& document = state.documents.at(state.slot_ids[slot]);
        if (frequency > document.length) return false;
        list.add(slot, Occurrence{frequency, static_cast<float>(document.length) * state.config.b});
    }
    return true;
}

}  // namespace

Result<void> LexicalIndex::save(const std::filesystem::path& path, uint64_t owner) const {
    std::shared_lock guard(state_->lock);
    const BM25Engine::State& state = *state_;
    Writer out;
    out.text(kMagic);
    out.number(owner);
    out.number(state.additions);
    out.number(static_cast<uint64_t>(state.slot_ids.size()));
    // Inverts the document map into slot order. The pointers stay valid because the shared lock is
    // held until the function returns.
    std::vector<const IndexedDocument*> by_slot(state.slot_ids.size(), nullptr);
    for (const auto& [id, document] : state.documents) by_slot[document.slot] = &document;
    // Free slots are written as zeros rather than skipped, since postings refer to documents by
    // slot number and the positions must survive.
    for (size_t slot = 0; slot < by_slot.size(); ++slot) {
        out.number(by_slot[slot] ? state.slot_ids[slot] : uint64_t{0});
        out.number(by_slot[slot] ? by_slot[slot]->length : uint64_t{0});
        out.number(by_slot[slot] ? by_slot[slot]->added : uint64_t{0});
    }
    out.number(static_cast<uint64_t>(state.inverted_index.size()));
    for (const auto& [term, postings] : state.inverted_index) {
        out.number(static_cast<uint32_t>(term.size()));
        out.text(term);
        out.postings(postings.once);
        out.postings(postings.repeated);
    }
    const std::string bytes = out.finish();
    return replace_file(path,
                        {.cannot_open = "Failed to open file for writing: " + path.string(),
                         .cannot_write = "Failed to write file: " + path.string()},
                        [&](std::ostream& file) { file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

Result<LexicalIndex> LexicalIndex::load(const std::filesystem::path& path, uint64_t owner) {
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(bytes.error());
    const auto damaged = [&](std::string_view why) {
        return fail(ErrorCode::InvalidFormat, "Lexical index " + path.string() + " " + std::string(why));
    };
    uint64_t stored_hash = 0;
    // At least 16 bytes are required, 8 of magic and 8 of hash, so the subtraction for body below
    // cannot wrap.
    if (bytes->size() < kMagic.size() + sizeof stored_hash || !bytes->starts_with(kMagic)) {
        return damaged("is not a lexical index file");
    }
    const size_t body = bytes->size() - sizeof stored_hash;
    std::memcpy(&stored_hash, bytes->data() + body, sizeof stored_hash);
    if (stored_hash != content_hash(reinterpret_cast<const uint8_t*>(bytes->data()), body)) {
        return damaged("is damaged");
    }

    auto state = std::make_unique<BM25Engine::State>();
    Reader in(std::string_view(*bytes).substr(kMagic.size(), body - kMagic.size()));
    uint64_t stored_owner = 0;
    uint64_t slots = 0;
    if (!in.number(stored_owner) || !in.number(state->additions) || !in.number(slots)) return damaged("is truncated");
    if (stored_owner != owner) return damaged("belongs to another directory");
    // Each slot takes 24 bytes, so this bounds the count before memory is allocated for it: a body
    // of 2400 bytes allows at most 100 slots.
    if (slots > body / (3 * sizeof(uint64_t))) return damaged("is truncated");
    state->slot_ids.assign(slots, 0);
    for (uint64_t slot = 0; slot < slots; ++slot) {
        uint64_t id = 0;
        IndexedDocument document;
        document.slot = static_cast<uint32_t>(slot);
        if (!in.number(id) || !in.number(document.length) || !in.number(document.added)) return damaged("is truncated");
        // Checked after all three fields are read, so the reader already stands at the next slot's
        // record.
        if (id == 0) {
            state->free_slots.push_back(document.slot);
            continue;
        }
        // Refuses an empty document, and an id that already occupies an earlier slot, for which
        // emplace reports no insertion.
        if (document.length == 0 || !state->documents.emplace(id, document).second) return damaged("is inconsistent");
        state->slot_ids[slot] = id;
        state->total_terms += document.length;
    }
    uint64_t terms = 0;
    if (!in.number(terms)) return damaged("is truncated");
    for (uint64_t t = 0; t < terms; ++t) {
        uint32_t size = 0;
        std::string term;
        if (!in.number(size) || !in.text(size, term)) return damaged("is truncated");
        // Creates the entry if it is new. Since a term without postings is refused below, a
        // nonzero document frequency here means the file lists the term twice.
        TermPostings& postings = state->inverted_index[term];
        if (postings.document_frequency() != 0) return damaged("is inconsistent");
        // The single-occurrence list is read first, matching the order in save. The slot table
        // must be complete by now, because each posting is checked against it.
        if (!read_postings(in, *state, false, postings.once) || !read_postings(in, *state, true, postings.repeated) ||
            postings.document_frequency() == 0) {
            return damaged("is inconsistent");
        }
    }
    if (!in.at_end()) return damaged("is inconsistent");
    // The average is derived from the lengths just read, not stored: lengths 10 and 20 give 15. An
    // empty index gets 0 rather than a division by zero.
    state->avg_doc_length = state->documents.empty()
                                ? 0.0
                                : static_cast<double>(state->total_terms) / static_cast<double>(state->documents.size());
    return LexicalIndex(std::move(state));
}

}  // namespace qlt::hybrid
