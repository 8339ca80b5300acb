// Feeds config.json to read_config_file. Its documented failures are an Error or one of the
// JSON reader's exceptions (or a runtime_error quoting them); anything else is a finding. A
// file that reads gives a configuration whose written text reads back to the same settings.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "database/config_file.hpp"
#include "fuzz_support.hpp"

namespace {

bool same_settings(const qlt::DatabaseConfig& a, const qlt::DatabaseConfig& b) {
    return a.dimension == b.dimension && a.metric == b.metric && a.hnsw_m == b.hnsw_m &&
           a.neighbor_selection == b.neighbor_selection && a.quantized_search == b.quantized_search;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    const auto file = fuzz::scratch_file("config.json", data, size);
    const auto directory = fuzz::scratch_directory();
    try {
        const auto config = read_config_file(file, directory);
        if (!config) return 0;
        fuzz::write_bytes(file, config_file_text(*config));
        const auto again = read_config_file(file, directory);
        QLT_FUZZ_CHECK(again && same_settings(*config, *again));
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
