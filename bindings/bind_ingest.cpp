// IngestStats, IngestConfig and OstrandIngest.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "conversions.hpp"
#include "record_protocols.hpp"
#include "database/vector_database.hpp"
#include "ingest/ostrand_ingest.hpp"
#include "ingest/pipeline_listing.hpp"

namespace qlt::bindings {
namespace {

// Each message starts with a path, whose bytes need not be UTF-8 (file names on Linux are any
// bytes). Decoding as the file system does, as pathlib does, keeps every message readable and
// equal to the text of the Path it names.
py::list decode_messages(const std::vector<std::string>& messages) {
    py::list decoded;
    for (const std::string& message : messages) {
        PyObject* text = PyUnicode_DecodeFSDefaultAndSize(message.data(), Py_ssize_t(message.size()));
        if (!text) throw py::error_already_set();
        decoded.append(py::reinterpret_steal<py::str>(text));
    }
    return decoded;
}

using ReleaseGil = py::call_guard<py::gil_scoped_release>;

// A run with the interpreter lock released; the progress function, called with the lock held,
// may stop the run by raising, and its exception is raised from ingest when the run ends.
IngestStats run_ingest(OstrandIngest& ingest, const IngestConfig& config, const py::object& progress) {
    std::optional<py::error_already_set> raised;
    IngestProgress report;
    if (!progress.is_none()) {
        report = [&](uint64_t done, uint64_t total) {
            py::gil_scoped_acquire gil;
            try {
                progress(done, total);
                return true;
            } catch (py::error_already_set& error) {
                raised.emplace(std::move(error));
                return false;
            }
        };
    }
    Result<IngestStats> stats = [&] {
        py::gil_scoped_release released;
        return ingest.ingest(config, report);
    }();
    if (raised) throw std::move(*raised);
    return unwrap(std::move(stats));
}

}  // namespace

void register_ingest(py::module_& m) {
    py::class_<IngestStats> ingest_stats(m, "IngestStats");
    add_field_attributes(ingest_stats, kIngestStatsFields);
    // Replaces the table's plain attribute: messages start with a path, decoded as file names are.
    ingest_stats
        .def_property_readonly("error_messages",
                               [](const IngestStats& self) { return decode_messages(self.error_messages); })
        .def("__repr__", [](const IngestStats& self) { return repr(self); });
    add_value_protocols(ingest_stats, kIngestStatsFields);

    py::class_<IngestConfig> ingest_config(m, "IngestConfig");
    ingest_config.def(py::init<>());
    add_field_attributes(ingest_config, kIngestConfigFields);
    add_keyword_constructor(ingest_config);

    // The command line counts the charts a run leaves out by the run's own listing.
    m.def("_pipeline_files", &collect_files, py::arg("config"), ReleaseGil(),
          "The files an ingest run with `config` reads, in the order it reads them.");

    // keep_alive: the ingest object holds a plain reference to the database, so the Python
    // database object must live at least as long as the ingest object.
    py::class_<OstrandIngest>(m, "OstrandIngest")
        .def(py::init<VectorDatabase&>(), py::keep_alive<1, 2>())
        .def("ingest", &run_ingest, py::arg("config"), py::arg("progress") = py::none())
        .def("ingest_journal", [](OstrandIngest& self, const std::filesystem::path& path) {
                return unwrap(self.ingest_journal(path));
            }, py::arg("path"), ReleaseGil())
        .def("ingest_chart", [](OstrandIngest& self, const std::filesystem::path& path) {
                return unwrap(self.ingest_chart(path));
            }, py::arg("path"), ReleaseGil())
        .def("ingest_report", [](OstrandIngest& self, const std::filesystem::path& path) {
                return unwrap(self.ingest_report(path));
            }, py::arg("path"), ReleaseGil())
        // The run holds the ingest's lock while it calls a Python encoder, which needs the
        // interpreter lock: waiting for the run's lock with the interpreter lock held would
        // never end.
        .def("last_stats", &OstrandIngest::last_stats, ReleaseGil());
}

}  // namespace qlt::bindings
