#include "index/diverse_choice.hpp"

#include <algorithm>

#include "core/distance.hpp"
#include "index/neighbor_selection.hpp"

namespace qlt {
namespace {

// Whether a node in `near` lies closer to the candidate than the candidate's own distance.
// The distances are computed kBatchRows at a time, stopping at the first batch that decides.
bool closer_to_any(const NodeTable& nodes, const Candidate& candidate, std::span<const NodePos> near) {
    const QueryDistance from = nodes.distance_from_node(candidate.pos);
    float out[kBatchRows];
    for (size_t start = 0; start < near.size(); start += kBatchRows) {
        const size_t count = std::min(kBatchRows, near.size() - start);
        nodes.batch_distances(from, near.data() + start, count, out);
        for (size_t r = 0; r < count; ++r) {
            if (ordering_key(out[r]) < candidate.distance) return true;
        }
    }
    return false;
}

}  // namespace

void DiverseChoice::choose(const NodeTable& nodes, std::span<const Candidate> sorted, size_t limit, bool fill,
                           std::vector<NodePos>& kept) {
    select_diverse(sorted, limit, fill, [&](const Candidate& c, std::span<const NodePos> near) {
        return closer_to_any(nodes, c, near);
    }, kept, turned_down_);
}

void DiverseChoice::choose_among(const NodeTable& nodes, NodePos node, const std::vector<NodePos>& offered,
                                 size_t limit, bool fill, std::vector<NodePos>& kept) {
    nodes.distances(nodes.distance_from_node(node), offered, 0, distances_);
    pool_.clear();
    for (size_t i = 0; i < offered.size(); ++i) pool_.push_back({distances_[i], offered[i], nodes.id(offered[i])});
    std::sort(pool_.begin(), pool_.end(), closer);
    choose(nodes, pool_, limit, fill, kept);
}

}  // namespace qlt
