// Text and image entry points of VectorDatabase: encode, then add or query the vector. Without
// an encoder each one fails with its fixed message and touches nothing of the database.
#include <chrono>

#include "database/vector_database.hpp"
#include "embedding/encoders.hpp"

namespace qlt {
namespace {

// Wall-clock time in milliseconds since the Unix epoch.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file name up to, not including, its last "."; empty when it has none.
std::string asset_from_file_name(const std::filesystem::path& image) {
    // Only the last dot counts: "eur.daily.png" gives "eur.daily", while ".png" gives an empty
    // string.
    const std::string name = image.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// The encoder pointer is borrowed and may be null; then the caller's fixed message comes back as
// NotSupported and the input is not used.
template <typename Encoder, typename Input>
Result<std::vector<float>> encode_with(Encoder* encoder, const Input& input, std::string_view unsupported) {
    if (!encoder) return fail(ErrorCode::NotSupported, std::string(unsupported));
    return encoder->encode(input);
}

// Borrows the vector's storage without copying, so the vector must outlive the view; the callers
// below hold it in a local until the database call returns.
VectorView view_of(const std::vector<float>& vector) {
    return VectorView{vector.data(), static_cast<uint32_t>(vector.size())};
}

}  // namespace

// An encoding error returns before add_vector, so nothing is stored for a text that could not be
// encoded.
Result<uint64_t> VectorDatabase::add_text(std::string_view text, const Metadata& metadata) {
    auto vector = encode_with(text_encoder_.get(), text, kTextEncodingUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return add_vector(view_of(*vector), metadata);
}

Result<uint64_t> VectorDatabase::add_text(std::string_view text, DocumentType type,
                                          const std::string& date) {
    Metadata metadata;
    metadata.type = type;
    metadata.date = date;
    // One clock reading fills both fields, so a new entry starts with equal times.
    metadata.created_at = metadata.updated_at = now_ms();
    return add_text(text, metadata);
}

Result<uint64_t> VectorDatabase::add_image(const std::filesystem::path& image, const Metadata& metadata) {
    auto vector = encode_with(image_encoder_.get(), image, kImageEncodingUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return add_vector(view_of(*vector), metadata);
}

// Builds the metadata from the path alone: for "charts/eur.png" the source file is the path as
// given, the asset is "eur" and the type is Chart.
Result<uint64_t> VectorDatabase::add_image(const std::filesystem::path& image) {
    Metadata metadata;
    metadata.type = DocumentType::Chart;
    metadata.source_file = image.string();
    metadata.asset = asset_from_file_name(image);
    metadata.created_at = metadata.updated_at = now_ms();
    return add_image(image, metadata);
}

// Encodes with the same encoder as add_text, so the query is comparable with the texts stored
// through it.
Result<std::vector<QueryResult>> VectorDatabase::query_text(std::string_view query,
                                                            const QueryOptions& options) {
    auto vector = encode_with(text_encoder_.get(), query, kTextQueryUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return query_vector(view_of(*vector), options);
}

Result<std::vector<QueryResult>> VectorDatabase::query_image(const std::filesystem::path& image,
                                                             const QueryOptions& options) {
    auto vector = encode_with(image_encoder_.get(), image, kImageQueryUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return query_vector(view_of(*vector), options);
}

}  // namespace qlt
