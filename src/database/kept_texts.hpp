// The texts a database keeps and the lexical index over them. The texts live on disk (a
// TextStore); the index lives in memory, is saved beside them at each sync, and on opening is
// brought up to date with the texts of the live records: loaded and caught up when its file is
// sound, rebuilt from the texts (and logged) when it is missing, damaged or another directory's.
// A read-only view loads it only when it is first searched, so that readers which never ask
// questions do not pay for it at every refresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lexical/bm25_indexing.hpp"
#include "lexical/passage.hpp"
#include "lexical/lexical_index.hpp"
#include "storage/posix_file.hpp"

namespace qlt {

class TextStore;

class KeptTexts {
public:
    KeptTexts(const std::filesystem::path& directory, bool memory_only);
    ~KeptTexts();

    // Whether the directory holds kept texts already.
    static bool present_in(const std::filesystem::path& directory);

    // Opens the texts; only the texts of ids for which is_live holds are indexed.
    Result<void> open(const std::function<bool(uint64_t)>& is_live);
    // Opens a read-only view of the texts of a synced state: the first `index_length` bytes of
    // the record index `index`, the data file `data`, and the lexical index file `lexical`
    // (invalid when absent), read at the first search (rebuilt in memory when it does not fit).
    // Writes nothing.
    Result<void> open_view(posix::FileDescriptor index, uint64_t index_length, posix::FileDescriptor data,
                           posix::FileDescriptor lexical, const std::function<bool(uint64_t)>& is_live);
    // The lexical index file of a directory that keeps texts.
    static std::filesystem::path index_file_in(const std::filesystem::path& directory);
    // Keeps (or replaces) the id's text and indexes it.
    Result<void> put(uint64_t id, std::string_view text);
    // Forgets the texts of the ids.
    Result<void> erase(std::span<const uint64_t> ids);
    Result<std::optional<std::string>> text(uint64_t id) const;
    // The highest id a text is kept under (0 for none): ids are never handed out again.
    uint64_t highest_id() const;

    // Makes the lexical index ready for the three calls below; a view loads it here once.
    Result<void> prepare_search() const;
    std::vector<std::string> terms_of(std::string_view question) const;
    std::vector<hybrid::BM25Result> search(std::span<const std::string> terms, uint64_t k,
                                           const hybrid::DocumentFilter& filter) const;
    // The passage of the text that best matches the question's terms.
    hybrid::Passage passage(std::string_view text, std::span<const std::string> terms) const;

    // The texts written since the last call reach the disk.
    Result<void> make_durable();
    // Replaces the index file with the index as it is.
    Result<void> save_index();
    // Rewrites the texts, keeping those of the ids for which keep holds.
    Result<void> compact(const std::function<bool(uint64_t)>& keep);

private:
    // The ids of the kept texts for which is_live holds, ascending.
    std::vector<uint64_t> live_ids(const std::function<bool(uint64_t)>& is_live) const;
    // Loads the lexical index from `path` and brings it up to date with the texts of `wanted`.
    Result<void> catch_up(const std::filesystem::path& path, std::span<const uint64_t> wanted) const;

    std::filesystem::path index_file_;
    bool memory_only_;
    std::unique_ptr<TextStore> store_;
    // A view's index is filled at its first search, from the file and the ids kept below.
    mutable hybrid::LexicalIndex index_;
    mutable std::atomic<bool> index_ready_{true};
    mutable std::mutex index_loading_;
    mutable posix::FileDescriptor unread_index_file_;
    mutable std::vector<uint64_t> unread_index_ids_;
};

}  // namespace qlt
