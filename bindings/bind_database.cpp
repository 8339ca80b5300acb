// VectorDatabase and the module functions that create or open one.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "conversions.hpp"
#include "database/vector_database.hpp"
#include "python_encoders.hpp"

namespace qlt::bindings {
namespace {

// Every method of a database that was constructed but never initialised raises, instead of
// quietly answering from stores that do not exist.
VectorDatabase& ready(VectorDatabase& database) {
    if (!database.is_ready()) throw std::runtime_error(std::string(kNotInitialized));
    return database;
}

py::object to_array(const std::optional<Vector>& vector) {
    if (!vector) return py::none();
    py::array_t<float> array(vector->dimension);
    std::copy(vector->values.begin(), vector->values.end(), array.mutable_data());
    return std::move(array);
}

// The interpreter lock is released while an entry point encodes and stores; an encoder that
// calls into Python takes it back for that call alone.
using ReleaseGil = py::call_guard<py::gil_scoped_release>;

py::object checked_callable(py::object function) {
    if (!function.is_none() && !PyCallable_Check(function.ptr())) {
        throw py::type_error("encoder must be callable or None");
    }
    return function;
}

}  // namespace

void register_database(py::module_& m) {
    using Db = VectorDatabase;
    py::class_<Db>(m, "VectorDatabase")
        .def(py::init<const DatabaseConfig&>(), py::arg("config"))
        .def("init", [](Db& db) { unwrap(db.init()); })
        .def_property_readonly("is_ready", &Db::is_ready)
        .def("config", &Db::config, py::return_value_policy::reference_internal)
        .def("add_text", [](Db& db, const std::string& text, const Metadata& metadata) {
                return unwrap(db.add_text(text, metadata));
            }, py::arg("text"), py::arg("metadata"), ReleaseGil())
        .def("add_text", [](Db& db, const std::string& text, DocumentType type, const std::string& date) {
                return unwrap(db.add_text(text, type, date));
            }, py::arg("text"), py::arg("type"), py::arg("date"), ReleaseGil())
        .def("query_text", [](Db& db, const std::string& query, const QueryOptions& options) {
                return unwrap(db.query_text(query, options));
            }, py::arg("query"), py::arg("options") = QueryOptions(), ReleaseGil())
        .def("search", [](Db& db, const std::string& query, uint64_t k) {
                QueryOptions options;
                options.k = k;
                return unwrap(db.query_text(query, options));
            }, py::arg("query"), py::arg("k") = 10, ReleaseGil())
        .def("add_image", [](Db& db, const std::string& path, const Metadata& metadata) {
                return unwrap(db.add_image(std::filesystem::path(path), metadata));
            }, py::arg("path"), py::arg("metadata"), ReleaseGil())
        .def("add_image", [](Db& db, const std::string& path) {
                return unwrap(db.add_image(std::filesystem::path(path)));
            }, py::arg("path"), ReleaseGil())
        .def("query_image", [](Db& db, const std::string& path, const QueryOptions& options) {
                return unwrap(db.query_image(std::filesystem::path(path), options));
            }, py::arg("path"), py::arg("options") = QueryOptions(), ReleaseGil())
        .def("set_text_encoder", [](Db& db, py::object function) {
                function = checked_callable(std::move(function));
                db.set_text_encoder(function.is_none() ? nullptr
                                                       : text_encoder_calling(function, db.config().dimension));
            }, py::arg("encoder"),
            "Encode texts with encoder(text: str) -> 1-D float array of the database's dimension; "
            "None goes back to the build's own encoder.")
        .def("set_image_encoder", [](Db& db, py::object function) {
                function = checked_callable(std::move(function));
                db.set_image_encoder(function.is_none() ? nullptr
                                                        : image_encoder_calling(function, db.config().dimension));
            }, py::arg("encoder"),
            "Encode images with encoder(path: str) -> 1-D float array of the database's dimension; "
            "None goes back to the build's own encoder.")
        .def("add_vector", [](Db& db, const FloatArray& vector, const Metadata& metadata) {
                return unwrap(db.add_vector(as_view(vector), metadata));
            }, py::arg("vector"), py::arg("metadata"))
        .def("query_vector", [](Db& db, const FloatArray& vector, const QueryOptions& options) {
                return unwrap(db.query_vector(as_view(vector), options));
            }, py::arg("vector"), py::arg("options") = QueryOptions())
        .def("get_vector", [](Db& db, uint64_t id) { return to_array(ready(db).get_vector(id)); },
             py::arg("id"))
        .def("get_metadata", [](Db& db, uint64_t id) { return ready(db).get_metadata(id); },
             py::arg("id"))
        .def("find_by_date", [](Db& db, const std::string& date) { return ready(db).find_by_date(date); },
             py::arg("date"))
        .def("find_by_type", [](Db& db, DocumentType type) { return ready(db).find_by_type(type); },
             py::arg("type"))
        .def("find_by_asset", [](Db& db, const std::string& asset) { return ready(db).find_by_asset(asset); },
             py::arg("asset"))
        .def("find_by_source_file", [](Db& db, const std::string& source_file) {
                return ready(db).find_by_source_file(source_file);
            }, py::arg("source_file"))
        .def("remove", [](Db& db, uint64_t id) { unwrap(db.remove(id)); }, py::arg("id"))
        .def("remove_by_date", [](Db& db, const std::string& date) { return ready(db).remove_by_date(date); },
             py::arg("date"))
        .def("__len__", [](Db& db) { return ready(db).size(); })
        .def("size", [](Db& db) { return ready(db).size(); })
        .def("count_by_type", [](Db& db, DocumentType type) { return ready(db).count_by_type(type); },
             py::arg("type"))
        .def("all_dates", [](Db& db) { return ready(db).all_dates(); })
        .def("stats", [](Db& db) { return ready(db).stats(); })
        .def("optimize", [](Db& db) { ready(db).optimize(); })
        .def("sync", [](Db& db) { unwrap(db.sync()); })
        .def("compact", [](Db& db) { unwrap(db.compact()); })
        .def("export_training_data", [](Db& db, const std::string& output_path) {
                unwrap(db.export_training_data(std::filesystem::path(output_path)));
            }, py::arg("output_path"));
}

void register_database_functions(py::module_& m) {
    m.def("create_ostrand_db",
          [](const std::string& path) { return unwrap(create_ostrand_db(std::filesystem::path(path))); },
          py::arg("path"), "Create a new database optimized for Ostrand");
    m.def("open_database",
          [](const std::string& path) { return unwrap(open_database(std::filesystem::path(path))); },
          py::arg("path"), "Open an existing database");
    m.def("has_llm_support", [] { return false; },
          "Check if LLM support (llama.cpp) is compiled in");
}

}  // namespace qlt::bindings
