// BM25Engine::load: reads the index file that save writes, either version, and rebuilds the
// engine by adding every document again with the saved configuration. Nothing is taken on
// trust: every number must parse completely, the documents must give back the saved lengths
// and totals, and the file must end right after its end marker. Memory grows only with the
// bytes actually read, never with a count the file claims.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "lexical/bm25_engine.hpp"
#include "lexical/bm25_engine_state.hpp"
#include "lexical/bm25_file_format.hpp"
#include "logging/logger.hpp"

namespace qlt::hybrid {
namespace {

using namespace bm25_file;

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> parse_flag(std::string_view text) {
    if (text == "1") return true;
    if (text == "0") return false;
    return std::nullopt;
}

// The content of a document line: "\n" is a line feed; in version 2 "\\" is a backslash and
// any other backslash is malformed, in version 1 any other backslash is itself.
std::optional<std::string> unescape(std::string_view text, bool version2) {
    std::string content;
    content.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] != '\\') {
            content += text[i];
        } else if (next == 'n') {
            content += '\n';
            ++i;
        } else if (!version2) {
            content += '\\';
        } else if (next == '\\') {
            content += '\\';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return content;
}

class IndexFileReader {
public:
    explicit IndexFileReader(std::ifstream& in) : in_(in) {}

    // The next line without its line feed, or nothing at the end of the file. A last line
    // without a line feed means the file was cut short.
    Result<std::optional<std::string>> next_line() {
        std::string line;
        if (!std::getline(in_, line)) {
            if (in_.bad()) return fail(ErrorCode::IoError, "Failed to read BM25 index file");
            return std::optional<std::string>{};
        }
        ++line_number_;
        if (in_.eof()) return invalid("the file ends inside a line");
        return std::optional<std::string>(std::move(line));
    }

    // A header or marker line; a carriage return before its line feed is accepted.
    Result<std::string> header_line() {
        auto line = next_line();
        if (!line) return std::unexpected(line.error());
        if (!*line) return invalid("the file ends before its end marker");
        std::string text = std::move(**line);
        if (text.ends_with('\r')) text.pop_back();
        return text;
    }

    // The value after the key's name on the next header line.
    Result<std::string> header_value(HeaderKey key) {
        auto line = header_line();
        if (!line) return line;
        if (!line->starts_with(kHeaderNames[key])) {
            return invalid("expected \"" + std::string(kHeaderNames[key]) + "\"");
        }
        return line->substr(kHeaderNames[key].size());
    }

    std::unexpected<Error> invalid(const std::string& reason) const {
        return fail(ErrorCode::InvalidFormat, "Invalid BM25 index file: " + reason + " (line " +
                                                  std::to_string(line_number_) + ")");
    }

private:
    std::ifstream& in_;
    uint64_t line_number_ = 0;
};

struct Header {
    bool version2 = false;
    BM25Config config;
    uint64_t total_documents = 0;
    uint64_t total_terms = 0;
    std::string avg_doc_length;
};

Result<Header> read_header(IndexFileReader& reader) {
    Header header;
    auto format = reader.header_line();
    if (!format) return std::unexpected(format.error());
    if (*format != kVersion1 && *format != kVersion2) return reader.invalid("unknown format line");
    header.version2 = *format == kVersion2;

    std::array<std::string, kHeaderKeys> values;
    for (int key = 0; key < kHeaderKeys; ++key) {
        auto value = reader.header_value(static_cast<HeaderKey>(key));
        if (!value) return std::unexpected(value.error());
        values[key] = std::move(*value);
    }
    const auto k1 = parse_number<float>(values[K1]);
    const auto b = parse_number<float>(values[B]);
    const auto min_term_length = parse_number<uint64_t>(values[MinTermLength]);
    const auto use_stemming = parse_flag(values[UseStemming]);
    const auto case_sensitive = parse_flag(values[CaseSensitive]);
    const auto total_documents = parse_number<uint64_t>(values[TotalDocuments]);
    const auto total_terms = parse_number<uint64_t>(values[TotalTerms]);
    if (!k1 || !b || !min_term_length || !use_stemming || !case_sensitive || !total_documents ||
        !total_terms || !parse_number<double>(values[AvgDocLength])) {
        return reader.invalid("a header value does not parse");
    }
    header.config = BM25Config{*k1, *b, *min_term_length, *use_stemming, *case_sensitive};
    if (auto reason = non_finite_parameter(header.config)) return reader.invalid(*reason);
    header.total_documents = *total_documents;
    header.total_terms = *total_terms;
    header.avg_doc_length = values[AvgDocLength];

    auto start = reader.header_line();
    if (!start) return std::unexpected(start.error());
    if (*start != kDocumentsStart) return reader.invalid("expected the documents start marker");
    return header;
}

}  // namespace

Result<BM25Engine> BM25Engine::load(const std::string& path) {
    std::ifstream in;
    if (path.find('\0') == std::string::npos) in.open(std::filesystem::path(path), std::ios::binary);
    if (!in.is_open()) return fail(ErrorCode::IoError, "Failed to open file for reading: " + path);
    IndexFileReader reader(in);

    auto header = read_header(reader);
    if (!header) return std::unexpected(header.error());
    BM25Engine engine(header->config);
    State& state = *engine.state_;

    for (;;) {
        auto line = reader.next_line();
        if (!line) return std::unexpected(line.error());
        if (!*line) return reader.invalid("the file ends before its end marker");
        std::string_view text = **line;
        if (text.ends_with('\r') && text.substr(0, text.size() - 1) == kDocumentsEnd) break;
        if (text == kDocumentsEnd) break;

        const size_t first_tab = text.find('\t');
        const size_t second_tab = first_tab == std::string_view::npos ? first_tab
                                                                       : text.find('\t', first_tab + 1);
        if (second_tab == std::string_view::npos) return reader.invalid("a document line lacks a field");
        const auto id = parse_number<uint64_t>(text.substr(0, first_tab));
        const auto length = parse_number<uint64_t>(text.substr(first_tab + 1, second_tab - first_tab - 1));
        const auto content = unescape(text.substr(second_tab + 1), header->version2);
        if (!id || !length || !content) return reader.invalid("a document line does not parse");
        if (state.documents.contains(*id)) return reader.invalid("a document id occurs twice");
        if (!engine.add_document(*id, *content)) return reader.invalid("a document has no terms");
        if (state.documents.at(*id).length != *length) {
            return reader.invalid("a document's length does not match its content");
        }
    }
    auto after_end = reader.next_line();
    if (!after_end) return std::unexpected(after_end.error());
    if (*after_end) return reader.invalid("lines follow the end marker");
    if (state.total_documents() != header->total_documents || state.total_terms != header->total_terms ||
        six_digits(state.avg_doc_length) != header->avg_doc_length) {
        return reader.invalid("the totals do not match the documents");
    }
    Logger::instance().info("Loaded BM25 engine from: " + path, __FILE__, __LINE__);
    return engine;
}

}  // namespace qlt::hybrid
