// VectorDatabase and the module functions that create or open one.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "conversions.hpp"
#include "database/vector_database.hpp"

namespace qlt::bindings {
namespace {

// Every method of a database that was constructed but never initialised raises, instead of
// quietly answering from stores that do not exist.
VectorDatabase& ready(VectorDatabase& database) {
    if (!database.is_ready()) throw std::runtime_error(std::string(kNotInitialized));
    return database;
}

// Lines of metadata.jsonl that could not be loaded (or whose vector was lost) are not in the
// table; the caller hears of it through Python's warnings, and finds them beside the file.
void warn_of_skipped_metadata(const VectorDatabase& database) {
    const uint64_t skipped = database.skipped_metadata_lines();
    if (skipped == 0) return;
    const std::string message = std::to_string(skipped) + " metadata lines could not be loaded; they are kept in " +
                                database.paths().metadata_file.string() + ".skipped";
    // Under a filter that turns warnings into errors, the warning is raised.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
}

VectorDatabase opened(Result<VectorDatabase> result) {
    VectorDatabase database = unwrap(std::move(result));
    warn_of_skipped_metadata(database);
    return database;
}

py::object to_array(const std::optional<Vector>& vector) {
    if (!vector) return py::none();
    py::array_t<float> array(vector->dimension);
    std::copy(vector->values.begin(), vector->values.end(), array.mutable_data());
    return std::move(array);
}

}  // namespace

void register_database(py::module_& m) {
    using Db = VectorDatabase;
    py::class_<Db>(m, "VectorDatabase")
        .def(py::init<const DatabaseConfig&>(), py::arg("config"))
        .def("init", [](Db& db) {
                unwrap(without_gil([&] { return db.init(); }));
                warn_of_skipped_metadata(db);
            })
        .def_property_readonly("is_ready", &Db::is_ready)
        .def_property_readonly("skipped_metadata_lines", &Db::skipped_metadata_lines)
        .def("config", &Db::config, py::return_value_policy::reference_internal)
        .def("add_text", [](Db& db, const std::string& text, const Metadata& metadata) {
                return unwrap(db.add_text(text, metadata));
            }, py::arg("text"), py::arg("metadata"))
        .def("add_text", [](Db& db, const std::string& text, DocumentType type, const std::string& date) {
                return unwrap(db.add_text(text, type, date));
            }, py::arg("text"), py::arg("type"), py::arg("date"))
        .def("query_text", [](Db& db, const std::string& query, const QueryOptions& options) {
                return unwrap(db.query_text(query, options));
            }, py::arg("query"), py::arg("options") = QueryOptions())
        .def("search", [](Db& db, const std::string& query, uint64_t k) {
                QueryOptions options;
                options.k = k;
                return unwrap(db.query_text(query, options));
            }, py::arg("query"), py::arg("k") = 10)
        .def("add_image", [](Db& db, const std::string& path, const Metadata& metadata) {
                return unwrap(db.add_image(std::filesystem::path(path), metadata));
            }, py::arg("path"), py::arg("metadata"))
        .def("add_image", [](Db& db, const std::string& path) {
                return unwrap(db.add_image(std::filesystem::path(path)));
            }, py::arg("path"))
        .def("query_image", [](Db& db, const std::string& path, const QueryOptions& options) {
                return unwrap(db.query_image(std::filesystem::path(path), options));
            }, py::arg("path"), py::arg("options") = QueryOptions())
        // Metadata and options arrive as copies, so no Python thread can change them while the
        // call runs without the interpreter lock.
        .def("add_vector", [](Db& db, const FloatArray& vector, Metadata metadata) {
                const VectorView view = as_view(vector);
                return unwrap(without_gil([&] { return db.add_vector(view, metadata); }));
            }, py::arg("vector"), py::arg("metadata"))
        .def("query_vector", [](Db& db, const FloatArray& vector, QueryOptions options) {
                const VectorView view = as_view(vector);
                return unwrap(without_gil([&] { return db.query_vector(view, options); }));
            }, py::arg("vector"), py::arg("options") = QueryOptions())
        .def("get_vector", [](Db& db, uint64_t id) { return to_array(ready(db).get_vector(id)); },
             py::arg("id"))
        .def("get_metadata", [](Db& db, uint64_t id) { return ready(db).get_metadata(id); },
             py::arg("id"))
        .def("find_by_date", [](Db& db, const std::string& date) {
                ready(db);
                return without_gil([&] { return db.find_by_date(date); });
            }, py::arg("date"))
        .def("find_by_type", [](Db& db, DocumentType type) {
                ready(db);
                return without_gil([&] { return db.find_by_type(type); });
            }, py::arg("type"))
        .def("find_by_asset", [](Db& db, const std::string& asset) {
                ready(db);
                return without_gil([&] { return db.find_by_asset(asset); });
            }, py::arg("asset"))
        .def("remove", [](Db& db, uint64_t id) { unwrap(without_gil([&] { return db.remove(id); })); },
             py::arg("id"))
        .def("remove_by_date", [](Db& db, const std::string& date) {
                ready(db);
                return without_gil([&] { return db.remove_by_date(date); });
            }, py::arg("date"))
        .def("__len__", [](Db& db) { return ready(db).size(); })
        .def("size", [](Db& db) { return ready(db).size(); })
        .def("count_by_type", [](Db& db, DocumentType type) {
                ready(db);
                return without_gil([&] { return db.count_by_type(type); });
            }, py::arg("type"))
        .def("all_dates", [](Db& db) {
                ready(db);
                return without_gil([&] { return db.all_dates(); });
            })
        .def("stats", [](Db& db) { return ready(db).stats(); })
        .def("optimize", [](Db& db) { ready(db).optimize(); })
        .def("sync", [](Db& db) { unwrap(without_gil([&] { return db.sync(); })); })
        .def("compact", [](Db& db) { unwrap(without_gil([&] { return db.compact(); })); })
        .def("export_training_data", [](Db& db, const std::string& output_path) {
                unwrap(without_gil([&] { return db.export_training_data(std::filesystem::path(output_path)); }));
            }, py::arg("output_path"));
}

void register_database_functions(py::module_& m) {
    m.def("create_ostrand_db",
          [](const std::string& path) {
              return opened(without_gil([&] { return create_ostrand_db(std::filesystem::path(path)); }));
          },
          py::arg("path"), "Create a new database optimized for Ostrand");
    m.def("open_database",
          [](const std::string& path) {
              return opened(without_gil([&] { return open_database(std::filesystem::path(path)); }));
          },
          py::arg("path"), "Open an existing database");
    m.def("has_llm_support", [] { return false; },
          "Check if LLM support (llama.cpp) is compiled in");
}

}  // namespace qlt::bindings
