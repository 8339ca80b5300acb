// Feeds config.json to read_config_file. Its only documented failure is an Error; anything
// else is a finding. A file that reads gives a configuration whose written text reads back to
// the same settings.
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
    const auto config = read_config_file(file, directory);
    if (!config) return 0;
    fuzz::write_bytes(file, config_file_text(*config));
    const auto again = read_config_file(file, directory);
    QLT_FUZZ_CHECK(again && same_settings(*config, *again));
    return 0;
}
