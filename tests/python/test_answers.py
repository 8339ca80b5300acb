"""Kept texts and questions: texts stored beside the vectors and kept across sync, reopen,
removal and compaction; the lexical index the database keeps over them; hybrid_search's fused,
filtered answers with the passage that matched."""
import ast
import hashlib
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import pyqlt
from conftest import database, metadata

DIM = 16
DOCUMENTS = [  # (text, date, asset, bias)
    ("Gold rallied as the dollar weakened after the payrolls report.", "2024-01-02", "XAUUSD", "bullish"),
    ("Silver followed gold higher; miners rallied on a softer dollar.", "2024-01-02", "XAGUSD", "bullish"),
    ("The dollar index climbed and gold slipped under selling pressure.", "2024-01-03", "XAUUSD", "bearish"),
    ("Treasury yields fell and the VIX spiked as equities sold off.", "2024-01-04", "VIX", "neutral"),
    ("Quarterly review: central bank gold buying and dollar weakness.", "2024-02-01", "XAUUSD", "bullish"),
]


def encode(text):
    """A bag of hashed words: texts sharing words get close vectors, deterministically."""
    vector = np.full(DIM, 0.01, dtype=np.float32)
    for word in re.findall(r"[a-z]+", text.lower()):
        vector[hashlib.md5(word.encode()).digest()[0] % DIM] += 1.0
    return vector


def keeping_db(path, **settings):
    db = database(path, dimension=DIM, keep_text=True, **settings)
    db.set_text_encoder(encode)
    return db


@pytest.fixture
def filled(tmp_path):
    db = keeping_db(tmp_path / "db")
    ids = [db.add_text(text, metadata(date=date, asset=asset, bias=bias, type=pyqlt.Journal))
           for text, date, asset, bias in DOCUMENTS]
    return db, ids


def test_a_default_directory_has_no_text_files_and_refuses_texts(tmp_path):
    db = database(tmp_path / "db", dimension=DIM)
    db.add_vector(np.ones(DIM, np.float32), metadata())
    db.close()
    assert sorted(p.name for p in (tmp_path / "db").iterdir()) == [
        "config.json", "index.hnsw", "metadata.jsonl", "models", "sync.state", "vectors.bin", "vectors.slots"]
    assert b"keep_text" not in (tmp_path / "db" / "config.json").read_bytes()
    db = pyqlt.open_database(tmp_path / "db")
    assert db.get_text(1) is None
    for call in (lambda: db.add_vector(np.ones(DIM, np.float32), metadata(), text="gold"),
                 lambda: db.add_vectors(np.ones((1, DIM), np.float32), texts=["gold"]),
                 lambda: db.hybrid_search("gold")):
        with pytest.raises(RuntimeError, match="This database keeps no texts: open it with"):
            call()
    assert len(db) == 1


def test_texts_survive_sync_reopen_and_compaction_and_go_with_removal(tmp_path):
    db = keeping_db(tmp_path / "db")
    texts = {db.add_text("gold rallied", metadata()): "gold rallied",
             db.add_vector(np.ones(DIM, np.float32), metadata(), text="silver \u00e9clat"): "silver \u00e9clat",
             db.add_vector(np.ones(DIM, np.float32), metadata()): None}
    batch = ["one", None, "three " * 10000]
    texts.update(zip(db.add_vectors(np.ones((3, DIM), np.float32), texts=batch).tolist(), batch))
    db.close()

    db = pyqlt.open_database(tmp_path / "db")
    assert db.config().keep_text
    assert {id_: db.get_text(id_) for id_ in texts} == texts
    removed = [id_ for id_, text in texts.items() if text and text.startswith("three")]
    db.remove(removed[0])
    assert db.get_text(removed[0]) is None
    before = sum(p.stat().st_size for p in (tmp_path / "db").glob("texts*"))
    db.compact()
    db.close()

    db = pyqlt.open_database(tmp_path / "db")
    assert sum(p.stat().st_size for p in (tmp_path / "db").glob("texts*")) < before - 50000
    assert {id_: db.get_text(id_) for id_ in texts} == {**texts, removed[0]: None}
    assert [a.id for a in db.hybrid_search("gold", mode="lexical")] == [1]


def test_set_text_keeps_a_text_for_an_existing_record(filled):
    db, ids = filled
    db.set_text(ids[3], "Volatility report: the VIX spiked")
    assert db.get_text(ids[3]) == "Volatility report: the VIX spiked"
    assert [a.id for a in db.hybrid_search("volatility", mode="lexical")] == [ids[3]]
    with pytest.raises(RuntimeError, match="No record with id 999"):
        db.set_text(999, "text")


def bm25_hits(question, ids, k=100):
    engine = pyqlt.BM25Engine()
    for id_, (text, *_) in zip(ids, DOCUMENTS):
        engine.add_document(id_, text)
    return engine.search(question, k)


@pytest.mark.parametrize("method", list(pyqlt.FusionMethod.__members__.values()))
def test_fused_scores_are_those_of_combine_on_the_two_lists(filled, method):
    db, ids = filled
    question = "gold rallied on a weaker dollar"
    fusion = pyqlt.HybridSearchConfig(fusion=method)
    vector_hits = db.query_vector(encode(question), pyqlt.QueryOptions(k=100))
    expected = pyqlt.HybridSearchEngine(fusion).combine(vector_hits, bm25_hits(question, ids), 100)
    answers = db.hybrid_search(question, fusion=fusion)
    assert {a.id: a.score for a in answers} == {r.id: r.combined_score for r in expected}
    # Equal fused scores come out by the better of the two ranks, then by id.
    order = [(-a.score, min(r for r in (a.vector_rank, a.lexical_rank) if r), a.id) for a in answers]
    assert order == sorted(order)
    by_id = {r.id: r for r in bm25_hits(question, ids)}
    for a in answers:
        assert a.lexical_score == (by_id[a.id].score if a.id in by_id else 0.0)
        assert a.metadata.id == a.id


@pytest.mark.parametrize("mode", ["hybrid", "vector", "lexical"])
@pytest.mark.parametrize("filters, passes", [
    (dict(asset_filter="XAUUSD"), lambda m: m.asset == "XAUUSD"),
    (dict(bias_filter="bearish"), lambda m: m.bias == "bearish"),
    (dict(date_from="2024-01-03", date_to="2024-01-31"), lambda m: "2024-01-03" <= m.date <= "2024-01-31"),
    (dict(type_filter=pyqlt.WeeklyRundown), lambda m: False),
])
def test_filters_hold_on_both_sides(filled, mode, filters, passes):
    db, ids = filled
    answers = db.hybrid_search("gold dollar rallied", pyqlt.QueryOptions(k=10, **filters), mode=mode)
    expected = {id_ for id_ in ids if passes(db.get_metadata(id_))}
    if mode == "lexical":  # only texts that hold a question term
        expected = {id_ for id_ in expected if re.search(r"gold|dollar|rall", db.get_text(id_), re.I)}
    assert {a.id for a in answers} == expected


def test_snippets_show_the_matched_words(tmp_path):
    db = keeping_db(tmp_path / "db")
    filler = "Markets drifted without direction for most of the session. " * 12
    text = filler + "Then the dollar fell sharply and gold rallied to a record. " + filler
    id_ = db.add_text(text, metadata())
    [answer] = db.hybrid_search("Why did gold rally when the dollar fell?", pyqlt.QueryOptions(k=1))
    assert answer.id == id_ and answer.vector_rank == 1 and answer.lexical_rank == 1
    assert "the dollar fell sharply and gold rallied" in answer.snippet
    assert len(answer.snippet) <= 320
    words = [answer.snippet[start:end] for start, end in answer.matches]
    assert words == ["dollar", "fell", "gold"]  # "rally" and "rallied" stem apart


def test_deduplicate_by_date_and_k(filled):
    db, ids = filled
    answers = db.hybrid_search("gold dollar", pyqlt.QueryOptions(k=10, deduplicate_by_date=True))
    dates = [a.metadata.date for a in answers]
    assert len(dates) == len(set(dates)) == 4
    assert len(db.hybrid_search("gold dollar", pyqlt.QueryOptions(k=2))) == 2
    assert db.hybrid_search("gold dollar", pyqlt.QueryOptions(k=0)) == []


@pytest.mark.parametrize("question, mode, outcome", [
    ("", "hybrid", "Empty question"),
    ("  \n ", "lexical", "Empty question"),
    ("gold " * 20000, "hybrid", "Question too long: 100000 bytes, at most 65536"),
    ("the and of", "lexical", []),
    ("zzzunknown", "lexical", []),
])
def test_questions_that_cannot_be_answered(filled, question, mode, outcome):
    db, _ = filled
    if isinstance(outcome, str):
        with pytest.raises(RuntimeError, match=re.escape(outcome)):
            db.hybrid_search(question, mode=mode)
    else:
        assert db.hybrid_search(question, mode=mode) == outcome


def test_bad_arguments_store_nothing(filled):
    db, _ = filled
    with pytest.raises(ValueError, match='mode must be "hybrid", "vector" or "lexical"'):
        db.hybrid_search("gold", mode="fused")
    with pytest.raises(RuntimeError, match="Expected 2 texts, got 1"):
        db.add_vectors(np.ones((2, DIM), np.float32), texts=["one"])
    with pytest.raises(RuntimeError, match="Text too large: 104857600 bytes, at most 67108864 are kept"):
        db.add_text("x" * (100 << 20), metadata())
    with pytest.raises(RuntimeError, match="Query dimension mismatch"):
        db.hybrid_search("gold", vector=np.ones(3, np.float32))
    assert len(db) == len(DOCUMENTS)


def test_a_given_vector_replaces_the_encoder(filled):
    db, ids = filled
    db.set_text_encoder(lambda text: pytest.fail("the question must not be encoded"))
    answers = db.hybrid_search("dollar", vector=encode(DOCUMENTS[3][0]), mode="vector")
    assert answers[0].id == ids[3]


def lexical_hits_in_a_child(path, cwd):
    """The lexical answers to "gold dollar" of the database opened by a new process, and what
    that process logged: the log goes where the first message of a process puts it."""
    script = ("import sys, pyqlt\n"
              "db = pyqlt.open_database(sys.argv[1])\n"
              "print([(a.id, a.score) for a in db.hybrid_search('gold dollar', mode='lexical')])\n")
    done = subprocess.run([sys.executable, "-c", script, str(path)], cwd=cwd, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}, check=True)
    return done.stdout, done.stderr


@pytest.mark.parametrize("damage", ["missing", "truncated", "foreign"])
def test_a_lost_or_damaged_lexical_index_is_rebuilt_from_the_texts(tmp_path, damage):
    db = keeping_db(tmp_path / "db")
    for text, *_ in DOCUMENTS:
        db.add_text(text, metadata())
    db.close()
    before, logged = lexical_hits_in_a_child(tmp_path / "db", tmp_path)
    assert logged == ""
    index = tmp_path / "db" / "texts.lexical"
    if damage == "missing":
        index.unlink()
    elif damage == "truncated":
        index.write_bytes(index.read_bytes()[:-20])
    else:
        other = keeping_db(tmp_path / "other")
        other.add_text("gold", metadata())
        other.close()
        index.write_bytes((tmp_path / "other" / "texts.lexical").read_bytes())
    after, logged = lexical_hits_in_a_child(tmp_path / "db", tmp_path)
    assert after == before and len(ast.literal_eval(after)) == 4
    assert "Rebuilding the lexical index" in logged
    assert "Rebuilding the lexical index" in (tmp_path / "quelt.log").read_text()


def test_reindex_gives_unchanged_files_their_texts_without_encoding_them_again(tmp_path):
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
    from pipeline_output import write_pipeline_output

    write_pipeline_output(tmp_path / "out")
    run = pyqlt.IngestConfig(ostrand_output=tmp_path / "out", skip_unchanged=True, include_charts=False)
    db = database(tmp_path / "db", dimension=DIM)
    db.set_text_encoder(encode)
    first = pyqlt.OstrandIngest(db).ingest(run)
    db.close()
    stored = first.journals_added + first.reports_added
    assert stored > 0 and first.errors == 0

    db = keeping_db(tmp_path / "db")
    db.set_text_encoder(lambda text: pytest.fail("an unchanged file must not be encoded again"))
    records = db.find_by_type(pyqlt.Journal)
    assert all(db.get_text(m.id) is None for m in records)
    run.reindex_texts = True
    again = pyqlt.OstrandIngest(db).ingest(run)
    assert (again.skipped, again.errors, len(db)) == (stored, 0, stored)
    for m in records:
        assert db.get_text(m.id) == Path(m.source_file).read_text()
    question = db.hybrid_search("gold", mode="lexical")
    assert question and all(a.snippet for a in question)
