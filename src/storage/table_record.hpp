// One record of the metadata table as memory keeps it: its fields when any of them differs
// from the default record's, else nothing but the table's key. A vector stored without
// metadata then costs the table an entry of a few words instead of a whole Metadata (about
// 250 bytes); a record with fields costs one pointer more than the Metadata itself.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/records.hpp"

namespace qlt {

class TableRecord {
public:
    explicit TableRecord(Metadata record);

    // The record's fields. For a record kept without them, the default record, whose id is 0:
    // the table's key is the id.
    const Metadata& fields() const { return fields_ ? *fields_ : kDefault; }
    // The whole record, with `id` (the table's key) as its id.
    Metadata with_id(uint64_t id) const {
        Metadata record = fields();
        record.id = id;
        return record;
    }

private:
    // Whether every field of `record` but its id equals the default record's.
    static bool only_id_set(const Metadata& record);

    static const Metadata kDefault;
    std::unique_ptr<const Metadata> fields_;  // null: every field but the id is the default
};

// The table keyed by id. Its iteration order is that of the same keys in any std::unordered_map,
// since that order depends on the keys and the operations alone: files written in table order
// come out as they did when the table held whole records.
using MetadataTable = std::unordered_map<uint64_t, TableRecord>;

}  // namespace qlt
