// Construction, initialisation, the two entry points and destruction.
#include "database/vector_database.hpp"

#include <algorithm>

#include "core/path_check.hpp"
#include "core/thread_count.hpp"
#include "database/config_file.hpp"
#include "database/kept_texts.hpp"
#include "database/shared_vector_rows.hpp"
#include "database/store_recovery.hpp"
#include "database/synced_state.hpp"
#include "database/model_files.hpp"
#include "embedding/encoders.hpp"
#include "index/hnsw_index.hpp"
#include "storage/file_replacement.hpp"
#include "storage/metadata_store.hpp"
#include "storage/vector_store.hpp"

namespace qlt {
namespace {

constexpr uint64_t kInitialVectorCapacity = 10000;
constexpr uint64_t kIndexSeed = 42;

HnswConfig index_config(const DatabaseConfig& config) {
    HnswConfig index;
    index.dimension = config.dimension;
    index.max_elements = config.max_elements;
    index.m = config.hnsw_m;
    index.ef_construction = config.hnsw_ef_construction;
    index.ef_search = config.hnsw_ef_search;
    index.metric = config.metric;
    index.seed = kIndexSeed;
    index.neighbor_selection = config.neighbor_selection;
    index.quantized_search = config.quantized_search;
    return index;
}

}  // namespace

VectorDatabase::VectorDatabase(const DatabaseConfig& config)
    : config_(config), paths_(config.path) {}

VectorDatabase::VectorDatabase(VectorDatabase&& other) noexcept
    : config_(std::move(other.config_)),
      paths_(std::move(other.paths_)),
      index_(std::move(other.index_)),
      vector_store_(std::move(other.vector_store_)),
      metadata_store_(std::move(other.metadata_store_)),
      kept_texts_(std::move(other.kept_texts_)),
      text_encoder_(std::move(other.text_encoder_)),
      image_encoder_(std::move(other.image_encoder_)),
      recovery_(std::exchange(other.recovery_, {})),
      sync_state_(std::move(other.sync_state_)),
      viewed_state_(std::exchange(other.viewed_state_, {})),
      next_id_(std::exchange(other.next_id_, 1)),
      ready_(other.ready_.exchange(false)),
      closed_(other.closed_.exchange(false)) {}

VectorDatabase& VectorDatabase::operator=(VectorDatabase&& other) noexcept {
    if (this == &other) return *this;
    if (ready_) (void)sync();
    release_stores();
    config_ = std::move(other.config_);
    paths_ = std::move(other.paths_);
    index_ = std::move(other.index_);
    vector_store_ = std::move(other.vector_store_);
    metadata_store_ = std::move(other.metadata_store_);
    kept_texts_ = std::move(other.kept_texts_);
    text_encoder_ = std::move(other.text_encoder_);
    image_encoder_ = std::move(other.image_encoder_);
    recovery_ = std::exchange(other.recovery_, {});
    sync_state_ = std::move(other.sync_state_);
    viewed_state_ = std::exchange(other.viewed_state_, {});
    next_id_ = std::exchange(other.next_id_, 1);
    ready_ = other.ready_.exchange(false);
    closed_ = other.closed_.exchange(false);
    return *this;
}

VectorDatabase::~VectorDatabase() {
    if (ready_ && !config_.read_only) {
        try {
            (void)sync();
        } catch (...) {
            // A destructor must not throw; the stores below still release their files.
        }
    }
    release_stores();
}

void VectorDatabase::release_stores() {
    kept_texts_.reset();
    metadata_store_.reset();
    vector_store_.reset();
    index_.reset();
    // Last: readers see the writer alive until its files are released.
    sync_state_.reset();
}

Result<void> VectorDatabase::require_ready() const {
    if (closed_) return fail(ErrorCode::IoError, std::string(kClosed));
    if (!ready_) return fail(ErrorCode::IoError, std::string(kNotInitialized));
    return {};
}

Result<std::shared_lock<std::shared_mutex>> VectorDatabase::read_access() const {
    std::shared_lock guard(lock_);
    if (auto ready = require_ready(); !ready) return std::unexpected(ready.error());
    return guard;
}

Result<std::unique_lock<std::shared_mutex>> VectorDatabase::write_access() {
    std::unique_lock guard(lock_);
    if (auto ready = require_ready(); !ready) return std::unexpected(ready.error());
    if (config_.read_only) return fail(ErrorCode::IoError, std::string(kReadOnly));
    return guard;
}

Result<void> VectorDatabase::close() {
    std::unique_lock guard(lock_);
    if (closed_) return {};
    if (ready_ && !config_.read_only) {
        if (auto synced = sync_stores(); !synced) return synced;
    }
    release_stores();
    ready_ = false;
    closed_ = true;
    return {};
}

Result<void> VectorDatabase::init() {
    std::unique_lock guard(lock_);
    if (closed_) return fail(ErrorCode::IoError, std::string(kClosed));
    // A second init would replace the graph and lose what was added since the last sync.
    if (ready_) return fail(ErrorCode::IoError, "Database already initialized");
    if (auto usable = refuse_nul_in_path(config_.path); !usable) return usable;
    // Stores left by an earlier failed init hold the vector file open; let go of them first.
    release_stores();
    paths_ = DatabasePaths(config_.path);
    // A database of zero-length vectors could be written but never read back.
    if (config_.dimension == 0) return fail(ErrorCode::DimensionMismatch, "Dimension must be at least 1");
    if (auto threads = check_thread_setting(config_.num_threads); !threads) return threads;
    if (config_.read_only) return open_read_only();

    std::error_code error;
    std::filesystem::create_directories(paths_.root, error);
    if (!error) std::filesystem::create_directories(paths_.models_dir, error);
    if (error) {
        return fail(ErrorCode::IoError,
                    std::filesystem::filesystem_error("create_directories", config_.path, error).what());
    }

    vector_store_ = std::make_unique<VectorStore>(paths_.root, config_.dimension,
                                                  kInitialVectorCapacity, config_.memory_only);
    // With vectors.bin open before index.hnsw is read, each node takes its vector from its slot
    // as it is read, so the floats are never held twice. A store that cannot be opened is
    // reported after the graph's own failures, as when the graph was read first.
    const bool graph_saved = std::filesystem::exists(paths_.index_file);
    const bool opened_first = graph_saved && std::filesystem::exists(paths_.vectors_file);
    Result<void> opened = opened_first ? vector_store_->open() : Result<void>{};
    if (graph_saved) {
        const UnsavedGraphSettings settings{.neighbor_selection = config_.neighbor_selection,
                                            .quantized_search = config_.quantized_search};
        auto loaded = opened_first && opened ? load_sharing_vector_rows(paths_.index_file, settings, *vector_store_)
                                             : HnswIndex::load(paths_.index_file, settings);
        if (!loaded) {
            vector_store_.reset();  // as if the graph had been read first: no store opened
            return std::unexpected(loaded.error());
        }
        index_ = std::make_unique<HnswIndex>(std::move(*loaded));
        // The graph enforces the capacity stored in its file; the configuration reports that
        // one. config.json does not hold the capacity, so no file changes.
        config_.max_elements = index_->config().max_elements;
    } else {
        index_ = std::make_unique<HnswIndex>(index_config(config_));
    }
    if (!opened_first) opened = vector_store_->open();
    if (!opened) return opened;
    // Held from here, where vectors.bin's lock has proved this the only writer, to the release
    // of the stores; without it readers cannot open the directory, the writer works on.
    if (auto state = SyncStateWriter::open(paths_.root)) {
        sync_state_ = std::make_unique<SyncStateWriter>(std::move(*state));
    }

    metadata_store_ = std::make_unique<MetadataStore>(paths_.metadata_file);
    if (std::filesystem::exists(paths_.metadata_file)) {
        if (auto loaded = metadata_store_->load(); !loaded) return loaded;
    }
    auto recovered = recover_stores(*index_, *vector_store_, *metadata_store_);
    if (!recovered) return std::unexpected(recovered.error());
    recovery_ = *recovered;
    // Only now do the graph and the store agree on every live vector.
    share_vector_rows(*index_, *vector_store_);

    // A directory that keeps texts goes on keeping them, whoever opens it.
    config_.keep_text = config_.keep_text || KeptTexts::present_in(paths_.root);
    if (config_.keep_text) {
        kept_texts_ = std::make_unique<KeptTexts>(paths_.root, config_.memory_only);
        const MetadataStore& records = *metadata_store_;
        if (auto opened = kept_texts_->open([&](uint64_t id) { return records.contains(id); }); !opened) return opened;
    }

    // Ids continue above every id the table, the graph or the slot file has named, so an id
    // freed by a removal is never handed out again after a reopen. Without removals this is
    // the record count + 1.
    uint64_t highest_id = std::max(index_->max_id(), vector_store_->highest_id());
    for (const auto& [id, record] : metadata_store_->table()) highest_id = std::max(highest_id, id);
    if (kept_texts_) highest_id = std::max(highest_id, kept_texts_->highest_id());
    next_id_ = std::max<uint64_t>(highest_id, metadata_store_->size()) + 1;

    // Readers may go on from the last published state only while recovery left its files as
    // they were; otherwise they wait for the next sync.
    if (sync_state_ && !still_describes(sync_state_->current(), paths_)) publish_synced_state(false);

    // The configuration file is informative for this process: a failure to write it is ignored,
    // so it has no messages.
    (void)replace_file(paths_.config_file, {}, config_file_text(config_));

    // An encoder the caller set before init stays; otherwise the build's own.
    if (!text_encoder_) text_encoder_ = own_text_encoder(config_, paths_);
    if (!image_encoder_) image_encoder_ = own_image_encoder(config_, paths_);
    ready_ = true;
    return {};
}

Result<VectorDatabase> create_ostrand_db(const std::filesystem::path& path) {
    DatabaseConfig config;
    config.path = path;
    VectorDatabase database(config);
    if (auto initialised = database.init(); !initialised) return std::unexpected(initialised.error());
    return database;
}

Result<VectorDatabase> open_database(const std::filesystem::path& path, bool read_only) {
    if (auto usable = refuse_nul_in_path(path); !usable) return std::unexpected(usable.error());
    const DatabasePaths paths(path);
    if (!std::filesystem::exists(paths.config_file)) {
        return fail(ErrorCode::IoError, "Database not found at path");
    }
    auto config = read_config_file(paths.config_file, path);
    if (!config) return std::unexpected(config.error());
    config->read_only = read_only;
    VectorDatabase database(*config);
    if (auto initialised = database.init(); !initialised) return std::unexpected(initialised.error());
    return database;
}

}  // namespace qlt
