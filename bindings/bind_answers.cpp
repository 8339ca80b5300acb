// Kept texts and questions: the Answer record, and the VectorDatabase calls that keep texts and
// answer questions. Registered after the documented names.
#include <pybind11/stl.h>

#include "conversions.hpp"
#include "database/vector_database.hpp"
#include "record_protocols.hpp"

namespace qlt::bindings {
namespace {

// Adds the Answer record and three methods to the Python module, the methods on the VectorDatabase
// class that the module already holds. Each method runs its database call without the interpreter
// lock and passes the result through unwrap once the lock is held again. The search method first
// turns its Python arguments into C++ values; the mode name must match exactly, so "Hybrid" raises
// ValueError.
AnswerMode mode_named(const std::string& name) {
    if (name == "hybrid") return AnswerMode::Hybrid;
    if (name == "vector") return AnswerMode::Vector;
    if (name == "lexical") return AnswerMode::Lexical;
    throw py::value_error("mode must be \"hybrid\", \"vector\" or \"lexical\", not \"" + name + "\"");
}

}  // namespace

void register_answers(py::module_& m) {
    py::class_<Answer> answer(m, "Answer");
    // The same field table feeds the attributes and the value protocols below, so the two cover
    // the same fields.
    add_field_attributes(answer, kAnswerFields);
    answer.def("__repr__", [](const Answer& self) {
        // to_string prints six decimals: a score of 0.5 shows as score=0.500000.
        return "<Answer id=" + std::to_string(self.id) + " score=" + std::to_string(self.score) + ">";
    });
    add_value_protocols(answer, kAnswerFields);

    using Db = VectorDatabase;
    // Borrows the existing class instead of declaring it again. VectorDatabase must already be
    // registered on the module, or the attribute lookup raises an error.
    auto database = py::reinterpret_borrow<py::class_<Db>>(m.attr("VectorDatabase"));
    database
        .def("get_text", [](Db& db, uint64_t id) {
                return kept_text(unwrap(without_gil([&] { return db.get_text(id); })));
            }, py::arg("id"), "The text kept with the record, or None")
        .def("set_text", [](Db& db, uint64_t id, const std::string& text) {
                unwrap(without_gil([&] { return db.set_text(id, text); }));
            }, py::arg("id"), py::arg("text"),
            "Keep (or replace) the text of a record; its vector is unchanged")
        .def("hybrid_search",
             [](Db& db, const std::string& question, std::optional<QueryOptions> options,
                std::optional<hybrid::HybridSearchConfig> fusion, std::optional<FloatArray> vector,
                const std::string& mode) {
                 // An unknown mode is rejected here, before the lock is released and any search
                 // starts.
                 const AnswerMode answer_mode = mode_named(mode);
                 std::optional<VectorView> view;
                 // The view is made while the lock is still held, and `vector` remains a parameter
                 // for the whole call, which keeps the array alive during the search.
                 if (vector) view = as_view(*vector);
                 return unwrap(without_gil([&] {
                     // None for options or fusion arrives as an empty optional and is replaced by
                     // the default here.
                     return db.hybrid_search(question, options.value_or(QueryOptions()),
                                             fusion.value_or(kAnswerFusion), view, answer_mode);
                 }));
             },
             py::arg("question"), py::arg("options") = py::none(), py::arg("fusion") = py::none(),
             py::arg("vector") = py::none(), py::arg("mode") = "hybrid",
             "Answer a question from the nearest vectors (the question encoded, or `vector`), BM25 over "
             "the kept texts, or both fused (mode \"hybrid\", \"vector\" or \"lexical\"; fusion None: "
             "WeightedSum, 0.7 vector and 0.3 lexical); both sides apply the options' filters. Each Answer "
             "carries the passage of its text that best matches.");
}

}  // namespace qlt::bindings
