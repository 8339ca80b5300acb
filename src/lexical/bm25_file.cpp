// BM25Engine::save: the text snapshot of the configuration, the counters and every document,
// which BM25Engine::load reads back (bm25_file_reader.cpp).
#include <algorithm>
#include <charconv>
#include <ostream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lexical/bm25_engine.hpp"
#include "lexical/bm25_engine_state.hpp"
#include "lexical/bm25_file_format.hpp"
#include "logging/logger.hpp"
#include "storage/file_replacement.hpp"

namespace qlt::hybrid {
namespace {

using namespace bm25_file;

// The shortest text that reads back as exactly this float.
std::string every_digit(float value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

bool reads_back_exactly(float value) {
    const std::string text = six_digits(value);
    float read = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    return error == std::errc() && end == text.data() + text.size() && read == value;
}

bool version1_holds(const BM25Engine::State& state) {
    if (!reads_back_exactly(state.config.k1) || !reads_back_exactly(state.config.b)) return false;
    return std::ranges::none_of(state.documents, [](const auto& entry) {
        return entry.second.content.find("\\n") != std::string::npos;
    });
}

// Writes the content on one line: each line feed becomes a backslash and 'n', and in
// version 2 each backslash becomes two. Every other byte is written unchanged.
void write_escaped(std::ostream& out, std::string_view content, bool escape_backslashes) {
    const std::string_view special = escape_backslashes ? std::string_view("\n\\", 2) : "\n";
    for (size_t start = 0;;) {
        const size_t found = content.find_first_of(special, start);
        out << content.substr(start, found - start);
        if (found == std::string_view::npos) return;
        out << (content[found] == '\n' ? "\\n" : "\\\\");
        start = found + 1;
    }
}

void write_index_file(const BM25Engine::State& state, std::ostream& out) {
    const BM25Config& config = state.config;
    const bool version1 = version1_holds(state);
    const auto real = [version1](float value) {
        return version1 ? six_digits(value) : every_digit(value);
    };
    out << (version1 ? kVersion1 : kVersion2) << '\n'
        << kHeaderNames[K1] << real(config.k1) << '\n'
        << kHeaderNames[B] << real(config.b) << '\n'
        << kHeaderNames[MinTermLength] << config.min_term_length << '\n'
        << kHeaderNames[UseStemming] << (config.use_stemming ? '1' : '0') << '\n'
        << kHeaderNames[CaseSensitive] << (config.case_sensitive ? '1' : '0') << '\n'
        << kHeaderNames[TotalDocuments] << state.total_documents() << '\n'
        << kHeaderNames[TotalTerms] << state.total_terms << '\n'
        << kHeaderNames[AvgDocLength] << six_digits(state.avg_doc_length) << '\n'
        << kDocumentsStart << '\n';
    // In the order the documents were added: adding them again in this order rebuilds every
    // posting list in the same order, so equal scores come out in the same order too.
    std::vector<const BM25Engine::State::Documents::value_type*> documents;
    documents.reserve(state.documents.size());
    for (const auto& entry : state.documents) documents.push_back(&entry);
    std::ranges::sort(documents, {}, [](const auto* entry) { return entry->second.added; });
    for (const auto* entry : documents) {
        out << entry->first << '\t' << entry->second.length << '\t';
        write_escaped(out, entry->second.content, !version1);
        out << '\n';
    }
    out << kDocumentsEnd << '\n';
}

}  // namespace

Result<void> BM25Engine::save(const std::string& path) const {
    {
        std::shared_lock guard(state_->lock);
        const auto written = replace_file(
            path, {.cannot_open = "Failed to open file for writing: " + path, .cannot_write = "Failed to write file: " + path},
            [this](std::ostream& out) { write_index_file(*state_, out); });
        if (!written) return written;
    }
    Logger::instance().info("Saved BM25 engine to: " + path, __FILE__, __LINE__);
    return {};
}

}  // namespace qlt::hybrid
