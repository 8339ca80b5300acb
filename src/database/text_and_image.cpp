// Text and image entry points of VectorDatabase: encode, then add or query the vector. Without
// an encoder each one fails with its fixed message and touches nothing of the database.
#include <mutex>
#include <shared_mutex>

#include "core/clock.hpp"
#include "database/image_metadata.hpp"
#include "database/model_files.hpp"
#include "database/vector_database.hpp"
#include "embedding/encoders.hpp"
#include "storage/text_store.hpp"

namespace qlt {
namespace {

// The caller passes the accessor's returned pointer as a temporary, which lives until the encode
// ends. The encoder therefore survives a concurrent replacement without lock_ being held during
// the encode.
template <typename Encoder, typename Input>
Result<std::vector<float>> encode_with(const std::shared_ptr<Encoder>& encoder, const Input& input,
                                       std::string_view unsupported) {
    if (!encoder) return fail(ErrorCode::NotSupported, std::string(unsupported));
    return encoder->encode(input);
}

// Passes on the vector's own pointer, so the vector must outlive the call that uses the view.
VectorView view_of(const std::vector<float>& vector) {
    return VectorView{vector.data(), static_cast<uint32_t>(vector.size())};
}

}  // namespace

// Takes lock_ itself and releases it on return, so it must not be called by code already holding
// that lock.
std::shared_ptr<TextEncoder> VectorDatabase::text_encoder() const {
    std::shared_lock guard(lock_);
    return text_encoder_;
}

std::shared_ptr<ImageEncoder> VectorDatabase::image_encoder() const {
    std::shared_lock guard(lock_);
    return image_encoder_;
}

// The build's own encoder is made before the lock is taken, so other calls are not held up by it.
// It may be null as well, and text calls then fail with their fixed message.
void VectorDatabase::set_text_encoder(std::shared_ptr<TextEncoder> encoder) {
    if (!encoder) encoder = own_text_encoder(config_, paths_);
    std::unique_lock guard(lock_);
    text_encoder_ = std::move(encoder);
}

// Works as set_text_encoder does. An encoder set before init survives it, because init fills in an
// empty pointer and leaves a set one alone.
void VectorDatabase::set_image_encoder(std::shared_ptr<ImageEncoder> encoder) {
    if (!encoder) encoder = own_image_encoder(config_, paths_);
    std::unique_lock guard(lock_);
    image_encoder_ = std::move(encoder);
}

std::vector<ModelFileChoice> VectorDatabase::model_files() const { return model_file_choices(config_, paths_); }

Result<uint64_t> VectorDatabase::add_text(std::string_view text, const Metadata& metadata) {
    // Refused before the encoder spends time on a vector that cannot be stored.
    if (config_.read_only) return fail(ErrorCode::IoError, std::string(kReadOnly));
    // A text too large to keep is refused before the encoder spends time on it.
    if (keeps_texts()) {
        if (auto keepable = TextStore::refuse_oversized(text); !keepable) return std::unexpected(keepable.error());
    }
    auto vector = encode_with(text_encoder(), text, kTextEncodingUnsupported);
    if (!vector) return std::unexpected(vector.error());
    // The text goes along only when texts are kept: add_vector fails if given one on a database
    // that keeps none, which would make every plain add_text fail.
    return add_vector(view_of(*vector), metadata, keeps_texts() ? std::optional(text) : std::nullopt);
}

Result<uint64_t> VectorDatabase::add_text(std::string_view text, DocumentType type,
                                          const std::string& date) {
    Metadata metadata;
    metadata.type = type;
    metadata.date = date;
    // One clock reading serves both fields, so a new record starts with equal creation and update
    // times.
    metadata.created_at = metadata.updated_at = now_ms();
    return add_text(text, metadata);
}

Result<uint64_t> VectorDatabase::add_image(const std::filesystem::path& image, const Metadata& metadata) {
    if (config_.read_only) return fail(ErrorCode::IoError, std::string(kReadOnly));
    auto vector = encode_with(image_encoder(), image, kImageEncodingUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return add_vector(view_of(*vector), metadata);
}

// The metadata is derived from the path before the other overload runs, hence before its read-only
// check.
Result<uint64_t> VectorDatabase::add_image(const std::filesystem::path& image) {
    return add_image(image, image_metadata(image));
}

// Has no read-only check, unlike the adds, since a reader may query. An encoding error is returned
// as it is and the index is not searched.
Result<std::vector<QueryResult>> VectorDatabase::query_text(std::string_view query,
                                                            const QueryOptions& options) {
    auto vector = encode_with(text_encoder(), query, kTextQueryUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return query_vector(view_of(*vector), options);
}

// Same path as query_text with the image encoder; the vector stays in this frame until
// query_vector has returned, which keeps the view valid.
Result<std::vector<QueryResult>> VectorDatabase::query_image(const std::filesystem::path& image,
                                                             const QueryOptions& options) {
    auto vector = encode_with(image_encoder(), image, kImageQueryUnsupported);
    if (!vector) return std::unexpected(vector.error());
    return query_vector(view_of(*vector), options);
}

}  // namespace qlt
