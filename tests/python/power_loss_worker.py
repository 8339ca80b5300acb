"""Writer of the power-loss test: creates a database, then adds, removes, syncs and compacts at
random until it is killed. Each operation is logged twice, line by line, to a file outside the
database's file system: before the call ("7 add", "8 remove 3", "9 sync", "10 compact") and
after it returns ("7 added 5", "8 removed", "9 synced {live ids: ops}", "10 compacted")."""
import json
import sys

import numpy as np

import pyqlt
from op_records import config, record_for, vector_for

# Past this many live vectors removals outweigh adds, so that the files stay small and a sync
# takes milliseconds.
LIVE_TARGET = 300


def main(path, log_path, seed):
    rng = np.random.default_rng(seed)
    db = pyqlt.VectorDatabase(config(path))
    db.init()
    live = {}
    with open(log_path, "a", buffering=1) as log:  # one write call per line
        def logged(op, begun, call, ended):
            log.write(f"{op} {begun}\n")
            result = call()
            log.write(f"{op} {ended(result)}\n")
            return result

        op = 0
        logged(op, "sync", db.sync, lambda _: "synced " + json.dumps(live))
        while True:
            op += 1
            roll = rng.random()
            if roll < 0.04:
                logged(op, "sync", db.sync, lambda _: "synced " + json.dumps(live))
            elif roll < 0.06:
                logged(op, "compact", db.compact, lambda _: "compacted")
            elif not live or roll < (0.7 if len(live) < LIVE_TARGET else 0.45):
                new_id = logged(op, "add", lambda: db.add_vector(vector_for(op), record_for(op)),
                                lambda id_: f"added {id_}")
                live[new_id] = op
            else:
                victim = list(live)[int(rng.integers(len(live)))]
                logged(op, f"remove {victim}", lambda: db.remove(victim), lambda _: "removed")
                del live[victim]


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
