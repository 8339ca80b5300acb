// The metadata table, keyed by id (table_record.hpp), persisted as metadata.jsonl: each added record is
// appended as one line at once, and save() replaces the file with one line per live record.
// Loading lets a later line for an id replace an earlier one, so an appended-to file and a
// rewritten one load to the same table. Lines that cannot be read, and records taken out of
// the table by set_aside, are kept in metadata.jsonl.skipped beside it rather than lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "storage/posix_file.hpp"
#include "storage/table_record.hpp"

namespace qlt {

class MetadataStore {
public:
    explicit MetadataStore(std::filesystem::path path);
    ~MetadataStore();  // saves when dirty; the result is dropped and exceptions swallowed
    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    // Adds the file's records to the table; malformed lines are skipped and remembered.
    Result<void> load();
    // Adds the records of the first `length` bytes of an open metadata file, as load() does:
    // the table of a synced state, read through a descriptor whose file the writer only
    // appends to after that length.
    Result<void> load_prefix(const posix::FileDescriptor& file, uint64_t length);
    // Keeps only the records of ids for which `keep` holds, without making the table dirty:
    // for a read-only view, which never saves.
    void retain(const std::function<bool(uint64_t)>& keep);

    // When dirty, replaces the file atomically with one line per record, after appending the
    // lines load() skipped to the side file so that the rewrite does not erase them. On
    // failure the previous file is intact and the store stays dirty. A string that is not
    // valid UTF-8 raises nlohmann::json::type_error with the same guarantees.
    Result<void> save();

    // Makes every line appended so far durable.
    Result<void> make_durable();

    // Moves a record out of the table and into the side file (the table becomes dirty); on
    // failure the record stays in the table.
    Result<void> set_aside(uint64_t id);
    // Lines load() skipped plus records set aside since construction.
    uint64_t skipped_lines() const { return skipped_lines_; }
    const std::filesystem::path& skipped_path() const { return skipped_path_; }

    // Appends the record's line. A string that is not valid UTF-8 raises
    // nlohmann::json::type_error before anything is written.
    Result<void> append(const Metadata& record);

    void put(Metadata record);
    void erase(uint64_t id);
    std::optional<Metadata> get(uint64_t id) const;
    bool contains(uint64_t id) const { return records_.contains(id); }
    std::vector<Metadata> all() const;
    // The table for scans and lookups: each record's fields through TableRecord.
    const MetadataTable& table() const { return records_; }
    // A copy of the table with whole records.
    std::unordered_map<uint64_t, Metadata> records() const;
    size_t size() const { return records_.size(); }
    bool dirty() const { return dirty_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> open_append_stream();

    std::filesystem::path path_;
    std::filesystem::path skipped_path_;
    MetadataTable records_;
    // Unreadable lines still only in metadata.jsonl; they go to the side file before a rewrite.
    std::vector<std::string> unsaved_skipped_lines_;
    uint64_t skipped_lines_ = 0;
    // Unbuffered, so that every line reaches the file with one write and a failed write
    // leaves nothing behind in a buffer to be written later.
    std::ofstream append_stream_;
    // Set when the file may end in an incomplete line; the next line then starts a new one.
    bool append_needs_line_break_ = false;
    bool dirty_ = false;
};

}  // namespace qlt
