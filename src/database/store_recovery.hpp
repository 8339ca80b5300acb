// Bringing the three stores of a database back into agreement when it is opened.
//
// Between two syncs, index.hnsw lags behind: adds and removals reach only vectors.bin with its
// slot record vectors.slots (at once) and metadata.jsonl (an appended line per add). An add
// writes, in this order, the vector's slot, the slot's placement record and the metadata line,
// and returns only then; a removal appends its release record before it returns. So after the
// process dies at any instant, the placement records and metadata lines tell exactly which
// adds and removals completed, and recovery makes the graph and the table say the same.
#pragma once

#include <cstdint>

#include "core/error.hpp"

namespace qlt {

class HnswIndex;
class VectorStore;
class MetadataStore;

struct RecoveryReport {
    uint64_t reinserted = 0;  // completed adds the last graph snapshot lacked
    uint64_t removed = 0;     // completed removals the last graph snapshot still held
    uint64_t discarded = 0;   // adds that never completed: a vector without metadata
    uint64_t recorded = 0;    // snapshot vectors without a slot record (older databases), now placed
    uint64_t set_aside = 0;   // metadata records whose vector exists nowhere
};

// Rules, for every id:
// - placed in the vector store and described by metadata: live; inserted into the graph from
//   its slot when the graph lacks it;
// - placed, not in the metadata table: an add that had not returned; its slot is released
//   (and its node removed, should a graph hold it);
// - in the graph, not placed: removed from the graph when its last slot record is a release or
//   no metadata describes it (a graph saved by a sync whose slot and metadata files did not
//   survive), otherwise (a database written before slots were recorded) its vector is placed
//   now;
// - in the metadata table only: a stale line of a removal, erased, or a record whose vector
//   is lost, set aside beside metadata.jsonl. The table is then saved at once.
Result<RecoveryReport> recover_stores(HnswIndex& index, VectorStore& vectors, MetadataStore& metadata);

}  // namespace qlt
