#include "index/hnsw_file.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_pieces.hpp"
#include "storage/file_replacement.hpp"
#include "storage/posix_file.hpp"

namespace qlt {
namespace {

static_assert(std::endian::native == std::endian::little,
              "index.hnsw is little-endian and is read and written in the machine's byte order");

constexpr size_t kHeaderSizeV1 = 49;
constexpr size_t kHeaderSizeV2 = 81;
constexpr size_t kFlushThreshold = 1 << 20;
// Every node gets as many layer-0 slots as the longest layer-0 list, and every list of an upper
// layer as many as the longest of those (see SlotLists). A file whose lists would make either
// table larger than this multiple of the file's own size (or than the floor, for small files)
// cannot come from the writer and is refused, so that loading never takes memory out of
// proportion to the file.
constexpr uint64_t kListTableBytesPerFileByte = 16;
constexpr uint64_t kListTableFloorBytes = uint64_t{64} << 20;

std::unexpected<Error> corrupt(const std::string& what) {
    return fail(ErrorCode::InvalidFormat, "Corrupt index file: " + what);
}

// Packs fields into a byte string in file order.
class ByteWriter {
public:
    template <typename T>
    void put(T value) { put_bytes(&value, sizeof value); }
    void put_bytes(const void* data, size_t size) { bytes_.append(static_cast<const char*>(data), size); }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Reads from a file whose length is known, so no request can ask for more than is left, a piece
// at a time: a graph file is thousands of small fields, each a copy from memory instead of a call.
class BoundedReader {
public:
    BoundedReader(const posix::FileDescriptor& file, uint64_t size) : pieces_(file, size), remaining_(size) {}

    uint64_t remaining() const { return remaining_; }

    Result<void> read(void* data, uint64_t size) {
        if (size > remaining_) return corrupt("unexpected end of file");
        auto* out = static_cast<char*>(data);
        while (size > 0) {
            if (piece_.empty()) {
                const std::optional<std::string_view> next = pieces_.next();
                if (!next || next->empty()) return fail(ErrorCode::IoError, "Failed to read file");
                piece_ = *next;
            }
            const size_t part = static_cast<size_t>(std::min<uint64_t>(size, piece_.size()));
            std::memcpy(out, piece_.data(), part);
            piece_.remove_prefix(part);
            out += part;
            size -= part;
            remaining_ -= part;
        }
        return {};
    }

    template <typename T>
    Result<T> read() {
        T value{};
        if (auto ok = read(&value, sizeof value); !ok) return std::unexpected(std::move(ok.error()));
        return value;
    }

private:
    FilePieces pieces_;
    std::string_view piece_;  // what is left of the current piece
    uint64_t remaining_;
};

template <typename T>
T field_at(const unsigned char* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void write_header(ByteWriter& out, const HnswGraph& graph, uint64_t ef_search) {
    const HnswConfig& config = graph.config();
    out.put(kHnswFileMagic);
    out.put(kHnswFileVersion);
    out.put(config.dimension);
    out.put(config.m);
    out.put(static_cast<uint8_t>(config.metric));
    out.put(config.max_elements);
    out.put(config.ef_construction);
    out.put(ef_search);
    out.put(config.seed);
    out.put(static_cast<uint64_t>(graph.size()));  // element_count
    out.put(graph.max_level());
    out.put(graph.entry_point_id());
    out.put(static_cast<uint64_t>(graph.size()));  // node_count: only live nodes are written
}

// A removed node is left out of the file, and so are list entries that no longer stand for a
// live node: after loading, removed nodes stay removed and every listed id names a node.
void write_node(ByteWriter& out, const HnswGraph& graph, NodePos pos) {
    const int32_t level = graph.node_level(pos);
    const VectorView vector = graph.vector(pos);
    out.put(graph.node_id(pos));
    out.put(level);
    out.put_bytes(vector.data, sizeof(float) * vector.size);
    std::vector<NodePos> live;
    std::vector<uint64_t> live_ids;
    for (int32_t layer = 0; layer <= level; ++layer) {
        live.clear();
        graph.append_live(graph.links(pos, layer), live);
        live_ids.clear();
        for (const NodePos listed : live) live_ids.push_back(graph.node_id(listed));
        out.put(static_cast<uint32_t>(live_ids.size()));
        out.put_bytes(live_ids.data(), sizeof(uint64_t) * live_ids.size());
    }
}

// The position of each node by id while the lists are resolved. The file names every link by
// id, so a load looks up as many ids as there are links; a database hands out ids in order, so
// they usually fill a narrow range, where a flat table answers without hashing.
class IdPositions {
public:
    explicit IdPositions(const HnswGraph& graph) : graph_(graph) {
        if (graph.node_count() == 0) return;
        uint64_t lowest = UINT64_MAX, highest = 0;
        for (NodePos pos = 0; pos < graph.node_count(); ++pos) {
            lowest = std::min(lowest, graph.node_id(pos));
            highest = std::max(highest, graph.node_id(pos));
        }
        if (highest - lowest >= uint64_t{4} * graph.node_count() + 1024) return;
        lowest_ = lowest;
        table_.assign(highest - lowest + 1, kNoNode);
        for (NodePos pos = 0; pos < graph.node_count(); ++pos) table_[graph.node_id(pos) - lowest] = pos;
    }

    std::optional<NodePos> find(uint64_t id) const {
        if (table_.empty()) return graph_.find(id);
        if (id < lowest_ || id - lowest_ >= table_.size() || table_[id - lowest_] == kNoNode) return std::nullopt;
        return table_[id - lowest_];
    }

private:
    const HnswGraph& graph_;
    uint64_t lowest_ = 0;
    std::vector<NodePos> table_;
};

}  // namespace

Result<void> write_hnsw_file(const HnswGraph& graph, uint64_t ef_search, const std::filesystem::path& path) {
    // Nodes are packed into a buffer handed to the stream a megabyte at a time, so a large
    // graph is never held in memory a second time as bytes.
    const auto write_graph = [&](std::ostream& out) {
        ByteWriter buffer;
        write_header(buffer, graph, ef_search);
        for (NodePos pos = 0; pos < graph.node_count() && out; ++pos) {
            if (graph.is_removed(pos)) continue;
            write_node(buffer, graph, pos);
            if (buffer.bytes().size() >= kFlushThreshold) {
                out.write(buffer.bytes().data(), static_cast<std::streamsize>(buffer.bytes().size()));
                buffer.bytes().clear();
            }
        }
        out.write(buffer.bytes().data(), static_cast<std::streamsize>(buffer.bytes().size()));
    };
    return replace_file(path, {.cannot_open = "Failed to open file for writing", .cannot_write = "Failed to write file"},
                        write_graph);
}

Result<HnswGraph> read_hnsw_file(const std::filesystem::path& path, const UnsavedGraphSettings& settings,
                                 const SharedRowsById* shared) {
    const posix::FileDescriptor in = posix::open_file(path, /*writable=*/false, /*create=*/false);
    if (!in.valid()) return fail(ErrorCode::IoError, "Failed to open file for reading");
    const std::optional<uint64_t> file_size = posix::regular_file_size(in);
    if (!file_size) return fail(ErrorCode::IoError, "Failed to read file");
    BoundedReader reader(in, *file_size);

    unsigned char header[kHeaderSizeV2];
    if (reader.remaining() < 8) return fail(ErrorCode::InvalidFormat, "Invalid file format");
    if (auto ok = reader.read(header, 8); !ok) return std::unexpected(std::move(ok.error()));
    if (field_at<uint32_t>(header, 0) != kHnswFileMagic) return fail(ErrorCode::InvalidFormat, "Invalid file format");
    const auto version = field_at<uint32_t>(header, 4);
    if (version != 1 && version != 2) {
        return fail(ErrorCode::InvalidFormat, "Unsupported file version: " + std::to_string(version));
    }
    const size_t header_size = version == 1 ? kHeaderSizeV1 : kHeaderSizeV2;
    if (auto ok = reader.read(header + 8, header_size - 8); !ok) return std::unexpected(std::move(ok.error()));

    HnswConfig config;  // fields a version 1 file lacks keep these defaults
    config.neighbor_selection = settings.neighbor_selection;
    config.quantized_search = settings.quantized_search;
    config.dimension = field_at<uint32_t>(header, 8);
    config.m = field_at<uint64_t>(header, 12);
    config.metric = static_cast<DistanceMetric>(field_at<uint8_t>(header, 20));
    size_t offset = 21;
    if (version == 2) {
        config.max_elements = field_at<uint64_t>(header, 21);
        config.ef_construction = field_at<uint64_t>(header, 29);
        config.ef_search = field_at<uint64_t>(header, 37);
        config.seed = field_at<uint64_t>(header, 45);
        offset = 53;
    }
    // element_count (at `offset`) is not trusted: the live count follows from the node records.
    const auto max_level = field_at<int32_t>(header, offset + 8);
    const auto entry_point = field_at<uint64_t>(header, offset + 12);
    const auto node_count = field_at<uint64_t>(header, offset + 20);

    if (config.dimension == 0) return corrupt("dimension is 0");
    if (max_level < 0) return corrupt("negative level");
    const uint64_t vector_bytes = uint64_t{4} * config.dimension;
    const uint64_t smallest_record = 8 + 4 + vector_bytes + 4;
    if (node_count > reader.remaining() / smallest_record) return corrupt("node count exceeds the file size");

    HnswGraph graph(config);
    // Sharing first: a graph that shares reserves no room for copies.
    if (shared) graph.share_rows_from(shared->rows);
    graph.reserve(node_count);
    uint64_t longest_base_list = 0;
    uint64_t longest_upper_list = 0;
    uint64_t upper_lists = 0;
    std::vector<float> values(node_count > 0 ? config.dimension : 0);
    // Every list's ids and length in file order, resolved once all nodes are read.
    std::vector<uint64_t> listed_ids;
    std::vector<uint32_t> list_lengths;
    int32_t highest_level = 0;
    for (uint64_t i = 0; i < node_count; ++i) {
        const auto id = reader.read<uint64_t>();
        if (!id) return std::unexpected(std::move(id.error()));
        const auto level = reader.read<int32_t>();
        if (!level) return std::unexpected(std::move(level.error()));
        if (*level < 0) return corrupt("negative level");
        if (auto ok = reader.read(values.data(), vector_bytes); !ok) return std::unexpected(std::move(ok.error()));
        if ((static_cast<uint64_t>(*level) + 1) * 4 > reader.remaining()) return corrupt("unexpected end of file");

        highest_level = std::max(highest_level, *level);
        graph.add_node(*id, *level, VectorView{values.data(), config.dimension});
        // The node's copy goes back at once when its shared row agrees, and the next node
        // reuses it: the floats pass through one row instead of a copy of them all.
        if (shared) {
            if (const std::optional<uint64_t> row = shared->row_of(*id)) graph.use_shared_row(*id, *row);
        }
        for (int32_t layer = 0; layer <= *level; ++layer) {
            const auto count = reader.read<uint32_t>();
            if (!count) return std::unexpected(std::move(count.error()));
            if (*count > reader.remaining() / 8) return corrupt("neighbour list longer than the file");
            // The writer never stores a list longer than insertion allows on its layer.
            if (*count > graph.max_links(layer)) return corrupt("neighbour list longer than its layer allows");
            if (layer == 0) {
                longest_base_list = std::max<uint64_t>(longest_base_list, *count);
            } else {
                longest_upper_list = std::max<uint64_t>(longest_upper_list, *count);
                ++upper_lists;
            }
            const size_t start = listed_ids.size();
            listed_ids.resize(start + *count);
            if (auto ok = reader.read(listed_ids.data() + start, uint64_t{8} * *count); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            list_lengths.push_back(*count);
        }
    }
    if (reader.remaining() != 0) return corrupt("data after the last node");
    graph.release_unused_rows();
    const uint64_t file_bytes = *file_size;
    const uint64_t table_limit = std::max(kListTableFloorBytes, kListTableBytesPerFileByte * file_bytes);
    const auto fits = [&](uint64_t longest, uint64_t lists) {
        return lists == 0 || longest + 1 <= table_limit / sizeof(NodePos) / lists;
    };
    if (!fits(longest_base_list, node_count) || !fits(longest_upper_list, upper_lists)) {
        return corrupt("neighbour lists too long for the size of the file");
    }

    const IdPositions positions(graph);
    size_t next_id = 0;
    size_t next_list = 0;
    std::vector<NodePos> list;
    for (NodePos pos = 0; pos < graph.node_count(); ++pos) {
        for (int32_t layer = 0; layer <= graph.node_level(pos); ++layer) {
            list.clear();
            for (uint32_t i = 0; i < list_lengths[next_list]; ++i) {
                const auto target = positions.find(listed_ids[next_id++]);
                if (!target) return corrupt("neighbour list names an id with no node");
                list.push_back(*target);
            }
            ++next_list;
            graph.set_links(pos, layer, list);
        }
    }
    if (max_level > highest_level) return corrupt("top layer above every node");
    if (node_count > 0) {
        const auto entry = graph.find(entry_point);
        if (!entry) return corrupt("entry point names no node");
        // Searches and insertions start at the entry point on the top layer, and the writer's
        // entry point is always a node of that layer. An entry point below it would leave the
        // top layer without a node once that layer's nodes are removed, and the next save would
        // write a file that is refused.
        if (graph.node_level(*entry) != max_level) return corrupt("entry point not on the top layer");
        graph.set_top(*entry, max_level);
    }
    return graph;
}

}  // namespace qlt
