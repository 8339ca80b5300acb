"""Child process of the thread stress test: eight threads call one scenario's objects at once
for a bounded time and check every answer that is cheap to check.

    python thread_stress_worker.py SCENARIO SECONDS WORKDIR

Scenarios: "database" (every VectorDatabase call, close() included, in rounds of one database
each), "lexical" (one BM25Engine and one HybridSearchEngine shared by all threads) and "ingest"
(OstrandIngest runs with Python encoders beside last_stats() and the database's own calls).
Exit status 0 when every check held; 1 with the failures on standard error otherwise. A crash
shows as a signal, with the stack of every thread on standard error (faulthandler); a hang
dumps the stack of every thread and exits with status 1 once SECONDS + GRACE have passed.
"""
import faulthandler
import json
import os
import random
import sys
import threading
import time
import traceback
import zlib
from pathlib import Path

import numpy as np
from numpy.random import default_rng  # imported here, not lazily inside a thread

import pyqlt

THREADS = 8
DIM = 8
CLOSED = "Database is closed"
# Time allowed beyond the run for the calls in flight to return; far more than any call takes,
# even under ThreadSanitizer, so reaching it means a thread is stuck.
GRACE = 60
ROUND_SECONDS = 0.5  # one database per round: open, then closed three quarters of the way in
INGEST_FILES = 10    # what examples/pipeline_output.py writes: 3 journals, 4 charts, 3 reports
BM25_ID_STRIDE = 1_000_000


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def text_vector(text):
    """The vector every text encoder of this process gives `text`."""
    return default_rng(zlib.crc32(text.encode())).standard_normal(DIM).astype(np.float32)


def new_text_encoder():
    """A new callable object each time, so that replacing the encoder frees the old one, while
    every encoder answers alike and stored vectors stay checkable."""
    return lambda text: text_vector(text)


def image_encoder(path):
    return text_vector(os.path.basename(path))


def unique_word(owner, number):
    """A word that only this owner's document `number` holds; it ends in "x", which no stemming
    rule shortens, so the stemmed word is as unique as the word."""
    value, letters = owner * BM25_ID_STRIDE + number, []
    for _ in range(6):
        value, digit = divmod(value, 26)
        letters.append(chr(ord("a") + digit))
    return "zq" + "".join(letters) + "x"


class Harness:
    """Runs the worker threads until the deadline and collects what failed."""

    def __init__(self, seconds, workdir):
        self.workdir = workdir
        self.deadline = time.monotonic() + seconds
        self.failures = []
        self.calls = []

    def running(self):
        return time.monotonic() < self.deadline

    def fail(self, thread, error):
        text = "".join(traceback.format_exception(type(error), error, error.__traceback__))
        self.failures.append(f"thread {thread}: {text}")

    def start(self, worker):
        def body(t):
            rng = random.Random(7919 * (t + 1))
            try:
                self.calls.append(worker(t, rng))
            except Exception as error:  # noqa: BLE001 - every failure is reported by the parent
                self.fail(t, error)

        threads = [threading.Thread(target=body, args=(t,), name=f"stress-{t}", daemon=True)
                   for t in range(THREADS)]
        for thread in threads:
            thread.start()
        return threads

    def join(self, threads):
        for thread in threads:
            thread.join(max(0.0, self.deadline + GRACE - time.monotonic()))
            if thread.is_alive():
                faulthandler.dump_traceback(all_threads=True)
                print(f"hang: {thread.name} did not return {GRACE} s after the run ended",
                      file=sys.stderr, flush=True)
                os._exit(1)


def run_ops(harness, rng, ops, current_round):
    """Calls operations picked at random by weight until the deadline, on the current round's
    objects when there are rounds, closing its database when due. A RuntimeError("Database is
    closed") from a closed database ends the call it came from and nothing else."""
    names = list(ops)
    weights = [ops[name][0] for name in names]
    calls = 0
    while harness.running():
        round_ = current_round()
        if round_ is not None:
            close_when_due(round_, rng)
        name = rng.choices(names, weights)[0]
        try:
            ops[name][1](round_)
        except RuntimeError as error:
            db = getattr(round_, "db", None)
            if not (str(error) == CLOSED and db is not None and db.is_closed):
                raise CheckFailed(f"{name}: unexpected RuntimeError {error!r}") from error
        calls += 1
    return calls


class Round:
    """One database with a Python text encoder, shared by the threads for ROUND_SECONDS."""

    def __init__(self, path):
        start = time.monotonic()
        self.path = path
        self.db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=path, dimension=DIM))
        self.db.init()
        self.db.set_text_encoder(new_text_encoder())
        self.close_at = start + 0.75 * ROUND_SECONDS
        self.end_at = start + ROUND_SECONDS


def close_when_due(round_, rng):
    """Once three quarters of its round have passed, threads close the database, now and then
    several at once: a second close does nothing."""
    if time.monotonic() >= round_.close_at and rng.random() < 0.2:
        check(round_.db.close() is None and round_.db.is_closed, "close left the database open")


class DatabaseRound(Round):
    def __init__(self, path):
        super().__init__(path)
        # Per thread: the ids it added and has not removed, with vector and source file, and
        # the ids it removed. Only the owner changes its entries, so each thread knows exactly
        # which of its records the database holds. A remove_by_date that a close cut short
        # leaves ids that may or may not be removed: `either` holds them.
        self.live = [{} for _ in range(THREADS)]
        self.removed = [set() for _ in range(THREADS)]
        self.either = [{} for _ in range(THREADS)]


def run_rounds(harness, open_round, worker):
    """Workers share the current round, which the main thread replaces when its time is up;
    databases that no worker closed are closed at the end."""
    rounds = [open_round(0)]
    threads = harness.start(lambda t, rng: worker(t, rng, lambda: rounds[-1]))
    while harness.running():
        time.sleep(max(0.0, min(rounds[-1].end_at, harness.deadline) - time.monotonic()))
        if harness.running():
            rounds.append(open_round(len(rounds)))
    harness.join(threads)
    for round_ in rounds:
        round_.db.close()
    return rounds


def database_worker(harness, t, rng, current_round):
    date = f"2025-03-{t + 1:02d}"  # this thread's records alone carry this date
    np_rng = default_rng(t)
    counter = [0]

    def record(kind):
        counter[0] += 1
        return pyqlt.Metadata(date=date, asset=f"t{t}", source_file=f"t{t}-{kind}-{counter[0]}",
                              type=rng.choice([pyqlt.Journal, pyqlt.Chart]), gold_price=float(counter[0]))

    def added(round_, new_id, vector, m):
        live = round_.live[t]
        check(new_id not in live and new_id not in round_.removed[t], f"id {new_id} given twice")
        live[new_id] = (vector, m.source_file)

    def some_live(round_):
        live = round_.live[t]
        return rng.choice(list(live)) if live else None

    def add_vector(r):
        v, m = np_rng.standard_normal(DIM).astype(np.float32), record("v")
        added(r, r.db.add_vector(v, m), v, m)

    def add_vectors(r):
        rows = np_rng.standard_normal((3, DIM)).astype(np.float32)
        records = [record("b") for _ in range(3)]
        ids = r.db.add_vectors(rows, records)
        check(len(set(ids.tolist())) == 3, f"add_vectors gave ids {ids}")
        for new_id, v, m in zip(ids.tolist(), rows, records):
            added(r, new_id, v, m)

    def add_text(r):
        m = record("text")
        text = f"gold note {m.source_file}"
        new_id = r.db.add_text(text, m)
        added(r, new_id, text_vector(text), m)

    def get_vector(r):
        if (vid := some_live(r)) is not None:
            got = r.db.get_vector(vid)
            check(got is not None and np.array_equal(got, r.live[t][vid][0]), f"get_vector({vid}) gave {got}")

    def get_metadata(r):
        if (vid := some_live(r)) is not None:
            m = r.db.get_metadata(vid)
            check(m is not None and (m.id, m.source_file, m.date) == (vid, r.live[t][vid][1], date),
                  f"get_metadata({vid}) gave {m}")

    def query_vector(r):
        vid = some_live(r)
        v = r.live[t][vid][0] if vid is not None else np_rng.standard_normal(DIM).astype(np.float32)
        options = pyqlt.QueryOptions(k=5, date_filter=date) if rng.random() < 0.5 else pyqlt.QueryOptions(k=5)
        hits = r.db.query_vector(v, options)
        distances = [hit.distance for hit in hits]
        check(len(hits) <= 5 and distances == sorted(distances), f"query_vector gave {hits}")
        check(all(hit.metadata is None or hit.metadata.id == hit.id for hit in hits), f"query_vector gave {hits}")
        if options.date_filter is not None:  # only this thread's records, and only live ones
            check({hit.id for hit in hits} <= set(r.live[t]), f"date-filtered query gave {hits}")

    def query_vectors(r):
        ids, distances = r.db.query_vectors(np_rng.standard_normal((2, DIM)).astype(np.float32),
                                            pyqlt.QueryOptions(k=3))
        check(ids.shape == distances.shape == (2, 3), f"query_vectors gave shapes {ids.shape}, {distances.shape}")
        check(all(list(row) == sorted(row) for row in distances), f"query_vectors gave {distances}")

    def query_text(r):
        check(len(r.db.query_text(f"gold note t{t}", pyqlt.QueryOptions(k=4))) <= 4, "query_text gave more than k")

    def find_by_date(r):
        found = {m.id for m in r.db.find_by_date(date)}
        check(found == set(r.live[t]), f"find_by_date gave {sorted(found)}, expected {sorted(r.live[t])}")

    def find_by_asset(r):
        found = {m.id for m in r.db.find_by_asset(f"t{t}")}
        check(found == set(r.live[t]), f"find_by_asset gave {sorted(found)}, expected {sorted(r.live[t])}")

    def find_by_type(r):
        kind = rng.choice([pyqlt.Journal, pyqlt.Chart])
        check(all(m.type == kind for m in r.db.find_by_type(kind)), "find_by_type gave another type")

    def find_by_source_file(r):
        if (vid := some_live(r)) is not None:
            found = [m.id for m in r.db.find_by_source_file(r.live[t][vid][1])]
            check(found == [vid], f"find_by_source_file gave {found}, expected [{vid}]")

    def count_by_type(r):
        check(r.db.count_by_type(pyqlt.Chart) >= 0, "negative count")

    def all_dates(r):
        dates = r.db.all_dates()
        check(dates == sorted(set(dates)), f"all_dates gave {dates}")
        check(not r.live[t] or date in dates, f"all_dates lacks {date}")

    def remove(r):
        if (vid := some_live(r)) is not None:
            r.db.remove(vid)
            del r.live[t][vid]
            r.removed[t].add(vid)
            check(r.db.get_vector(vid) is None, f"removed id {vid} still has a vector")

    def remove_by_date(r):
        # Each removal takes the lock on its own, so a close may come between two: the call
        # then removes fewer, or raises, and its records may or may not be gone.
        expected = dict(r.live[t])
        try:
            removed = r.db.remove_by_date(date)
        except RuntimeError:
            r.live[t].clear()
            r.either[t].update(expected)
            raise
        r.live[t].clear()
        if removed == len(expected):
            r.removed[t] |= set(expected)
        else:
            check(removed < len(expected) and r.db.is_closed, f"remove_by_date removed {removed} of {len(expected)}")
            r.either[t].update(expected)

    def stats(r):
        s = r.db.stats()
        check(s.dimension == DIM and s.total_vectors >= len(r.live[t]), f"stats gave {s}")

    def length(r):
        check(len(r.db) >= len(r.live[t]), "len below this thread's live records")

    def export(r):
        out = harness.workdir / f"export-{t}.jsonl"
        r.db.export_training_data(out)
        exported = {json.loads(line)["id"] for line in out.read_text().splitlines()}
        check(set(r.live[t]) <= exported, "export lacks live records")

    def set_text_encoder(r):
        r.db.set_text_encoder(new_text_encoder())

    ops = {
        "add_vector": (8, add_vector), "add_vectors": (3, add_vectors), "add_text": (4, add_text),
        "get_vector": (6, get_vector), "get_metadata": (4, get_metadata),
        "query_vector": (8, query_vector), "query_vectors": (4, query_vectors), "query_text": (3, query_text),
        "find_by_date": (3, find_by_date), "find_by_asset": (2, find_by_asset), "find_by_type": (2, find_by_type),
        "find_by_source_file": (2, find_by_source_file), "count_by_type": (2, count_by_type),
        "all_dates": (2, all_dates), "remove": (4, remove), "remove_by_date": (1, remove_by_date),
        "stats": (2, stats), "len": (2, length), "sync": (1, lambda r: r.db.sync()),
        "compact": (1, lambda r: r.db.compact()), "export_training_data": (1, export),
        "set_text_encoder": (1, set_text_encoder),
    }

    return run_ops(harness, rng, ops, current_round)


def database_scenario(harness):
    rounds = run_rounds(harness, lambda n: DatabaseRound(harness.workdir / f"db-{n}"),
                        lambda t, rng, current_round: database_worker(harness, t, rng, current_round))
    # What close() synced is what the directory holds: every add and removal that returned.
    for round_ in rounds:
        db = pyqlt.open_database(round_.path)
        present = 0
        for live, removed, either in zip(round_.live, round_.removed, round_.either):
            for vid, (vector, source) in [*live.items(), *either.items()]:
                got = db.get_vector(vid)
                if got is None and vid in either:
                    continue
                present += 1
                check(got is not None and np.array_equal(got, vector), f"{round_.path}: vector {vid} is {got}")
                check(db.get_metadata(vid).source_file == source, f"{round_.path}: metadata {vid} differs")
            check(all(db.get_vector(vid) is None for vid in removed), f"{round_.path}: a removal came back")
        check(len(db) == present, f"{round_.path}: {len(db)} records, {present} expected")
        db.close()
    return f"{len(rounds)} databases"


def lexical_scenario(harness):
    engine = pyqlt.BM25Engine()
    hybrid = pyqlt.HybridSearchEngine(pyqlt.HybridSearchConfig(fusion=pyqlt.CombSUM))
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=harness.workdir / "db", dimension=DIM))
    db.init()
    for i in range(20):
        db.add_vector(text_vector(str(i)), pyqlt.Metadata(date="2025-01-02"))
    vector_hits = db.query_vector(text_vector("0"), pyqlt.QueryOptions(k=10))

    def worker(t, rng):
        live = {}  # this thread's indexed ids and the unique word each holds
        counter = [0]

        def document(word):
            return f"gold silver {word} {rng.choice(['rally', 'slump', 'range'])} market"

        def fresh_word():
            counter[0] += 1
            return counter[0], unique_word(t, counter[0])

        def add_document(_):
            n, word = fresh_word()
            doc_id = t * BM25_ID_STRIDE + n
            engine.add_document(doc_id, document(word))
            live[doc_id] = word
            found_only(word, doc_id)

        def found_only(word, doc_id):
            hits = engine.search(word, 3)
            check([hit.id for hit in hits] == ([doc_id] if doc_id is not None else []),
                  f"search({word!r}) gave {hits}, expected {doc_id}")

        def add_twice(_):
            if live:
                doc_id = rng.choice(list(live))
                try:
                    engine.add_document(doc_id, "gold")
                except RuntimeError:
                    return
                raise CheckFailed(f"add_document accepted indexed id {doc_id}")

        def remove_document(_):
            if live:
                doc_id = rng.choice(list(live))
                engine.remove_document(doc_id)
                found_only(live.pop(doc_id), None)

        def update_document(_):
            if live:
                doc_id = rng.choice(list(live))
                _, word = fresh_word()
                engine.update_document(doc_id, document(word))
                found_only(live[doc_id], None)
                live[doc_id] = word
                found_only(word, doc_id)

        def search(_):
            if live:
                doc_id = rng.choice(list(live))
                found_only(live[doc_id], doc_id)
            hits = engine.search("gold market", 10, 0.0)
            scores = [hit.score for hit in hits]
            check(len(hits) <= 10 and scores == sorted(scores, reverse=True), f"search gave {hits}")

        def counts(_):
            check(engine.document_count() >= len(live) and engine.term_count() >= 0, "counts")
            check(np.isfinite(engine.average_document_length()), "average length")

        def save_and_load(_):
            path = harness.workdir / f"index-{t}.bm25"
            engine.save(path)
            loaded = pyqlt.BM25Engine.load(path)
            check(loaded.document_count() >= len(live), "saved index lacks documents")
            if live:
                doc_id = rng.choice(list(live))
                check([hit.id for hit in loaded.search(live[doc_id], 3)] == [doc_id], "saved index lacks a document")

        def combine(_):
            lexical = engine.search("gold rally", 10)
            fused = hybrid.combine(vector_hits, lexical, 5)
            scores = [hit.combined_score for hit in fused]
            check(len(fused) <= 5 and scores == sorted(scores, reverse=True), f"combine gave {fused}")
            check(hybrid.combine(vector_hits, lexical, 5) == fused, "combine answered differently")

        ops = {"add_document": (6, add_document), "add_twice": (1, add_twice),
               "remove_document": (3, remove_document), "update_document": (3, update_document),
               "search": (8, search), "counts": (2, counts), "save_and_load": (1, save_and_load),
               "combine": (3, combine)}
        return run_ops(harness, rng, ops, lambda: None)

    harness.join(harness.start(worker))
    db.close()
    return f"{engine.document_count()} documents"


def stats_tuple(stats):
    return (stats.journals_added, stats.charts_added, stats.reports_added, stats.skipped, stats.errors)


class IngestRound(Round):
    def __init__(self, path):
        super().__init__(path)
        self.db.set_image_encoder(image_encoder)
        self.shared = pyqlt.OstrandIngest(self.db)  # the ingest object all threads call
        # Statistics the shared ingest object returned, and those last_stats() showed.
        self.returned = {(0, 0, 0, 0, 0)}
        self.seen = set()


def ingest_scenario(harness):
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
    from pipeline_output import DAYS, write_pipeline_output

    output = harness.workdir / "out"
    write_pipeline_output(output)
    journals = sorted(output.glob("Gold_Journal_*.md"))

    def worker(t, rng, current_round):
        def checked_run(r, ingest, skip_unchanged=False):
            progress = []
            config = pyqlt.IngestConfig(ostrand_output=output, incremental=False, skip_unchanged=skip_unchanged)
            if rng.random() < 0.5:
                stats = ingest.ingest(config, progress=lambda done, total: progress.append((done, total)))
                check(progress == [(i, INGEST_FILES) for i in range(1, INGEST_FILES + 1)], f"progress {progress}")
            else:
                stats = ingest.ingest(config)
            counted = stats.journals_added + stats.charts_added + stats.reports_added + stats.skipped
            # Each file is added, skipped or failed; a replacement that added its new record
            # and then failed to remove an old one is counted as added and as failed.
            check(counted <= INGEST_FILES <= counted + stats.errors and
                  (skip_unchanged or counted + stats.errors == INGEST_FILES),
                  f"ingest gave {stats!r}, skipped {stats.skipped}, {stats.error_messages}")
            # A file fails once the database is closed; and a run that replaces stored records
            # finds them gone when another run replaced them first.
            for message in stats.error_messages:
                check((message.endswith(": " + CLOSED) and r.db.is_closed) or
                      (skip_unchanged and message.endswith(": Vector ID not found")), f"ingest failed: {message}")
            return stats

        def shared_ingest(r):
            r.returned.add(stats_tuple(checked_run(r, r.shared)))

        def own_ingest(r):
            checked_run(r, pyqlt.OstrandIngest(r.db), skip_unchanged=rng.random() < 0.5)

        def last_stats(r):
            r.seen.add(stats_tuple(r.shared.last_stats()))

        def ingest_journal(r):
            index = rng.randrange(len(journals))
            vid = r.shared.ingest_journal(journals[index])
            m = r.db.get_metadata(vid)
            check(m is not None and m.date == DAYS[index][0], f"journal {vid} read back as {m}")

        def query_text(r):
            hits = r.db.query_text("gold", pyqlt.QueryOptions(k=3, include_metadata=True))
            check(len(hits) <= 3, f"query_text gave {hits}")

        def find_by_type(r):
            check(all(m.type == pyqlt.Chart for m in r.db.find_by_type(pyqlt.Chart)), "find_by_type")

        ops = {"shared_ingest": (3, shared_ingest), "own_ingest": (2, own_ingest),
               "last_stats": (8, last_stats), "ingest_journal": (2, ingest_journal),
               "query_text": (3, query_text), "find_by_type": (2, find_by_type),
               "len": (2, lambda r: len(r.db)),
               "set_text_encoder": (1, lambda r: r.db.set_text_encoder(new_text_encoder()))}
        return run_ops(harness, rng, ops, current_round)

    rounds = run_rounds(harness, lambda n: IngestRound(harness.workdir / f"db-{n}"), worker)
    for round_ in rounds:
        check(round_.seen <= round_.returned,
              f"last_stats showed {round_.seen - round_.returned}, never returned by ingest")
    return f"{len(rounds)} databases"


SCENARIOS = {"database": database_scenario, "lexical": lexical_scenario, "ingest": ingest_scenario}


def main(scenario, seconds, workdir):
    faulthandler.enable()
    # The C-level watchdog dumps every stack and exits even when a deadlocked thread holds
    # the interpreter lock, which would keep the main thread from ever running again.
    faulthandler.dump_traceback_later(seconds + GRACE, exit=True)
    sys.setswitchinterval(1e-4)  # hand the interpreter lock over often, to vary interleavings
    os.chdir(workdir)  # BM25 saves write their log files into the working directory
    harness = Harness(seconds, Path(workdir))
    try:
        summary = SCENARIOS[scenario](harness)
    except Exception as error:  # noqa: BLE001 - reported like a thread's failure
        harness.fail("main", error)
        summary = ""
    faulthandler.cancel_dump_traceback_later()
    if harness.failures:
        print("\n".join(harness.failures), file=sys.stderr)
        return 1
    print(f"{scenario}: {sum(harness.calls)} calls from {THREADS} threads, {summary}, all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2]), sys.argv[3]))
