#!/usr/bin/env python3
"""Writes the index.hnsw test corpus in this directory with an independent writer of the
file layout (little-endian, packed), so the C++ reader and writer are checked against it.
Run it again after changing the corpus: python3 make_corpus.py"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
MAGIC = 0x00514C54


def header_v2(dim, m, metric, max_elements, ef_construction, ef_search, seed,
              element_count, max_level, entry_point, node_count):
    return struct.pack("<IIIQBQQQQQiQQ", MAGIC, 2, dim, m, metric, max_elements, ef_construction,
                       ef_search, seed, element_count, max_level, entry_point, node_count)


def header_v1(dim, m, metric, element_count, max_level, entry_point, node_count):
    return struct.pack("<IIIQBQiQQ", MAGIC, 1, dim, m, metric, element_count, max_level,
                       entry_point, node_count)


def node(node_id, level, vector, lists):
    assert len(lists) == level + 1
    out = struct.pack("<Qi", node_id, level) + struct.pack(f"<{len(vector)}f", *vector)
    for ids in lists:
        out += struct.pack("<I", len(ids)) + struct.pack(f"<{len(ids)}Q", *ids)
    return out


# Four nodes of dimension 3 under L2; node 5 reaches layer 2 and is the entry point.
THREE_LEVEL_NODES = [
    node(5, 2, [0.0, 0.0, 0.0], [[9, 11, 12], [11], []]),
    node(9, 0, [1.0, 0.0, 0.0], [[5, 12]]),
    node(11, 1, [0.0, 2.0, 0.0], [[5, 12], [5]]),
    node(12, 0, [1.0, 1.0, 0.5], [[9, 11, 5]]),
]
THREE_LEVEL = header_v2(3, 2, 1, 10, 8, 5, 7, 4, 2, 5, 4) + b"".join(THREE_LEVEL_NODES)

TWO_NODES_V1 = (header_v1(4, 8, 0, 2, 0, 1, 2)
                + node(1, 0, [1.0, 0.0, 0.0, 0.0], [[2]])
                + node(2, 0, [0.0, 1.0, 0.0, 0.0], [[1]]))

CORPUS = {
    "v2_three_levels.hnsw": THREE_LEVEL,
    "v1_two_nodes.hnsw": TWO_NODES_V1,
    "bad_magic.hnsw": b"QLT\x00" + THREE_LEVEL[4:],
    "version3.hnsw": THREE_LEVEL[:4] + struct.pack("<I", 3) + THREE_LEVEL[8:],
    "truncated_in_node.hnsw": THREE_LEVEL[:-36],  # inside the last node's vector
    "zero_dimension.hnsw": header_v2(0, 2, 1, 10, 8, 5, 7, 0, 0, 0, 0),
    "negative_node_level.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 1, 0, 1, 1)
                                + node(1, 0, [0.0, 0.0, 0.0], [[]])[:8] + struct.pack("<i", -1)
                                + struct.pack("<3f", 0, 0, 0) + struct.pack("<I", 0),
    "huge_node_count.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 1, 0, 1, 2**62) + THREE_LEVEL_NODES[1],
    "huge_list_length.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 1, 0, 1, 1)
                             + struct.pack("<Qi3fI", 1, 0, 0, 0, 0, 0xFFFFFFFF),
    "dangling_neighbour.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 1, 0, 1, 1)
                               + node(1, 0, [0.0, 0.0, 0.0], [[77]]),
    "missing_entry_point.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 1, 0, 4, 1)
                                + node(1, 0, [0.0, 0.0, 0.0], [[]]),
    "top_layer_above_nodes.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 1, 3, 1, 1)
                                  + node(1, 0, [0.0, 0.0, 0.0], [[]]),
    # Node 9 (level 0) named as the entry point of a graph whose top layer is 2.
    "entry_point_below_top.hnsw": header_v2(3, 2, 1, 10, 8, 5, 7, 4, 2, 9, 4) + b"".join(THREE_LEVEL_NODES),
    "trailing_bytes.hnsw": THREE_LEVEL + b"\x00",
    "empty.hnsw": b"",
}

if __name__ == "__main__":
    for name, data in CORPUS.items():
        (HERE / name).write_bytes(data)
