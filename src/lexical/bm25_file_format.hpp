// The fixed texts of the BM25 index file, shared by its writer and its reader.
//
// Version 1 is the plain snapshot. It cannot hold every engine exactly: a document with a
// backslash before "n" reads back with a line break there, and a k1 or b with more than six
// significant digits reads back rounded. Only such an engine is written in version 2, which
// also escapes each backslash as two and writes k1 and b with every digit they need; every
// other engine is written in version 1, byte for byte as before.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qlt::hybrid::bm25_file {

inline constexpr std::string_view kVersion1 = "BM25_ENGINE_V1";
inline constexpr std::string_view kVersion2 = "BM25_ENGINE_V2";
inline constexpr std::string_view kDocumentsStart = "DOCUMENTS_START";
inline constexpr std::string_view kDocumentsEnd = "DOCUMENTS_END";

// The header lines between the format line and the start marker, in file order.
enum HeaderKey { K1, B, MinTermLength, UseStemming, CaseSensitive, TotalDocuments, TotalTerms,
                 AvgDocLength, kHeaderKeys };
inline constexpr std::array<std::string_view, kHeaderKeys> kHeaderNames = {
    "k1=", "b=", "min_term_length=", "use_stemming=", "case_sensitive=",
    "total_documents=", "total_terms=", "avg_doc_length="};

// The value in an output stream's default format (printf %g, 6 significant digits, whatever
// the user's locale): version 1 writes every real number so, version 2 the average.
std::string six_digits(double value);

}  // namespace qlt::hybrid::bm25_file
