// Feeds markdown to find_chart_refs and compares it with PCRE2 running the pattern it stands
// for; the first line, taken as a chart's path, goes to chart_metadata (which reads no file).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "ingest/chart_metadata.hpp"
#include "ingest/text_scanners.hpp"

namespace {

// "!\[.*?\]\((.*?\.png)\)" with "." as any byte but LF and CR, as the scanner reads it.
class ChartRefPattern {
public:
    ChartRefPattern() {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(!\[[^\r\n]*?\]\(([^\r\n]*?\.png)\))"),
                              PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
        QLT_FUZZ_CHECK(code_ != nullptr);
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
        context_ = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context_, 1'000'000);
    }

    // Group 1 of every successive match, or nothing when PCRE2 gives up on the text.
    std::optional<std::vector<std::string_view>> find_all(std::string_view text) const {
        std::vector<std::string_view> refs;
        for (size_t from = 0;;) {
            const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                                       data_, context_);
            if (rc == PCRE2_ERROR_NOMATCH) return refs;
            if (rc < 0) return std::nullopt;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
            refs.push_back(text.substr(ovector[2], ovector[3] - ovector[2]));
            from = ovector[1];
        }
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
    pcre2_match_context* context_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt;
    static const ChartRefPattern pattern;
    const std::string_view input = fuzz::as_text(data, size);
    const auto refs = find_chart_refs(input);
    // Lazy patterns cost PCRE2 time cubic in a line's length; short texts keep the run fast.
    if (size <= 2048) {
        if (const auto expected = pattern.find_all(input)) QLT_FUZZ_CHECK(refs == *expected);
    }

    const std::string_view path = input.substr(0, std::min(input.find('\n'), input.size()));
    const Metadata metadata = chart_metadata(std::string(path));
    QLT_FUZZ_CHECK(metadata.type == DocumentType::Chart);
    QLT_FUZZ_CHECK(metadata.date.empty() || metadata.date.size() == 10);
    return 0;
}
