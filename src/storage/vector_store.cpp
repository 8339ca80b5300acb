#include "storage/vector_store.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "storage/content_hash.hpp"
#include "storage/vectors_file_header.hpp"

namespace qlt {

namespace vf = vectors_file;

namespace {

constexpr std::string_view kNoSlot = "Failed to allocate vector slot";

// Bytes a file of `slots` slots needs, or nothing when that does not fit in 64 bits.
std::optional<uint64_t> file_length_for(uint64_t slots, uint64_t slot_bytes) {
    if (slot_bytes != 0 && slots > (UINT64_MAX - vf::kHeaderSize) / slot_bytes) return std::nullopt;
    return vf::kHeaderSize + slots * slot_bytes;
}

}  // namespace

VectorStore::VectorStore(std::filesystem::path directory, uint32_t dimension,
                         uint64_t initial_capacity, bool memory_only)
    : directory_(std::move(directory)),
      path_(directory_ / "vectors.bin"),
      dimension_(dimension),
      initial_capacity_(initial_capacity),
      slot_bytes_(uint64_t{dimension} * sizeof(float)),
      memory_only_(memory_only),
      journal_(directory_ / "vectors.slots") {}

VectorStore::~VectorStore() {
    (void)file_.flush();
    file_.close();
}

Result<void> VectorStore::open() {
    slot_of_.clear();
    free_slots_.clear();
    pending_slots_.clear();
    released_.clear();
    capacity_ = 0;
    next_slot_ = slots_written_ = reserved_slots_ = 0;
    return std::filesystem::exists(path_) ? open_existing() : create_new();
}

Result<void> VectorStore::open_existing() {
    if (auto opened = file_.open(path_, /*writable=*/true); !opened) return opened;
    auto refuse = [this](ErrorCode code, std::string message) {
        file_.close();
        return fail(code, std::move(message));
    };
    if (file_.file_size() < vf::kHeaderSize) return refuse(ErrorCode::IoError, "Vectors file too small");
    const uint8_t* header = file_.data();
    if (vf::read<uint32_t>(header, vf::kMagicOffset) != vf::kMagic) {
        return refuse(ErrorCode::IoError, "Invalid vectors file magic");
    }
    if (vf::read<uint32_t>(header, vf::kVersionOffset) != vf::kVersion) {
        return refuse(ErrorCode::IoError, "Unsupported vectors file version");
    }
    const auto file_dimension = vf::read<uint32_t>(header, vf::kDimensionOffset);
    if (file_dimension != dimension_) {
        return refuse(ErrorCode::DimensionMismatch,
                      "Dimension mismatch: file has " + std::to_string(file_dimension) +
                          " but config has " + std::to_string(dimension_));
    }
    // Every slot the header claims must lie inside the file, or writes would leave the view.
    const auto capacity = vf::read<uint64_t>(header, vf::kCapacityOffset);
    const std::optional<uint64_t> needed = file_length_for(capacity, slot_bytes_);
    if (!needed || *needed > file_.file_size()) {
        return refuse(ErrorCode::IoError, "Vectors file capacity exceeds file size");
    }
    // A file that does not record how many slots were written may use all of them.
    auto written = vf::read<uint64_t>(header, vf::kSlotsWrittenOffset);
    if (written == vf::kSlotsWrittenUnknown) {
        written = capacity;
    } else if (written > capacity) {
        return refuse(ErrorCode::IoError, "Vectors file slot count exceeds capacity");
    }
    // Slots of zero bytes hold nothing worth reusing or keeping track of.
    if (slot_bytes_ == 0) written = 0;
    const auto hash_of_slot = [&](uint64_t slot) -> std::optional<uint64_t> {
        const std::optional<uint64_t> end = file_length_for(slot + 1, slot_bytes_);
        if (!end || *end > file_.mapped_size()) return std::nullopt;
        return content_hash(file_.data() + vf::kHeaderSize + slot * slot_bytes_, slot_bytes_);
    };
    auto assignments = journal_.open(capacity, hash_of_slot);
    if (!assignments) return refuse(assignments.error().code, assignments.error().message);
    // Releases replayed from the file may not have reached the disk yet (the process that
    // wrote them was killed); they must before their slots are reused.
    if (!assignments->released.empty()) {
        if (auto durable = journal_.make_durable(); !durable) return refuse(durable.error().code, durable.error().message);
    }
    // A placement is recorded before the written mark moves past its slot.
    for (const auto& [id, slot] : assignments->slot_of) written = std::max(written, slot + 1);
    // Everything below the written mark may be written again through the mapping.
    if (!file_.reserve(0, *file_length_for(written, slot_bytes_))) {
        return refuse(ErrorCode::IoError, "Failed to reserve disk space for vectors file");
    }
    reserved_slots_ = written;
    capacity_ = capacity;
    slots_written_ = next_slot_ = written;
    slot_of_ = std::move(assignments->slot_of);
    released_ = std::move(assignments->released);
    collect_free_slots();
    write_count();
    return {};
}

// Every slot below next_slot_ that holds no live vector and is not waiting to be released,
// pushed so that the lowest is reused first.
void VectorStore::collect_free_slots() {
    std::vector<bool> live(next_slot_, false);
    for (const auto& [id, slot] : slot_of_) {
        if (slot < next_slot_) live[slot] = true;
    }
    for (const uint64_t slot : pending_slots_) {
        if (slot < next_slot_) live[slot] = true;
    }
    free_slots_.clear();
    for (uint64_t slot = next_slot_; slot-- > 0;) {
        if (!live[slot]) free_slots_.push_back(slot);
    }
}

Result<void> VectorStore::create_new() {
    std::filesystem::create_directories(directory_);
    // A size that does not fit is passed on as the largest one, which the file refuses.
    const uint64_t length = file_length_for(initial_capacity_, slot_bytes_).value_or(UINT64_MAX);
    if (auto created = file_.create(path_, length); !created) return created;
    if (!file_.reserve(0, vf::kHeaderSize)) {
        file_.close();
        return fail(ErrorCode::IoError, "Failed to reserve disk space for vectors file");
    }
    uint8_t* header = file_.data();
    vf::write<uint32_t>(header, vf::kMagicOffset, vf::kMagic);
    vf::write<uint32_t>(header, vf::kVersionOffset, vf::kVersion);
    vf::write<uint32_t>(header, vf::kDimensionOffset, dimension_);
    vf::write<uint64_t>(header, vf::kCapacityOffset, initial_capacity_);
    vf::write<uint64_t>(header, vf::kSlotsWrittenOffset, vf::kSlotsWrittenUnknown);
    capacity_ = initial_capacity_;
    // Placements left by an earlier vectors.bin name slots of a file that no longer exists.
    return journal_.rewrite({}, 0);
}

Result<void> VectorStore::add(uint64_t id, VectorView vector) {
    if (vector.size != dimension_) {
        return fail(ErrorCode::DimensionMismatch, "Expected dimension " + std::to_string(dimension_) +
                                                      " but got " + std::to_string(vector.size));
    }
    if (slot_of_.contains(id)) return fail(ErrorCode::AlreadyExists, "Vector ID already exists");

    // The slot is only taken from the free list or the counter once the copy has succeeded.
    const bool reuse = !free_slots_.empty();
    const uint64_t slot = reuse ? free_slots_.back() : next_slot_;
    if (slot >= capacity_) {
        if (!grow(slot + 1)) return fail(ErrorCode::IoError, std::string(kNoSlot));
    } else if (!ensure_view()) {
        return fail(ErrorCode::IoError, "Failed to get slot pointer");
    }
    if (!reserve_through(slot)) return fail(ErrorCode::IoError, std::string(kNoSlot));
    uint8_t* target = slot_pointer(slot);
    if (slot_bytes_ != 0) std::memcpy(target, vector.data, slot_bytes_);
    if (auto recorded = journal_.record_placement(id, slot, content_hash(target, slot_bytes_)); !recorded) {
        return recorded;
    }

    if (reuse) {
        free_slots_.pop_back();
    } else {
        ++next_slot_;
    }
    slot_of_[id] = slot;
    released_.erase(id);
    write_count();
    if (slot >= slots_written_) {
        slots_written_ = slot + 1;
        write_slots_written();
    }
    return {};
}

Result<void> VectorStore::make_room() {
    const uint64_t slot = free_slots_.empty() ? next_slot_ : free_slots_.back();
    if (slot < capacity_) return {};
    if (!grow(slot + 1, /*keep_view=*/true)) return fail(ErrorCode::IoError, std::string(kNoSlot));
    return {};
}

Result<void> VectorStore::remove(uint64_t id) {
    const auto entry = slot_of_.find(id);
    if (entry == slot_of_.end()) return fail(ErrorCode::NotFound, "Vector ID not found");
    // Released in memory even when the record cannot be written: the id is gone for this
    // session either way, and the caller learns that the release may not survive a crash.
    auto recorded = journal_.record_release(id);
    pending_slots_.push_back(entry->second);
    slot_of_.erase(entry);
    released_.insert(id);
    write_count();
    return recorded;
}

Result<void> VectorStore::flush() { return file_.flush(); }

Result<void> VectorStore::compact() {
    // Releases become durable first, so that the slots they free can take moved vectors.
    if (!pending_slots_.empty() && journal_.make_durable()) release_pending_slots();
    // Without a view nothing can move; the released slots stay available for reuse.
    if (free_slots_.empty() || !ensure_view()) return {};
    std::ranges::sort(free_slots_);
    std::map<uint64_t, uint64_t> id_by_slot;
    for (const auto& [id, slot] : slot_of_) id_by_slot.emplace(slot, id);

    // Fill each released slot, lowest first, with the live vector in the highest slot.
    struct Move {
        uint64_t id, from, to;
    };
    std::vector<Move> moves;
    for (const uint64_t free_slot : free_slots_) {
        if (id_by_slot.empty()) break;
        const auto highest = std::prev(id_by_slot.end());
        const auto [live_slot, id] = *highest;
        if (free_slot >= live_slot) continue;
        std::memcpy(slot_pointer(free_slot), slot_pointer(live_slot), slot_bytes_);
        moves.push_back({id, live_slot, free_slot});
        id_by_slot.erase(highest);
        id_by_slot.emplace(free_slot, id);
    }
    // The copies reach the disk before any record names them, so a record never points at a
    // slot whose bytes were lost. A move counts once its new placement is recorded; until then
    // the vector stays where it was.
    if (moves.empty() || !file_.flush()) {
        collect_free_slots();
        return {};
    }
    for (const Move& move : moves) {
        if (!journal_.record_placement(move.id, move.to, content_hash(slot_pointer(move.to), slot_bytes_))) break;
        slot_of_[move.id] = move.to;
        pending_slots_.push_back(move.from);
    }
    // The vacated slots are reusable once the moves out of them are durable; new vectors then
    // go right after the live range again, but never into a slot still waiting.
    if (journal_.make_durable()) pending_slots_.clear();
    next_slot_ = 0;
    for (const auto& [id, slot] : slot_of_) next_slot_ = std::max(next_slot_, slot + 1);
    for (const uint64_t slot : pending_slots_) next_slot_ = std::max(next_slot_, slot + 1);
    collect_free_slots();
    return {};
}

Result<void> VectorStore::make_durable() {
    if (auto flushed = file_.flush(); !flushed) return flushed;
    return journal_.make_durable();
}

Result<void> VectorStore::checkpoint() {
    uint64_t highest_live = 0;
    for (const auto& [id, slot] : slot_of_) highest_live = std::max(highest_live, id);
    const uint64_t records = slot_of_.size() + (highest_id() > highest_live ? 1 : 0);
    // Checked placements are rewritten unchecked, now that their vectors are durable, so that
    // opening does not read every vector to check them.
    if (journal_.record_count() != records || journal_.checked_placements() > 0) {
        if (auto rewritten = journal_.rewrite(slot_of_, highest_id()); !rewritten) return rewritten;
        released_.clear();
    }
    release_pending_slots();
    return {};
}

void VectorStore::release_pending_slots() {
    if (pending_slots_.empty()) return;
    free_slots_.insert(free_slots_.end(), pending_slots_.begin(), pending_slots_.end());
    pending_slots_.clear();
    // The lowest slot is reused first.
    std::ranges::sort(free_slots_, std::greater<>());
}

std::optional<VectorView> VectorStore::vector(uint64_t id) const {
    const auto entry = slot_of_.find(id);
    if (entry == slot_of_.end()) return std::nullopt;
    const uint8_t* slot = slot_pointer(entry->second);
    if (slot == nullptr) return std::nullopt;
    return VectorView{reinterpret_cast<const float*>(slot), dimension_};
}

std::vector<uint64_t> VectorStore::ids() const {
    std::vector<uint64_t> ids;
    ids.reserve(slot_of_.size());
    for (const auto& [id, slot] : slot_of_) ids.push_back(id);
    return ids;
}

std::optional<uint64_t> VectorStore::slot_of(uint64_t id) const {
    const auto entry = slot_of_.find(id);
    if (entry == slot_of_.end()) return std::nullopt;
    return entry->second;
}

bool VectorStore::grow(uint64_t needed_slots, bool keep_view) {
    if (capacity_ > UINT64_MAX / 2) return false;
    const uint64_t new_capacity = std::max(2 * capacity_, needed_slots);
    const std::optional<uint64_t> length = file_length_for(new_capacity, slot_bytes_);
    if (!length || !(keep_view ? file_.extend(*length) : file_.resize(*length))) return false;
    vf::write<uint64_t>(file_.data(), vf::kCapacityOffset, new_capacity);
    capacity_ = new_capacity;
    return true;
}

bool VectorStore::ensure_view() {
    if (file_.data() != nullptr) return true;
    const std::optional<uint64_t> length = file_length_for(capacity_, slot_bytes_);
    return length && file_.resize(*length) && file_.data() != nullptr;
}

bool VectorStore::reserve_through(uint64_t slot) {
    if (slot < reserved_slots_) return true;
    const uint64_t begin = *file_length_for(reserved_slots_, slot_bytes_);
    // Ahead of need when the disk has room, otherwise just through this slot.
    for (const uint64_t wanted : {std::min(capacity_, std::max(slot + 1, 2 * reserved_slots_)), slot + 1}) {
        if (file_.reserve(begin, *file_length_for(wanted, slot_bytes_) - begin)) {
            reserved_slots_ = wanted;
            return true;
        }
    }
    return false;
}

uint8_t* VectorStore::slot_pointer(uint64_t slot) const {
    if (file_.data() == nullptr || slot >= capacity_) return nullptr;
    return file_.data() + vf::kHeaderSize + slot * slot_bytes_;
}

void VectorStore::write_count() {
    if (file_.data() != nullptr) vf::write<uint64_t>(file_.data(), vf::kCountOffset, slot_of_.size());
}

void VectorStore::write_slots_written() {
    vf::write<uint64_t>(file_.data(), vf::kSlotsWrittenOffset, slots_written_);
}

}  // namespace qlt
