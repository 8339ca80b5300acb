#include "ingest/pipeline_listing.hpp"

#include <algorithm>
#include <string_view>

#include "ingest/text_scanners.hpp"

namespace qlt {
namespace {

namespace fs = std::filesystem;

// Appends the entries of the folder whose extension is exactly `extension` and whose file name
// contains `name_part`. The throwing iterator forms make a failure while listing raise.
void list_folder(const fs::path& folder, std::string_view extension, std::string_view name_part,
                 std::vector<fs::path>& files) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (path.extension().string() != extension) continue;
        if (path.filename().string().find(name_part) == std::string::npos) continue;
        files.push_back(path);
    }
}

bool dated_before(const fs::path& path, const std::string& since_date) {
    const auto date = extract_date(path.filename().string());
    return date && *date < since_date;
}

}  // namespace

std::vector<fs::path> collect_files(const IngestConfig& config) {
    std::vector<fs::path> files;
    const fs::path& root = config.ostrand_output;
    if (!fs::exists(root)) return files;
    if (config.include_journals) list_folder(root, ".md", "Journal", files);
    if (config.include_charts && fs::exists(root / "charts")) list_folder(root / "charts", ".png", "", files);
    if (config.include_reports && fs::exists(root / "reports")) list_folder(root / "reports", ".md", "", files);
    if (config.since_date) {
        std::erase_if(files, [&](const fs::path& path) { return dated_before(path, *config.since_date); });
    }
    return files;
}

}  // namespace qlt
