// A read-only database: the stores of the writer's last completed sync, loaded through the
// descriptors open_synced_files hands over, and the writer's side of telling readers about it.
#include <algorithm>
#include <mutex>

#include "database/kept_texts.hpp"
#include "database/model_files.hpp"
#include "database/synced_state.hpp"
#include "database/vector_database.hpp"
#include "embedding/encoders.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"

namespace qlt {

void VectorDatabase::publish_synced_state(bool published) {
    if (!sync_state_) return;
    // A failed write leaves readers on what the file said; they check every file it names.
    (void)sync_state_->write(published ? describe_synced_files(paths_) : SyncState{});
}

Result<void> VectorDatabase::open_read_only() {
    auto files = open_synced_files(paths_);
    if (!files) return std::unexpected(files.error());
    if (auto loaded = load_synced_stores(std::move(*files)); !loaded) return loaded;
    if (!text_encoder_) text_encoder_ = own_text_encoder(config_, paths_);
    if (!image_encoder_) image_encoder_ = own_image_encoder(config_, paths_);
    ready_ = true;
    return {};
}

// Builds every store before replacing any, so that a failure leaves the database as it was.
Result<void> VectorDatabase::load_synced_stores(SyncedFiles files) {
    if (!files.index.valid()) return fail(ErrorCode::IoError, "Cannot open " + paths_.root.string() + " read-only: index.hnsw is missing");
    auto loaded = HnswIndex::load(descriptor_path(files.index), {.neighbor_selection = config_.neighbor_selection,
                                                                 .quantized_search = config_.quantized_search});
    if (!loaded) return std::unexpected(loaded.error());
    auto index = std::make_unique<HnswIndex>(std::move(*loaded));
    if (index->size() > 0 && index->config().dimension != config_.dimension) {
        return fail(ErrorCode::DimensionMismatch, "Dimension mismatch: file has " + std::to_string(index->config().dimension) +
                                                      " but config has " + std::to_string(config_.dimension));
    }
    std::vector<uint64_t> live = index->ids();
    std::ranges::sort(live);
    const auto is_live = [&](uint64_t id) { return std::ranges::binary_search(live, id); };

    auto metadata = std::make_unique<MetadataStore>(paths_.metadata_file);
    if (files.metadata.valid()) {
        const uint64_t length = files.state.file(SyncedFile::Metadata).length;
        if (auto read = metadata->load_prefix(files.metadata, length); !read) return read;
    }
    // The synced table holds exactly the graph's records; this only guards against damage.
    metadata->retain(is_live);

    std::unique_ptr<KeptTexts> texts;
    if (files.text_index.valid()) {
        texts = std::make_unique<KeptTexts>(paths_.root, /*memory_only=*/false);
        const uint64_t length = files.state.file(SyncedFile::TextIndex).length;
        if (auto opened = texts->open_view(std::move(files.text_index), length, std::move(files.text_data),
                                           std::move(files.lexical), is_live);
            !opened) {
            return opened;
        }
    }

    // Only the swap needs the lock: searches keep running on the old stores until then.
    // init holds the lock already; refresh takes it, and loses to a close that came first.
    std::unique_lock guard(lock_, std::defer_lock);
    if (ready_) {
        guard.lock();
        if (auto usable = require_ready(); !usable) return usable;
    }
    config_.max_elements = index->config().max_elements;
    config_.keep_text = texts != nullptr;
    // The stores swapped out are freed once the lock is released, by the locals' destructors.
    std::swap(index_, index);
    std::swap(metadata_store_, metadata);
    std::swap(kept_texts_, texts);
    viewed_state_ = files.state;
    next_id_ = 0;
    if (guard.owns_lock()) guard.unlock();
    return {};
}

Result<bool> VectorDatabase::refresh() {
    if (auto ready = require_ready(); !ready) return std::unexpected(ready.error());
    if (!config_.read_only) return false;
    const std::optional<SyncState> now = read_synced_state(paths_);
    {
        std::shared_lock guard(lock_);
        if (now == viewed_state_) return false;
    }
    auto files = open_synced_files(paths_);
    if (!files) return std::unexpected(files.error());
    if (files->state == viewed_state_) return false;
    if (auto loaded = load_synced_stores(std::move(*files)); !loaded) return std::unexpected(loaded.error());
    return true;
}

}  // namespace qlt
