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
using hybrid::kBM25ConfigFields;
using hybrid::kBM25ResultFields;
using hybrid::kHybridResultFields;
using hybrid::kHybridSearchConfigFields;

// Each record type is registered before the engine whose signatures name it, so that pybind11 can
// write Python names into the generated docstrings. combine also takes QueryResult, which is not
// registered here and must be by the time combine is called.
void register_hybrid(py::module_& m) {
    py::class_<BM25Config> bm25_config(m, "BM25Config");
    bm25_config.def(py::init<>());
    // Attributes and value protocols are both driven by the same field table, so a field added to
    // the table reaches both without a change here.
    add_field_attributes(bm25_config, kBM25ConfigFields);
    // The two config types get a constructor taking keywords; the two result types have just the
    // empty one and are filled through their attributes.
    add_keyword_constructor(bm25_config);
    add_value_protocols(bm25_config, kBM25ConfigFields);

    // Results can be made in Python as well as returned by search: a script may build BM25Result
    // objects from another lexical source and give them to combine.
    py::class_<BM25Result> bm25_result(m, "BM25Result");
    bm25_result.def(py::init<>());
    add_field_attributes(bm25_result, kBM25ResultFields);
    add_value_protocols(bm25_result, kBM25ResultFields);

    // The holder is a shared_ptr, and the config constructor and load below both return one. A
    // change of holder has to be made in all three places.
    py::class_<BM25Engine, std::shared_ptr<BM25Engine>>(m, "BM25Engine")
        .def(py::init<>(), "Create BM25 engine with default config")
        .def(py::init([](const BM25Config& config) {
                 // create() can refuse a config, and unwrap then raises before any Python object
                 // exists. The constructor without arguments has no Result to check.
                 return std::make_shared<BM25Engine>(unwrap(BM25Engine::create(config)));
             }),
             py::arg("config"), "Create BM25 engine with custom config")
        .def(
            "add_document",
            [](BM25Engine& self, uint64_t id, const std::string& content) {
                // The content is already a C++ string when the lock is released, and unwrap runs
                // once the lock is back, so an error is raised with it held.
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
                // k and min_score go to the engine as given; what it refuses comes back through
                // the Result.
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
                // save and load turn the path into a string in the same way, so one Path object
                // names the same file for both.
                unwrap(without_gil([&] { return self.save(path.string()); }));
            },
            py::arg("path"), "Save index to file")
        .def_static(
            "load",
            [](const std::filesystem::path& path) {
                // A static function that makes a new engine and leaves existing ones alone. unwrap
                // is evaluated before make_shared runs, so a failed load creates no engine.
                return std::make_shared<BM25Engine>(unwrap(without_gil([&] { return BM25Engine::load(path.string()); })));
            },
            py::arg("path"),
            "Load an index file written by save into a new engine that answers every search "
            "exactly as the saved one did; raises RuntimeError when the file cannot be read or "
            "is not a complete index file");

    // export_values also places the names in the module itself, so RRF can be reached there as
    // well as through FusionMethod. A new value must not share its name with anything else in the
    // module.
    py::enum_<FusionMethod>(m, "FusionMethod")
        .value("WeightedSum", FusionMethod::WeightedSum, "Weighted combination of scores")
        .value("RRF", FusionMethod::RRF, "Reciprocal Rank Fusion")
        .value("CombSUM", FusionMethod::CombSUM, "Sum of normalized scores")
        .value("CombMNZ", FusionMethod::CombMNZ, "CombSUM * number of matching systems")
        .value("Borda", FusionMethod::Borda, "Borda count voting")
        .export_values();

    py::class_<HybridSearchConfig> hybrid_config(m, "HybridSearchConfig");
    hybrid_config.def(py::init<>());
    add_field_attributes(hybrid_config, kHybridSearchConfigFields);
    add_keyword_constructor(hybrid_config);
    add_value_protocols(hybrid_config, kHybridSearchConfigFields);

    py::class_<HybridResult> hybrid_result(m, "HybridResult");
    hybrid_result.def(py::init<>());
    add_field_attributes(hybrid_result, kHybridResultFields);
    add_value_protocols(hybrid_result, kHybridResultFields);

    // This engine's constructor takes the config directly, without a Result, so the binding has
    // nothing to unwrap there; combine does return one. The static score functions are bound as
    // they are and run with the interpreter lock held.
    py::class_<HybridSearchEngine>(m, "HybridSearchEngine")
        .def(py::init<>(), "Create hybrid search engine with default config")
        .def(py::init<const HybridSearchConfig&>(), py::arg("config"),
             "Create hybrid search engine with custom config")
        .def(
            "combine",
            [](const HybridSearchEngine& self, const std::vector<QueryResult>& vector_results,
               const std::vector<BM25Result>& lexical_results, uint64_t k) {
                // pybind11 has copied both Python lists into C++ vectors by now, so other threads
                // may change those lists during the unlocked call without affecting it.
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
