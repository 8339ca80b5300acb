"""Argument parsing and the seven subcommands. Every failure ends as one line on standard
error and a non-zero exit status: 1 for a failed operation, 2 for a wrong command line."""

import argparse
import copy
import datetime
import json
import os
import pathlib
import re
import shutil
import sys
import zipfile
from typing import Callable, List, Optional, Sequence

import numpy as np
from tqdm import tqdm

import pyqlt
import pyqlt_arrow

PROG = "pyqlt"

# Failures of an operation, as the module raises them (file, format and argument errors), and a
# missing optional package (pyarrow for Parquet), whose error says how to install it.
OPERATION_ERRORS = (RuntimeError, ValueError, IndexError, OSError, ImportError)

# Counts (k) are unsigned 64-bit numbers in the module.
LARGEST_COUNT = 2**64 - 1


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except BrokenPipeError:
        # The reader went away (`pyqlt query ... | head`): stop quietly, as Unix tools do.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except KeyboardInterrupt:
        return 130
    except OPERATION_ERRORS as error:
        print(f"{PROG} {args.command}: error: {error}", file=sys.stderr)
        return 1


def parser() -> argparse.ArgumentParser:
    root = argparse.ArgumentParser(prog=PROG, description=pyqlt.__doc__)
    root.add_argument("--version", action="version", version=f"{PROG} {pyqlt.__version__}")
    commands = root.add_subparsers(dest="command", required=True, metavar="COMMAND")

    ingest = commands.add_parser(
        "ingest", help="add the pipeline's new and changed files to a database",
        description="Add the journals, charts and reports of the pipeline's output directory to "
                    "the database, creating it if needed. Files stored before and unchanged "
                    "since are skipped; changed files replace their stored record.")
    ingest.add_argument("output_dir", metavar="OUTPUT_DIR", type=pathlib.Path)
    add_database_argument(ingest)
    ingest.add_argument("--since", metavar="DATE", type=iso_date,
                        help="skip files whose name carries a date before DATE (YYYY-MM-DD)")
    ingest.add_argument("--keep-text", action="store_true",
                        help="keep the text of every journal and report, for `ask` (a database "
                             "that keeps texts goes on keeping them)")
    ingest.add_argument("--reindex", action="store_true",
                        help="also read unchanged journals and reports whose text is not kept")
    ingest.add_argument("--charts", action=argparse.BooleanOptionalAction, default=None,
                        help="ingest the charts (default: when the database has an image model, or the "
                             "build has no encoders)")
    ingest.set_defaults(run=run_ingest)

    query = commands.add_parser(
        "query", help="nearest records to a text or a stored vector",
        description="Print the nearest records, one per line: id, score, distance, date, type, "
                    "asset, bias and source file, separated by tabs.")
    add_database_argument(query)
    query.add_argument("query", metavar="TEXT_OR_VECTOR_FILE", type=text_or_file,
                       help="a .npy file or a text file of numbers holds a query vector; "
                            "anything else is a text query")
    add_filter_arguments(query)
    query.set_defaults(run=run_query)

    ask = commands.add_parser(
        "ask", help="answer a question from the kept texts",
        description="Print the records that best answer the question, each with the passage of "
                    "its text that matched: vector and BM25 rankings fused (--mode hybrid), or "
                    "either alone. The database must keep texts (pyqlt ingest --keep-text).")
    add_database_argument(ask)
    ask.add_argument("question", metavar="QUESTION", type=utf8_text)
    ask.add_argument("--mode", choices=["hybrid", "vector", "lexical"], default="hybrid",
                     help="which rankings answer (default hybrid)")
    ask.add_argument("--fusion", choices=list(FUSION_METHODS), default="weighted",
                     help="how hybrid fuses the two rankings (default weighted: 0.7 vector, 0.3 lexical)")
    add_filter_arguments(ask)
    ask.set_defaults(run=run_ask)

    stats = commands.add_parser("stats", help="counts and sizes of a database")
    add_database_argument(stats)
    stats.set_defaults(run=run_stats)

    models = commands.add_parser(
        "models", help="which model files a database uses",
        description="Print each model file the database's encoders use, one per line: role, "
                    "where the file comes from, and its path.")
    add_database_argument(models)
    models.set_defaults(run=run_models)

    export = commands.add_parser(
        "export", help="write every record as JSON Lines or Parquet",
        description="Write every record to OUT: its metadata as JSON Lines (the training export), or, "
                    "with --format parquet, its metadata, vector and kept text as a Parquet file "
                    "that `import` and other tools read.")
    add_database_argument(export)
    export.add_argument("out", metavar="OUT", type=pathlib.Path)
    export.add_argument("--format", choices=["jsonl", "parquet"], default="jsonl",
                        help="jsonl (default) or parquet")
    export.set_defaults(run=run_export)

    import_ = commands.add_parser(
        "import", help="add the records of a Parquet file",
        description="Add the records of a Parquet file (as `export --format parquet` writes it) to the "
                    "database, creating it with the file's settings if needed. Every row is checked "
                    "before any is stored. The records keep their ids when the database has never "
                    "handed them out; otherwise they get new ids, listed as old_id,new_id in a CSV file.")
    import_.add_argument("input", metavar="IN", type=pathlib.Path)
    add_database_argument(import_)
    import_.add_argument("--id-map", metavar="PATH", type=pathlib.Path,
                         help="where the CSV file of old and new ids goes, when the ids are new "
                              "(default: beside IN, named IN's stem + .ids.csv)")
    import_.add_argument("--keep-text", action="store_true",
                         help="keep the file's texts in a database that keeps none yet")
    import_.set_defaults(run=run_import)
    return root


def add_filter_arguments(command: argparse.ArgumentParser) -> None:
    """-k, the record filters and --json, shared by query and ask."""
    command.add_argument("-k", type=positive_int, default=10, help="number of results (default 10)")
    command.add_argument("--type", type=document_type, help="only this document type")
    command.add_argument("--date", type=utf8_text, help="only this date")
    command.add_argument("--from", dest="date_from", metavar="DATE", type=iso_date,
                         help="only dates from DATE on")
    command.add_argument("--to", dest="date_to", metavar="DATE", type=iso_date,
                         help="only dates up to DATE")
    command.add_argument("--asset", type=utf8_text, help="only this asset")
    command.add_argument("--bias", type=utf8_text, help="only this market bias")
    command.add_argument("--one-per-date", action="store_true",
                         help="keep only the best record of each date")
    command.add_argument("--json", action="store_true", help="print JSON lines instead")


def add_database_argument(command: argparse.ArgumentParser) -> None:
    command.add_argument("--db", required=True, type=pathlib.Path, metavar="PATH",
                         help="the database directory")


# --- argument types --------------------------------------------------------------------------

def iso_date(text: str) -> str:
    try:
        datetime.date.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a date of the form YYYY-MM-DD: {text!r}") from None
    return text


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    if value > LARGEST_COUNT:
        raise argparse.ArgumentTypeError(f"larger than {LARGEST_COUNT}: {text!r}")
    return value


def utf8_text(text: str) -> str:
    """Text that the module takes as UTF-8: an argument holding bytes that are not UTF-8
    reaches Python with those bytes as lone surrogates, which have no UTF-8 form."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError(f"not UTF-8 text: {text!r}") from None
    return text


def text_or_file(text: str) -> str:
    """A file name of any bytes, or else a text query, which must be UTF-8."""
    return text if pathlib.Path(text).is_file() else utf8_text(text)


def document_type(text: str) -> pyqlt.DocumentType:
    for name, member in pyqlt.DocumentType.__members__.items():
        if name.lower() == text.lower():
            return member
    names = ", ".join(pyqlt.DocumentType.__members__)
    raise argparse.ArgumentTypeError(f"unknown document type {text!r} (one of {names})")


# --- commands --------------------------------------------------------------------------------

def printable(path: pathlib.Path) -> str:
    """The path for standard output, which takes only UTF-8: the bytes of a name that are not
    UTF-8 appear as \\xNN escapes, as on standard error."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def open_existing(path: pathlib.Path) -> pyqlt.VectorDatabase:
    """The database read-only, so that it can be read while an ingest writes to it."""
    if not (path / "config.json").is_file():
        raise RuntimeError(f"no database at {path}")
    try:
        return pyqlt.open_database(path, read_only=True)
    except RuntimeError as refused:
        # A directory without a published synced state (written before readers existed, or left
        # by a writer that stopped midway) opens for writing as before, which repairs and
        # publishes it; while a writer holds it, the reader's reason is the one to give.
        try:
            return pyqlt.open_database(path)
        except RuntimeError:
            raise refused from None


def run_ingest(args: argparse.Namespace) -> int:
    if not args.output_dir.is_dir():
        raise RuntimeError(f"no such directory: {args.output_dir}")
    database = (pyqlt.open_database(args.db) if (args.db / "config.json").is_file()
                else pyqlt.create_ostrand_db(args.db))
    if args.keep_text and not database.config().keep_text:
        database = reopened_keeping_texts(database)
    with database:
        # A build without encoders fails every file alike, charts included, with its own
        # message; an encoder build leaves charts out by default when their model is missing.
        image_model = model_file(database, "image model")
        charts = args.charts if args.charts is not None else (
            image_model["found"] or not pyqlt.has_onnx_runtime())
        config = pyqlt.IngestConfig(ostrand_output=args.output_dir, since_date=args.since,
                                    skip_unchanged=True, reindex_texts=args.reindex,
                                    include_charts=charts)
        with tqdm(desc="ingest", unit="file", disable=None, file=sys.stderr) as bar:
            stats = pyqlt.OstrandIngest(database).ingest(config, progress=progress_of(bar))
    for message in stats.error_messages:
        print(f"{PROG} ingest: {message}", file=sys.stderr)
    left_out = 0 if charts else len(chart_files(args.output_dir, args.since))
    if left_out:
        print(f"{PROG} ingest: left out {left_out} charts: no image model at "
              f"{printable(image_model['path'])} (--charts ingests them anyway)", file=sys.stderr)
    print(f"added {stats.journals_added} journals, {stats.charts_added} charts, "
          f"{stats.reports_added} reports; skipped {stats.skipped}; {stats.errors} errors")
    return 1 if stats.errors else 0


def reopened_keeping_texts(database: pyqlt.VectorDatabase) -> pyqlt.VectorDatabase:
    """The database closed and opened again with keep_text, which it then keeps."""
    settings = copy.copy(database.config())
    database.close()
    settings.keep_text = True
    database = pyqlt.VectorDatabase(settings)
    database.init()
    return database


def model_file(database: pyqlt.VectorDatabase, role: str) -> dict:
    return next(file for file in database.model_files() if file["role"] == role)


def chart_files(output_dir: pathlib.Path, since: Optional[str]) -> List[pathlib.Path]:
    """The charts an ingest run with these settings reads: files ending exactly in ".png" in the
    "charts" folder, without those dated before `since`."""
    listing = pyqlt.IngestConfig(ostrand_output=output_dir, since_date=since, include_journals=False,
                                 include_reports=False)
    return pyqlt._pipeline_files(listing)


def progress_of(bar: tqdm) -> Callable[[int, int], None]:
    def progress(done: int, total: int) -> None:
        bar.total = total
        bar.update(done - bar.n)
    return progress


def query_options(args: argparse.Namespace) -> pyqlt.QueryOptions:
    return pyqlt.QueryOptions(
        k=args.k, type_filter=args.type, date_filter=args.date, date_from=args.date_from,
        date_to=args.date_to, asset_filter=args.asset, bias_filter=args.bias,
        deduplicate_by_date=args.one_per_date)


def run_query(args: argparse.Namespace) -> int:
    options = query_options(args)
    with open_existing(args.db) as database:
        vector = query_vector(args.query)
        hits = (database.query_text(args.query, options) if vector is None
                else database.query_vector(vector, options))
    for hit in hits:
        print(json.dumps(hit_record(hit)) if args.json else hit_line(hit))
    return 0


def query_vector(argument: str) -> Optional[np.ndarray]:
    """The vector in the named file, or None when the argument names no file."""
    path = pathlib.Path(argument)
    if not path.is_file():
        return None
    vector = npy_vector(path) if path.suffix == ".npy" else text_vector(path)
    if vector is None:
        raise RuntimeError(f"{path}: not a vector (a .npy file, or numbers separated by spaces, "
                           "commas or line breaks)")
    return vector


def npy_vector(path: pathlib.Path) -> Optional[np.ndarray]:
    try:
        array = np.load(path, allow_pickle=False)
    except (EOFError, zipfile.BadZipFile):  # an empty or cut-short file
        return None
    if not isinstance(array, np.ndarray):  # an .npz archive
        array.close()
        return None
    if np.iscomplexobj(array):  # casting would keep the real parts alone
        return None
    try:
        return array.astype(np.float32).ravel()
    except TypeError:  # records of several fields
        return None


def text_vector(path: pathlib.Path) -> Optional[np.ndarray]:
    try:
        return np.array(re.split(r"[\s,]+", path.read_text().strip()), dtype=np.float32)
    except ValueError:  # words, or bytes that are not text
        return None


def hit_record(hit: pyqlt.QueryResult) -> dict:
    record = {"id": hit.id, "score": hit.score, "distance": hit.distance}
    record.update(metadata_record(hit.metadata))
    return record


def metadata_record(m: Optional[pyqlt.Metadata]) -> dict:
    """The record's fields for JSON output, with the market figures that are set."""
    if m is None:
        return {}
    record = dict(date=m.date, type=m.type.name, asset=m.asset, bias=m.bias, source_file=m.source_file)
    figures = ((key, getattr(m, key)) for key in pyqlt._market_figures)
    record.update((key, value) for key, value in figures if value is not None)
    return record


def hit_line(hit: pyqlt.QueryResult) -> str:
    record = hit_record(hit)
    fields: List[object] = [record["id"], f"{hit.score:.6f}", f"{hit.distance:.6f}"]
    fields += [record.get(name, "") for name in ("date", "type", "asset", "bias", "source_file")]
    return "\t".join(str(field) for field in fields)


FUSION_METHODS = {"rrf": pyqlt.RRF, "weighted": pyqlt.WeightedSum, "combsum": pyqlt.CombSUM,
                  "combmnz": pyqlt.CombMNZ, "borda": pyqlt.Borda}
HIGHLIGHT, PLAIN = "\033[1;33m", "\033[0m"


def run_ask(args: argparse.Namespace) -> int:
    fusion = pyqlt.HybridSearchConfig(fusion=FUSION_METHODS[args.fusion])
    with open_existing(args.db) as database:
        answers = database.hybrid_search(args.question, query_options(args), fusion, mode=args.mode)
    if args.json:
        for rank, answer in enumerate(answers, 1):
            print(json.dumps(answer_record(rank, answer)))
        return 0
    if not answers:
        print("no answer", file=sys.stderr)
    width = shutil.get_terminal_size().columns
    highlight = sys.stdout.isatty() and os.environ.get("TERM") != "dumb" and "NO_COLOR" not in os.environ
    for rank, answer in enumerate(answers, 1):
        record = metadata_record(answer.metadata)
        heading = [f"{rank}.", record.get("date") or "-", record.get("type", ""), record.get("asset") or "-",
                   record.get("bias") or "-", f"score {answer.score:.4f}", record.get("source_file", "")]
        print("  ".join(heading))
        for line in wrapped(answer.snippet, answer.matches, max(20, width - 4), highlight):
            print("    " + line)
    return 0


def answer_record(rank: int, answer: pyqlt.Answer) -> dict:
    record = {"rank": rank, "id": answer.id, "score": answer.score,
              "vector_score": answer.vector_score, "vector_rank": answer.vector_rank,
              "lexical_score": answer.lexical_score, "lexical_rank": answer.lexical_rank}
    record.update(metadata_record(answer.metadata))
    record.update(snippet=answer.snippet, matches=[list(match) for match in answer.matches])
    return record


def wrapped(text: str, matches: Sequence, width: int, highlight: bool) -> List[str]:
    """The text in lines of at most `width` characters, broken at spaces, with the matched
    spans highlighted when `highlight` (terminal escapes do not count towards the width)."""
    lines, start = [], 0
    while start < len(text):
        end = len(text) if len(text) - start <= width else text.rfind(" ", start, start + width + 1)
        if end <= start:  # one word longer than the line
            end = start + width
        lines.append((start, end))
        start = end + 1 if end < len(text) and text[end] == " " else end
    shown = []
    for begin, end in lines:
        pieces, at = [], begin
        for m_start, m_end in matches if highlight else ():
            s, e = max(m_start, begin), min(m_end, end)
            if s < e:
                pieces += [text[at:s], HIGHLIGHT, text[s:e], PLAIN]
                at = e
        shown.append("".join(pieces) + text[at:end])
    return shown


def run_stats(args: argparse.Namespace) -> int:
    with open_existing(args.db) as database:
        stats = database.stats()
        dates = database.all_dates()
        counts = {name: database.count_by_type(member)
                  for name, member in pyqlt.DocumentType.__members__.items()}
    print(f"vectors: {stats.total_vectors}")
    print(f"dimension: {stats.dimension}")
    print(f"index: {stats.index_type}, {stats.index_size_bytes} bytes")
    print(f"memory: {stats.memory_usage_bytes} bytes")
    print(f"dates: {len(dates)}" + (f" ({min(dates)} to {max(dates)})" if dates else ""))
    for name, count in counts.items():
        if count:
            print(f"{name}: {count}")
    return 0


def run_models(args: argparse.Namespace) -> int:
    with open_existing(args.db) as database:
        files = database.model_files()
    for file in files:
        origin = file["origin"] + (f" ({file['problem']})" if file["problem"] else "")
        print(f"{file['role']}: {origin}: {printable(file['path'])}")
    return 0


def run_export(args: argparse.Namespace) -> int:
    with open_existing(args.db) as database:
        if args.format == "parquet":
            count = database.to_parquet(args.out)
        else:
            database.export_training_data(args.out)
    if args.format == "jsonl":
        with open(args.out, "rb") as exported:
            count = sum(1 for _ in exported)
    print(f"exported {count} records to {printable(args.out)}")
    return 0


def run_import(args: argparse.Namespace) -> int:
    with pyqlt_arrow.ParquetSource(args.input) as source:
        if (args.db / "config.json").is_file():
            database = pyqlt.open_database(args.db)
            if args.keep_text and not database.config().keep_text:
                database = reopened_keeping_texts(database)
        else:
            source.check()  # a faulty file leaves no new database behind
            database = pyqlt.VectorDatabase(source.database_config(args.db))
            database.init()
        with database:
            report = source.import_into(database, id_map=args.id_map)
    ids = "ids kept" if report.ids_kept else f"new ids, old_id,new_id in {printable(report.id_map)}"
    print(f"imported {report.records} records into {printable(args.db)} ({ids})")
    return 0
