"""The command line end to end, on the example pipeline output and on small databases."""

import io
import json
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import pyqlt
from pyqlt_cli import main

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from pipeline_output import CHARTS, DAYS, REPORTS, write_pipeline_output  # noqa: E402

TEXT_QUERY = "Text query requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"


def text_encoding_available(tmp_path):
    with pyqlt.create_ostrand_db(tmp_path / "probe") as db:
        try:
            db.add_text("gold", pyqlt.Journal, "2025-01-01")
        except RuntimeError:
            return False
    return True


@pytest.fixture
def filled_db(tmp_path):
    """A database of four records: unit vectors 0 to 3, journals and charts on two dates."""
    path = tmp_path / "db"
    with pyqlt.create_ostrand_db(path) as db:
        for i, (kind, date) in enumerate([(pyqlt.Journal, "2025-01-13"), (pyqlt.Chart, "2025-01-13"),
                                          (pyqlt.Journal, "2025-01-14"), (pyqlt.Chart, "2025-01-14")]):
            db.add_vector(np.eye(512, dtype=np.float32)[i],
                          pyqlt.Metadata(type=kind, date=date, asset="gold", bias="BULLISH",
                                         source_file=f"file{i}"))
    return path


def run(capsys, *argv):
    code = main([str(arg) for arg in argv])
    out, err = capsys.readouterr()
    return code, out, err


# --- ingest ----------------------------------------------------------------------------------

def test_ingest_of_the_pipeline_output_reports_each_file_and_a_summary(tmp_path, capsys):
    write_pipeline_output(tmp_path / "out")
    files = len(DAYS) + len(CHARTS) + len(REPORTS)
    code, out, err = run(capsys, "ingest", tmp_path / "out", "--db", tmp_path / "db")
    assert (tmp_path / "db" / "config.json").is_file()  # created on the first run
    if text_encoding_available(tmp_path):
        assert code == 0 and err.count("\n") == 0
        assert out == (f"added {len(DAYS)} journals, {len(CHARTS)} charts, {len(REPORTS)} "
                       "reports; skipped 0; 0 errors\n")
    else:
        # Without an encoder runtime every file fails, each with its own line on stderr.
        assert code == 1
        assert out == f"added 0 journals, 0 charts, 0 reports; skipped 0; {files} errors\n"
        assert len(err.splitlines()) == files
        assert all(line.startswith("pyqlt ingest: ") and "ONNX Runtime" in line
                   for line in err.splitlines())


def test_daily_ingest_stores_unchanged_files_once(tmp_path, capsys):
    if not text_encoding_available(tmp_path):
        pytest.skip("needs the encoder build: the standard build stores no file")
    write_pipeline_output(tmp_path / "out")
    run(capsys, "ingest", tmp_path / "out", "--db", tmp_path / "db")
    code, out, _ = run(capsys, "ingest", tmp_path / "out", "--db", tmp_path / "db")
    files = len(DAYS) + len(CHARTS) + len(REPORTS)
    assert code == 0 and out == f"added 0 journals, 0 charts, 0 reports; skipped {files}; 0 errors\n"


def test_ingest_since_leaves_out_earlier_journals(tmp_path, capsys):
    write_pipeline_output(tmp_path / "out")
    code, out, err = run(capsys, "ingest", tmp_path / "out", "--db", tmp_path / "db",
                         "--since", DAYS[-1][0])
    added_or_failed = re.fullmatch(
        r"added (\d+) journals, (\d+) charts, (\d+) reports; skipped \d+; (\d+) errors\n", out)
    assert added_or_failed, out
    # Files whose name carries an earlier date are left out; the others are all taken.
    names = [f"Gold_Journal_{day[0]}.md" for day in DAYS] + list(CHARTS) + list(REPORTS)
    dates = [re.search(r"\d{4}-\d\d-\d\d", name) for name in names]
    taken = [name for name, date in zip(names, dates) if not date or date[0] >= DAYS[-1][0]]
    assert 0 < len(taken) < len(names)
    assert sum(map(int, added_or_failed.groups())) == len(taken)
    assert sorted(line.split(": ")[1].split("/")[-1] for line in err.splitlines()) == (
        [] if code == 0 else sorted(taken))


# --- query, stats, export --------------------------------------------------------------------

def test_query_by_vector_file_with_filters(filled_db, tmp_path, capsys):
    np.save(tmp_path / "q.npy", np.eye(512, dtype=np.float32)[2])
    code, out, err = run(capsys, "query", "--db", filled_db, tmp_path / "q.npy", "-k", "2",
                         "--type", "journal")
    assert (code, err) == (0, "")
    lines = [line.split("\t") for line in out.splitlines()]
    assert [fields[0] for fields in lines] == ["3", "1"]
    assert lines[0][3:] == ["2025-01-14", "Journal", "gold", "BULLISH", "file2"]

    (tmp_path / "q.txt").write_text(" ".join(["0"] * 3 + ["1"] + ["0"] * 508))
    code, out, _ = run(capsys, "query", "--db", filled_db, tmp_path / "q.txt", "-k", "1",
                       "--from", "2025-01-14", "--json")
    assert code == 0
    assert json.loads(out) == {"id": 4, "score": 1.0, "distance": 0.0, "date": "2025-01-14",
                               "type": "Chart", "asset": "gold", "bias": "BULLISH",
                               "source_file": "file3"}


def test_stats_and_export(filled_db, tmp_path, capsys):
    code, out, err = run(capsys, "stats", "--db", filled_db)
    assert (code, err) == (0, "")
    assert "vectors: 4\n" in out and "dimension: 512\n" in out
    assert "dates: 2 (2025-01-13 to 2025-01-14)\n" in out
    assert "Journal: 2\nChart: 2\n" in out

    code, out, err = run(capsys, "export", "--db", filled_db, tmp_path / "export.jsonl")
    assert (code, err) == (0, "")
    assert out == f"exported 4 records to {tmp_path / 'export.jsonl'}\n"
    records = [json.loads(line) for line in (tmp_path / "export.jsonl").read_text().splitlines()]
    assert sorted(record["source"] for record in records) == [f"file{i}" for i in range(4)]


# --- failures --------------------------------------------------------------------------------

@pytest.mark.parametrize("argv, message", [
    (["stats", "--db", "{tmp}/missing"], "pyqlt stats: error: no database at {tmp}/missing"),
    (["query", "--db", "{db}", "gold price"], "pyqlt query: error: " + TEXT_QUERY),
    (["query", "--db", "{db}", "{tmp}/short.txt"], "pyqlt query: error: Query dimension mismatch"),
    (["query", "--db", "{db}", "{tmp}/words.txt"], "pyqlt query: error: {tmp}/words.txt: not a vector"),
    (["export", "--db", "{db}", "{tmp}/no/such/dir/out.jsonl"],
     "pyqlt export: error: Failed to create output file"),
    (["ingest", "{tmp}/no-output", "--db", "{tmp}/new"], "pyqlt ingest: error: no such directory: {tmp}/no-output"),
])
def test_failures_exit_1_with_one_line_on_stderr(filled_db, tmp_path, capsys, argv, message):
    (tmp_path / "short.txt").write_text("1 2 3")
    (tmp_path / "words.txt").write_text("gold, silver")
    fill = dict(tmp=tmp_path, db=filled_db)
    code, out, err = run(capsys, *[arg.format(**fill) for arg in argv])
    assert (code, out) == (1, "")
    assert err.startswith(message.format(**fill)) and err.count("\n") == 1


def test_a_database_held_elsewhere_is_reported(filled_db, tmp_path, capsys):
    # Commands that only read open read-only beside the writer; ingest writes.
    with pyqlt.open_database(filled_db):
        code, out, err = run(capsys, "ingest", tmp_path, "--db", filled_db)
    assert (code, out) == (1, "")
    assert err == f"pyqlt ingest: error: Failed to open file: {filled_db / 'vectors.bin'}\n"


@pytest.mark.parametrize("argv", [
    ["ingest", "out", "--db", "db", "--since", "15/01/2025"],
    ["query", "--db", "db", "x", "-k", "0"],
    ["query", "--db", "db", "x", "--type", "Memo"],
    ["stats"],
    ["frobnicate"],
])
def test_wrong_command_lines_exit_2_with_usage(argv, capsys):
    with pytest.raises(SystemExit) as raised:
        main(argv)
    assert raised.value.code == 2
    assert "usage: pyqlt" in capsys.readouterr().err


NOT_UTF8 = b"gold \xff".decode("utf-8", "surrogateescape")  # as Python passes such an argument


# Every argument of every subcommand, wrong in each way it can be: argparse's usage, then one
# error line naming the argument, exit status 2. {db} is a database, {file} a vector file.
@pytest.mark.parametrize("argv, error", [
    ([], "pyqlt: error: the following arguments are required: COMMAND"),
    (["frobnicate"], "pyqlt: error: argument COMMAND: invalid choice: 'frobnicate'"),
    (["--frobnicate", "stats", "--db", "{db}"], "pyqlt: error: unrecognized arguments: --frobnicate"),
    (["ingest", "--db", "{db}"], "pyqlt ingest: error: the following arguments are required: OUTPUT_DIR"),
    (["ingest", "out"], "pyqlt ingest: error: the following arguments are required: --db"),
    (["ingest", "out", "--db", "{db}", "--since", "2025-02-30"],
     "pyqlt ingest: error: argument --since: not a date of the form YYYY-MM-DD: '2025-02-30'"),
    (["ingest", "out", "--db", "{db}", "--since", NOT_UTF8],
     f"pyqlt ingest: error: argument --since: not a date of the form YYYY-MM-DD: {NOT_UTF8!r}"),
    (["ingest", "out", "--db"], "pyqlt ingest: error: argument --db: expected one argument"),
    (["query", "--db", "{db}"], "pyqlt query: error: the following arguments are required: TEXT_OR_VECTOR_FILE"),
    (["query", "{file}"], "pyqlt query: error: the following arguments are required: --db"),
    (["query", "--db", "{db}", "{file}", "-k", "-3"], "pyqlt query: error: argument -k: not a positive whole number: '-3'"),
    (["query", "--db", "{db}", "{file}", "-k", "1.5"], "pyqlt query: error: argument -k: not a positive whole number: '1.5'"),
    (["query", "--db", "{db}", "{file}", "-k", "99999999999999999999"],
     "pyqlt query: error: argument -k: larger than 18446744073709551615: '99999999999999999999'"),
    (["query", "--db", "{db}", "{file}", "-k", str(2**64)],
     f"pyqlt query: error: argument -k: larger than 18446744073709551615: '{2**64}'"),
    (["query", "--db", "{db}", "{file}", "--type", "memo"],
     "pyqlt query: error: argument --type: unknown document type 'memo' (one of Journal, Chart, "),
    (["query", "--db", "{db}", "{file}", "--from", "14/01/2025"],
     "pyqlt query: error: argument --from: not a date of the form YYYY-MM-DD: '14/01/2025'"),
    (["query", "--db", "{db}", "{file}", "--to", "2025-1-14"],
     "pyqlt query: error: argument --to: not a date of the form YYYY-MM-DD: '2025-1-14'"),
    (["query", "--db", "{db}", NOT_UTF8],
     f"pyqlt query: error: argument TEXT_OR_VECTOR_FILE: not UTF-8 text: {NOT_UTF8!r}"),
    (["query", "--db", "{db}", "{file}", "--date", NOT_UTF8],
     f"pyqlt query: error: argument --date: not UTF-8 text: {NOT_UTF8!r}"),
    (["query", "--db", "{db}", "{file}", "--asset", NOT_UTF8],
     f"pyqlt query: error: argument --asset: not UTF-8 text: {NOT_UTF8!r}"),
    (["query", "--db", "{db}", "{file}", "--bias", NOT_UTF8],
     f"pyqlt query: error: argument --bias: not UTF-8 text: {NOT_UTF8!r}"),
    (["query", "--db", "{db}", "{file}", "--json", "yes"], "pyqlt: error: unrecognized arguments: yes"),
    (["stats"], "pyqlt stats: error: the following arguments are required: --db"),
    (["stats", "--db", "{db}", "extra"], "pyqlt: error: unrecognized arguments: extra"),
    (["export", "--db", "{db}"], "pyqlt export: error: the following arguments are required: OUT"),
    (["export", "out.jsonl"], "pyqlt export: error: the following arguments are required: --db"),
])
def test_every_bad_argument_gives_usage_one_error_line_and_exit_2(filled_db, tmp_path, capsys, argv, error):
    np.save(tmp_path / "q.npy", np.eye(512, dtype=np.float32)[0])
    fill = dict(db=filled_db, file=tmp_path / "q.npy")
    with pytest.raises(SystemExit) as raised:
        main([arg.format(**fill) for arg in argv])
    out, err = capsys.readouterr()
    assert (raised.value.code, out) == (2, "")
    usage, last = err[:err.rindex("\n", 0, -1) + 1], err.splitlines()[-1]
    assert usage.startswith("usage: pyqlt") and "error" not in usage
    assert last.startswith(error)


@pytest.mark.parametrize("argv, error", [
    ([b"-k", b"99999999999999999999", b"{q}"], b"argument -k: larger than 18446744073709551615: '99999999999999999999'"),
    ([b"gold \xff"], b"argument TEXT_OR_VECTOR_FILE: not UTF-8 text: 'gold \\udcff'"),
    ([b"{tmp}/q\xff.npy"], b""),  # a vector file whose name is not UTF-8 is read as any other
])
def test_a_console_run_ends_with_one_error_line(filled_db, tmp_path, argv, error):
    for name in (b"q.npy", b"q\xff.npy"):
        with open(os.fsencode(tmp_path) + b"/" + name, "wb") as f:
            np.save(f, np.eye(512, dtype=np.float32)[2])
    argv = [arg.replace(b"{q}", b"{tmp}/q.npy").replace(b"{tmp}", os.fsencode(tmp_path)) for arg in argv]
    result = subprocess.run([sys.executable, "-m", "pyqlt_cli", "query", b"--db", os.fsencode(filled_db), *argv],
                            capture_output=True, env=os.environ)
    if error:
        assert (result.returncode, result.stdout) == (2, b"")
        assert result.stderr.splitlines()[-1] == b"pyqlt query: error: " + error
        assert b"Traceback" not in result.stderr
    else:
        assert (result.returncode, result.stderr) == (0, b"")
        assert result.stdout.startswith(b"3\t")


def test_export_to_a_file_name_that_is_not_utf8(filled_db, tmp_path):
    out = os.fsencode(tmp_path / "out") + b"\xff.jsonl"
    result = subprocess.run([sys.executable, "-m", "pyqlt_cli", "export", "--db", os.fsencode(filled_db), out],
                            capture_output=True, env=os.environ)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == b"exported 4 records to " + os.fsencode(tmp_path / "out") + b"\\xff.jsonl\n"
    with open(out, "rb") as exported:
        assert len(exported.readlines()) == 4


def saved(save, *arrays):
    """The bytes np.save or np.savez writes for the arrays."""
    buffer = io.BytesIO()
    save(buffer, *arrays)
    return buffer.getvalue()


@pytest.mark.parametrize("name, content", [
    ("q.npy", b""),
    ("q.npy", b"PK\x03\x04"),  # an .npz archive cut short
    ("q.npy", saved(np.savez, np.ones(512))),
    ("q.npy", saved(np.save, np.ones(512) * 1j)),  # casting would keep the real parts alone
    ("q.npy", saved(np.save, np.zeros(512, dtype=[("a", "f4"), ("b", "f4")]))),
    ("q.txt", b"\xff\xfe1 2 3"),
], ids=["empty", "cut-short-npz", "npz", "complex", "records", "not-text"])
def test_a_vector_file_that_holds_no_vector_fails_with_one_line(filled_db, tmp_path, capsys, name, content):
    (tmp_path / name).write_bytes(content)
    code, out, err = run(capsys, "query", "--db", filled_db, tmp_path / name)
    assert (code, out) == (1, "")
    assert err == f"pyqlt query: error: {tmp_path / name}: not a vector (a .npy file, or numbers separated by " \
                  "spaces, commas or line breaks)\n"


def test_runs_as_a_module_in_its_own_process(tmp_path):
    result = subprocess.run([sys.executable, "-m", "pyqlt_cli", "stats", "--db", str(tmp_path)],
                            capture_output=True, text=True, env=os.environ)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == f"pyqlt stats: error: no database at {tmp_path}\n"


def test_query_json_carries_the_market_figures_that_are_set(tmp_path, capsys):
    figures = {key: float(k + 1) for k, key in enumerate(pyqlt._market_figures) if k % 2 == 0}
    with pyqlt.create_ostrand_db(tmp_path / "db") as db:
        db.add_vector(np.eye(512, dtype=np.float32)[0], pyqlt.Metadata(date="2025-01-13", **figures))
    np.save(tmp_path / "q.npy", np.eye(512, dtype=np.float32)[0])
    code, out, _ = run(capsys, "query", "--db", tmp_path / "db", tmp_path / "q.npy", "--json")
    assert code == 0
    assert json.loads(out) == {"id": 1, "score": 1.0, "distance": 0.0, "date": "2025-01-13",
                               "type": "Unknown", "asset": "", "bias": "", "source_file": "",
                               **figures}
    code, out, _ = run(capsys, "query", "--db", tmp_path / "db", tmp_path / "q.npy")
    assert out.split("\t")[3:] == ["2025-01-13", "Unknown", "", "", "\n"]


# --- ask -------------------------------------------------------------------------------------

@pytest.fixture
def text_db(tmp_path):
    """A database that keeps texts: three journals of two assets."""
    path = tmp_path / "texts-db"
    db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=path, keep_text=True))
    db.init()
    with db:
        for i, (asset, text) in enumerate([
                ("gold", "Gold rallied as the dollar weakened. " + "Filler words here. " * 30),
                ("silver", "Silver lagged while gold held its ground."),
                ("gold", "Quiet session; nothing moved.")]):
            db.add_vector(np.eye(512, dtype=np.float32)[i],
                          pyqlt.Metadata(type=pyqlt.Journal, date=f"2025-01-1{i}", asset=asset, bias="BULLISH",
                                         source_file=f"journal{i}.md"), text=text)
    return path


def test_ask_prints_ranked_hits_with_their_snippets(text_db, capsys, monkeypatch):
    monkeypatch.setattr("shutil.get_terminal_size", lambda: os.terminal_size((40, 20)))
    code, out, err = run(capsys, "ask", "gold dollar", "--db", text_db, "--mode", "lexical")
    assert (code, err) == (0, "")
    lines = out.splitlines()
    assert lines[0] == "1.  2025-01-10  Journal  gold  BULLISH  score " + lines[0].split("score ")[1][:6] + "  journal0.md"
    assert lines[1] == "    Gold rallied as the dollar weakened."  # wrapped to the terminal, no escapes when piped
    assert all(len(line) <= 40 for line in lines if line.startswith("    ")) and "\033" not in out
    assert [line.split("  ")[0] for line in lines if not line.startswith("    ")] == ["1.", "2."]


def test_ask_json_and_filters(text_db, capsys):
    code, out, _ = run(capsys, "ask", "gold", "--db", text_db, "--mode", "lexical", "--asset", "silver", "--json")
    [hit] = [json.loads(line) for line in out.splitlines()]
    assert (code, hit["rank"], hit["asset"], hit["source_file"]) == (0, 1, "silver", "journal1.md")
    assert hit["snippet"] == "Silver lagged while gold held its ground."
    assert [hit["snippet"][start:end] for start, end in hit["matches"]] == ["gold"]
    assert hit["lexical_rank"] == 1 and hit["vector_rank"] == 0


@pytest.mark.parametrize("argv, message", [
    (["ask", "gold", "--db", "{db}"], "pyqlt ask: error: This database keeps no texts: open it with"),
    (["ask", "", "--db", "{texts}", "--mode", "lexical"], "pyqlt ask: error: Empty question"),
])
def test_ask_failures_exit_1(filled_db, text_db, capsys, argv, message):
    code, out, err = run(capsys, *[arg.format(db=filled_db, texts=text_db) for arg in argv])
    assert (code, out) == (1, "")
    assert err.startswith(message) and err.count("\n") == 1


@pytest.mark.parametrize("argv, error", [
    (["ask", "gold", "--db", "{db}", "--mode", "fused"], "pyqlt ask: error: argument --mode: invalid choice: 'fused'"),
    (["ask", "gold", "--db", "{db}", "-k", "0"], "pyqlt ask: error: argument -k: not a positive whole number: '0'"),
    (["ask", NOT_UTF8, "--db", "{db}"], f"pyqlt ask: error: argument QUESTION: not UTF-8 text: {NOT_UTF8!r}"),
    (["ask", "--db", "{db}"], "pyqlt ask: error: the following arguments are required: QUESTION"),
])
def test_ask_bad_arguments_exit_2(filled_db, capsys, argv, error):
    with pytest.raises(SystemExit) as raised:
        main([arg.format(db=filled_db) for arg in argv])
    assert raised.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1].startswith(error)


def test_ingest_keep_text_turns_an_existing_database_into_one_that_keeps_texts(filled_db, tmp_path, capsys):
    write_pipeline_output(tmp_path / "out")
    run(capsys, "ingest", tmp_path / "out", "--db", filled_db, "--keep-text", "--reindex")
    with pyqlt.open_database(filled_db) as db:
        assert db.config().keep_text and len(db) >= 4
