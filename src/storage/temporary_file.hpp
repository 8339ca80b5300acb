// A file being written that must not outlive a failure: removed on every way out (a failed
// step, an exception) unless the writer keeps it once it is complete and in place.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace qlt {

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void created(std::filesystem::path path) { path_ = std::move(path); }
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace qlt
