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

    // An ASCII character: it neither decomposes nor combines, and its class and lower case
    // come from plain arrays. Most text is ASCII, so this is the hot path.
    void add_ascii(uint8_t c) {
        settle_marks();
        accept(unicode::kAsciiClasses[c], static_cast<char32_t>(unicode::kAsciiLowercase[c]));
    }

    void add(char32_t c) {
        if (c < 0x80) return add_ascii(static_cast<uint8_t>(c));
        add(c, unicode::char_class(c));
    }

    // A character other than ASCII, with its class.
    void add(char32_t c, CharClass kind) {
        // Canonical ordering sorts each run of combining marks (characters with a combining
        // class) by class. Non-spacing marks are dropped afterwards anyway, and a stable sort
        // keeps the order of the others whether or not they were sorted among them, so only
        // the rare spacing marks with a class are held back; every starter (class 0) still
        // ends the run.
        if (uint8_t combining = unicode::combining_class(c)) {
            if (kind != CharClass::NonspacingMark) marks_.push_back({c, kind, combining});
            return;
        }
        settle_marks();
        accept(kind, lowered(c, kind));
    }

    void finish() {
        settle_marks();
        end_word();
    }

private:
    struct Mark {
        char32_t code_point;
        CharClass kind;
        uint8_t combining_class;
    };

    // Only word characters have a lower case.
    static char32_t lowered(char32_t c, CharClass kind) {
        return kind == CharClass::Word ? unicode::to_lower(c) : c;
    }

    void settle_marks() {
        if (!marks_.empty()) accept_marks_in_canonical_order();
    }

    void accept_marks_in_canonical_order() {
        std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) {
            return a.combining_class < b.combining_class;
        });
        for (const Mark& mark : marks_) accept(mark.kind, lowered(mark.code_point, mark.kind));
        marks_.clear();
    }

    // `c` is already lower-cased.
    void accept(CharClass kind, char32_t c) {
        switch (kind) {
        case CharClass::Word:
        case CharClass::Ideograph:
            append(c);
            ++code_points_;
            break;
        case CharClass::Whitespace:
            end_word();
            break;
        case CharClass::Punctuation:
            end_word();
            append(c);
            code_points_ = 1;
            end_word();
            break;
        case CharClass::NonspacingMark:  // the accent stripping
        case CharClass::Removed:         // never produced by a decomposition
            break;
        }
    }

    void append(char32_t c) {
        if (c < 0x80) word_.push_back(static_cast<char>(c));
        else append_utf8(word_, c);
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
    // Most characters do not decompose and keep the class already looked up.
    const auto add_decomposition = [&](char32_t c, CharClass kind) {
        const size_t length = unicode::decompose(c, decomposed);
        if (length == 1 && decomposed[0] == c) return words.add(c, kind);
        for (size_t i = 0; i < length; ++i) words.add(decomposed[i]);
    };
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<uint8_t>(text[pos]);
        if (byte < 0x80) {
            // Removed characters go before anything else happens, so marks around them still
            // form one run.
            if (unicode::kAsciiClasses[byte] != CharClass::Removed) words.add_ascii(byte);
            ++pos;
            continue;
        }
        const DecodedCodePoint decoded = decode_utf8(text, pos);
        pos += decoded.length;
        const char32_t c = decoded.code_point;
        switch (const CharClass kind = unicode::char_class(c)) {
        case CharClass::Removed:
            break;
        case CharClass::Whitespace:
            words.add_ascii(' ');
            break;
        case CharClass::Ideograph:  // spaces around it make it a word of its own
            words.add_ascii(' ');
            add_decomposition(c, kind);
            words.add_ascii(' ');
            break;
        default:
            add_decomposition(c, kind);
        }
    }
    words.finish();
}

}  // namespace qlt
