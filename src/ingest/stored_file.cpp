/*
 * Compares the digest of a file's present content with the digests recorded under its path in the
 * database.
 */
#include "ingest/stored_file.hpp"

#include <algorithm>

#include "database/vector_database.hpp"
#include "ingest/sha256.hpp"
#include "ingest/text_file.hpp"

namespace qlt {

std::optional<StoredFile> find_stored_file(const VectorDatabase& db, const std::filesystem::path& path,
                                           DocumentType kind) {
    const auto content = kind == DocumentType::Chart ? read_file_bytes(path) : read_text_file(path);
    if (!content) return std::nullopt;
    StoredFile stored;
    stored.content_hash = sha256_hex(*content);
    for (const Metadata& record : db.find_by_source_file(path.string())) {
        stored.ids.push_back(record.id);
        // One match is enough to set the flag for good, but the loop goes on so that ids receives
        // every record of the path.
        stored.unchanged = stored.unchanged || record.content_hash == stored.content_hash;
    }
    return stored;
}

}  // namespace qlt
