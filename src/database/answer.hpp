// One hit of a question put to the database: the fused score, each side's score and rank, the
// record, and the passage of its text that best matches the question.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record_fields.hpp"
#include "core/records.hpp"
#include "fusion/fusion_types.hpp"

namespace qlt {

// Which rankings a question is answered from.
enum class AnswerMode : int32_t {
    Hybrid = 0,   // the vector and the lexical ranking, fused
    Vector = 1,   // nearest vectors alone
    Lexical = 2,  // BM25 over the kept texts alone
};

// How a question's two rankings are fused unless the caller says otherwise: max-normalised
// scores keep the margin of a clear lexical or vector winner, which ranks flatten; on real text
// (bench/bench_answers.py) it answers best of the five methods.
inline constexpr hybrid::HybridSearchConfig kAnswerFusion{.fusion = hybrid::FusionMethod::WeightedSum};

struct Answer {
    uint64_t id = 0;
    float score = 0.0f;
    float vector_score = 0.0f;
    float lexical_score = 0.0f;
    uint64_t vector_rank = 0;
    uint64_t lexical_rank = 0;
    std::optional<Metadata> metadata;
    std::string snippet;
    std::vector<std::pair<uint64_t, uint64_t>> matches;
};

inline constexpr std::tuple kAnswerFields{
    Field{"id", &Answer::id, FieldAccess::ReadOnly, "Record ID"},
    Field{"score", &Answer::score, FieldAccess::ReadOnly, "Fused score (the side's own score in a single mode)"},
    Field{"vector_score", &Answer::vector_score, FieldAccess::ReadOnly, "Vector similarity score (0 when the vector side missed it)"},
    Field{"lexical_score", &Answer::lexical_score, FieldAccess::ReadOnly, "BM25 score (0 when the lexical side missed it)"},
    Field{"vector_rank", &Answer::vector_rank, FieldAccess::ReadOnly, "Rank in the vector list, from 1 (0 when absent)"},
    Field{"lexical_rank", &Answer::lexical_rank, FieldAccess::ReadOnly, "Rank in the lexical list, from 1 (0 when absent)"},
    Field{"metadata", &Answer::metadata, FieldAccess::ReadOnly, "The record's metadata"},
    Field{"snippet", &Answer::snippet, FieldAccess::ReadOnly, "The passage of the kept text that best matches the question"},
    Field{"matches", &Answer::matches, FieldAccess::ReadOnly, "(start, end) offsets of the matched words in snippet"},
};

}  // namespace qlt
