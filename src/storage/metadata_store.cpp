#include "storage/metadata_store.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "storage/file_pieces.hpp"
#include "storage/metadata_line.hpp"
#include "storage/file_replacement.hpp"
#include "storage/posix_file.hpp"

namespace qlt {

namespace {

// True when the file exists, is not empty and its last byte is not a line feed, as after
// an interrupted append.
bool ends_inside_a_line(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open() || in.tellg() <= 0) return false;
    in.seekg(-1, std::ios::end);
    char last = '\n';
    in.get(last);
    return in.good() && last != '\n';
}

// Appends the lines to `path` and makes them durable before anything relies on them being
// there. False when that fails.
bool append_lines_durably(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out.is_open()) return false;
    for (const std::string& line : lines) out << line << '\n';
    out.close();
    return !out.fail() && posix::sync_path(path);
}

// Hands `take` each line of the first `length` bytes of `file` (without its line feed), read a
// piece at a time. False when the file refuses a read.
bool for_each_line(const posix::FileDescriptor& file, uint64_t length, const std::function<void(std::string_view)>& take) {
    FilePieces pieces(file, length);
    std::string split;  // the start of a line the previous piece ended inside
    for (;;) {
        std::optional<std::string_view> bytes = pieces.next();
        if (!bytes) return false;
        if (bytes->empty()) break;
        for (size_t end = bytes->find('\n'); end != std::string_view::npos; end = bytes->find('\n')) {
            if (split.empty()) {
                take(bytes->substr(0, end));
            } else {
                split.append(bytes->substr(0, end));
                take(split);
                split.clear();
            }
            bytes->remove_prefix(end + 1);
        }
        split.append(*bytes);
    }
    if (!split.empty()) take(split);
    return true;
}

std::filesystem::path skipped_path_for(const std::filesystem::path& path) {
    std::filesystem::path skipped = path;
    skipped += ".skipped";
    return skipped;
}

}  // namespace

MetadataStore::MetadataStore(std::filesystem::path path)
    : path_(std::move(path)), skipped_path_(skipped_path_for(path_)) {}

MetadataStore::~MetadataStore() {
    if (!dirty_) return;
    try {
        (void)save();
    } catch (...) {
        // A destructor cannot report; the previous file is still intact.
    }
}

Result<void> MetadataStore::load() {
    const posix::FileDescriptor file = posix::open_file(path_, /*writable=*/false, /*create=*/false);
    if (!file.valid()) return fail(ErrorCode::IoError, "Failed to open metadata file");
    const std::optional<uint64_t> length = posix::regular_file_size(file);
    if (!length) return fail(ErrorCode::IoError, "Failed to read metadata file");
    return load_prefix(file, *length);
}

Result<void> MetadataStore::load_prefix(const posix::FileDescriptor& file, uint64_t length) {
    // The lines fill a table of their own, then go into the store's table in its order: the
    // order a later save writes depends on that history, so it stays as it always was.
    MetadataTable loaded;
    std::vector<std::string> unreadable;
    const bool read = for_each_line(file, length, [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) return;
        if (std::optional<Metadata> record = parse_metadata_line(line)) {
            const uint64_t id = record->id;
            loaded.insert_or_assign(id, TableRecord(std::move(*record)));
        } else {
            unreadable.emplace_back(line);
        }
    });
    if (!read) return fail(ErrorCode::IoError, "Failed to read metadata file");
    // Nodes move over whole, without allocating again; removing some does not reorder the rest.
    for (auto at = loaded.begin(); at != loaded.end();) {
        const auto next = std::next(at);
        auto placed = records_.insert(loaded.extract(at));
        if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
        at = next;
    }
    skipped_lines_ += unreadable.size();
    std::ranges::move(unreadable, std::back_inserter(unsaved_skipped_lines_));
    return {};
}

void MetadataStore::retain(const std::function<bool(uint64_t)>& keep) {
    std::erase_if(records_, [&](const auto& entry) { return !keep(entry.first); });
}

Result<void> MetadataStore::save() {
    if (!dirty_) return {};
    if (!unsaved_skipped_lines_.empty()) {
        if (!append_lines_durably(skipped_path_, unsaved_skipped_lines_)) {
            return fail(ErrorCode::IoError, "Failed to keep skipped metadata lines");
        }
        unsaved_skipped_lines_.clear();
    }
    // The file is always either the previous snapshot or the new one, never a shortened mix.
    // A record that cannot be written raises before the rename, leaving the previous file.
    const auto write_records = [this](std::ostream& out) {
        for (const auto& [id, record] : records_) out << format_metadata_line(record.with_id(id)) << '\n';
    };
    const auto replaced = replace_file(path_,
                                       {.cannot_open = "Failed to open metadata file for writing",
                                        .cannot_write = "Failed to write metadata file",
                                        .is_directory = "Failed to write metadata file"},
                                       write_records);
    if (!replaced) return replaced;
    // The append stream still refers to the replaced file; the next append reopens by path.
    append_stream_.close();
    dirty_ = false;
    return {};
}

Result<void> MetadataStore::make_durable() {
    std::error_code missing;
    if (!std::filesystem::exists(path_, missing)) return {};
    if (!posix::sync_path(path_)) return fail(ErrorCode::IoError, "Failed to write metadata file");
    return {};
}

Result<void> MetadataStore::append(const Metadata& record) {
    std::string line = format_metadata_line(record);  // may throw; nothing written yet
    line += '\n';
    if (!append_stream_.is_open()) {
        if (auto opened = open_append_stream(); !opened) return opened;
    }
    if (append_needs_line_break_) line.insert(line.begin(), '\n');
    append_stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
    append_stream_.flush();
    if (!append_stream_.good()) {
        // Part of the line may have reached the file; reopen (and check its end) next time.
        append_stream_.close();
        return fail(ErrorCode::IoError, "Failed to append to metadata file");
    }
    append_needs_line_break_ = false;
    return {};
}

Result<void> MetadataStore::open_append_stream() {
    append_needs_line_break_ = ends_inside_a_line(path_);
    append_stream_.rdbuf()->pubsetbuf(nullptr, 0);
    append_stream_.open(path_, std::ios::app);
    if (!append_stream_.is_open()) {
        append_stream_.clear();
        return fail(ErrorCode::IoError, "Failed to open metadata file for append");
    }
    return {};
}

Result<void> MetadataStore::set_aside(uint64_t id) {
    const auto entry = records_.find(id);
    if (entry == records_.end()) return {};
    if (!append_lines_durably(skipped_path_, {format_metadata_line(entry->second.with_id(id))})) {
        return fail(ErrorCode::IoError, "Failed to keep skipped metadata lines");
    }
    records_.erase(entry);
    dirty_ = true;
    ++skipped_lines_;
    return {};
}

void MetadataStore::put(Metadata record) {
    const uint64_t id = record.id;
    records_.insert_or_assign(id, TableRecord(std::move(record)));
    dirty_ = true;
}

void MetadataStore::erase(uint64_t id) {
    records_.erase(id);
    dirty_ = true;
}

std::optional<Metadata> MetadataStore::get(uint64_t id) const {
    const auto entry = records_.find(id);
    if (entry == records_.end()) return std::nullopt;
    return entry->second.with_id(id);
}

std::vector<Metadata> MetadataStore::all() const {
    std::vector<Metadata> result;
    result.reserve(records_.size());
    for (const auto& [id, record] : records_) result.push_back(record.with_id(id));
    return result;
}

std::unordered_map<uint64_t, Metadata> MetadataStore::records() const {
    std::unordered_map<uint64_t, Metadata> copy;
    for (const auto& [id, record] : records_) copy.emplace(id, record.with_id(id));
    return copy;
}

}  // namespace qlt
