import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyqlt

DEFAULT_HEADER = (
    "BM25_ENGINE_V1\nk1=1.2\nb=0.75\nmin_term_length=2\nuse_stemming=1\ncase_sensitive=0\n"
)


def exact(message):
    return "^" + re.escape(message) + "$"


@pytest.fixture(scope="module")
def first_save(tmp_path_factory):
    """The first save of this process, made in a scratch working directory: the logger opens
    quelt.log and anomalies.log where the process stands at that moment."""
    workdir = tmp_path_factory.mktemp("first_save")
    engine = pyqlt.BM25Engine()
    engine.add_document(7, "gold price")
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(workdir)
        engine.save("index.bm25")
    return workdir


def test_first_save_writes_index_log_line_and_empty_anomaly_file(first_save):
    assert (first_save / "index.bm25").read_bytes() == (
        DEFAULT_HEADER
        + "total_documents=1\ntotal_terms=2\navg_doc_length=2\nDOCUMENTS_START\n"
        + "7\t2\tgold price\nDOCUMENTS_END\n"
    ).encode()
    lines = (first_save / "quelt.log").read_text().splitlines()
    assert len(lines) == 1
    assert re.fullmatch(
        r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] \[INFO\] \S*bm25_file\.cpp:\d+ - "
        r"Saved BM25 engine to: index\.bm25",
        lines[0],
    )
    assert (first_save / "anomalies.log").read_bytes() == b""


def test_process_without_save_creates_no_log_files(tmp_path):
    script = textwrap.dedent(
        """
        import pyqlt
        engine = pyqlt.BM25Engine()
        engine.add_document(1, "gold price")
        engine.search("gold")
        """
    )
    subprocess.run([sys.executable, "-c", script], cwd=tmp_path, check=True,
                   env={**os.environ, "PYTHONPATH": os.path.dirname(pyqlt.__file__)})
    assert list(tmp_path.iterdir()) == []


def test_save_failure_names_the_path(first_save, tmp_path):
    path = str(tmp_path / "missing" / "index.bm25")
    with pytest.raises(RuntimeError, match=exact("Failed to open file for writing: " + path)):
        pyqlt.BM25Engine().save(path)


def test_save_takes_path_like_objects_and_names_them_as_text(first_save, tmp_path):
    pyqlt.BM25Engine().save(tmp_path / "index.bm25")
    assert (tmp_path / "index.bm25").read_bytes().startswith(b"BM25_ENGINE_V1\n")
    missing = tmp_path / "missing" / "index.bm25"
    with pytest.raises(RuntimeError, match=exact("Failed to open file for writing: " + str(missing))):
        pyqlt.BM25Engine().save(missing)
    with pytest.raises(TypeError):
        pyqlt.BM25Engine().save(3)


@pytest.mark.parametrize(
    "cls, defaults",
    [
        (pyqlt.BM25Config, dict(k1=1.2000000476837158, b=0.75, min_term_length=2,
                                use_stemming=True, case_sensitive=False)),
        (pyqlt.BM25Result, dict(id=0, score=0.0, matched_terms=[])),
        (pyqlt.HybridSearchConfig, dict(vector_weight=0.699999988079071,
                                        lexical_weight=0.30000001192092896,
                                        fusion=pyqlt.RRF, rrf_k=60, rerank=True)),
        (pyqlt.HybridResult, dict(id=0, combined_score=0.0, vector_score=0.0,
                                  lexical_score=0.0, matched_keywords=[])),
    ],
)
def test_record_defaults(cls, defaults):
    record = cls()
    assert {name: getattr(record, name) for name in defaults} == defaults


def test_hybrid_result_hides_metadata():
    assert not hasattr(pyqlt.HybridResult(), "metadata")


@pytest.mark.parametrize(
    "cls, attribute",
    [(pyqlt.BM25Result, name) for name in ("id", "score", "matched_terms")]
    + [(pyqlt.HybridResult, name) for name in
       ("id", "combined_score", "vector_score", "lexical_score", "matched_keywords")],
)
def test_result_attributes_are_read_only(cls, attribute):
    with pytest.raises(AttributeError):
        setattr(cls(), attribute, getattr(cls(), attribute))


@pytest.mark.parametrize(
    "member, doc",
    [
        (pyqlt.BM25Config.k1, "Term frequency saturation parameter (default: 1.2)"),
        (pyqlt.BM25Config.b, "Length normalization parameter (default: 0.75)"),
        (pyqlt.BM25Config.min_term_length, "Minimum term length (default: 2)"),
        (pyqlt.BM25Config.use_stemming, "Enable Porter stemming (default: true)"),
        (pyqlt.BM25Config.case_sensitive, "Case sensitive search (default: false)"),
        (pyqlt.BM25Result.id, "Document ID"),
        (pyqlt.BM25Result.score, "BM25 score"),
        (pyqlt.BM25Result.matched_terms, "List of matched terms"),
        (pyqlt.HybridSearchConfig.vector_weight, "Weight for vector search (default: 0.7)"),
        (pyqlt.HybridSearchConfig.lexical_weight, "Weight for lexical search (default: 0.3)"),
        (pyqlt.HybridSearchConfig.fusion, "Fusion method (default: RRF)"),
        (pyqlt.HybridSearchConfig.rrf_k, "RRF constant (default: 60)"),
        (pyqlt.HybridSearchConfig.rerank, "Apply reranking (default: true)"),
        (pyqlt.HybridResult.id, "Document ID"),
        (pyqlt.HybridResult.combined_score, "Combined score"),
        (pyqlt.HybridResult.vector_score, "Vector similarity score"),
        (pyqlt.HybridResult.lexical_score, "Lexical (BM25) score"),
        (pyqlt.HybridResult.matched_keywords, "Matched keywords from lexical search"),
        (pyqlt.BM25Engine.add_document, "Add document to index"),
        (pyqlt.BM25Engine.remove_document, "Remove document from index"),
        (pyqlt.BM25Engine.update_document, "Update document in index"),
        (pyqlt.BM25Engine.search, "Search documents"),
        (pyqlt.BM25Engine.document_count, "Get number of indexed documents"),
        (pyqlt.BM25Engine.term_count, "Get number of unique terms"),
        (pyqlt.BM25Engine.average_document_length, "Get average document length"),
        (pyqlt.BM25Engine.save, "Save index to file"),
        (pyqlt.HybridSearchEngine.combine, "Combine vector and lexical search results"),
        (pyqlt.HybridSearchEngine.weighted_sum, "Calculate weighted sum fusion"),
        (pyqlt.HybridSearchEngine.reciprocal_rank_fusion, "Calculate RRF fusion"),
        (pyqlt.HybridSearchEngine.comb_sum, "Calculate CombSUM fusion"),
        (pyqlt.HybridSearchEngine.comb_mnz, "Calculate CombMNZ fusion"),
    ],
)
def test_docstrings(member, doc):
    assert member.__doc__.rstrip().endswith(doc)


@pytest.mark.parametrize(
    "cls, docs",
    [
        (pyqlt.BM25Engine, ["Create BM25 engine with default config",
                            "Create BM25 engine with custom config"]),
        (pyqlt.HybridSearchEngine, ["Create hybrid search engine with default config",
                                    "Create hybrid search engine with custom config"]),
    ],
)
def test_constructor_docstrings(cls, docs):
    assert all(doc in cls.__init__.__doc__ for doc in docs)


@pytest.mark.parametrize(
    "method, signature",
    [
        (pyqlt.BM25Engine.search, "search(self: pyqlt.BM25Engine, query: str, k: "),
        (pyqlt.HybridSearchEngine.combine, "combine(self: pyqlt.HybridSearchEngine, "
                                           "vector_results: "),
        (pyqlt.HybridSearchEngine.comb_mnz, "comb_mnz(vec_score: "),
    ],
)
def test_argument_names(method, signature):
    assert method.__doc__.startswith(signature)


def test_module_registers_lexical_types_last_in_order():
    """The lexical and fusion types close the documented registration; names added beyond it
    follow them."""
    names = [name for name in vars(pyqlt) if not name.startswith("_")]
    lexical = ["BM25Config", "BM25Result", "BM25Engine", "FusionMethod", "WeightedSum", "RRF",
               "CombSUM", "CombMNZ", "Borda", "HybridSearchConfig", "HybridResult",
               "HybridSearchEngine"]
    added = ["WordPieceTokenizer", "has_onnx_runtime", "NeighborSelection", "Nearest", "Diverse",
             "DatabaseLockedError", "Answer"]
    assert names[-len(lexical) - len(added):] == lexical + added


def test_fusion_method_members():
    members = pyqlt.FusionMethod.__members__
    assert {name: int(member) for name, member in members.items()} == dict(
        WeightedSum=0, RRF=1, CombSUM=2, CombMNZ=3, Borda=4)
    assert pyqlt.RRF is pyqlt.FusionMethod.RRF
    assert pyqlt.WeightedSum is pyqlt.FusionMethod.WeightedSum
    assert "CombSUM * number of matching systems" in pyqlt.FusionMethod.__doc__


def test_save_writes_beside_the_file_and_renames_it(first_save, tmp_path):
    """The old file is never truncated: a process killed mid-save leaves it whole."""
    path = tmp_path / "index.bm25"
    engine = pyqlt.BM25Engine()
    engine.add_document(1, "gold price")
    engine.save(str(path))
    os.link(path, tmp_path / "old")
    engine.add_document(2, "silver price")
    engine.save(str(path))
    assert "silver" in path.read_text()
    assert "silver" not in (tmp_path / "old").read_text()
    assert not (tmp_path / "index.bm25.tmp").exists()


@pytest.fixture
def engine():
    engine = pyqlt.BM25Engine()
    for doc_id in range(1, 16):
        engine.add_document(doc_id, f"gold rally number{doc_id}")
    return engine


def test_search_defaults_and_k(engine):
    assert len(engine.search("gold")) == 10
    assert engine.search("gold", k=0) == []
    assert len(engine.search("gold", 100)) == 15
    assert engine.search("gold", min_score=1000.0) == []
    assert engine.search("platinum") == []


def test_search_result_fields(engine):
    (hit,) = engine.search("number3 number3 silver")
    assert hit.id == 3 and hit.matched_terms == ["number3", "number3"] and hit.score > 0
    hit.matched_terms.append("changed")
    assert hit.matched_terms == ["number3", "number3"]


def test_single_document_score():
    engine = pyqlt.BM25Engine()
    engine.add_document(7, "gold price")
    (hit,) = engine.search("gold")
    assert hit.score == pytest.approx(0.287682, abs=1e-6)
    assert hit.score == float(np.float32(np.log(4 / 3)))
    assert engine.average_document_length() == 2.0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda e: e.search("the and of"), "No valid terms in query"),
        (lambda e: e.add_document(1, "silver"), "Document already exists"),
        (lambda e: e.add_document(99, "it is a"), "No valid terms in document"),
        (lambda e: e.remove_document(42), "Document not found: 42"),
    ],
)
def test_errors_leave_the_index_unchanged(engine, call, message):
    with pytest.raises(RuntimeError, match=exact(message)):
        call(engine)
    assert engine.document_count() == 15
    assert engine.term_count() == 17


def test_update_with_stop_words_removes_the_document(engine):
    with pytest.raises(RuntimeError, match=exact("No valid terms in document")):
        engine.update_document(1, "the and of")
    assert engine.document_count() == 14
    assert [hit.id for hit in engine.search("number1", 100)] == []
    engine.update_document(1, "silver")  # not indexed any more: a plain add
    assert engine.document_count() == 15


def test_empty_engine_answers_any_query():
    engine = pyqlt.BM25Engine()
    assert engine.search("") == [] and engine.search("the") == []
    assert (engine.document_count(), engine.term_count(),
            engine.average_document_length()) == (0, 0, 0.0)


@pytest.mark.parametrize(
    "call",
    [lambda e: e.add_document(-1, "gold"), lambda e: e.remove_document(-1),
     lambda e: e.search("gold", -1), lambda e: e.add_document(2**64, "gold")],
)
def test_bad_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call(pyqlt.BM25Engine())


def test_engine_copies_its_config():
    config = pyqlt.BM25Config()
    engine = pyqlt.BM25Engine(config)
    config.k1 = 5.0
    config.use_stemming = False
    reference = pyqlt.BM25Engine()
    for e in (engine, reference):
        e.add_document(1, "gold prices rising")
        e.add_document(2, "silver")
    assert [(h.id, h.score, h.matched_terms) for h in engine.search("prices gold gold")] == [
        (h.id, h.score, h.matched_terms) for h in reference.search("prices gold gold")]


NON_FINITE = [float("nan"), float("inf"), float("-inf")]


@pytest.mark.parametrize("value", NON_FINITE, ids=str)
@pytest.mark.parametrize("parameter", ["k1", "b"])
def test_engine_refuses_scoring_parameters_that_are_not_finite(parameter, value):
    # Every score would be NaN, so that no search could find anything.
    with pytest.raises(RuntimeError, match=exact(f"BM25 {parameter} must be a finite number, not {value}")):
        pyqlt.BM25Engine(pyqlt.BM25Config(**{parameter: value}))
    extreme = pyqlt.BM25Engine(pyqlt.BM25Config(**{parameter: 3e38}))  # finite values are taken
    extreme.add_document(1, "gold")
    assert len(extreme.search("gold")) == 1


def test_non_ascii_text_is_split_on_its_bytes():
    engine = pyqlt.BM25Engine()
    engine.add_document(1, "café crème")
    assert engine.search("caf")[0].matched_terms == ["caf"]
    assert engine.term_count() == 3  # caf, cr, me


def test_hybrid_engine_copies_its_config():
    config = pyqlt.HybridSearchConfig()
    engine = pyqlt.HybridSearchEngine(config)
    config.fusion = pyqlt.Borda
    lexical = _lexical_hits()
    assert [r.combined_score for r in engine.combine([], lexical)] == [
        np.float32(1 / 61), np.float32(1 / 62)]


def _lexical_hits():
    engine = pyqlt.BM25Engine()
    engine.add_document(2, "gold gold rally")
    engine.add_document(3, "gold silver copper platinum")
    engine.add_document(4, "unrelated words only")
    return engine.search("gold")


@pytest.mark.parametrize(
    "fusion, expected",
    [
        (pyqlt.RRF, lambda scores: [np.float32(1 / 61), np.float32(1 / 62)]),
        (pyqlt.CombSUM, lambda scores: [1.0, np.float32(np.float32(scores[1]) /
                                                       np.float32(scores[0]))]),
        (pyqlt.Borda, lambda scores: [2.0, 1.0]),
        (pyqlt.FusionMethod(9), lambda scores: [0.0, 0.0]),
    ],
)
def test_combine_lexical_only(fusion, expected):
    lexical = _lexical_hits()
    config = pyqlt.HybridSearchConfig()
    config.fusion = fusion
    results = pyqlt.HybridSearchEngine(config).combine([], lexical)
    assert sorted(results, key=lambda r: -r.combined_score) == results
    by_id = {r.id: r for r in results}
    assert [by_id[2].combined_score, by_id[3].combined_score] == expected(
        [hit.score for hit in lexical])
    assert by_id[2].matched_keywords == ["gold"] and by_id[2].vector_score == 0.0


def test_combine_empty_and_k():
    engine = pyqlt.HybridSearchEngine()
    assert engine.combine([], []) == []
    assert engine.combine([], _lexical_hits(), 0) == []
    assert len(engine.combine([], _lexical_hits(), k=1)) == 1


def test_combine_refuses_foreign_elements():
    with pytest.raises(TypeError):
        pyqlt.HybridSearchEngine().combine([1.0], [])
    with pytest.raises(TypeError):
        pyqlt.HybridSearchEngine().combine([], [pyqlt.HybridResult()])


@pytest.mark.skipif(not hasattr(pyqlt, "create_ostrand_db"), reason="needs the database")
def test_combine_matches_vector_hits_by_id(tmp_path):
    db = pyqlt.create_ostrand_db(str(tmp_path / "db"))
    for vector in ([1.0] + [0.0] * 511, [0.0, 1.0] + [0.0] * 510):
        db.add_vector(np.array(vector, dtype=np.float32), pyqlt.Metadata())
    vector_hits = db.query_vector(np.array([1.0] + [0.0] * 511, dtype=np.float32))
    lexical = pyqlt.BM25Engine()
    lexical.add_document(2, "gold rally")
    lexical.add_document(3, "gold")
    results = pyqlt.HybridSearchEngine().combine(vector_hits, lexical.search("gold"))
    assert [r.id for r in results][0] == 2
    assert {r.id for r in results} == {1, 2, 3}


@pytest.mark.parametrize(
    "formula, arguments, expected",
    [
        ("weighted_sum", (1.0, 0.0, 0.7), 0.699999988079071),
        ("reciprocal_rank_fusion", (1, 1, 60), float(np.float32(2) / np.float32(61))),
        ("comb_sum", (0.25, 0.5), 0.75),
        ("comb_mnz", (0.5, 0.5, 2), 2.0),
    ],
)
def test_static_formulas(formula, arguments, expected):
    assert getattr(pyqlt.HybridSearchEngine, formula)(*arguments) == expected


def test_static_formula_keywords():
    assert pyqlt.HybridSearchEngine.reciprocal_rank_fusion(vec_rank=1, lex_rank=1, k=60) == \
        pytest.approx(0.0327869, abs=1e-7)
    with pytest.raises(TypeError):
        pyqlt.HybridSearchEngine.reciprocal_rank_fusion(-1, 1, 60)


# --- loading a saved index -------------------------------------------------------------------

def test_loaded_engine_answers_every_search_identically(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # where the log files go, should this be the first log line
    engine = pyqlt.BM25Engine(pyqlt.BM25Config(k1=1.5, b=0.6))
    words = ["gold", "silver", "yield", "dollar", "rally", "miners", "bank", "inflation"]
    for i in range(60):
        engine.add_document(i * 7, " ".join(words[(i + j) % len(words)] for j in range(1 + i % 3)))
    engine.remove_document(14)
    engine.update_document(21, "gold C:\\new rally\nsilver")
    engine.save(tmp_path / "index.bm25")
    loaded = pyqlt.BM25Engine.load(tmp_path / "index.bm25")
    assert isinstance(loaded, pyqlt.BM25Engine)
    assert (loaded.document_count(), loaded.term_count(), loaded.average_document_length()) == (
        engine.document_count(), engine.term_count(), engine.average_document_length())
    for query in words + ["gold rally", "new", "silver bank dollar"]:
        expected = [(r.id, r.score, r.matched_terms) for r in engine.search(query, k=100)]
        assert [(r.id, r.score, r.matched_terms) for r in loaded.search(query, k=100)] == expected


@pytest.mark.parametrize("content, message", [
    (b"", "Invalid BM25 index file: the file ends before its end marker (line 0)"),
    (b"BM25_ENGINE_V1\nk1=1.2\n", "Invalid BM25 index file: the file ends before its end marker (line 2)"),
    (b"not an index\n", "Invalid BM25 index file: unknown format line (line 1)"),
])
def test_load_refuses_corrupt_files(tmp_path, monkeypatch, content, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bad.bm25").write_bytes(content)
    with pytest.raises(RuntimeError, match=exact(message)):
        pyqlt.BM25Engine.load(tmp_path / "bad.bm25")


@pytest.mark.parametrize("line, value", [(line, value) for line in ("k1=1.2", "b=0.75")
                                         for value in ("nan", "inf", "-inf", "infinity")])
def test_load_refuses_scoring_parameters_that_are_not_finite(tmp_path, monkeypatch, line, value):
    monkeypatch.chdir(tmp_path)
    engine = pyqlt.BM25Engine()
    engine.add_document(1, "gold price")
    engine.save(tmp_path / "index.bm25")
    name = line.split("=")[0]
    text = (tmp_path / "index.bm25").read_text().replace(f"\n{line}\n", f"\n{name}={value}\n")
    (tmp_path / "index.bm25").write_text(text)
    shown = value.replace("infinity", "inf")
    with pytest.raises(RuntimeError, match=exact(
            f"Invalid BM25 index file: {name} must be a finite number, not {shown} (line 9)")):
        pyqlt.BM25Engine.load(tmp_path / "index.bm25")


def test_load_of_a_missing_file_names_it(tmp_path):
    missing = tmp_path / "missing.bm25"
    with pytest.raises(RuntimeError, match=exact("Failed to open file for reading: " + str(missing))):
        pyqlt.BM25Engine.load(missing)
