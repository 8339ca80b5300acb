/*
 * Keeps a text store and a lexical index derived from it in step: the store is what counts, and
 * the index can be rebuilt from it. Both ways of opening end in catch_up, open at once and
 * open_view through the first prepare_search. A question then passes through terms_of, search and
 * passage, which read the index as it stands. The mutex here guards only that deferred load.
 */
#include "database/kept_texts.hpp"

#include <algorithm>
#include <unordered_map>

#include "database/synced_state.hpp"
#include "logging/logger.hpp"
#include "storage/text_store.hpp"

namespace qlt {
namespace {

// The lexical index file; the text store's own files share the "texts" prefix.
constexpr std::string_view kIndexFileName = "texts.lexical";
constexpr std::string_view kFilePrefix = "texts.";
// About three sentences: enough to judge a hit by, short enough to scan a list of ten.
constexpr size_t kPassageBytes = 320;

}  // namespace

KeptTexts::KeptTexts(const std::filesystem::path& directory, bool memory_only)
    : index_file_(directory / kIndexFileName),
      memory_only_(memory_only),
      store_(std::make_unique<TextStore>(directory, memory_only)) {}

KeptTexts::~KeptTexts() = default;

// A directory that cannot be opened gives an empty iteration, and so counts as holding no texts.
bool KeptTexts::present_in(const std::filesystem::path& directory) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().filename().string().starts_with(kFilePrefix)) return true;
    }
    return false;
}

std::filesystem::path KeptTexts::index_file_in(const std::filesystem::path& directory) {
    return directory / kIndexFileName;
}

Result<void> KeptTexts::open(const std::function<bool(uint64_t)>& is_live) {
    if (auto opened = store_->open(); !opened) return opened;
    return catch_up(index_file_, live_ids(is_live));
}

Result<void> KeptTexts::open_view(posix::FileDescriptor index, uint64_t index_length, posix::FileDescriptor data,
                                  posix::FileDescriptor lexical, const std::function<bool(uint64_t)>& is_live) {
    if (auto opened = store_->open_view(std::move(index), index_length, std::move(data)); !opened) return opened;
    unread_index_file_ = std::move(lexical);
    // The ids are settled now and is_live is not kept, so the later load indexes the records that
    // were live when the view was opened.
    unread_index_ids_ = live_ids(is_live);
    index_ready_ = false;
    return {};
}

Result<void> KeptTexts::prepare_search() const {
    // Once the index is ready, searches pass without the lock; the acquire pairs with the release
    // store below, so they see the filled index. The second check, under the lock, stops threads
    // that waited there from loading it again.
    if (index_ready_.load(std::memory_order_acquire)) return {};
    const std::lock_guard loading(index_loading_);
    if (index_ready_.load(std::memory_order_relaxed)) return {};
    // Without a descriptor the path stays empty, which catch_up takes as a missing file, building
    // the index from the texts instead.
    const std::filesystem::path path = unread_index_file_.valid() ? descriptor_path(unread_index_file_) : std::filesystem::path();
    // A failure leaves the view unsearched, to be tried again by the next search.
    if (auto caught_up = catch_up(path, unread_index_ids_); !caught_up) return caught_up;
    unread_index_file_ = {};
    unread_index_ids_ = {};
    index_ready_.store(true, std::memory_order_release);
    return {};
}

std::vector<uint64_t> KeptTexts::live_ids(const std::function<bool(uint64_t)>& is_live) const {
    std::vector<uint64_t> wanted;
    for (const uint64_t id : store_->ids()) {
        if (is_live(id)) wanted.push_back(id);
    }
    return wanted;
}

// Expects `wanted` in ascending order, for the binary search. If the loaded index holds 1, 2 and 3
// and `wanted` is 2, 3 and 5, then 1 is removed and only the text of 5 is read and added. When
// nothing could be loaded, the same loop adds every wanted text.
Result<void> KeptTexts::catch_up(const std::filesystem::path& path, std::span<const uint64_t> wanted) const {
    // Starting empty matters for a retry, as an earlier attempt may have failed with part of the
    // texts added.
    index_ = {};
    std::string rebuilt_because;
    if (!memory_only_ && std::filesystem::exists(path)) {
        // The store's identity, also passed when saving, ties the index file to these texts.
        auto loaded = hybrid::LexicalIndex::load(path, store_->identity());
        if (loaded) {
            index_ = std::move(*loaded);
        } else {
            rebuilt_because = loaded.error().message;
        }
    } else if (!wanted.empty()) {
        rebuilt_because = "no lexical index file";
    }
    if (!rebuilt_because.empty()) {
        hybrid::Logger::instance().info("Rebuilding the lexical index of " + index_file_.parent_path().string() +
                                            " from its texts: " + rebuilt_because,
                                        __FILE__, __LINE__);
    }

    // Catch up with the texts: the file holds the index of the last sync, the texts hold every
    // add and removal acknowledged since.
    std::vector<uint64_t> stale;
    for (const uint64_t id : index_.ids()) {
        if (!std::binary_search(wanted.begin(), wanted.end(), id)) stale.push_back(id);
    }
    index_.remove(stale);
    for (const uint64_t id : wanted) {
        if (index_.contains(id)) continue;
        auto text = store_->get(id);
        if (!text) return std::unexpected(text.error());
        if (*text) index_.add(id, **text);
    }
    return {};
}

Result<void> KeptTexts::put(uint64_t id, std::string_view text) {
    if (auto kept = store_->put(id, text); !kept) return kept;
    // The id may already have a text, whose terms must leave the index before the new ones enter.
    const uint64_t replaced[] = {id};
    index_.remove(replaced);
    index_.add(id, text);
    return {};
}

Result<void> KeptTexts::erase(std::span<const uint64_t> ids) {
    // The index lets go of all the ids first, so if an erase below fails and ends the loop,
    // searches already miss every one of them.
    index_.remove(ids);
    for (const uint64_t id : ids) {
        if (!store_->contains(id)) continue;
        if (auto erased = store_->erase(id); !erased) return erased;
    }
    return {};
}

Result<std::optional<std::string>> KeptTexts::text(uint64_t id) const { return store_->get(id); }

uint64_t KeptTexts::highest_id() const {
    const std::vector<uint64_t> ids = store_->ids();
    // The last id is the highest because the store lists its ids in ascending order.
    return ids.empty() ? 0 : ids.back();
}

std::vector<std::string> KeptTexts::terms_of(std::string_view question) const { return index_.terms_of(question); }

std::vector<hybrid::BM25Result> KeptTexts::search(std::span<const std::string> terms, uint64_t k,
                                                  const hybrid::DocumentFilter& filter) const {
    return index_.search(terms, k, filter);
}

hybrid::Passage KeptTexts::passage(std::string_view text, std::span<const std::string> terms) const {
    std::unordered_map<std::string, double> weights;
    // emplace ignores a term it already holds, so a word repeated in the question weighs no more
    // than once.
    for (const std::string& term : terms) weights.emplace(term, index_.rarity(term));
    return hybrid::best_passage(text, weights, hybrid::BM25Config{}, kPassageBytes);
}

Result<void> KeptTexts::make_durable() { return store_->make_durable(); }

Result<void> KeptTexts::save_index() {
    if (memory_only_) return {};
    return index_.save(index_file_, store_->identity());
}

Result<void> KeptTexts::compact(const std::function<bool(uint64_t)>& keep) { return store_->compact(keep); }

}  // namespace qlt
