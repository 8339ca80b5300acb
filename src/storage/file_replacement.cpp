#include "storage/file_replacement.hpp"

#include <fstream>
#include <locale>
#include <optional>
#include <system_error>
#include <utility>

#include "core/path_check.hpp"
#include "storage/posix_file.hpp"
#include "storage/temporary_file.hpp"

namespace qlt {
namespace {

// The kernel's own limit on links followed in one lookup: a longer chain is taken for a loop.
constexpr int kMaxLinkHops = 40;

// The name the symbolic links at `path` end at (which need not exist), or nothing when they
// loop. A relative link is read from the folder that holds it.
std::optional<std::filesystem::path> follow_links(std::filesystem::path path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
        std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) return path;
        path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

Result<void> replace_file(const std::filesystem::path& path, const ReplacementMessages& messages,
                          const ContentsWriter& write, const DurableSync& sync) {
    const auto failed = [](const std::string& message) { return fail(ErrorCode::IoError, message); };
    const DurableSync make_durable = sync ? sync : DurableSync(posix::sync_path);
    if (has_nul_byte(path.native())) return failed(messages.cannot_open);
    const std::optional<std::filesystem::path> target = follow_links(path);
    if (!target) return failed(messages.cannot_open);
    std::error_code error;
    const auto status = std::filesystem::status(*target, error);
    if (std::filesystem::is_directory(status)) {
        return failed(messages.is_directory.empty() ? messages.cannot_open : messages.is_directory);
    }
    const bool in_place = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    const std::filesystem::path written = in_place ? *target : temporary_path_for(*target);

    TemporaryFile temporary;  // declared first: removed after the stream is closed
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return failed(messages.cannot_open);
    if (!in_place) temporary.created(written);
    // Numbers written through the stream never take the conventions of a user's locale.
    out.imbue(std::locale::classic());
    write(out);
    out.close();
    if (out.fail()) return failed(messages.cannot_write);
    if (in_place) return {};

    if (!make_durable(written)) return failed(messages.cannot_write);
    std::filesystem::rename(written, *target, error);
    if (error) return failed(messages.cannot_write);
    temporary.keep();
    // Set after the rename, so that a read-only mode left on a temporary file by a crash can
    // never stop the next replacement from writing it.
    if (std::filesystem::exists(status)) std::filesystem::permissions(*target, status.permissions(), error);
    // The new contents are in place either way; this makes the rename itself survive a crash.
    (void)make_durable(target->has_parent_path() ? target->parent_path() : std::filesystem::path("."));
    return {};
}

Result<void> replace_file(const std::filesystem::path& path, const ReplacementMessages& messages,
                          std::string_view contents) {
    return replace_file(path, messages, [contents](std::ostream& out) {
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    });
}

}  // namespace qlt
