// BM25Config, BM25Result, BM25Engine, FusionMethod, HybridSearchConfig, HybridResult and
// HybridSearchEngine.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>

#include "conversions.hpp"
#include "record_protocols.hpp"
#include "lexical/bm25_engine.hpp"
#include "fusion/hybrid_search_engine.hpp"

namespace qlt::bindings {

using hybrid::BM25Config;
using hybrid::BM25Engine;
using hybrid::BM25Result;
using hybrid::FusionMethod;
using hybrid::HybridResult;
using hybrid::HybridSearchConfig;
using hybrid::HybridSearchEngine;

void register_hybrid(py::module_& m) {
    py::class_<BM25Config> bm25_config(m, "BM25Config");
    bm25_config
        .def(py::init<>())
        .def_readwrite("k1", &BM25Config::k1, "Term frequency saturation parameter (default: 1.2)")
        .def_readwrite("b", &BM25Config::b, "Length normalization parameter (default: 0.75)")
        .def_readwrite("min_term_length", &BM25Config::min_term_length,
                       "Minimum term length (default: 2)")
        .def_readwrite("use_stemming", &BM25Config::use_stemming,
                       "Enable Porter stemming (default: true)")
        .def_readwrite("case_sensitive", &BM25Config::case_sensitive,
                       "Case sensitive search (default: false)");
    add_keyword_constructor(bm25_config);
    add_value_protocols<&BM25Config::k1, &BM25Config::b, &BM25Config::min_term_length,
                        &BM25Config::use_stemming, &BM25Config::case_sensitive>(bm25_config);


    py::class_<BM25Result> bm25_result(m, "BM25Result");
    bm25_result
        .def(py::init<>())
        .def_readonly("id", &BM25Result::id, "Document ID")
        .def_readonly("score", &BM25Result::score, "BM25 score")
        .def_readonly("matched_terms", &BM25Result::matched_terms, "List of matched terms");
    add_value_protocols<&BM25Result::id, &BM25Result::score, &BM25Result::matched_terms>(
        bm25_result);


    py::class_<BM25Engine, std::shared_ptr<BM25Engine>>(m, "BM25Engine")
        .def(py::init<>(), "Create BM25 engine with default config")
        .def(py::init([](const BM25Config& config) {
                 return std::make_shared<BM25Engine>(unwrap(BM25Engine::create(config)));
             }),
             py::arg("config"), "Create BM25 engine with custom config")
        .def(
            "add_document",
            [](BM25Engine& self, uint64_t id, const std::string& content) {
                unwrap(without_gil([&] { return self.add_document(id, content); }));
            },
            py::arg("id"), py::arg("content"), "Add document to index")
        .def(
            "remove_document",
            [](BM25Engine& self, uint64_t id) { unwrap(self.remove_document(id)); },
            py::arg("id"), "Remove document from index")
        .def(
            "update_document",
            [](BM25Engine& self, uint64_t id, const std::string& content) {
                unwrap(without_gil([&] { return self.update_document(id, content); }));
            },
            py::arg("id"), py::arg("content"), "Update document in index")
        .def(
            "search",
            [](const BM25Engine& self, const std::string& query, uint64_t k, float min_score) {
                return unwrap(without_gil([&] { return self.search(query, k, min_score); }));
            },
            py::arg("query"), py::arg("k") = 10, py::arg("min_score") = 0.0f, "Search documents")
        .def("document_count", &BM25Engine::document_count, "Get number of indexed documents")
        .def("term_count", &BM25Engine::term_count, "Get number of unique terms")
        .def("average_document_length", &BM25Engine::average_document_length,
             "Get average document length")
        .def(
            "save",
            [](const BM25Engine& self, const std::filesystem::path& path) {
                unwrap(without_gil([&] { return self.save(path.string()); }));
            },
            py::arg("path"), "Save index to file")
        .def_static(
            "load",
            [](const std::filesystem::path& path) {
                return std::make_shared<BM25Engine>(unwrap(without_gil([&] { return BM25Engine::load(path.string()); })));
            },
            py::arg("path"),
            "Load an index file written by save into a new engine that answers every search "
            "exactly as the saved one did; raises RuntimeError when the file cannot be read or "
            "is not a complete index file");

    py::enum_<FusionMethod>(m, "FusionMethod")
        .value("WeightedSum", FusionMethod::WeightedSum, "Weighted combination of scores")
        .value("RRF", FusionMethod::RRF, "Reciprocal Rank Fusion")
        .value("CombSUM", FusionMethod::CombSUM, "Sum of normalized scores")
        .value("CombMNZ", FusionMethod::CombMNZ, "CombSUM * number of matching systems")
        .value("Borda", FusionMethod::Borda, "Borda count voting")
        .export_values();

    py::class_<HybridSearchConfig> hybrid_config(m, "HybridSearchConfig");
    hybrid_config
        .def(py::init<>())
        .def_readwrite("vector_weight", &HybridSearchConfig::vector_weight,
                       "Weight for vector search (default: 0.7)")
        .def_readwrite("lexical_weight", &HybridSearchConfig::lexical_weight,
                       "Weight for lexical search (default: 0.3)")
        .def_readwrite("fusion", &HybridSearchConfig::fusion, "Fusion method (default: RRF)")
        .def_readwrite("rrf_k", &HybridSearchConfig::rrf_k, "RRF constant (default: 60)")
        .def_readwrite("rerank", &HybridSearchConfig::rerank, "Apply reranking (default: true)");
    add_keyword_constructor(hybrid_config);
    add_value_protocols<&HybridSearchConfig::vector_weight, &HybridSearchConfig::lexical_weight,
                        &HybridSearchConfig::fusion, &HybridSearchConfig::rrf_k,
                        &HybridSearchConfig::rerank>(hybrid_config);


    py::class_<HybridResult> hybrid_result(m, "HybridResult");
    hybrid_result
        .def(py::init<>())
        .def_readonly("id", &HybridResult::id, "Document ID")
        .def_readonly("combined_score", &HybridResult::combined_score, "Combined score")
        .def_readonly("vector_score", &HybridResult::vector_score, "Vector similarity score")
        .def_readonly("lexical_score", &HybridResult::lexical_score, "Lexical (BM25) score")
        .def_readonly("matched_keywords", &HybridResult::matched_keywords,
                      "Matched keywords from lexical search");
    add_value_protocols<&HybridResult::id, &HybridResult::combined_score,
                        &HybridResult::vector_score, &HybridResult::lexical_score,
                        &HybridResult::metadata, &HybridResult::matched_keywords>(hybrid_result);


    py::class_<HybridSearchEngine>(m, "HybridSearchEngine")
        .def(py::init<>(), "Create hybrid search engine with default config")
        .def(py::init<const HybridSearchConfig&>(), py::arg("config"),
             "Create hybrid search engine with custom config")
        .def(
            "combine",
            [](const HybridSearchEngine& self, const std::vector<QueryResult>& vector_results,
               const std::vector<BM25Result>& lexical_results, uint64_t k) {
                return unwrap(without_gil([&] { return self.combine(vector_results, lexical_results, k); }));
            },
            py::arg("vector_results"), py::arg("lexical_results"), py::arg("k") = 10,
            "Combine vector and lexical search results")
        .def_static("weighted_sum", &HybridSearchEngine::weighted_sum, py::arg("vec_score"),
                    py::arg("lex_score"), py::arg("vec_weight"), "Calculate weighted sum fusion")
        .def_static("reciprocal_rank_fusion", &HybridSearchEngine::reciprocal_rank_fusion,
                    py::arg("vec_rank"), py::arg("lex_rank"), py::arg("k"), "Calculate RRF fusion")
        .def_static("comb_sum", &HybridSearchEngine::comb_sum, py::arg("vec_score"),
                    py::arg("lex_score"), "Calculate CombSUM fusion")
        .def_static("comb_mnz", &HybridSearchEngine::comb_mnz, py::arg("vec_score"),
                    py::arg("lex_score"), py::arg("num_systems"), "Calculate CombMNZ fusion");
}

}  // namespace qlt::bindings
