// Kept texts and questions: the text of a record, and answers fused from the vector ranking and
// the BM25 ranking over the kept texts, each with the passage that best matches the question.
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/saturating.hpp"
#include "core/usable_vector.hpp"
#include "database/kept_texts.hpp"
#include "database/record_filter.hpp"
#include "database/vector_database.hpp"
#include "embedding/encoders.hpp"
#include "fusion/hybrid_search_engine.hpp"
#include "index/hnsw_index.hpp"
#include "storage/metadata_store.hpp"

namespace qlt {
namespace {

// Each side's list is this deep (or k, when larger), so that a document ranked low on one side
// and high on the other still meets itself in the fusion.
constexpr uint64_t kCandidateDepth = 100;
// A question is a sentence or a paragraph; far longer ones are mistakes that would cost the
// encoder and the index much time.
constexpr size_t kMaxQuestionBytes = 64 * 1024;

Result<void> check_question(std::string_view question) {
    if (question.size() > kMaxQuestionBytes) {
        return fail(ErrorCode::InvalidQuery, "Question too long: " + std::to_string(question.size()) +
                                                 " bytes, at most " + std::to_string(kMaxQuestionBytes));
    }
    if (question.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) {
        return fail(ErrorCode::InvalidQuery, "Empty question");
    }
    return {};
}

// Fused scores, with ties broken the same way every time: the better of the two ranks first,
// then ascending id.
bool answers_before(const Answer& a, const Answer& b) {
    const auto best_rank = [](const Answer& answer) {
        const uint64_t vector = answer.vector_rank ? answer.vector_rank : UINT64_MAX;
        const uint64_t lexical = answer.lexical_rank ? answer.lexical_rank : UINT64_MAX;
        return std::min(vector, lexical);
    };
    if (a.score != b.score) return a.score > b.score;
    if (best_rank(a) != best_rank(b)) return best_rank(a) < best_rank(b);
    return a.id < b.id;
}

// Every candidate of either list with its score and rank on each side, scored by the fusion (or
// by its one side), best first.
Result<std::vector<Answer>> fused(const std::vector<QueryResult>& by_vector,
                                  const std::vector<hybrid::BM25Result>& by_text,
                                  const hybrid::HybridSearchConfig& fusion, AnswerMode mode) {
    std::unordered_map<uint64_t, Answer> candidates;
    for (size_t r = 0; r < by_vector.size(); ++r) {
        Answer& answer = candidates[by_vector[r].id];
        answer.id = by_vector[r].id;
        answer.vector_score = by_vector[r].score;
        answer.vector_rank = r + 1;
    }
    for (size_t r = 0; r < by_text.size(); ++r) {
        Answer& answer = candidates[by_text[r].id];
        answer.id = by_text[r].id;
        answer.lexical_score = by_text[r].score;
        answer.lexical_rank = r + 1;
    }
    if (mode == AnswerMode::Hybrid) {
        auto scored = hybrid::HybridSearchEngine(fusion).combine(by_vector, by_text, candidates.size());
        if (!scored) return std::unexpected(scored.error());
        for (const auto& hit : *scored) candidates[hit.id].score = hit.combined_score;
    } else {
        for (auto& [id, answer] : candidates) {
            answer.score = mode == AnswerMode::Vector ? answer.vector_score : answer.lexical_score;
        }
    }
    std::vector<Answer> answers;
    answers.reserve(candidates.size());
    for (auto& [id, answer] : candidates) answers.push_back(std::move(answer));
    std::ranges::sort(answers, answers_before);
    return answers;
}

}  // namespace

Result<std::optional<std::string>> VectorDatabase::get_text(uint64_t id) const {
    const auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    if (!kept_texts_ || !metadata_store_->contains(id)) return std::optional<std::string>();
    return kept_texts_->text(id);
}

Result<void> VectorDatabase::set_text(uint64_t id, std::string_view text) {
    const auto guard = write_access();
    if (!guard) return std::unexpected(guard.error());
    if (!kept_texts_) return fail(ErrorCode::InvalidDocument, std::string(kKeepsNoTexts));
    if (!metadata_store_->contains(id)) {
        return fail(ErrorCode::NotFound, "No record with id " + std::to_string(id));
    }
    return kept_texts_->put(id, text);
}

Result<std::vector<Answer>> VectorDatabase::hybrid_search(std::string_view question, const QueryOptions& options,
                                                          const hybrid::HybridSearchConfig& fusion,
                                                          std::optional<VectorView> vector, AnswerMode mode) const {
    if (!keeps_texts()) return fail(ErrorCode::NotSupported, std::string(kKeepsNoTexts));
    if (auto usable = check_question(question); !usable) return std::unexpected(usable.error());
    // The question is encoded before the lock is taken: encoding is the slow part.
    std::vector<float> encoded;
    if (mode != AnswerMode::Lexical && !vector) {
        const auto encoder = text_encoder();
        if (!encoder) return fail(ErrorCode::NotSupported, std::string(kTextQueryUnsupported));
        auto made = encoder->encode(question);
        if (!made) return std::unexpected(made.error());
        encoded = std::move(*made);
        vector = VectorView{encoded.data(), static_cast<uint32_t>(encoded.size())};
    }
    if (vector) {
        if (vector->size != config_.dimension) return fail(ErrorCode::DimensionMismatch, "Query dimension mismatch");
        if (const auto unusable = unusable_values(*vector)) {
            return fail(ErrorCode::InvalidQuery, "Query " + std::string(*unusable));
        }
    }

    const auto guard = read_access();
    if (!guard) return std::unexpected(guard.error());
    if (!kept_texts_) return fail(ErrorCode::NotSupported, std::string(kKeepsNoTexts));
    if (options.k == 0) return std::vector<Answer>{};
    if (auto prepared = kept_texts_->prepare_search(); !prepared) return std::unexpected(prepared.error());
    const uint64_t depth = std::max(options.k, kCandidateDepth);
    std::vector<QueryResult> by_vector;
    if (mode != AnswerMode::Lexical) {
        auto nearest = vector_candidates(*vector, options, depth);
        if (!nearest) return std::unexpected(nearest.error());
        by_vector = std::move(*nearest);
    }
    const MetadataTable& records = metadata_store_->table();
    const std::vector<std::string> terms = kept_texts_->terms_of(question);
    std::vector<hybrid::BM25Result> by_text;
    if (mode != AnswerMode::Vector) {
        const auto asked_for = [&](uint64_t id) {
            const auto found = records.find(id);
            return found != records.end() && matches(found->second.fields(), options);
        };
        // The index holds the texts of live records only; without a filter it may prune.
        by_text = kept_texts_->search(terms, depth, restricts(options) ? hybrid::DocumentFilter(asked_for) : nullptr);
    }

    auto answers = fused(by_vector, by_text, fusion, mode);
    if (!answers) return answers;
    std::unordered_set<std::string_view> dates;
    std::erase_if(*answers, [&](const Answer& answer) {
        return options.deduplicate_by_date && !dates.insert(records.at(answer.id).fields().date).second;
    });
    if (answers->size() > options.k) answers->resize(options.k);

    for (Answer& answer : *answers) {
        if (options.include_metadata) answer.metadata = records.at(answer.id).with_id(answer.id);
        auto text = kept_texts_->text(answer.id);
        if (!text) return std::unexpected(text.error());
        if (!*text) continue;
        hybrid::Passage passage = kept_texts_->passage(**text, terms);
        answer.snippet = std::move(passage.text);
        answer.matches = std::move(passage.matches);
    }
    return answers;
}

Result<std::vector<QueryResult>> VectorDatabase::vector_candidates(VectorView vector, const QueryOptions& options,
                                                                   uint64_t depth) const {
    QueryOptions side = options;
    side.k = std::min(depth, std::max(options.k, index_->size()));
    side.deduplicate_by_date = false;
    // The fusion reads the whole list, so its tail must be as good as its head: the graph is
    // walked at least twice as wide as the list is long.
    const uint64_t breadth = options.ef_search != 0 ? options.ef_search : index_->ef_search();
    side.ef_search = std::max(breadth, saturating_multiply<uint64_t>(side.k, 2));
    auto table = nearest_table(VectorRows{vector.data, 1, vector.size}, side);
    if (!table) return std::unexpected(table.error());
    std::vector<QueryResult> nearest;
    for (size_t i = 0; i < table->columns && table->ids[i] != 0; ++i) {
        nearest.push_back(QueryResult{table->ids[i], table->distances[i], 1.0f - table->distances[i], std::nullopt});
    }
    return nearest;
}

}  // namespace qlt
