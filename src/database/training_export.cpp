// Export of every metadata record as one JSON object per line, for training use elsewhere.
#include <mutex>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/path_check.hpp"
#include "database/vector_database.hpp"
#include "storage/file_replacement.hpp"
#include "storage/metadata_store.hpp"

namespace qlt {
namespace {

nlohmann::json training_record(const Metadata& record) {
    nlohmann::json json;
    json["id"] = record.id;
    json["type"] = std::string(to_string(record.type));
    json["date"] = record.date;
    json["source"] = record.source_file;
    json["asset"] = record.asset;
    json["bias"] = record.bias;
    // Unlike a metadata line, the export keeps a set figure that is not finite (written as null).
    for (const MarketFigure& figure : kMarketFigures) {
        if (const std::optional<float>& value = record.*figure.member) json[figure.name] = static_cast<double>(*value);
    }
    return json;
}

}  // namespace

Result<void> VectorDatabase::export_training_data(const std::filesystem::path& output_path) const {
    if (auto ready = require_ready(); !ready) return ready;
    if (auto usable = refuse_nul_in_path(output_path); !usable) return usable;
    auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    // A full disk must not pass for a complete export, nor leave a shortened one in place of
    // the previous file.
    return replace_file(output_path,
                        {.cannot_open = "Failed to create output file", .cannot_write = "Failed to write output file"},
                        [this](std::ostream& out) {
                            for (const auto& record : metadata_store_->all()) {
                                out << training_record(record).dump() << '\n';
                            }
                        });
}

}  // namespace qlt
