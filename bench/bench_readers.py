"""Readers beside one writer, across processes.

One writer process adds, removes and syncs in a loop and logs, after every sync, a digest of the
ids that sync left; reader processes open the database read-only and, until the time is up,
refresh and check what they see: the ids of the metadata table, each id's vector and kept text
(derived from the id, so any mix shows), and that a query for an id's vector finds that id.
Every digest a reader saw must be one the writer logged. Prints the writer's add rate alone and
beside the readers, and the directory's size with the records it ends with. Readers pause
between checks (--pause), as a service answering requests does: readers that never pause take
the writer's processor on a machine with fewer cores than processes, which says nothing about
the database. With --rate a reader instead checks that many times a second, as a service with
a steady flow of requests does.

    python bench/bench_readers.py --seconds 60 --readers 4
"""
import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import pyqlt

DIM = 32
DATE = "2024-01-02"


def vector_of(record_id: int) -> np.ndarray:
    return np.random.default_rng(record_id).standard_normal(DIM).astype(np.float32)


def text_of(record_id: int) -> str:
    return f"record {record_id} about asset{record_id % 7}"


def digest(ids) -> str:
    return hashlib.sha1(",".join(map(str, sorted(ids))).encode()).hexdigest()[:16]


def directory_bytes(path: pathlib.Path) -> int:
    return sum(entry.stat().st_size for entry in path.iterdir() if entry.is_file())


def create(path: pathlib.Path) -> None:
    config = pyqlt.DatabaseConfig(path=path, dimension=DIM, keep_text=True)
    db = pyqlt.VectorDatabase(config)
    db.init()
    db.close()


def run_writer(path: pathlib.Path, seconds: float, log: pathlib.Path, batch: int) -> dict:
    """Adds `batch` records, removes about a third of the oldest live ones and syncs, in a loop."""
    db = pyqlt.open_database(path)
    live: list = []
    added = 0
    adding = adding_cpu = 0.0
    syncs = 0
    rng = np.random.default_rng(7)
    with open(log, "w") as out:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for _ in range(batch):
                meta = pyqlt.Metadata(type=pyqlt.DocumentType.Journal, date=DATE)
                start, start_cpu = time.perf_counter(), time.process_time()
                record_id = db.add_vector(vector_of(added + 1), meta, text_of(added + 1))
                adding += time.perf_counter() - start
                adding_cpu += time.process_time() - start_cpu
                assert record_id == added + 1
                added += 1
                live.append(record_id)
            for _ in range(batch // 3):
                db.remove(live.pop(int(rng.integers(len(live)))))
            db.sync()
            syncs += 1
            out.write(digest(live) + "\n")
            out.flush()
        db.close()
    return {"added": added, "adds_per_second": added / adding if adding else 0.0,
            "adds_per_cpu_second": added / adding_cpu if adding_cpu else 0.0, "syncs": syncs, "live": len(live)}


def run_reader(path: pathlib.Path, seconds: float, seen: pathlib.Path, pause: float, rate: float) -> dict:
    db = pyqlt.open_database(path, read_only=True)
    digests = set()
    checks = refreshes = 0
    started = time.monotonic()
    deadline = started + seconds
    rng = np.random.default_rng(os.getpid())
    refreshing = checking = 0.0
    while time.monotonic() < deadline:
        start = time.process_time()
        if db.refresh():
            refreshes += 1
        middle = time.process_time()
        refreshing += middle - start
        ids = [record.id for record in db.find_by_date(DATE)]
        assert len(ids) == len(db), (len(ids), len(db))
        digests.add(digest(ids))
        for record_id in rng.choice(ids, size=min(5, len(ids)), replace=False) if ids else []:
            record_id = int(record_id)
            assert np.array_equal(db.get_vector(record_id), vector_of(record_id)), record_id
            assert db.get_text(record_id) == text_of(record_id), record_id
            hits = db.query_vector(vector_of(record_id), pyqlt.QueryOptions(k=1))
            assert hits and hits[0].id == record_id, (record_id, hits)
        checks += 1
        checking += time.process_time() - middle
        if rate > 0:
            time.sleep(max(0.0, started + checks / rate - time.monotonic()))
        else:
            time.sleep(pause)
    db.close()
    seen.write_text("\n".join(sorted(digests)))
    return {"checks": checks, "refreshes": refreshes, "states": len(digests),
            "refresh_cpu_seconds": refreshing, "check_cpu_seconds": checking}


def spawn(role: str, path: pathlib.Path, seconds: float, out: pathlib.Path, batch: int,
          pause: float = 0.0, rate: float = 0.0) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, __file__, "--role", role, "--db", str(path), "--seconds", str(seconds),
                             "--out", str(out), "--batch", str(batch), "--pause", str(pause), "--rate", str(rate)],
                            stdout=subprocess.PIPE, text=True)


def finish(process: subprocess.Popen, timeout: float) -> dict:
    output, _ = process.communicate(timeout=timeout)
    if process.returncode != 0:
        raise RuntimeError(f"a {process.args[3]} process failed with status {process.returncode}")
    return json.loads(output.strip().splitlines()[-1])


def check(seconds: float, readers: int, batch: int, workdir: pathlib.Path, pause: float = 0.01,
          rate: float = 0.0) -> dict:
    """One writer and `readers` readers for `seconds`; raises when a reader saw a state no sync
    left. Returns the figures."""
    alone = workdir / "alone"
    create(alone)
    solo = finish(spawn("writer", alone, seconds, workdir / "alone.log", batch), seconds + 120)

    path = workdir / "db"
    create(path)
    # The first state readers can open is the empty one the creation's close published.
    logged = {digest([])}
    writer = spawn("writer", path, seconds, workdir / "writer.log", batch)
    time.sleep(min(1.0, seconds / 10))
    reading = [spawn("reader", path, seconds, workdir / f"reader{i}.seen", batch, pause, rate)
               for i in range(readers)]
    reports = [finish(process, seconds + 120) for process in reading]
    shared = finish(writer, seconds + 120)
    logged |= set((workdir / "writer.log").read_text().split())
    for i in range(readers):
        unknown = set((workdir / f"reader{i}.seen").read_text().split()) - logged
        if unknown:
            raise AssertionError(f"reader {i} saw {len(unknown)} states that no sync left")
    return {
        "seconds": seconds,
        "readers": readers,
        "reader_checks_per_second": rate if rate > 0 else "as fast as --pause lets",
        "writer_adds_per_second_alone": round(solo["adds_per_second"]),
        "writer_adds_per_second_with_readers": round(shared["adds_per_second"]),
        # Per second of the writer's own processor time: what the readers cost it apart from
        # competing for processors.
        "writer_adds_per_cpu_second_alone": round(solo["adds_per_cpu_second"]),
        "writer_adds_per_cpu_second_with_readers": round(shared["adds_per_cpu_second"]),
        "syncs": shared["syncs"],
        "reader_checks": sum(report["checks"] for report in reports),
        "reader_refreshes": sum(report["refreshes"] for report in reports),
        "states_seen": sum(report["states"] for report in reports),
        # Where the readers' processor time went: moving to new syncs, and checking what they see.
        "reader_refresh_cpu_seconds": round(sum(report["refresh_cpu_seconds"] for report in reports), 1),
        "reader_check_cpu_seconds": round(sum(report["check_cpu_seconds"] for report in reports), 1),
        "records_alone": solo["live"],
        "directory_bytes_alone": directory_bytes(alone),
        "records_with_readers": shared["live"],
        "directory_bytes_with_readers": directory_bytes(path),
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--readers", type=int, default=4)
    parser.add_argument("--batch", type=int, default=30, help="adds between two syncs")
    parser.add_argument("--pause", type=float, default=0.01, help="seconds a reader rests between checks")
    parser.add_argument("--rate", type=float, default=0.0, help="checks per second of each reader (0: rest --pause)")
    parser.add_argument("--role", choices=["writer", "reader"], help=argparse.SUPPRESS)
    parser.add_argument("--db", type=pathlib.Path, help=argparse.SUPPRESS)
    parser.add_argument("--out", type=pathlib.Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.role == "writer":
        print(json.dumps(run_writer(args.db, args.seconds, args.out, args.batch)))
    elif args.role == "reader":
        print(json.dumps(run_reader(args.db, args.seconds, args.out, args.pause, args.rate)))
    else:
        with tempfile.TemporaryDirectory() as workdir:
            print(json.dumps(check(args.seconds, args.readers, args.batch, pathlib.Path(workdir), args.pause,
                                          args.rate), indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
