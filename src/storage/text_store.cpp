#include "storage/text_store.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>
#include <utility>

#include "storage/file_replacement.hpp"
#include "storage/temporary_file.hpp"

namespace qlt {
namespace {

namespace ti = text_index;

constexpr const char* kClosed = "Text store is closed";
constexpr const char* kCreateFailed = "Failed to create text files";
constexpr const char* kOpenIndexFailed = "Failed to open text index file";
constexpr const char* kOpenDataFailed = "Failed to open text file";
constexpr const char* kWriteIndexFailed = "Failed to write text index file";
constexpr const char* kWriteDataFailed = "Failed to write text file";
constexpr const char* kReadDataFailed = "Failed to read text file";

std::unexpected<Error> io_error(const char* message) { return fail(ErrorCode::IoError, message); }

uint64_t random_identity() {
    uint64_t identity = 0;
    try {
        std::random_device device;
        identity = (uint64_t{device()} << 32) ^ device();
    } catch (const std::exception&) {
        // Without a random source the clock still sets two stores apart.
        identity = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) *
                   0x9E3779B97F4A7C15ull;
    }
    return identity == 0 ? 1 : identity;
}

// The data files in `directory`, with their generations; unreadable entries are passed over.
std::vector<std::pair<std::filesystem::path, uint64_t>> data_files(const std::filesystem::path& directory) {
    std::vector<std::pair<std::filesystem::path, uint64_t>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const auto generation = ti::data_generation(entry->path().filename().native())) {
            found.emplace_back(entry->path(), *generation);
        }
    }
    return found;
}

std::string_view as_bytes(const void* data, uint64_t size) { return {static_cast<const char*>(data), size}; }

}  // namespace

TextStore::TextStore(std::filesystem::path directory, bool memory_only)
    : directory_(std::move(directory)), memory_only_(memory_only) {}

TextStore::~TextStore() { close(); }

void TextStore::close() {
    open_ = false;
    memory_texts_.clear();
    index_file_.reset();
    data_file_.reset();
    generation_ = index_end_ = data_end_ = 0;
    texts_.clear();
    damaged_ids_.clear();
    found_damage_ = false;
    damaged_count_ = 0;
}

Result<void> TextStore::require_open() const {
    if (!open_) return io_error(kClosed);
    return {};
}

Result<void> TextStore::open() {
    close();
    if (memory_only_) {
        identity_ = random_identity();
        open_ = true;
        return {};
    }
    if (auto opened = open_files(); !opened) {
        close();
        return opened;
    }
    open_ = true;
    return {};
}

Result<void> TextStore::open_view(posix::FileDescriptor index, uint64_t index_length, posix::FileDescriptor data) {
    close();
    auto contents = ti::read_index(index, index_length);
    if (!contents) return std::unexpected(contents.error());
    const uint64_t data_size = data.valid() ? posix::regular_file_size(data).value_or(0) : 0;
    // As in open: a text ending past the data file lost its bytes.
    uint64_t damaged = 0;
    std::erase_if(contents->texts, [&](const auto& entry) {
        const bool lost = entry.second.end() > data_size;
        damaged += lost ? 1 : 0;
        return lost;
    });
    data_file_ = std::move(data);
    generation_ = contents->generation;
    identity_ = contents->identity;
    texts_ = std::move(contents->texts);
    damaged_count_ = damaged;
    open_ = true;
    return {};
}

Result<void> TextStore::open_files() {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) return io_error(kCreateFailed);
    const std::filesystem::path index_path = ti::index_path(directory_);
    const bool index_exists = std::filesystem::exists(index_path, error);
    if (error) return io_error(kOpenIndexFailed);
    if (!index_exists) {
        if (auto created = create_index(); !created) return created;
    }

    index_file_ = posix::open_file(index_path, /*writable=*/true, /*create=*/false);
    const auto index_size = index_file_.valid() ? posix::regular_file_size(index_file_) : std::nullopt;
    if (!index_size) return io_error(kOpenIndexFailed);
    auto contents = ti::read_index(index_file_, *index_size);
    if (!contents) return std::unexpected(contents.error());

    // Compaction makes a data file and its name durable before an index names it: a missing
    // data file is not a crash's doing, and the texts it held are not given up silently.
    const std::filesystem::path data_path = ti::data_path(directory_, contents->generation);
    const bool data_exists = std::filesystem::exists(data_path, error);
    if (error) return io_error(kOpenDataFailed);
    const auto holds_bytes = [](const auto& entry) { return entry.second.length > 0; };
    if (!data_exists && std::ranges::any_of(contents->texts, holds_bytes)) {
        return fail(ErrorCode::InvalidFormat, "Text file " + data_path.filename().string() + " is missing");
    }
    remove_leftovers(contents->generation);
    data_file_ = posix::open_file(data_path, /*writable=*/true, /*create=*/true);
    const auto data_size = data_file_.valid() ? posix::regular_file_size(data_file_) : std::nullopt;
    if (!data_size) return io_error(kOpenDataFailed);
    // make_durable syncs the files' contents; their names must last as long.
    if (!data_exists && !posix::sync_path(directory_)) return io_error(kCreateFailed);

    // A text ending past the data file lost its bytes to a power loss that kept its record.
    uint64_t damaged = 0;
    std::erase_if(contents->texts, [&](const auto& entry) {
        const bool lost = entry.second.end() > *data_size;
        damaged += lost ? 1 : 0;
        return lost;
    });
    // Bytes past the last text are a put that stopped before its record, or texts replaced or
    // erased since: nothing reads them. Records left in the index about such bytes, or about
    // lost ones, are superseded or fail their hash once other texts are written there.
    uint64_t data_end = 0;
    for (const auto& [id, location] : contents->texts) data_end = std::max(data_end, location.end());
    if (*data_size > data_end && !posix::set_length(data_file_, data_end)) return io_error(kWriteDataFailed);
    // A record cut short, or records failing their check after the last good one, are an
    // append that stopped midway.
    if (*index_size > contents->end && !posix::set_length(index_file_, contents->end)) {
        return io_error(kWriteIndexFailed);
    }
    generation_ = contents->generation;
    identity_ = contents->identity;
    index_end_ = contents->end;
    data_end_ = data_end;
    texts_ = std::move(contents->texts);
    damaged_count_ = damaged;
    return {};
}

Result<void> TextStore::create_index() {
    // Text bytes without the index that locates them could not be read back; they are kept
    // for whoever can, and the store refuses to start afresh over them.
    for (const auto& [path, generation] : data_files(directory_)) {
        std::error_code error;
        if (std::filesystem::file_size(path, error) != 0) {
            return fail(ErrorCode::InvalidFormat, "Text index file is missing beside " + path.filename().string());
        }
    }
    const ti::Header header = ti::make_header(/*generation=*/1, random_identity());
    return replace_file(ti::index_path(directory_), {.cannot_open = kCreateFailed, .cannot_write = kCreateFailed},
                        as_bytes(&header, sizeof header));
}

void TextStore::remove_leftovers(uint64_t generation) const {
    std::error_code ignored;
    for (const auto& [path, file_generation] : data_files(directory_)) {
        if (file_generation != generation) std::filesystem::remove(path, ignored);
    }
    std::filesystem::remove(temporary_path_for(ti::index_path(directory_)), ignored);
}

bool TextStore::append_record(const ti::Record& record) {
    if (!posix::write_at(index_file_, index_end_, &record, sizeof record)) {
        // A part of the record may be in the file; the next append would overwrite it, and
        // cutting it now keeps a later open from having to.
        (void)posix::set_length(index_file_, index_end_);
        return false;
    }
    index_end_ += sizeof record;
    return true;
}

Result<void> TextStore::refuse_oversized(std::string_view text) {
    if (text.size() <= kMaxTextBytes) return {};
    return fail(ErrorCode::InvalidDocument, "Text too large: " + std::to_string(text.size()) + " bytes, at most " +
                                                std::to_string(kMaxTextBytes) + " are kept");
}

Result<void> TextStore::put(uint64_t id, std::string_view text) {
    if (auto keepable = refuse_oversized(text); !keepable) return keepable;
    if (auto usable = require_open(); !usable) return usable;
    forget_damage(id);
    if (memory_only_) {
        memory_texts_.insert_or_assign(id, std::string(text));
        return {};
    }
    const ti::TextLocation location{data_end_, static_cast<uint32_t>(text.size()), ti::text_hash(text)};
    if (!posix::write_at(data_file_, location.offset, text.data(), text.size())) {
        // A full disk: what did get written goes, so that the file holds only whole texts.
        (void)posix::set_length(data_file_, data_end_);
        return io_error(kWriteDataFailed);
    }
    if (!append_record(ti::put_record(id, location))) {
        (void)posix::set_length(data_file_, data_end_);
        return io_error(kWriteIndexFailed);
    }
    data_end_ = location.end();
    texts_.insert_or_assign(id, location);
    return {};
}

Result<void> TextStore::erase(uint64_t id) {
    if (auto usable = require_open(); !usable) return usable;
    if (!contains(id)) return fail(ErrorCode::NotFound, "Text not found");
    if (memory_only_) {
        memory_texts_.erase(id);
        return {};
    }
    if (!append_record(ti::erase_record(id))) return io_error(kWriteIndexFailed);
    texts_.erase(id);
    return {};
}

Result<std::optional<std::string>> TextStore::get(uint64_t id) const {
    if (auto usable = require_open(); !usable) return std::unexpected(usable.error());
    if (memory_only_) {
        const auto found = memory_texts_.find(id);
        if (found == memory_texts_.end()) return std::nullopt;
        return found->second;
    }
    const auto found = texts_.find(id);
    if (found == texts_.end() || is_damaged(id)) return std::nullopt;
    const ti::TextLocation& location = found->second;
    // Open checked that the text lies inside the data file, so the allocation is one the file
    // already holds.
    std::string text(location.length, '\0');
    const std::optional<uint64_t> read = posix::read_at(data_file_, location.offset, text.data(), text.size());
    if (!read) return io_error(kReadDataFailed);
    if (*read != text.size() || ti::text_hash(text) != location.text_hash) {
        count_damaged(id);
        return std::nullopt;
    }
    return text;
}

bool TextStore::contains(uint64_t id) const {
    if (memory_only_) return memory_texts_.contains(id);
    return texts_.contains(id) && !is_damaged(id);
}

std::vector<uint64_t> TextStore::ids() const {
    std::vector<uint64_t> ids;
    if (memory_only_) {
        ids.reserve(memory_texts_.size());
        for (const auto& entry : memory_texts_) ids.push_back(entry.first);
    } else {
        ids.reserve(texts_.size());
        for (const auto& entry : texts_) {
            if (!is_damaged(entry.first)) ids.push_back(entry.first);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

uint64_t TextStore::size() const {
    if (memory_only_) return memory_texts_.size();
    const std::lock_guard lock(damage_mutex_);
    return texts_.size() - damaged_ids_.size();
}

uint64_t TextStore::damaged_texts() const { return damaged_count_; }

bool TextStore::is_damaged(uint64_t id) const {
    if (!found_damage_) return false;
    const std::lock_guard lock(damage_mutex_);
    return damaged_ids_.contains(id);
}

void TextStore::count_damaged(uint64_t id) const {
    const std::lock_guard lock(damage_mutex_);
    if (!damaged_ids_.insert(id).second) return;
    ++damaged_count_;
    found_damage_ = true;
}

void TextStore::forget_damage(uint64_t id) {
    if (!found_damage_) return;
    const std::lock_guard lock(damage_mutex_);
    damaged_ids_.erase(id);
}

Result<void> TextStore::make_durable() {
    if (auto usable = require_open(); !usable) return usable;
    if (memory_only_) return {};
    // The text bytes first: an index record that outlives a power loss must find them.
    if (!posix::flush_buffers(data_file_)) return io_error(kWriteDataFailed);
    if (!posix::flush_buffers(index_file_)) return io_error(kWriteIndexFailed);
    return {};
}

Result<void> TextStore::compact(const std::function<bool(uint64_t)>& keep) {
    if (auto usable = require_open(); !usable) return usable;
    if (memory_only_) {
        std::erase_if(memory_texts_, [&](const auto& entry) { return !keep(entry.first); });
        return {};
    }
    // In the order of their bytes, so that the old file is read front to back.
    std::vector<std::pair<uint64_t, ti::TextLocation>> kept;
    for (const auto& [id, location] : texts_) {
        if (!is_damaged(id) && keep(id)) kept.emplace_back(id, location);
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.offset < b.second.offset; });

    const uint64_t generation = generation_ + 1;
    const std::filesystem::path data_path = ti::data_path(directory_, generation);
    TemporaryFile unfinished;
    posix::FileDescriptor data = posix::open_file(data_path, /*writable=*/true, /*create=*/true);
    if (!data.valid()) return io_error(kWriteDataFailed);
    unfinished.created(data_path);
    // A file of this name can only be what an interrupted compaction left.
    if (!posix::set_length(data, 0)) return io_error(kWriteDataFailed);

    const ti::Header header = ti::make_header(generation, identity_);
    std::string index(as_bytes(&header, sizeof header));
    index.reserve(sizeof header + kept.size() * sizeof(ti::Record));
    std::unordered_map<uint64_t, ti::TextLocation> moved;
    moved.reserve(kept.size());
    uint64_t end = 0;
    std::string text;
    for (const auto& [id, location] : kept) {
        text.resize(location.length);
        const std::optional<uint64_t> read = posix::read_at(data_file_, location.offset, text.data(), text.size());
        if (!read) return io_error(kReadDataFailed);
        if (*read != text.size() || ti::text_hash(text) != location.text_hash) {
            count_damaged(id);
            continue;
        }
        if (!posix::write_at(data, end, text.data(), text.size())) return io_error(kWriteDataFailed);
        const ti::TextLocation now{end, location.length, location.text_hash};
        const ti::Record record = ti::put_record(id, now);
        index.append(as_bytes(&record, sizeof record));
        moved.emplace(id, now);
        end = now.end();
    }
    // Everything the new index will point at is on the disk, under its name, before the index
    // is replaced: a power loss after the replacement finds every text.
    if (!posix::flush_buffers(data) || !posix::sync_path(directory_)) return io_error(kWriteDataFailed);
    const std::filesystem::path index_path = ti::index_path(directory_);
    if (auto replaced = replace_file(index_path, {.cannot_open = kWriteIndexFailed, .cannot_write = kWriteIndexFailed},
                                     index);
        !replaced) {
        return replaced;
    }
    unfinished.keep();

    // The new files are the store from here; the old data file is a leftover the next open
    // would remove if this removal does not.
    std::error_code ignored;
    std::filesystem::remove(ti::data_path(directory_, generation_), ignored);
    data_file_ = std::move(data);
    generation_ = generation;
    data_end_ = end;
    index_end_ = index.size();
    texts_ = std::move(moved);
    {
        const std::lock_guard lock(damage_mutex_);
        damaged_ids_.clear();
        found_damage_ = false;
    }
    // The descriptor still names the replaced index.
    index_file_ = posix::open_file(index_path, /*writable=*/true, /*create=*/false);
    if (!index_file_.valid()) {
        close();
        return io_error(kOpenIndexFailed);
    }
    return {};
}

}  // namespace qlt
