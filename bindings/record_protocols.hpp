// What Python expects of a plain record, built from its field table: attributes, construction
// from keyword arguments, pickling, copying and equality. Pickling, copying and equality work on
// every field of the table, the internal ones without an attribute included (the content hash
// and timestamps of Metadata), so that a copied or unpickled record is the same record.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/record_fields.hpp"

namespace qlt::bindings {

namespace py = pybind11;

// Text members are pickled as bytes: they need not be valid UTF-8 (file names, for one).
template <typename M>
py::object member_state(const M& member) {
    if constexpr (std::is_same_v<M, std::string>) {
        return py::bytes(member);
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        py::list texts;
        for (const std::string& text : member) texts.append(py::bytes(text));
        return std::move(texts);
    } else {
        return py::cast(member);
    }
}

template <typename M>
M member_from_state(const py::handle& state) {
    if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        std::vector<std::string> texts;
        for (const py::handle text : state) texts.push_back(text.cast<std::string>());
        return texts;
    } else {
        return state.cast<M>();
    }
}

// Adds an attribute for each field of the table that callers reach, in table order, with its
// docstring; `selected(name)` leaves some for a later call (an attribute whose signature names
// a Python type registered later).
template <typename T, typename... Options, typename Fields, typename Select>
void add_field_attributes(py::class_<T, Options...>& cls, const Fields& fields, Select selected) {
    for_each_field(fields, [&](const auto& field) {
        if (!selected(std::string_view(field.name))) return;
        switch (field.access) {
            case FieldAccess::ReadWrite:
                if (field.doc) cls.def_readwrite(field.name, field.member, field.doc);
                else cls.def_readwrite(field.name, field.member);
                break;
            case FieldAccess::ReadOnly:
                if (field.doc) cls.def_readonly(field.name, field.member, field.doc);
                else cls.def_readonly(field.name, field.member);
                break;
            case FieldAccess::Internal:
                break;
        }
    });
}

template <typename T, typename... Options, typename Fields>
void add_field_attributes(py::class_<T, Options...>& cls, const Fields& fields) {
    add_field_attributes(cls, fields, [](std::string_view) { return true; });
}

// The record's pickle state: one item per field of the table, in table order. Typed as a tuple
// of that many objects, as its Python signature shows.
template <size_t>
using AnObject = py::object;
template <size_t... I>
auto object_tuple(std::index_sequence<I...>) -> py::typing::Tuple<AnObject<I>...>;
template <typename Fields>
using StateTuple = decltype(object_tuple(std::make_index_sequence<kFieldCount<Fields>>()));

template <typename T, typename Fields>
StateTuple<Fields> field_state(const T& record, const Fields& fields) {
    StateTuple<Fields> state(kFieldCount<Fields>);
    size_t index = 0;
    for_each_field(fields, [&](const auto& field) { state[index++] = member_state(record.*field.member); });
    return state;
}

// Pickling, copying and equality over every field of the table. `earliest` is the number of
// fields of the first version of the record: fields are only ever added at the end of its
// table, so a state that long or longer was pickled by some version, and the fields it lacks
// keep their defaults.
template <typename T, typename... Options, typename Fields>
void add_value_protocols(py::class_<T, Options...>& cls, const Fields& fields, size_t earliest) {
    constexpr size_t count = kFieldCount<Fields>;
    const auto state_of = [&fields](const T& record) { return field_state(record, fields); };
    cls.def(py::pickle(state_of, [&fields, earliest](const py::tuple& state) {
        if (state.size() < earliest || state.size() > count) throw std::runtime_error("Invalid pickled state");
        T record;
        size_t index = 0;
        for_each_field(fields, [&](const auto& field) {
            using Member = std::remove_cvref_t<decltype(record.*field.member)>;
            if (index < state.size()) record.*field.member = member_from_state<Member>(state[index++]);
        });
        return record;
    }));
    cls.def("__copy__", [](const T& self) { return T(self); }, "A copy of every field");
    cls.def("__deepcopy__", [](const T& self, const py::dict&) { return T(self); }, py::arg("memo"),
            "A copy of every field");
    // A record of another type compares unequal (the operator returns NotImplemented).
    cls.def("__eq__", [state_of](const T& self, const T& other) {
        return state_of(self).equal(state_of(other));
    }, py::is_operator(), "Whether every field is equal");
    cls.attr("__hash__") = py::none();  // mutable values are not hashable
}

template <typename T, typename... Options, typename Fields>
void add_value_protocols(py::class_<T, Options...>& cls, const Fields& fields) {
    add_value_protocols(cls, fields, kFieldCount<Fields>);
}

// Adds the constructor form Record(field=value, ...): a default record with each named
// attribute assigned through its property, so every value is checked as an assignment is.
template <typename T, typename... Options>
void add_keyword_constructor(py::class_<T, Options...>& cls) {
    const py::handle type = cls;
    cls.def(py::init([type](const py::kwargs& fields) {
        py::object record = type();
        for (const auto& [name, value] : fields) {
            const py::object attribute = py::getattr(type, name, py::none());
            // Only attributes that can be assigned (properties with a setter) are fields here.
            if (!py::hasattr(attribute, "fset") || attribute.attr("fset").is_none()) {
                throw py::type_error(py::str("{}() got an unexpected keyword argument '{}'")
                                         .format(type.attr("__name__"), name));
            }
            py::setattr(record, name, value);
        }
        return record.cast<T>();
    }), "A record with the named fields set as by attribute assignment, the others at their defaults");
}

}  // namespace qlt::bindings
