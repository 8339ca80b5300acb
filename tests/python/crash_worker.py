"""Child process of the crash test: opens the database, then adds, removes, syncs and compacts
at random until it is killed, writing one line to standard output after each call returns."""
import sys

import numpy as np

import pyqlt
from op_records import config, record_for, text_for, vector_for


def main(path, first_op, seed, keep_text):
    rng = np.random.default_rng(seed)
    db = pyqlt.open_database(path) if first_op > 0 else pyqlt.VectorDatabase(config(path, keep_text))
    if first_op == 0:
        db.init()
    live = [m.id for m in db.find_by_type(pyqlt.Unknown)]
    print("ready", flush=True)
    op = first_op
    while True:
        op += 1
        roll = rng.random()
        if roll < 0.7 or not live:
            text = text_for(op) if keep_text else None
            new_id = db.add_vector(vector_for(op), record_for(op), text=text)
            live.append(new_id)
            print(f"add {new_id} {op}", flush=True)
        elif roll < 0.9:
            victim = live.pop(int(rng.integers(len(live))))
            print(f"removing {victim}", flush=True)  # a kill before "remove" may find it either way
            db.remove(victim)
            print(f"remove {victim}", flush=True)
        elif roll < 0.97:
            db.sync()
            print("sync", flush=True)
        else:
            db.compact()
            print("compact", flush=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "keep_text")
