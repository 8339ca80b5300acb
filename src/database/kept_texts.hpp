// The texts a database keeps and the lexical index over them. The texts live on disk (a
// TextStore); the index lives in memory, is saved beside them at each sync, and on opening is
// brought up to date with the texts of the live records: loaded and caught up when its file is
// sound, rebuilt from the texts (and logged) when it is missing, damaged or another directory's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
    // the record index `index`, the data file `data`, and the lexical index read from
    // `lexical_path` (rebuilt in memory when it does not fit). Writes nothing.
    Result<void> open_view(posix::FileDescriptor index, uint64_t index_length, posix::FileDescriptor data,
                           const std::filesystem::path& lexical_path, const std::function<bool(uint64_t)>& is_live);
    // The lexical index file of a directory that keeps texts.
    static std::filesystem::path index_file_in(const std::filesystem::path& directory);
    // Keeps (or replaces) the id's text and indexes it.
    Result<void> put(uint64_t id, std::string_view text);
    // Forgets the texts of the ids.
    Result<void> erase(std::span<const uint64_t> ids);
    Result<std::optional<std::string>> text(uint64_t id) const;
    // The highest id a text is kept under (0 for none): ids are never handed out again.
    uint64_t highest_id() const;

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
    // Loads the lexical index from `path` and brings it up to date with the texts.
    Result<void> catch_up(const std::filesystem::path& path, const std::function<bool(uint64_t)>& is_live);

    std::filesystem::path index_file_;
    bool memory_only_;
    std::unique_ptr<TextStore> store_;
    hybrid::LexicalIndex index_;
};

}  // namespace qlt
