// BM25Engine::save: the text snapshot "BM25_ENGINE_V1" of the configuration, the counters and
// every document. Nothing in this system reads it back.
#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <shared_mutex>

#include "core/path_check.hpp"
#include "hybrid/bm25_engine.hpp"
#include "hybrid/bm25_engine_state.hpp"
#include "hybrid/logger.hpp"
#include "storage/file_replacement.hpp"

namespace qlt::hybrid {
namespace {

// Writes the content with every line feed replaced by a backslash and 'n', so that a document
// stays on one line; every other byte is written unchanged.
void write_escaped(std::ostream& out, std::string_view content) {
    for (size_t start = 0;;) {
        const size_t line_feed = content.find('\n', start);
        out << content.substr(start, line_feed - start);
        if (line_feed == std::string_view::npos) return;
        out << "\\n";
        start = line_feed + 1;
    }
}

// The file is written beside its place and renamed over it once complete, so an interrupted
// save leaves the previous file as it was.
Result<void> write_index_file(const BM25Engine::State& state, const std::string& path) {
    const ReplacementTarget target = replacement_target(std::filesystem::path(path));
    const std::filesystem::path written = target.in_place ? target.path : temporary_path_for(target.path);
    std::ofstream out;
    if (!has_nul_byte(path)) {
        out.open(written, std::ios::binary | std::ios::trunc);
    }
    if (!out.is_open()) {
        return fail(ErrorCode::IoError, "Failed to open file for writing: " + path);
    }
    // Numbers in the stream's default format (printf %g, 6 significant digits), never in the
    // conventions of a user locale.
    out.imbue(std::locale::classic());

    const BM25Config& config = state.config;
    out << "BM25_ENGINE_V1\n"
        << "k1=" << static_cast<double>(config.k1) << '\n'
        << "b=" << static_cast<double>(config.b) << '\n'
        << "min_term_length=" << config.min_term_length << '\n'
        << "use_stemming=" << (config.use_stemming ? '1' : '0') << '\n'
        << "case_sensitive=" << (config.case_sensitive ? '1' : '0') << '\n'
        << "total_documents=" << state.total_documents() << '\n'
        << "total_terms=" << state.total_terms << '\n'
        << "avg_doc_length=" << state.avg_doc_length << '\n'
        << "DOCUMENTS_START\n";
    for (const auto& [id, document] : state.documents) {
        out << id << '\t' << document.length << '\t';
        write_escaped(out, document.content);
        out << '\n';
    }
    out << "DOCUMENTS_END\n";
    out.close();
    // A failure after the open (a full disk, an I/O error) would otherwise leave a truncated
    // file behind a successful return.
    if (out.fail()) {
        std::error_code ignored;
        if (!target.in_place) std::filesystem::remove(written, ignored);
        return fail(ErrorCode::IoError, "Failed to write file: " + path);
    }
    if (!target.in_place && !commit_replacement(written, target.path)) {
        return fail(ErrorCode::IoError, "Failed to write file: " + path);
    }
    return {};
}

}  // namespace

Result<void> BM25Engine::save(const std::string& path) const {
    {
        std::shared_lock guard(state_->lock);
        if (auto written = write_index_file(*state_, path); !written) return written;
    }
    Logger::instance().info("Saved BM25 engine to: " + path, __FILE__, __LINE__);
    return {};
}

}  // namespace qlt::hybrid
