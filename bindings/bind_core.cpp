// Enums and database records.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <functional>
#include <string_view>

#include "conversions.hpp"
#include "record_protocols.hpp"
#include "core/records.hpp"
#include "core/repr.hpp"

namespace qlt::bindings {
namespace {

// Registers the enums and record types with Python, taking the attributes of each record from a
// field table. This predicate splits the DatabaseConfig table in two: register_core adds the
// fields it rejects, and register_neighbor_selection later adds the one it accepts. The second
// function therefore has to run after the first on the same module, and together they add each
// field once.
bool is_neighbor_selection(std::string_view name) { return name == "neighbor_selection"; }

}  // namespace

void register_core(py::module_& m) {
    // The enums come before the records, so that signatures of fields that use them can name the
    // Python types. export_values also places the values in the module itself, so Cosine can be
    // reached with or without DistanceMetric.
    py::enum_<DistanceMetric>(m, "DistanceMetric")
        .value("Cosine", DistanceMetric::Cosine)
        .value("L2", DistanceMetric::L2)
        .value("DotProduct", DistanceMetric::DotProduct)
        .export_values();

    py::enum_<DocumentType>(m, "DocumentType")
        .value("Journal", DocumentType::Journal)
        .value("Chart", DocumentType::Chart)
        .value("CatalystWatchlist", DocumentType::CatalystWatchlist)
        .value("InstitutionalMatrix", DocumentType::InstitutionalMatrix)
        .value("EconomicCalendar", DocumentType::EconomicCalendar)
        .value("WeeklyRundown", DocumentType::WeeklyRundown)
        .value("ThreeMonthReport", DocumentType::ThreeMonthReport)
        .value("OneYearReport", DocumentType::OneYearReport)
        .value("MonthlyReport", DocumentType::MonthlyReport)
        .value("PreMarket", DocumentType::PreMarket)
        .value("Unknown", DocumentType::Unknown)
        .export_values();

    py::class_<Metadata> metadata(m, "Metadata");
    metadata.def(py::init<>());
    add_field_attributes(metadata, kMetadataFields);
    metadata.def("__repr__", [](const Metadata& self) { return repr(self); });
    add_keyword_constructor(metadata);
    add_value_protocols(metadata, kMetadataFields);
    // The keys of the figures, for the command line's JSON output.
    py::tuple figure_keys(kMarketFigures.size());
    for (size_t k = 0; k < kMarketFigures.size(); ++k) figure_keys[k] = py::str(kMarketFigures[k].name);
    m.attr("_market_figures") = figure_keys;

    py::class_<QueryOptions> query_options(m, "QueryOptions");
    // Records that callers fill in get a default constructor and a keyword constructor.
    // QueryResult and IndexStats get neither here, since they carry results out of the database.
    query_options.def(py::init<>());
    add_field_attributes(query_options, kQueryOptionsFields);
    add_keyword_constructor(query_options);
    add_value_protocols(query_options, kQueryOptionsFields);

    py::class_<QueryResult> query_result(m, "QueryResult");
    add_field_attributes(query_result, kQueryResultFields);
    query_result.def("__repr__", [](const QueryResult& self) { return repr(self); });
    add_value_protocols(query_result, kQueryResultFields);

    py::class_<DatabaseConfig> database_config(m, "DatabaseConfig");
    database_config.def(py::init<>());
    // not_fn inverts the predicate, so the attributes added here leave out neighbor_selection,
    // whose enum is not yet registered.
    add_field_attributes(database_config, kDatabaseConfigFields, std::not_fn(is_neighbor_selection));
    add_keyword_constructor(database_config);
    // The value protocols receive the full table, including neighbor_selection, although its
    // attribute is added later.
    add_value_protocols(database_config, kDatabaseConfigFields, kDatabaseConfigFirstVersionFields);

    py::class_<IndexStats> index_stats(m, "IndexStats");
    add_field_attributes(index_stats, kIndexStatsFields);
    index_stats.def("__repr__", [](const IndexStats& self) { return repr(self); });
    add_value_protocols(index_stats, kIndexStatsFields);
}

// Registered after the documented names; the DatabaseConfig attribute is added here, once its
// enum is known, so that its signature names the Python type.
void register_neighbor_selection(py::module_& m) {
    py::enum_<NeighborSelection>(m, "NeighborSelection")
        .value("Nearest", NeighborSelection::Nearest)
        .value("Diverse", NeighborSelection::Diverse)
        .export_values();
    // Takes a new reference to the class made by register_core. The cast does not check the type,
    // so the name must refer to that same class.
    auto database_config = py::reinterpret_borrow<py::class_<DatabaseConfig>>(m.attr("DatabaseConfig"));
    add_field_attributes(database_config, kDatabaseConfigFields, is_neighbor_selection);
}

}  // namespace qlt::bindings
