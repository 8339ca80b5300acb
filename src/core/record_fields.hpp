// A record's field table: each member with the name it has outside C++ (in Python, in JSON
// lines) and how callers reach it. One table per record, beside the record's struct; the
// bindings, the pickle state and the file formats walk it instead of naming members again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <tuple>

namespace qlt {

// How a caller of the library reaches a field.
enum class FieldAccess : uint8_t {
    ReadWrite,  // read and set by callers
    ReadOnly,   // filled by the system, read by callers
    Internal,   // kept by the system, never shown; still copied, pickled and compared
};

template <typename Owner, typename Member>
struct Field {
    const char* name;
    Member Owner::*member;
    FieldAccess access = FieldAccess::ReadWrite;
    const char* doc = nullptr;  // the attribute's docstring, when it has one
};

// A table is a tuple whose entries are single fields or arrays of fields of one type (a group
// such as the market figures). The order of the table is the order of the pickle state.
template <typename Entry>
inline constexpr size_t kFieldsInEntry = 1;
template <typename Field, size_t N>
inline constexpr size_t kFieldsInEntry<std::array<Field, N>> = N;

template <typename Fields>
inline constexpr size_t kFieldCount = 0;
template <typename... Entries>
inline constexpr size_t kFieldCount<std::tuple<Entries...>> = (kFieldsInEntry<Entries> + ... + 0);

template <typename Fields, typename Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
    const auto visit_entry = [&]<typename Entry>(const Entry& entry) {
        if constexpr (kFieldsInEntry<Entry> == 1) {
            visit(entry);
        } else {
            for (const auto& field : entry) visit(field);
        }
    };
    std::apply([&](const auto&... entries) { (visit_entry(entries), ...); }, fields);
}

}  // namespace qlt
