// The model files that come with the installation, found through the Python package
// pyqlt_models (the shipped vocabulary, the installed text model package), and the
// VectorDatabase call that says which model files a database uses.
#include <pybind11/stl.h>

#include "conversions.hpp"
#include "database/vector_database.hpp"
#include "embedding/installed_models.hpp"

namespace qlt::bindings {
namespace {

std::optional<InstalledFile> installed_file(py::handle entry) {
    if (entry.is_none()) return std::nullopt;
    const auto [path, origin, problem] = entry.cast<std::tuple<std::string, std::string, std::string>>();
    return InstalledFile{path, origin, problem};
}

// Without pyqlt_models (a module built but not installed) nothing is installed. Any other
// failure of the package is a damaged installation, reported as the model's problem.
InstalledTextModel locate_installed_text_model() {
    py::gil_scoped_acquire gil;
    try {
        py::object located = py::module_::import("pyqlt_models").attr("installed_text_model")();
        const auto pair = located.cast<py::tuple>();
        return InstalledTextModel{installed_file(pair[0]), installed_file(pair[1])};
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_ImportError)) return {};
        return InstalledTextModel{InstalledFile{"pyqlt_models", "pyqlt's model package", describe(error)}, std::nullopt};
    }
}

}  // namespace

void register_installed_models(py::module_& m) {
    install_model_locator(locate_installed_text_model);
    py::class_<VectorDatabase> database = py::reinterpret_borrow<py::object>(m.attr("VectorDatabase"));
    database.def("model_files", [](VectorDatabase& db) {
            if (db.is_closed()) throw std::runtime_error(std::string(kClosed));
            py::list files;
            for (const ModelFileChoice& choice : db.model_files()) {
                py::dict file;
                file["role"] = choice.role;
                file["path"] = py::module_::import("pathlib").attr("Path")(choice.path.string());
                file["origin"] = choice.origin;
                file["found"] = choice.found;
                file["problem"] = choice.problem;
                files.append(file);
            }
            return files;
        },
        "The model files this database's own encoders use: a list of dicts with role, path, origin "
        "(where the file comes from), found and problem (why an installed file cannot be used)");
}

}  // namespace qlt::bindings
