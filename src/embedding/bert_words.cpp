#include "embedding/bert_words.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "embedding/unicode_properties.hpp"
#include "embedding/utf8.hpp"

namespace qlt {
namespace {

using unicode::CharClass;

// Takes the decomposed characters of the cleaned text one by one and assembles the words.
class WordAssembler {
public:
    explicit WordAssembler(const BertWordVisitor& visit) : visit_(visit) {}

    void add(char32_t c) {
        // Canonical ordering: a run of combining marks is sorted by combining class before it
        // is used. Only marks that survive stripping (spacing marks with a class) are affected,
        // but the run must still be delimited by every starter, stripped or not.
        if (uint8_t combining = unicode::combining_class(c)) {
            marks_.push_back({c, combining});
            return;
        }
        settle_marks();
        accept(c);
    }

    void finish() {
        settle_marks();
        end_word();
    }

private:
    struct Mark {
        char32_t code_point;
        uint8_t combining_class;
    };

    void settle_marks() {
        if (marks_.empty()) return;
        std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) {
            return a.combining_class < b.combining_class;
        });
        for (const Mark& mark : marks_) accept(mark.code_point);
        marks_.clear();
    }

    void accept(char32_t c) {
        switch (unicode::char_class(c)) {
        case CharClass::Word:
        case CharClass::Ideograph:
            append_utf8(word_, unicode::to_lower(c));
            ++code_points_;
            break;
        case CharClass::Whitespace:
            end_word();
            break;
        case CharClass::Punctuation:
            end_word();
            append_utf8(word_, c);
            code_points_ = 1;
            end_word();
            break;
        case CharClass::NonspacingMark:  // the accent stripping
        case CharClass::Removed:         // never produced by a decomposition
            break;
        }
    }

    void end_word() {
        if (word_.empty()) return;
        visit_(word_, code_points_);
        word_.clear();
        code_points_ = 0;
    }

    const BertWordVisitor& visit_;
    std::string word_;
    size_t code_points_ = 0;
    std::vector<Mark> marks_;
};

}  // namespace

void split_bert_words(std::string_view text, const BertWordVisitor& visit) {
    WordAssembler words(visit);
    unicode::Decomposition decomposed;
    for (size_t pos = 0; pos < text.size();) {
        const DecodedCodePoint decoded = decode_utf8(text, pos);
        pos += decoded.length;
        const char32_t c = decoded.code_point;
        switch (unicode::char_class(c)) {
        case CharClass::Removed:
            break;
        case CharClass::Whitespace:
            words.add(U' ');
            break;
        case CharClass::Ideograph:  // spaces around it make it a word of its own
            words.add(U' ');
            for (size_t i = 0, n = unicode::decompose(c, decomposed); i < n; ++i) words.add(decomposed[i]);
            words.add(U' ');
            break;
        default:
            for (size_t i = 0, n = unicode::decompose(c, decomposed); i < n; ++i) words.add(decomposed[i]);
        }
    }
    words.finish();
}

}  // namespace qlt
