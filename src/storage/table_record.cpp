/*
 * Decides whether a record needs its own heap copy: the constructor makes one only if a field
 * other than the id differs from the default Metadata.
 */
#include "storage/table_record.hpp"

#include <type_traits>

#include "core/record_fields.hpp"

namespace qlt {

const Metadata TableRecord::kDefault{};

bool TableRecord::only_id_set(const Metadata& record) {
    bool same = true;
    for_each_field(kMetadataFields, [&](const auto& field) {
        // Comparing member pointers of unrelated types would not compile, hence the type test
        // first.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.member)>, uint64_t Metadata::*>) {
            if (field.member == &Metadata::id) return;
        }
        same = same && record.*field.member == kDefault.*field.member;
    });
    return same;
}

TableRecord::TableRecord(Metadata record)
    : fields_(only_id_set(record) ? nullptr : std::make_unique<const Metadata>(std::move(record))) {}

}  // namespace qlt
