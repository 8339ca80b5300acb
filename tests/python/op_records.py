"""Vectors and records that name the operation which wrote them, for the crash and power-loss
tests and their workers: operation n adds vector_for(n) with record_for(n), so a reopened
database shows, id by id, which operation its vector and its record came from."""
import os
import struct
import subprocess
import sys

import numpy as np

import pyqlt

DIM = 8


def vector_for(op):
    return np.random.default_rng(op).standard_normal(DIM).astype(np.float32)


def record_for(op):
    m = pyqlt.Metadata()
    m.source_file = str(op)
    m.gold_price = float(op)
    return m


def text_for(op):
    """The kept text of operation n: one word, "op<n>", names it to the lexical index."""
    return f"Gold report op{op}: prices and the dollar."


def config(path, keep_text=False):
    c = pyqlt.DatabaseConfig()
    c.path = path
    c.dimension = DIM
    c.keep_text = keep_text
    return c


def vectors_header(path):
    """(live count, capacity) from the header of the database's vectors.bin."""
    return struct.unpack_from("<QQ", (path / "vectors.bin").read_bytes(), 16)


def reopened_state(path):
    """Opens the database in `path` and returns its records as {id: op} with the ways in which
    it is not whole: each record's two fields and the id's vector must come from one and the
    same operation, and the graph, the table and vectors.bin must count the same ids."""
    faults = []
    state = {}
    try:
        with pyqlt.open_database(str(path)) as db:
            records = {m.id: m for m in db.find_by_type(pyqlt.Unknown)}
            counts = (len(db), len(records), db.stats().total_vectors)
            if len(set(counts)) != 1:
                faults.append(f"len(db), record count and graph size disagree: {counts}")
            for id_, m in records.items():
                op = int(m.source_file) if m.source_file.isdigit() else None
                if op is None or m.gold_price != float(op):
                    faults.append(f"id {id_}: record fields from two operations "
                                  f"({m.source_file!r}, {m.gold_price})")
                    continue
                vector = db.get_vector(id_)
                if vector is None:
                    faults.append(f"id {id_}: record of op {op} without a vector")
                elif not np.array_equal(vector, vector_for(op)):
                    faults.append(f"id {id_}: record of op {op} with a vector that is not op {op}'s")
                if db.config().keep_text:
                    faults += text_faults(db, id_, op)
                state[id_] = op
    except RuntimeError as error:
        return state, [f"open_database failed: {error}"]
    count, _ = vectors_header(path)
    if count != len(records):
        faults.append(f"vectors.bin counts {count} live vectors, the table {len(records)}")
    return state, faults


def text_faults(db, id_, op):
    """How the kept text of operation `op`'s record, and the lexical index over it, are wrong."""
    if db.get_text(id_) != text_for(op):
        return [f"id {id_}: record of op {op} with text {db.get_text(id_)!r}"]
    found = [a.id for a in db.hybrid_search(f"op{op}", mode="lexical")]
    if found != [id_]:
        return [f"id {id_}: the lexical index finds {found} for op {op}"]
    return []


def spawn(script, *args, **options):
    """Starts a worker script under this interpreter, with this process's import path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.Popen([sys.executable, str(script), *map(str, args)], env=env, **options)
