// What Python expects of a plain record: construction from keyword arguments, pickling,
// copying and equality. Pickling, copying and equality work on the list of every member the
// record holds, those without a Python attribute included (the content hash and timestamps of
// Metadata), so that a copied or unpickled record is the same record.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>
#include <utility>
#include <vector>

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

// `earliest` is the number of members of the first version of the record: members are only
// ever added at the end, so a state that long or longer was pickled by some version, and the
// members it lacks keep their defaults.
template <auto... Members, typename T, typename... Options>
void add_value_protocols(py::class_<T, Options...>& cls, size_t earliest = sizeof...(Members)) {
    static constexpr size_t kMembers = sizeof...(Members);
    const auto state_of = [](const T& record) { return py::make_tuple(member_state(record.*Members)...); };
    cls.def(py::pickle(state_of, [earliest](const py::tuple& state) {
        if (state.size() < earliest || state.size() > kMembers) throw std::runtime_error("Invalid pickled state");
        T record;
        size_t index = 0;
        ((index < state.size() ? void(record.*Members = member_from_state<std::remove_cvref_t<
                                          decltype(record.*Members)>>(state[index++]))
                               : void()),
         ...);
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
