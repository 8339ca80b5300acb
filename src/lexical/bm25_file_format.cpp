/*
 * Formats numbers identically for save's output and load's average check.
 */
#include "lexical/bm25_file_format.hpp"

#include <locale>
#include <sstream>

namespace qlt::hybrid::bm25_file {

std::string six_digits(double value) {
    std::ostringstream text;
    // A global locale could otherwise give "2,5", which load rejects.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

}  // namespace qlt::hybrid::bm25_file
