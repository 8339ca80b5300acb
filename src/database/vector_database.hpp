// VectorDatabase: one database directory with its graph index, vector file and metadata table.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/vector.hpp"
#include "database/answer.hpp"
#include "database/database_paths.hpp"
#include "database/model_files.hpp"
#include "database/store_recovery.hpp"
#include "fusion/fusion_types.hpp"
#include "storage/sync_state.hpp"

namespace qlt {

// The nearest hits of each query of a batch, `columns` per query, row after row; a row with
// fewer hits is padded with id 0 and distance +infinity.
struct NeighbourTable {
    size_t rows = 0;
    size_t columns = 0;
    std::vector<uint64_t> ids;
    std::vector<float> distances;
};

// Records read out together (VectorDatabase::read_records): the ids still live among those asked
// for, in the order asked, each with its record and, when asked for, its kept text (none for a
// record without one).
struct RecordBatch {
    std::vector<uint64_t> ids;
    std::vector<Metadata> records;
    std::vector<std::optional<std::string>> texts;
};

class HnswIndex;
class VectorStore;
class MetadataStore;
class TextEncoder;
class ImageEncoder;
class KeptTexts;
class SyncStateWriter;
struct SyncedFiles;

class VectorDatabase {
public:
    explicit VectorDatabase(const DatabaseConfig& config);
    VectorDatabase(VectorDatabase&& other) noexcept;
    VectorDatabase& operator=(VectorDatabase&& other) noexcept;
    VectorDatabase(const VectorDatabase&) = delete;
    VectorDatabase& operator=(const VectorDatabase&) = delete;
    // Syncs a ready database, then releases its stores.
    ~VectorDatabase();

    // Creates or opens every file of the directory; refused on a database that is ready or
    // closed.
    Result<void> init();
    bool is_ready() const { return ready_; }
    // Syncs, then releases the files and their locks, so that another database object can
    // open the directory. From then on every operation fails. A failed sync leaves the
    // database open, so nothing added is lost; closing a closed database does nothing.
    Result<void> close();
    bool is_closed() const { return closed_; }
    // Read-only (DatabaseConfig::read_only): the database shows the state of the writer's last
    // completed sync or close as it was when opened, any number of processes may hold it beside
    // one writer, and every call that would change anything fails. refresh() moves it to the
    // newest synced state and says whether there was one; it only reads sync.state when nothing
    // changed, and a writer has nothing to move to.
    bool is_read_only() const { return config_.read_only; }
    Result<bool> refresh();
    // The live configuration: changes made through it apply from then on.
    DatabaseConfig& config() { return config_; }
    const DatabasePaths& paths() const { return paths_; }
    // What opening had to repair after an earlier process stopped between two syncs.
    const RecoveryReport& recovery() const { return recovery_; }
    // Metadata lines that could not be loaded, and records whose vector was lost; all are
    // kept in metadata.jsonl.skipped.
    uint64_t skipped_metadata_lines() const;

    // Adding and querying vectors. A vector or query without finite distances to the others
    // (unusable_values: NaN, an infinity, a norm above 2^62) is refused before anything changes.
    // With keep_text, a text given with a vector is kept with it; without, giving one fails.
    Result<uint64_t> add_vector(VectorView vector, const Metadata& metadata,
                                std::optional<std::string_view> text = std::nullopt);
    Result<std::vector<QueryResult>> query_vector(VectorView query, const QueryOptions& options);
    // Batches. add_vectors stores each vector with its record as add_vector would, in order,
    // under one lock; a failure part-way keeps what went in before and says how much that was.
    // query_vectors treats the options as settings of this call alone: its breadth changes
    // nothing stored, every filter restricts the search itself, and k above the breadth widens it.
    // `texts`, when given, holds one (possibly absent) text per vector.
    // With `parallel`, the graph is built on num_threads threads: the same vectors, records and
    // ids, but a graph that differs from a loop of add_vector's (of the same recall).
    Result<std::vector<uint64_t>> add_vectors(VectorRows vectors, std::span<const Metadata> metadata,
                                              std::optional<std::span<const std::optional<std::string>>> texts = std::nullopt,
                                              bool parallel = false);
    Result<NeighbourTable> query_vectors(VectorRows queries, const QueryOptions& options) const;

    // Text and image entry points; they need an encoder: the caller's, or the build's own.
    Result<uint64_t> add_text(std::string_view text, const Metadata& metadata);
    Result<uint64_t> add_text(std::string_view text, DocumentType type, const std::string& date);
    Result<uint64_t> add_image(const std::filesystem::path& image, const Metadata& metadata);
    Result<uint64_t> add_image(const std::filesystem::path& image);
    Result<std::vector<QueryResult>> query_text(std::string_view query, const QueryOptions& options);
    Result<std::vector<QueryResult>> query_image(const std::filesystem::path& image,
                                                 const QueryOptions& options);
    // Batches of texts, their windows encoded in shared model runs. add_texts encodes every
    // text before it stores any (a text that cannot be encoded fails the call, naming it), then
    // stores them as add_vectors does, keeping the texts when the database keeps texts.
    Result<std::vector<uint64_t>> add_texts(std::span<const std::string_view> texts, std::span<const Metadata> metadata);
    // One vector or error per text, as add_text would encode it (a text too large to keep is
    // refused when the database keeps texts); nothing is stored.
    std::vector<Result<std::vector<float>>> encode_texts(std::span<const std::string_view> texts) const;
    // The model files the build's own encoders use for this database, and where each comes from.
    std::vector<ModelFileChoice> model_files() const;

    // Kept texts (DatabaseConfig::keep_text). get_text answers nothing for a record without a
    // text; set_text keeps (or replaces) the text of a live record, leaving its vector alone.
    bool keeps_texts() const { return config_.keep_text; }
    Result<std::optional<std::string>> get_text(uint64_t id) const;
    Result<void> set_text(uint64_t id, std::string_view text);
    // Answers a question from the vector ranking (the question encoded, or `vector` when given),
    // the BM25 ranking over the kept texts, or both fused; both sides apply the options'
    // filters. Needs keep_text.
    Result<std::vector<Answer>> hybrid_search(std::string_view question, const QueryOptions& options,
                                              const hybrid::HybridSearchConfig& fusion,
                                              std::optional<VectorView> vector, AnswerMode mode) const;

    // Encoders of the caller's, used by the entry points above in place of the build's own;
    // null goes back to the build's own (none in a build without an embedding runtime).
    void set_text_encoder(std::shared_ptr<TextEncoder> encoder);
    void set_image_encoder(std::shared_ptr<ImageEncoder> encoder);

    // Lookups. On a database that is not ready they find nothing.
    std::optional<Vector> get_vector(uint64_t id) const;
    std::optional<Metadata> get_metadata(uint64_t id) const;
    std::vector<Metadata> find_by_date(const std::string& date) const;
    std::vector<Metadata> find_by_type(DocumentType type) const;
    std::vector<Metadata> find_by_asset(const std::string& asset) const;
    std::vector<Metadata> find_by_source_file(const std::string& source_file) const;
    uint64_t count_by_type(DocumentType type) const;
    std::vector<std::string> all_dates() const;
    uint64_t size() const;
    IndexStats stats() const;

    // Removal and maintenance.
    Result<void> remove(uint64_t id);
    uint64_t remove_by_date(const std::string& date);
    void optimize();
    Result<void> sync();
    Result<void> compact();
    Result<void> export_training_data(const std::filesystem::path& output_path) const;

    // Records in batches, for columnar export and import. record_ids lists the live records that
    // pass the options' record filters (type, date, date range, asset, bias; the other options
    // play no part), ascending. read_records reads the records of `ids` under one lock, leaving
    // out ids no longer live: the vector of the i-th record found goes to row i of `vectors`
    // (room for ids.size() rows; empty for no vectors), and its text goes along with `with_texts`.
    Result<std::vector<uint64_t>> record_ids(const QueryOptions& filter) const;
    Result<RecordBatch> read_records(std::span<const uint64_t> ids, std::span<float> vectors, bool with_texts) const;
    // Stores a batch of records all or nothing: every argument is checked first, and a failure
    // part-way removes what the batch added (their ids stay used). With `keep_ids` each record
    // keeps its own id, and the ids must ascend above highest_id(), so that no id is handed out
    // twice; otherwise the ids are handed out as add_vectors hands them out.
    Result<std::vector<uint64_t>> import_records(VectorRows vectors, std::span<const Metadata> records,
                                                 std::optional<std::span<const std::optional<std::string>>> texts,
                                                 bool keep_ids);
    // The highest id this directory has handed out, 0 when none: every later id lies above it.
    Result<uint64_t> highest_id() const;

private:
    // The database lock, shared or exclusive, held only while the database is ready: a call
    // racing close() runs either wholly before it or finds the database closed.
    Result<std::shared_lock<std::shared_mutex>> read_access() const;
    Result<std::unique_lock<std::shared_mutex>> write_access();
    Result<void> require_ready() const;
    // The body of sync, with the lock already held exclusively; publishes the result to readers.
    Result<void> sync_stores();
    Result<void> write_synced_files();
    // Tells readers which files hold the synced state now, or that none does.
    void publish_synced_state(bool published);
    // init for a read-only database: the stores of the synced state.
    Result<void> open_read_only();
    Result<void> load_synced_stores(SyncedFiles files);
    // The start of a batch of adds: its arguments checked before anything is stored (the
    // vectors' dimension, one record and, when given, one text per vector, values every
    // distance can use), then the lock taken exclusively and texts refused where the database
    // keeps none.
    Result<std::unique_lock<std::shared_mutex>> start_batch(
        VectorRows vectors, size_t records, std::optional<std::span<const std::optional<std::string>>> texts);
    // The body of add_vector, with the lock already held exclusively. With `indexed_id`, the
    // graph index already holds the vector under that id (next_id_ has passed it).
    Result<uint64_t> store_vector(VectorView vector, const Metadata& metadata, std::optional<std::string_view> text,
                                  std::optional<uint64_t> indexed_id = std::nullopt);
    // The body of query_vectors, with the lock already held.
    Result<NeighbourTable> nearest_table(VectorRows queries, const QueryOptions& options) const;
    // The vector side of a question: up to `depth` nearest records passing the filters.
    Result<std::vector<QueryResult>> vector_candidates(VectorView vector, const QueryOptions& options,
                                                       uint64_t depth) const;
    // The body of remove, with the lock already held exclusively.
    Result<void> remove_stored(uint64_t id);
    // Forgets the kept texts of removed ids; the lock is held exclusively.
    Result<void> forget_texts(std::span<const uint64_t> ids);
    void release_stores();
    template <typename Match>
    std::vector<Metadata> find_records(Match match) const;
    std::shared_ptr<TextEncoder> text_encoder() const;

    std::shared_ptr<ImageEncoder> image_encoder() const;

    DatabaseConfig config_;
    DatabasePaths paths_;
    std::unique_ptr<HnswIndex> index_;
    std::unique_ptr<VectorStore> vector_store_;
    std::unique_ptr<MetadataStore> metadata_store_;
    std::unique_ptr<KeptTexts> kept_texts_;  // with keep_text only
    // Read under lock_ and copied out, so an encoder replaced during an encode stays alive
    // until that encode is done.
    std::shared_ptr<TextEncoder> text_encoder_;
    std::shared_ptr<ImageEncoder> image_encoder_;
    RecoveryReport recovery_;
    std::unique_ptr<SyncStateWriter> sync_state_;  // a writer's, when sync.state could be opened
    SyncState viewed_state_;                       // a reader's: the synced state it shows
    uint64_t next_id_ = 1;
    // Changed only under lock_; read without it by callers that only want to know.
    std::atomic<bool> ready_ = false;
    std::atomic<bool> closed_ = false;
    mutable std::shared_mutex lock_;
};

Result<VectorDatabase> create_ostrand_db(const std::filesystem::path& path);
// With read_only, the database opens read-only (see is_read_only).
Result<VectorDatabase> open_database(const std::filesystem::path& path, bool read_only = false);

inline constexpr std::string_view kNotInitialized = "Database not initialized";
inline constexpr std::string_view kClosed = "Database is closed";
inline constexpr std::string_view kReadOnly = "Database is open read-only: open it without read_only to change it";
inline constexpr std::string_view kKeepsNoTexts =
    "This database keeps no texts: open it with DatabaseConfig(keep_text=True) (pyqlt ingest --keep-text), "
    "then add or re-ingest its documents (pyqlt ingest --reindex)";

}  // namespace qlt
