// Per-search working memory: visited marks, the two heaps of search_layer and the neighbours
// of the node being expanded. Kept in a pool so concurrent searches each get their own and no
// search allocates once the pool is warm.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "index/candidate.hpp"
#include "index/node_pos.hpp"
#include "index/vector_codes.hpp"

namespace qlt {

// Visited set over node positions. A mark is "visited" when it equals the current epoch, so
// starting a new search is one increment instead of clearing the array. Marks are bytes, so
// that the marks of a large graph stay in the processor's cache beside the rest of a walk: a
// walk tests the mark of every neighbour it reads. Every 255 searches the epochs run out and
// the array is cleared, a small cost beside that of the searches.
class VisitedMarks {
public:
    void start(size_t node_count) {
        if (marks_.size() < node_count) marks_.resize(node_count, 0);
        if (++epoch_ == 0) {  // wrapped: old marks could collide with the new epoch
            std::fill(marks_.begin(), marks_.end(), 0);
            epoch_ = 1;
        }
    }
    // Marks `pos`; false when it was already marked in this search.
    bool visit(NodePos pos) {
        if (marks_[pos] == epoch_) return false;
        marks_[pos] = epoch_;
        return true;
    }

private:
    std::vector<uint8_t> marks_;
    uint8_t epoch_ = 0;
};

struct SearchScratch {
    VisitedMarks visited;
    std::vector<Candidate> candidates;  // min-heap: nearest on top
    std::vector<Candidate> results;     // max-heap while searching, ascending when done
    std::vector<NodePos> fresh;         // unvisited live neighbours of the node being expanded
    std::vector<float> fresh_distances;  // their distances from the query
    QueryCodes query_codes;              // the query's codes in a quantized search
};

class ScratchPool {
public:
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<SearchScratch> scratch)
            : pool_(pool), scratch_(std::move(scratch)) {}
        ~Lease() { pool_.give_back(std::move(scratch_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SearchScratch& operator*() const { return *scratch_; }

    private:
        ScratchPool& pool_;
        std::unique_ptr<SearchScratch> scratch_;
    };

    Lease acquire() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return Lease(*this, std::make_unique<SearchScratch>());
        auto scratch = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(scratch));
    }

private:
    void give_back(std::unique_ptr<SearchScratch> scratch) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(scratch));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<SearchScratch>> free_;
};

}  // namespace qlt
