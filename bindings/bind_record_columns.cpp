// A database's records as columns, for the package pyqlt_arrow, which writes the Arrow, pandas
// and Parquet calls in Python: the column layout (the record's field table, each field with the
// kind of column it makes), a batch of records read out as columns with their vectors in one
// NumPy array, and a batch of columns stored all or nothing. The public calls are methods of
// VectorDatabase that hand their arguments over to pyqlt_arrow.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <span>
#include <type_traits>

#include "conversions.hpp"
#include "core/records.hpp"
#include "database/vector_database.hpp"

namespace qlt::bindings {
namespace {

using IdArray = py::array_t<uint64_t, py::array::c_style | py::array::forcecast>;

// How a field travels: "uint64" and "time_ms" (milliseconds since the epoch) as NumPy integer
// arrays, "document_type" as uint8 codes (the text forms are the module's _document_types),
// "string" as a list of str, "float32" (an optional figure) as a pair of NumPy arrays: the values
// and whether each is present.
template <typename Member>
constexpr const char* column_kind() {
    // The kind follows from the C++ type alone, so a new int64_t member would be announced as
    // "time_ms" even if it were not a time. The static_assert depends on Member so that it fires
    // only for a type that reaches it; a plain false could break each build.
    if constexpr (std::is_same_v<Member, uint64_t>) return "uint64";
    else if constexpr (std::is_same_v<Member, int64_t>) return "time_ms";
    else if constexpr (std::is_same_v<Member, DocumentType>) return "document_type";
    else if constexpr (std::is_same_v<Member, std::string>) return "string";
    else if constexpr (std::is_same_v<Member, std::optional<float>>) return "float32";
    else static_assert(!sizeof(Member), "a record field of a type no column kind carries");
}

// The type of the member a field entry points to, without const or reference. Field may itself be
// a const reference, as it is when column_layout passes decltype(field).
template <typename Field>
using MemberOf = std::remove_cvref_t<decltype(std::declval<const Metadata&>().*std::declval<Field>().member)>;

// Makes a one-dimensional array and fills it from value_of(0) to value_of(count - 1). The array
// starts with unset contents, so each place must be written. It allocates a Python object, so the
// interpreter lock must be held.
template <typename T, typename ValueOf>
py::array_t<T> numbers(size_t count, ValueOf value_of) {
    py::array_t<T> array(static_cast<py::ssize_t>(count));
    T* out = array.mutable_data();
    for (size_t i = 0; i < count; ++i) out[i] = value_of(i);
    return array;
}

// Turns one field of all the records into the form that column_kind names for it. column_kind,
// this function and fill_column choose by the same types and must be changed together; the last
// branch here is for std::optional<float>.
template <typename Field>
py::object column_of(std::span<const Metadata> records, const Field& field) {
    using Member = MemberOf<Field>;
    // The return type is written out so that a string field is reached by reference and not copied
    // for each row.
    const auto value = [&](size_t i) -> const Member& { return records[i].*field.member; };
    const size_t count = records.size();
    if constexpr (std::is_same_v<Member, uint64_t> || std::is_same_v<Member, int64_t>) {
        return numbers<Member>(count, value);
    } else if constexpr (std::is_same_v<Member, DocumentType>) {
        return numbers<uint8_t>(count, [&](size_t i) { return static_cast<uint8_t>(value(i)); });
    } else if constexpr (std::is_same_v<Member, std::string>) {
        // A list made with a size has empty slots, which Python code must not see; the loop fills
        // them all before the list is returned.
        py::list texts(count);
        for (size_t i = 0; i < count; ++i) texts[i] = decoded_text(value(i));
        return std::move(texts);
    } else {
        // A missing figure travels as 0.0 with its flag false, so it stays distinct from a real
        // zero: 1.5, missing, 0.0 become the values [1.5, 0.0, 0.0] and the flags [True, False,
        // True].
        return py::make_tuple(numbers<float>(count, [&](size_t i) { return value(i).value_or(0.0f); }),
                              numbers<bool>(count, [&](size_t i) { return value(i).has_value(); }));
    }
}

// The columns come out in the order of kMetadataFields, the same order column_layout uses, so the
// Python side can pair them by position. The way back, records_from, goes by name.
py::list columns_of(std::span<const Metadata> records) {
    py::list columns;
    for_each_field(kMetadataFields, [&](const auto& field) { columns.append(column_of(records, field)); });
    return columns;
}

// Brings a column to a packed array of T, converting other number types where NumPy can, such as
// int32 to int64. Callers then index data() directly, which is right only because the array is
// contiguous and has one dimension.
template <typename T>
py::array_t<T, py::array::c_style | py::array::forcecast> numbers_in(py::handle data, const char* name, size_t count) {
    auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(data);
    // ensure() gives a null array, with Python's error cleared, when the conversion fails, so that
    // test must come before the shape is read. For a count of 3, an array of length 2 and one of 3
    // by 1 are both refused.
    if (!array || array.ndim() != 1 || static_cast<size_t>(array.shape(0)) != count) {
        throw py::value_error(std::string("Column ") + name + " must hold " + std::to_string(count) + " numbers");
    }
    return array;
}

// The reverse of column_of: it writes one member of each record and leaves the others alone. An
// error part way leaves the records partly filled, which does no harm because records_from then
// discards them.
template <typename Field>
void fill_column(std::span<Metadata> records, const Field& field, py::handle data) {
    using Member = MemberOf<Field>;
    const size_t count = records.size();
    if constexpr (std::is_same_v<Member, uint64_t> || std::is_same_v<Member, int64_t>) {
        const auto array = numbers_in<Member>(data, field.name, count);
        for (size_t i = 0; i < count; ++i) records[i].*field.member = array.data()[i];
    } else if constexpr (std::is_same_v<Member, DocumentType>) {
        const auto array = numbers_in<uint8_t>(data, field.name, count);
        for (size_t i = 0; i < count; ++i) records[i].*field.member = static_cast<DocumentType>(array.data()[i]);
    } else if constexpr (std::is_same_v<Member, std::string>) {
        const auto texts = py::reinterpret_borrow<py::sequence>(data);
        if (texts.size() != count) {
            throw py::value_error(std::string("Column ") + field.name + " must hold " + std::to_string(count) + " texts");
        }
        for (size_t i = 0; i < count; ++i) {
            const py::handle text = texts[i];
            // The cast below would accept bytes as well as str, so bytes are turned away here with
            // an error that names the column.
            if (!PyUnicode_Check(text.ptr())) throw py::type_error(std::string("Column ") + field.name + " must hold str");
            records[i].*field.member = text.cast<std::string>();
        }
    } else {
        const auto pair = py::reinterpret_borrow<py::tuple>(data);
        if (pair.size() != 2) throw py::value_error(std::string("Column ") + field.name + " must be (values, present)");
        const auto values = numbers_in<float>(pair[0], field.name, count);
        // Conversion to bool lets an integer array of 0 and 1 serve as flags too.
        const auto present = numbers_in<bool>(pair[1], field.name, count);
        for (size_t i = 0; i < count; ++i) {
            // Where the flag is false the value is ignored, so whatever number fills the gap never
            // reaches the record.
            records[i].*field.member = present.data()[i] ? std::optional(values.data()[i]) : std::nullopt;
        }
    }
}

// Records built from columns named as the record's fields; a field without a column keeps its
// default.
std::vector<Metadata> records_from(const py::dict& columns, size_t count) {
    // Each record starts with its defaults, and count comes from the vector rows, so each column
    // must have one entry for each row.
    std::vector<Metadata> records(count);
    size_t used = 0;
    for_each_field(kMetadataFields, [&](const auto& field) {
        // This return leaves the lambda for one field only, and the walk goes on with the next.
        if (!columns.contains(field.name)) return;
        fill_column(std::span(records), field, columns[field.name]);
        ++used;
    });
    // A key that names no field is found by counting: two columns of which one matches give used 1
    // against a size of 2. The test comes after the filling, so a bad value in a known column is
    // reported first.
    if (used != columns.size()) throw py::value_error("Columns must be named as the record's fields");
    return records;
}

// Pairs of field name and column kind in table order, built once when the module is set up. The
// Python package reads them to interpret what _read_records returns.
py::tuple column_layout() {
    py::list layout;
    for_each_field(kMetadataFields, [&](const auto& field) {
        layout.append(py::make_tuple(field.name, column_kind<MemberOf<decltype(field)>>()));
    });
    return py::tuple(layout);
}

// The loop walks the numeric codes from Journal to Unknown, so the enum must have no gaps and
// Unknown must stay last: a type added after it would get no name. Unknown must also be below 255,
// or the uint8_t counter would wrap round and the loop would not end.
py::tuple document_type_names() {
    py::list names;
    for (auto code = static_cast<uint8_t>(DocumentType::Journal); code <= static_cast<uint8_t>(DocumentType::Unknown);
         ++code) {
        names.append(py::str(std::string(to_string(static_cast<DocumentType>(code)))));
    }
    return py::tuple(names);
}

// The calls written in Python, in the package beside the module.
py::object arrow_call(const char* name) { return py::module_::import("pyqlt_arrow").attr(name); }

// The default for iter_arrow_batches, to_parquet and import_parquet. It bounds the vectors held at
// a time: at dimension 768, a batch takes 10000 * 768 * 4 bytes, about 31 MB.
constexpr uint64_t kBatchRows = 10000;

}  // namespace

// Has to run after register_database, because it looks up VectorDatabase in the module and adds
// methods to it. The methods with a leading underscore are the ones that do the work in C++; the
// public ones pass the Python object itself to pyqlt_arrow.
void register_record_columns(py::module_& m) {
    m.attr("_record_columns") = column_layout();
    m.attr("_document_types") = document_type_names();

    using Db = VectorDatabase;
    // Takes hold of the class that is already registered, so that more methods can be added.
    // Declaring a second py::class_ for the same type would fail when the module is imported.
    auto database = py::reinterpret_borrow<py::class_<Db>>(m.attr("VectorDatabase"));
    database
        .def("_record_ids", [](Db& db, const QueryOptions& filter) {
                // A reader can list the ids once and then fetch them in parts with _read_records.
                // A record removed in between is left out there and causes no error.
                std::vector<uint64_t> ids = unwrap(without_gil([&] { return db.record_ids(filter); }));
                const auto count = static_cast<py::ssize_t>(ids.size());
                return to_array(std::move(ids), {count});
            }, py::arg("filter"),
            "The ids of the live records that pass the options' record filters, ascending")
        .def("_read_records", [](Db& db, const IdArray& ids, bool with_vectors, bool with_texts) {
                const auto count = static_cast<size_t>(ids.size());
                const size_t dimension = db.config().dimension;
                // Without vectors the array has 0 rows and the span below is empty, so no memory
                // is set aside for them.
                py::array_t<float> vectors(std::vector<py::ssize_t>{static_cast<py::ssize_t>(with_vectors ? count : 0),
                                                                    static_cast<py::ssize_t>(dimension)});
                // The core writes straight into the NumPy array's memory, which saves a second
                // copy. For 3 ids at dimension 4 the room is 12 floats.
                const std::span<float> room(vectors.mutable_data(), with_vectors ? count * dimension : 0);
                const std::span<const uint64_t> asked(ids.data(), count);
                RecordBatch batch = unwrap(without_gil([&] { return db.read_records(asked, room, with_texts); }));
                // This can be smaller than count, since ids that are no longer live are left out
                // of the batch.
                const auto found = static_cast<py::ssize_t>(batch.ids.size());
                // None marks a part that was not asked for, which keeps it apart from one that was
                // asked for and came back empty.
                py::object rows = py::none();
                // Live rows fill the array from the front: with 5 ids asked and 4 found, the first
                // 4 rows are returned and the unused last one is cut off. The slice is a view that
                // keeps the whole array alive.
                if (with_vectors) rows = vectors[py::slice(0, found, 1)];
                py::object texts = py::none();
                if (with_texts) {
                    py::list kept(batch.texts.size());
                    for (size_t i = 0; i < batch.texts.size(); ++i) kept[i] = kept_text(batch.texts[i]);
                    texts = std::move(kept);
                }
                return py::make_tuple(to_array(std::move(batch.ids), {found}), rows, columns_of(batch.records), texts);
            }, py::arg("ids"), py::arg("vectors"), py::arg("texts"),
            "(ids, vectors, columns, texts) of the records of `ids` still live, under one lock: the vectors "
            "as rows of a float32 array, the columns in the order of _record_columns")
        .def("_import_records", [](Db& db, const FloatArray& vectors, const py::dict& columns,
                                   std::optional<std::vector<std::optional<std::string>>> texts, bool keep_ids) {
                const VectorRows rows = as_rows(vectors, false);
                // All the columns are checked and copied into records here, with the interpreter
                // lock held, before the database is called; a bad column therefore raises with
                // nothing stored.
                const std::vector<Metadata> records = records_from(columns, rows.count);
                std::optional<std::span<const std::optional<std::string>>> text_span;
                if (texts) text_span.emplace(*texts);
                // From here the core needs only the C++ records and texts and the array's memory,
                // so the interpreter lock can be released for the whole batch.
                std::vector<uint64_t> ids =
                    unwrap(without_gil([&] { return db.import_records(rows, records, text_span, keep_ids); }));
                const auto count = static_cast<py::ssize_t>(ids.size());
                return to_array(std::move(ids), {count});
            }, py::arg("vectors"), py::arg("columns"), py::arg("texts"), py::arg("keep_ids"),
            "Store a batch of records from columns, all or nothing; returns their ids")
        .def("_highest_id", [](Db& db) { return unwrap(without_gil([&] { return db.highest_id(); })); },
             "The highest id this directory has handed out (0 when none)")
        .def("iter_arrow_batches", [](py::object self, uint64_t batch_size, py::object columns, py::object filter) {
                // The package is imported at the time of the call, so the module itself loads
                // where pyarrow is not installed. columns and filter are handed over unexamined.
                return arrow_call("iter_arrow_batches")(self, batch_size, columns, filter);
            }, py::arg("batch_size") = kBatchRows, py::arg("columns") = py::none(), py::arg("filter") = py::none(),
            "The records as a pyarrow.RecordBatchReader of batch_size rows at a time, ascending by id: id, "
            "every metadata field, the vector (fixed_size_list<float32>) and, where the database keeps texts, "
            "the text. columns chooses and orders columns; filter (a QueryOptions) keeps the records its "
            "type, date, date range, asset and bias filters pass. Needs pyarrow (pip install 'pyqlt[arrow]').")
        .def("to_arrow", [](py::object self, py::object columns, py::object filter) {
                return arrow_call("to_arrow")(self, columns, filter);
            }, py::arg("columns") = py::none(), py::arg("filter") = py::none(),
            "The records as one pyarrow.Table (see iter_arrow_batches)")
        .def("to_pandas", [](py::object self, py::object columns, py::object filter) {
                return arrow_call("to_pandas")(self, columns, filter);
            }, py::arg("columns") = py::none(), py::arg("filter") = py::none(),
            "The records as a pandas.DataFrame (see iter_arrow_batches); needs pandas as well")
        .def("to_parquet", [](py::object self, const std::filesystem::path& path, py::object columns,
                              py::object filter, uint64_t batch_size) {
                // pybind11 accepts a str or a path object here and passes it on as a pathlib.Path,
                // so the Python function sees one type.
                return arrow_call("to_parquet")(self, path, columns, filter, batch_size);
            }, py::arg("path"), py::arg("columns") = py::none(), py::arg("filter") = py::none(),
            py::arg("batch_size") = kBatchRows,
            "Write the records to a Parquet file a batch at a time (see iter_arrow_batches), under a "
            "temporary name in the same folder that replaces `path` only once complete; returns the "
            "number of records written")
        .def("import_parquet", [](py::object self, const std::filesystem::path& path, uint64_t batch_size,
                                  std::optional<std::filesystem::path> id_map) {
                // An id_map that was not given arrives in Python as None, which leaves the choice
                // of the default file to pyqlt_arrow.
                return arrow_call("import_parquet")(self, path, batch_size, id_map);
            }, py::arg("path"), py::arg("batch_size") = kBatchRows, py::arg("id_map") = py::none(),
            "Add the records of a Parquet file (as to_parquet writes them), checked whole before any is "
            "stored, then stored batch_size at a time, each batch all or nothing. The records keep their "
            "ids when those ascend above every id this directory has handed out; otherwise they get new "
            "ids, and a CSV file of old_id,new_id is written to id_map (default: beside the file, "
            "<name>.ids.csv). Returns a pyqlt_arrow.ImportReport.");
}

}  // namespace qlt::bindings
