// VectorDatabase and the module functions that create or open one.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "conversions.hpp"
#include "database/vector_database.hpp"
#include "python_encoders.hpp"

namespace qlt::bindings {
namespace {

// Every method of a database that was constructed but never initialised, or that was closed,
// raises, instead of quietly answering from stores that do not exist.
VectorDatabase& ready(VectorDatabase& database) {
    // The closed test runs first, so a database that has been closed says so, whatever is_ready()
    // answers after a close; the other order could tell the caller to call init on it.
    if (database.is_closed()) throw std::runtime_error(std::string(kClosed));
    if (!database.is_ready()) throw std::runtime_error(std::string(kNotInitialized));
    return database;
}

// A lookup runs without the interpreter lock and answers from the open database; when close()
// won the race for the database's lock, the lookup found nothing and says why.
template <typename Work>
auto lookup(VectorDatabase& database, Work&& work) {
    // This check stops a misuse before the work starts. It cannot cover a close() made by another
    // thread later, because the next step lets go of the interpreter lock; the second check below
    // is for that.
    ready(database);
    // Plain auto makes the answer a value held here, even where the work returns a reference, so
    // it stays whole after the database's own state changes. Its conversion to Python objects
    // happens after the return, with the interpreter lock held again.
    auto answer = without_gil(std::forward<Work>(work));
    // An empty list or a count of 0 from a closed database would look like a true answer, so it
    // must not be returned. A lookup that did finish before the close also raises if the close is
    // done by this point.
    if (database.is_closed()) throw std::runtime_error(std::string(kClosed));
    return answer;
}

// Settings that may be made before init, but not after close.
VectorDatabase& not_closed(VectorDatabase& database) {
    if (database.is_closed()) throw std::runtime_error(std::string(kClosed));
    return database;
}

// Used where a directory is being opened or created: the CoreError carries that directory along
// with the core's error, which plain unwrap is not given.
template <typename T>
T unwrap_opening(Result<T> result, const std::filesystem::path& directory) {
    if (!result) throw CoreError(std::move(result.error()), directory);
    // The branch is dropped at compile time when T is void, since such a result has no value to
    // move out; a successful one then simply returns.
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Lines of metadata.jsonl that could not be loaded (or whose vector was lost) are not in the
// table; the caller hears of it through Python's warnings, and finds them beside the file.
void warn_of_skipped_metadata(const VectorDatabase& database) {
    // Only the count is read without the interpreter lock. Building the warning below calls into
    // Python, so it must stay outside this lambda.
    const uint64_t skipped = without_gil([&] { return database.skipped_metadata_lines(); });
    if (skipped == 0) return;
    // With 3 skipped lines the text starts "3 metadata lines could not be loaded", and ".skipped"
    // is added to the whole file name, giving metadata.jsonl.skipped and not a replaced extension.
    const std::string message = std::to_string(skipped) + " metadata lines could not be loaded; they are kept in " +
                                database.paths().metadata_file.string() + ".skipped";
    // Under a filter that turns warnings into errors, the warning is raised.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
}

// The common ending of create_ostrand_db and open_database. The result is unwrapped first because
// the warning needs an open database for its count and path. If the warning is raised as an error,
// the local database is destroyed on the way out and the caller gets no object; after init(), by
// contrast, the Python object already exists and stays initialised.
VectorDatabase opened(Result<VectorDatabase> result, const std::filesystem::path& directory) {
    VectorDatabase database = unwrap_opening(std::move(result), directory);
    warn_of_skipped_metadata(database);
    return database;
}

// An overload beside the two-argument to_array used for id arrays: this one takes a vector that
// may be absent and gives None for it, otherwise a new one-dimensional float32 array with its own
// copy of the values.
py::object to_array(const std::optional<Vector>& vector) {
    if (!vector) return py::none();
    // The array starts with unset contents and the copy below writes values.size() floats, so
    // dimension and values.size() have to be equal.
    py::array_t<float> array(vector->dimension);
    std::copy(vector->values.begin(), vector->values.end(), array.mutable_data());
    // The move hands the array's single reference to the returned py::object instead of counting
    // it up and down again.
    return std::move(array);
}

// The interpreter lock is released by every call that takes the database's lock, so that a
// thread holding that lock (to encode, or to load an encoder through Python) can always take
// the interpreter lock; an encoder that calls into Python takes it back for that call alone.
using ReleaseGil = py::call_guard<py::gil_scoped_release>;

// Checking when the encoder is set puts the TypeError at the faulty call, not at some later add or
// query. None passes through, and the setters turn it into a null encoder. The caller must hold
// the interpreter lock.
py::object checked_callable(py::object function) {
    if (!function.is_none() && !PyCallable_Check(function.ptr())) {
        throw py::type_error("encoder must be callable or None");
    }
    return function;
}

}  // namespace

// Methods release the interpreter lock in one of three ways. ReleaseGil covers a whole body that
// handles C++ values alone; without_gil covers just the core call where the body also touches
// arrays or other Python objects; lookup() adds the state checks for answers that carry no error.
// A call that returns a Result can report a refusal through unwrap, so it needs no ready() before
// it.
void register_database(py::module_& m) {
    using Db = VectorDatabase;
    // The Python object owns the database. config() returns a reference into it, and
    // reference_internal keeps the database object alive for as long as that config object is in
    // use.
    py::class_<Db>(m, "VectorDatabase")
        .def(py::init<const DatabaseConfig&>(), py::arg("config"))
        .def("init", [](Db& db) {
                unwrap_opening(without_gil([&] { return db.init(); }), db.config().path);
                // This runs after init has succeeded, so a warning raised as an error leaves a
                // database that is ready for use.
                warn_of_skipped_metadata(db);
            })
        .def_property_readonly("is_ready", &Db::is_ready)
        .def_property_readonly("skipped_metadata_lines", [](Db& db) {
                // The count may be asked for before init, so this checks not_closed() and not
                // ready().
                not_closed(db);
                return without_gil([&] { return db.skipped_metadata_lines(); });
            })
        .def("config", &Db::config, py::return_value_policy::reference_internal)
        .def("add_text", [](Db& db, const std::string& text, const Metadata& metadata) {
                // The guard spans this body alone: pybind11 converts the arguments before it and
                // the returned id after it, both with the lock held. When unwrap throws, the guard
                // takes the lock back as the exception leaves, before it is turned into a Python
                // one.
                return unwrap(db.add_text(text, metadata));
            }, py::arg("text"), py::arg("metadata"), ReleaseGil())
        .def("add_text", [](Db& db, const std::string& text, DocumentType type, const std::string& date) {
                // pybind11 tries overloads in the order they are registered. Three arguments
                // cannot fit the two-argument form above, so such a call ends up here.
                return unwrap(db.add_text(text, type, date));
            }, py::arg("text"), py::arg("type"), py::arg("date"), ReleaseGil())
        .def("query_text", [](Db& db, const std::string& query, const QueryOptions& options) {
                return unwrap(db.query_text(query, options));
            }, py::arg("query"), py::arg("options") = QueryOptions(), ReleaseGil())
        .def("search", [](Db& db, const std::string& query, uint64_t k) {
                // A short form of query_text in which k alone is set and the other options keep
                // their defaults: search("gap", k=5) runs the same query as query_text with
                // options.k = 5.
                QueryOptions options;
                options.k = k;
                return unwrap(db.query_text(query, options));
            }, py::arg("query"), py::arg("k") = 10, ReleaseGil())
        .def("add_image", [](Db& db, const std::filesystem::path& path, const Metadata& metadata) {
                return unwrap(db.add_image(path, metadata));
            }, py::arg("path"), py::arg("metadata"), ReleaseGil())
        .def("add_image", [](Db& db, const std::filesystem::path& path) {
                return unwrap(db.add_image(path));
            }, py::arg("path"), ReleaseGil())
        .def("query_image", [](Db& db, const std::filesystem::path& path, const QueryOptions& options) {
                return unwrap(db.query_image(path, options));
            }, py::arg("path"), py::arg("options") = QueryOptions(), ReleaseGil())
        .def("set_text_encoder", [](Db& db, py::object function) {
                // These setters carry no ReleaseGil because checking, moving and wrapping a Python
                // object all need the interpreter lock.
                function = checked_callable(std::move(function));
                // The wrapper is built for the configured dimension, which is known before init,
                // so an encoder can be set on a database that is not ready yet.
                auto encoder = function.is_none() ? nullptr : text_encoder_calling(function, not_closed(db).config().dimension);
                // Suppose another thread is inside add_text, holding the database's lock and
                // waiting for the interpreter lock to call its encoder. If this call waited for
                // the database's lock with the interpreter lock held, neither thread could go on.
                without_gil([&] { db.set_text_encoder(std::move(encoder)); });
            }, py::arg("encoder"),
            "Encode texts with encoder(text: str) -> 1-D float array of the database's dimension; "
            "None goes back to the build's own encoder.")
        .def("set_image_encoder", [](Db& db, py::object function) {
                function = checked_callable(std::move(function));
                auto encoder = function.is_none() ? nullptr : image_encoder_calling(function, not_closed(db).config().dimension);
                without_gil([&] { db.set_image_encoder(std::move(encoder)); });
            }, py::arg("encoder"),
            "Encode images with encoder(path: str) -> 1-D float array of the database's dimension; "
            "None goes back to the build's own encoder.")
        // Metadata and options arrive as copies, so no Python thread can change them while the
        // call runs without the interpreter lock.
        .def("add_vector", [](Db& db, const FloatArray& vector, Metadata metadata, std::optional<std::string> text) {
                // The view is taken while the interpreter lock is held, since it reads a NumPy
                // array. The parameter keeps that array alive until the call returns, so the view
                // stays valid during the unlocked part.
                const VectorView view = as_view(vector);
                return unwrap(without_gil([&] { return db.add_vector(view, metadata, text); }));
            }, py::arg("vector"), py::arg("metadata"), py::arg("text") = py::none())
        .def("query_vector", [](Db& db, const FloatArray& vector, QueryOptions options) {
                const VectorView view = as_view(vector);
                return unwrap(without_gil([&] { return db.query_vector(view, options); }));
            }, py::arg("vector"), py::arg("options") = QueryOptions())
        .def("add_vectors", [](Db& db, const FloatArray& vectors, std::optional<std::vector<Metadata>> metadata,
                               std::optional<std::vector<std::optional<std::string>>> texts, bool parallel) {
                const VectorRows rows = as_rows(vectors, false);
                // None becomes one default record for each row, so an array of 3 rows gets 3
                // default records. A list from the caller is passed on with its own length.
                if (!metadata) metadata.emplace(rows.count);
                // The outer optional tells "no texts at all" from a list in which single rows have
                // None. The span points into texts, which lives until the lambda returns.
                std::optional<std::span<const std::optional<std::string>>> text_span;
                if (texts) text_span.emplace(*texts);
                std::vector<uint64_t> ids =
                    unwrap(without_gil([&] { return db.add_vectors(rows, *metadata, text_span, parallel); }));
                // The count is read before ids is moved from. Written inside the call below, it
                // could be evaluated after the move and read an emptied vector.
                const auto count = static_cast<py::ssize_t>(ids.size());
                return to_array(std::move(ids), {count});
            }, py::arg("vectors"), py::arg("metadata") = py::none(), py::arg("texts") = py::none(),
            py::kw_only(), py::arg("parallel") = false)
        .def("add_texts", [](Db& db, const std::vector<std::string>& texts, std::optional<std::vector<Metadata>> metadata) {
                if (!metadata) metadata.emplace(texts.size());
                // The views refer to the strings in texts without copying them, so texts must stay
                // unchanged until add_texts has returned.
                const std::vector<std::string_view> views(texts.begin(), texts.end());
                std::vector<uint64_t> ids = unwrap(without_gil([&] { return db.add_texts(views, *metadata); }));
                const auto count = static_cast<py::ssize_t>(ids.size());
                return to_array(std::move(ids), {count});
            }, py::arg("texts"), py::arg("metadata") = py::none(),
            "Encode the texts together and store each with its record (default records when None); "
            "every text is encoded before any is stored. Returns the new ids as a uint64 array.")
        .def("query_vectors", [](Db& db, const FloatArray& queries, QueryOptions options) {
                const VectorRows rows = as_rows(queries, true);
                NeighbourTable table = unwrap(without_gil([&] { return db.query_vectors(rows, options); }));
                // Both arrays get this one shape, so cell [i, j] of the ids belongs with cell [i,
                // j] of the distances; 2 rows and 5 columns give two 2 by 5 arrays.
                const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(table.rows),
                                                     static_cast<py::ssize_t>(table.columns)};
                return py::make_tuple(to_array(std::move(table.ids), shape), to_array(std::move(table.distances), shape));
            }, py::arg("queries"), py::arg("options") = QueryOptions())
        .def("get_vector", [](Db& db, uint64_t id) {
                // The array is built after lookup() has taken the interpreter lock back and ruled
                // out a closed database, so None here means that the id has no vector.
                return to_array(lookup(db, [&] { return db.get_vector(id); }));
            }, py::arg("id"))
        .def("get_metadata", [](Db& db, uint64_t id) {
                return lookup(db, [&] { return db.get_metadata(id); });
            }, py::arg("id"))
        .def("find_by_date", [](Db& db, const std::string& date) {
                return lookup(db, [&] { return db.find_by_date(date); });
            }, py::arg("date"))
        .def("find_by_type", [](Db& db, DocumentType type) {
                return lookup(db, [&] { return db.find_by_type(type); });
            }, py::arg("type"))
        .def("find_by_asset", [](Db& db, const std::string& asset) {
                return lookup(db, [&] { return db.find_by_asset(asset); });
            }, py::arg("asset"))
        .def("find_by_source_file", [](Db& db, const std::string& source_file) {
                return lookup(db, [&] { return db.find_by_source_file(source_file); });
            }, py::arg("source_file"))
        .def("remove", [](Db& db, uint64_t id) { unwrap(without_gil([&] { return db.remove(id); })); },
             py::arg("id"))
        .def("remove_by_date", [](Db& db, const std::string& date) {
                // State comes before the read-only test, so a closed read-only database is
                // reported as closed.
                ready(db);
                // Its count has no room for a refusal; a read-only database raises instead.
                if (db.is_read_only()) throw std::runtime_error(std::string(kReadOnly));
                return without_gil([&] { return db.remove_by_date(date); });
            }, py::arg("date"))
        .def("__len__", [](Db& db) {
                // Python also uses __len__ for truth where a class has no __bool__: "if db:" is
                // false for an empty database and raises for a closed one.
                return lookup(db, [&] { return db.size(); });
            })
        .def("size", [](Db& db) {
                return lookup(db, [&] { return db.size(); });
            })
        .def("count_by_type", [](Db& db, DocumentType type) {
                return lookup(db, [&] { return db.count_by_type(type); });
            }, py::arg("type"))
        .def("all_dates", [](Db& db) {
                return lookup(db, [&] { return db.all_dates(); });
            })
        .def("stats", [](Db& db) {
                return lookup(db, [&] { return db.stats(); });
            })
        .def("optimize", [](Db& db) {
                // optimize() hands nothing back to unwrap, so an unready database has to be caught
                // before the call.
                ready(db);
                without_gil([&] { db.optimize(); });
            })
        .def("sync", [](Db& db) { unwrap(without_gil([&] { return db.sync(); })); })
        .def("compact", [](Db& db) { unwrap(without_gil([&] { return db.compact(); })); })
        .def("export_training_data", [](Db& db, const std::filesystem::path& output_path) {
                unwrap(without_gil([&] { return db.export_training_data(output_path); }));
            }, py::arg("output_path"))
        .def("close", [](Db& db) { unwrap(without_gil([&] { return db.close(); })); },
             "Sync, then release the files and the lock on the directory. Every later call "
             "raises RuntimeError; closing again does nothing.")
        .def_property_readonly("is_closed", &Db::is_closed, "Whether close() has run")
        .def_property_readonly("is_read_only", &Db::is_read_only,
                               "Whether the database was opened read-only (DatabaseConfig.read_only)")
        .def("refresh", [](Db& db) { return unwrap(without_gil([&] { return db.refresh(); })); },
             "Move a read-only database to its writer's newest synced state; True when it moved. "
             "A writer's database is always newest: False.")
        .def("__enter__", [](py::object self) {
                // Taking self as a py::object lets "with db as d" bind the same Python object, not
                // a second wrapper. The database must be initialised before the with statement,
                // which does not call init().
                ready(self.cast<Db&>());
                return self;
            }, "The database itself; the end of the with block closes it")
        .def("__exit__", [](Db& db, const py::args&) { unwrap(without_gil([&] { return db.close(); })); }, "Close the database");
}

// Both openers run the core call without the interpreter lock and pass the result to opened() with
// it held again, because opened() may issue a Python warning. The path serves twice: as the
// argument and as the directory named in an error.
void register_database_functions(py::module_& m) {
    m.def("create_ostrand_db",
          [](const std::filesystem::path& path) {
              return opened(without_gil([&] { return create_ostrand_db(path); }), path);
          },
          py::arg("path"), "Create a new database optimized for Ostrand");
    m.def("open_database",
          [](const std::filesystem::path& path, bool read_only) {
              return opened(without_gil([&] { return open_database(path, read_only); }), path);
          },
          py::arg("path"), py::arg("read_only") = false,
          "Open an existing database");
    m.def("has_llm_support", [] { return false; },
          "Check if LLM support (llama.cpp) is compiled in");
}

}  // namespace qlt::bindings
