import gc
import os
import pathlib
import struct
import sys
import zlib

import pytest

import pyqlt

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from pipeline_output import CHARTS, DAYS, REPORTS, write_pipeline_output  # noqa: E402

TEXT = "Text encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"
IMAGE = "Image encoding requires ONNX Runtime (QLT_USE_ONNX_RUNTIME)"
EMPTY_REPR = "<IngestStats journals=0 charts=0 reports=0 errors=0>"


def write(path, text="# Title\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def config_for(output):
    config = pyqlt.IngestConfig()
    config.ostrand_output = output
    return config


def in_groups(messages, sizes):
    """Messages of each group, sorted: inside a group the order is the directory's own."""
    groups, start = [], 0
    for size in sizes:
        groups.append(sorted(messages[start:start + size]))
        start += size
    assert start == len(messages)
    return groups


# --- records ---------------------------------------------------------------------------------

def test_config_defaults():
    config = pyqlt.IngestConfig()
    assert config.ostrand_output == pathlib.Path()
    assert (config.include_journals, config.include_charts, config.include_reports) == (True,) * 3
    assert config.incremental is True and config.overwrite_existing is False
    assert config.since_date is None


@pytest.mark.parametrize("value", ["out/dir", pathlib.Path("out/dir"), pathlib.PurePosixPath("out/dir")])
def test_config_output_takes_str_or_pathlike_and_reads_back_a_path(value):
    config = pyqlt.IngestConfig()
    config.ostrand_output = value
    assert config.ostrand_output == pathlib.Path("out/dir")
    assert isinstance(config.ostrand_output, pathlib.Path)


def test_config_since_date_set_and_unset():
    config = pyqlt.IngestConfig()
    config.since_date = "2024-01-10"
    assert config.since_date == "2024-01-10"
    config.since_date = None
    assert config.since_date is None


@pytest.mark.parametrize("field, value", [("incremental", "yes"), ("since_date", 20240110),
                                          ("ostrand_output", 3)])
def test_config_refuses_wrong_types(field, value):
    with pytest.raises(TypeError):
        setattr(pyqlt.IngestConfig(), field, value)


def test_stats_have_no_constructor_and_are_read_only(db):
    with pytest.raises(TypeError):
        pyqlt.IngestStats()
    stats = pyqlt.OstrandIngest(db).last_stats()
    with pytest.raises(AttributeError):
        stats.errors = 1


def test_new_ingest_object_has_empty_last_stats(db):
    stats = pyqlt.OstrandIngest(db).last_stats()
    assert (stats.journals_added, stats.charts_added, stats.reports_added) == (0, 0, 0)
    assert (stats.skipped, stats.errors, stats.error_messages) == (0, 0, [])
    assert repr(stats) == EMPTY_REPR


def test_ingest_object_needs_a_database():
    with pytest.raises(TypeError):
        pyqlt.OstrandIngest("db")


# --- runs ------------------------------------------------------------------------------------

def test_run_without_encoders_counts_every_file_as_an_error(db, tmp_path):
    out = tmp_path / "out"
    journals = [write(out / "Gold_Journal_2025-01-13.md"), write(out / "Silver_Journal_2025-01-14.md")]
    charts = [write(out / "charts" / name, "png") for name in ("gold_4h.png", "silver_1d.png", "gsr.png")]
    report = write(out / "reports" / "weekly_rundown.md")
    ingest = pyqlt.OstrandIngest(db)

    stats = ingest.ingest(config_for(out))

    assert (stats.journals_added, stats.charts_added, stats.reports_added, stats.skipped) == (0,) * 4
    assert stats.errors == 6
    assert in_groups(stats.error_messages, [2, 3, 1]) == [
        sorted(f"{p}: {TEXT}" for p in journals),
        sorted(f"{p}: {IMAGE}" for p in charts),
        [f"{report}: {TEXT}"],
    ]
    assert repr(stats) == "<IngestStats journals=0 charts=0 reports=0 errors=6>"
    assert ingest.last_stats().error_messages == stats.error_messages
    assert len(db) == 0

    stats.error_messages.append("changed")  # every read is a fresh list
    assert len(stats.error_messages) == 6


def test_listing_rules_and_since_date(db, tmp_path):
    out = tmp_path / "out"
    kept = [write(out / name) for name in ("Journal_2024-01-10.md", "Journal_notes.md")]
    for name in ("Journal_2024-01-09.md", "journal_2024-01-15.md", "Gold_Journal.MD", "notes.md"):
        write(out / name)
    write(out / "charts" / "gold.PNG")
    write(out / "reports" / "weekly.MD")
    config = config_for(out)
    config.since_date = "2024-01-10"

    stats = pyqlt.OstrandIngest(db).ingest(config)

    assert sorted(stats.error_messages) == sorted(f"{p}: {TEXT}" for p in kept)


def test_message_of_a_file_name_that_is_not_utf8_reads_like_its_path(db, tmp_path):
    journal = write(tmp_path / "out" / os.fsdecode(b"Gold_Journal_\xe9t\xe9.md"))
    stats = pyqlt.OstrandIngest(db).ingest(config_for(tmp_path / "out"))
    assert stats.error_messages == [f"{journal}: {TEXT}"]


def test_folder_named_like_a_journal_fails_to_open(db, tmp_path):
    folder = tmp_path / "out" / "Old_Journal.md"
    folder.mkdir(parents=True)
    stats = pyqlt.OstrandIngest(db).ingest(config_for(tmp_path / "out"))
    assert stats.errors == 1
    assert stats.error_messages == [f"{folder}: Failed to open journal file"]


def test_figure_conversion_error_is_recorded(db, tmp_path):
    journal = write(tmp_path / "out" / "Metals_Journal.md", "# Metals\nGold, silver and copper.\nGold: $2,345\n")
    stats = pyqlt.OstrandIngest(db).ingest(config_for(tmp_path / "out"))
    assert stats.error_messages == [f"{journal}: invalid stof argument"]


def test_missing_output_directory_gives_an_empty_run(db, tmp_path):
    stats = pyqlt.OstrandIngest(db).ingest(config_for(tmp_path / "missing"))
    assert repr(stats) == EMPTY_REPR and stats.error_messages == []


def test_listing_failure_raises_and_keeps_last_stats(db, tmp_path):
    write(tmp_path / "out" / "A_Journal.md")
    ingest = pyqlt.OstrandIngest(db)
    ingest.ingest(config_for(tmp_path / "out"))
    with pytest.raises(RuntimeError):
        ingest.ingest(config_for(write(tmp_path / "a_file")))
    assert ingest.last_stats().errors == 1


def test_ingest_object_keeps_the_database_alive(small_config, tmp_path):
    database = pyqlt.VectorDatabase(small_config)
    database.init()
    ingest = pyqlt.OstrandIngest(database)
    del database
    gc.collect()
    write(tmp_path / "out" / "A_Journal.md")
    assert ingest.ingest(config_for(tmp_path / "out")).errors == 1
    with pytest.raises(RuntimeError, match=r"^Image encoding"):
        ingest.ingest_chart(str(tmp_path / "gold.png"))


# --- direct reader calls ---------------------------------------------------------------------

@pytest.mark.parametrize("reader, content, error, message", [
    ("ingest_journal", None, RuntimeError, "Failed to open journal file"),
    ("ingest_report", None, RuntimeError, "Failed to open report file"),
    ("ingest_journal", "# Gold\nGold: $2,651.40\r\n", RuntimeError, TEXT),
    ("ingest_report", "# Weekly\n", RuntimeError, TEXT),
    ("ingest_chart", None, RuntimeError, IMAGE),
    ("ingest_journal", "Gold, silver and platinum\n", ValueError, "invalid stof argument"),
    ("ingest_report", "VIX: 1" + "0" * 50 + "\n", IndexError, "stof argument out of range"),
])
def test_direct_reader_calls_raise_with_exact_texts(db, tmp_path, reader, content, error, message):
    path = tmp_path / "file.md"
    if content is not None:
        write(path, content)
    with pytest.raises(error) as raised:
        getattr(pyqlt.OstrandIngest(db), reader)(path=str(path))
    assert str(raised.value) == message


# --- the example pipeline output -------------------------------------------------------------

def png_size(data):
    """Width and height of a PNG after checking its chunks and pixel data."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, offset = {}, 8
    while offset < len(data):
        (length,) = struct.unpack(">I", data[offset:offset + 4])
        kind, body = data[offset + 4:offset + 8], data[offset + 8:offset + 8 + length]
        (crc,) = struct.unpack(">I", data[offset + 8 + length:offset + 12 + length])
        assert crc == zlib.crc32(kind + body)
        chunks[kind] = body
        offset += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (8, 2) and b"IEND" in chunks
    assert len(zlib.decompress(chunks[b"IDAT"])) == height * (1 + 3 * width)
    return width, height


def test_example_pipeline_output_ingests_with_every_file_failing(db, tmp_path):
    out = tmp_path / "ostrand_output"
    write_pipeline_output(out)
    for chart in (out / "charts").iterdir():
        assert png_size(chart.read_bytes()) == (16, 16)

    stats = pyqlt.OstrandIngest(db).ingest(config_for(out))

    assert (stats.journals_added, stats.charts_added, stats.reports_added) == (0, 0, 0)
    assert stats.errors == len(DAYS) + len(CHARTS) + len(REPORTS)
    groups = in_groups(stats.error_messages, [len(DAYS), len(CHARTS), len(REPORTS)])
    assert groups == [sorted(f"{out / f'Gold_Journal_{day[0]}.md'}: {TEXT}" for day in DAYS),
                      sorted(f"{out / 'charts' / name}: {IMAGE}" for name in CHARTS),
                      sorted(f"{out / 'reports' / name}: {TEXT}" for name in REPORTS)]
    assert len(db) == 0
