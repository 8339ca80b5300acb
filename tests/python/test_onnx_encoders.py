"""The encoder build: texts on the real all-MiniLM-L6-v2 model, images on a tiny generated model,
both run on ONNX Runtime. Skipped in the standard build."""
import pathlib
import struct
import sys
import zlib

import numpy as np
import pytest

import pyqlt
from conftest import database
from encoder_models import place_text_model, projection_bytes, text_model_available, tiny_image_model

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from pipeline_output import CHARTS, DAYS, REPORTS, png_bytes, write_pipeline_output  # noqa: E402

pytestmark = pytest.mark.skipif(not pyqlt.has_onnx_runtime(), reason="standard build: no encoder runtime")
needs_text_model = pytest.mark.skipif(not text_model_available(), reason="text model packages not installed")

GOLD = ("Gold prices rose sharply as the dollar weakened and Treasury yields eased, "
        "with bullion buyers returning ahead of the central bank meeting. ")
CAT = "My cat likes to sleep on the warm sofa all afternoon and chases birds in the garden. "


@pytest.fixture(scope="module")
def text_models(tmp_path_factory):
    if not text_model_available():
        pytest.skip("text model packages not installed")
    return place_text_model(tmp_path_factory.mktemp("text") / "db")


@pytest.fixture
def text_db(tmp_path, text_models):
    return database(tmp_path / "db", text_model_path=str(text_models / "all-MiniLM-L6-v2.onnx"))


def encode(db, text):
    return db.get_vector(db.add_text(text, pyqlt.Journal, "2025-01-15"))


def test_a_paraphrase_scores_above_an_unrelated_sentence(text_db):
    gold = text_db.add_text("Gold prices rose sharply as the dollar weakened.", pyqlt.Journal, "2025-01-15")
    text_db.add_text("My cat likes to sleep on the sofa all afternoon.", pyqlt.Journal, "2025-01-15")
    hits = text_db.search("The price of gold climbed strongly while the US dollar fell.", 2)
    assert hits[0].id == gold and hits[0].score > 0.6 > hits[1].score + 0.4
    vector = text_db.get_vector(gold)
    assert abs(np.linalg.norm(vector) - 1) < 1e-5 and not vector[384:].any()


def test_every_window_of_a_long_text_counts(text_db):
    gold_part = GOLD * 20  # several windows of 256 tokens
    long_text = gold_part + CAT * 25
    cat = encode(text_db, CAT * 25)
    assert encode(text_db, long_text) @ cat > encode(text_db, gold_part) @ cat + 0.2


def test_a_ten_megabyte_text_is_encoded_from_a_bounded_number_of_windows(text_db):
    vector = encode(text_db, (GOLD + CAT) * (10_000_000 // len(GOLD + CAT)))
    assert abs(np.linalg.norm(vector) - 1) < 1e-5


def test_an_empty_text_is_refused(text_db):
    with pytest.raises(RuntimeError, match="Cannot encode an empty text"):
        text_db.add_text(" \n\t", pyqlt.Journal, "2025-01-15")
    assert len(text_db) == 0


@needs_text_model
def test_a_dimension_below_the_models_output_is_refused(tmp_path, text_models):
    db = database(tmp_path / "db", dimension=128, text_model_path=str(text_models / "all-MiniLM-L6-v2.onnx"))
    with pytest.raises(RuntimeError, match="Database dimension 128 is below the text model's output dimension 384"):
        db.add_text("gold", pyqlt.Journal, "2025-01-15")


@needs_text_model
def test_bad_model_files_give_clear_errors(tmp_path, text_models):
    models = tmp_path / "db" / "models"
    models.mkdir(parents=True)
    (models / "all-MiniLM-L6-v2.onnx").write_bytes(b"this is not a model")
    (models / "vocab.txt").write_text((text_models / "vocab.txt").read_text())
    db = database(tmp_path / "db")
    with pytest.raises(RuntimeError, match="Failed to load model .*all-MiniLM-L6-v2.onnx"):
        db.add_text("gold", pyqlt.Journal, "2025-01-15")

    # A vocabulary of another model: its ids run past the model's embedding table.
    other = tmp_path / "other_vocab.txt"
    other.write_text("\n".join([f"unused{i}" for i in range(40000)]
                               + ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "gold"]) + "\n")
    db2 = database(tmp_path / "db2", text_model_path=str(text_models / "all-MiniLM-L6-v2.onnx"),
                   vocab_path=str(other))
    with pytest.raises(RuntimeError, match="Model run failed"):
        db2.add_text("gold", pyqlt.Journal, "2025-01-15")
    assert len(db2) == 0


# Images: a tiny model in place of CLIP's image tower.

def chart(path, rgb, size=(300, 200)):
    path.write_bytes(png_bytes(*size, rgb))
    return str(path)


def expected_vector(rgb, weights, projection=None):
    mean = np.array([0.48145466, 0.4578275, 0.40821073], np.float32)
    std = np.array([0.26862954, 0.26130258, 0.27577711], np.float32)
    pooled = ((np.array(rgb, np.float32) / 255) - mean) / std
    vector = pooled @ weights
    if projection is not None:
        vector = projection @ vector
    return vector / np.linalg.norm(vector)


@pytest.fixture
def image_db(tmp_path):
    db = database(tmp_path / "db", dimension=16)
    weights = tiny_image_model(tmp_path / "db" / "models" / "clip-vit-b32.onnx", outputs=8)
    return db, weights


def test_an_image_is_decoded_resized_run_and_padded(image_db, tmp_path):
    db, weights = image_db
    gold = db.add_image(chart(tmp_path / "gold_4h.png", (212, 175, 55)))
    db.add_image(chart(tmp_path / "silver_4h.png", (192, 192, 192), size=(50, 900)))
    vector = db.get_vector(gold)
    np.testing.assert_allclose(vector[:8], expected_vector((212, 175, 55), weights), atol=1e-4)
    assert not vector[8:].any()
    assert db.query_image(chart(tmp_path / "query.png", (212, 175, 55), size=(640, 480)))[0].id == gold


def test_the_projection_maps_the_model_output_to_the_dimension(image_db, tmp_path):
    db, weights = image_db
    projection = np.random.default_rng(1).normal(size=(16, 8)).astype(np.float32)
    (tmp_path / "db" / "models" / "projection.bin").write_bytes(projection_bytes(projection))
    vector = db.get_vector(db.add_image(chart(tmp_path / "gold.png", (212, 175, 55))))
    np.testing.assert_allclose(vector, expected_vector((212, 175, 55), weights, projection), atol=1e-4)


def png_header_only(width, height):
    """A PNG that declares its size and holds almost no pixel data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64))
            + chunk(b"IEND", b""))


@pytest.mark.parametrize("name, contents, message", [
    ("missing.png", None, "Failed to read image .*missing.png: FileNotFoundError"),
    ("truncated.png", png_bytes(64, 64, (1, 2, 3))[:-30], "Failed to read image .*truncated.png"),
    ("text.png", b"not an image at all", "Failed to read image .*text.png: UnidentifiedImageError"),
    ("huge.png", png_header_only(10000, 10000), "Image too large: .*huge.png is 10000 x 10000 pixels"),
    ("bomb.png", png_header_only(20000, 20000), "Failed to read image .*bomb.png: DecompressionBombError"),
])
def test_bad_images_give_clear_errors(image_db, tmp_path, name, contents, message):
    db, _ = image_db
    if contents is not None:
        (tmp_path / name).write_bytes(contents)
    with pytest.raises(RuntimeError, match=message):
        db.add_image(str(tmp_path / name))
    assert len(db) == 0


@pytest.mark.parametrize("contents, message", [
    (projection_bytes(np.ones((16, 8)), magic=b"NOTPROJ1"), "Malformed projection file .*: bad magic"),
    (projection_bytes(np.ones((16, 8)))[:-4], "Malformed projection file .*: size does not match 16 x 8"),
    (b"QLTPROJ1\x01", "Malformed projection file .*: too short"),
    (projection_bytes(np.ones((12, 8))), "maps to 12 numbers, the database dimension is 16"),
    (projection_bytes(np.ones((16, 5))), "Projection expects 5 numbers, the image model gave 8"),
])
def test_a_malformed_projection_is_refused(image_db, tmp_path, contents, message):
    db, _ = image_db
    (tmp_path / "db" / "models" / "projection.bin").write_bytes(contents)
    with pytest.raises(RuntimeError, match=message):
        db.add_image(chart(tmp_path / "gold.png", (212, 175, 55)))
    assert len(db) == 0


def test_an_image_model_output_above_the_dimension_is_refused(tmp_path):
    db = database(tmp_path / "db", dimension=4)
    tiny_image_model(tmp_path / "db" / "models" / "clip-vit-b32.onnx", outputs=8)
    with pytest.raises(RuntimeError, match="Database dimension 4 is below the image model's output dimension 8"):
        db.add_image(chart(tmp_path / "gold.png", (212, 175, 55)))


def test_ingest_stores_journals_and_reports_and_counts_charts_without_an_image_model(tmp_path, text_models):
    write_pipeline_output(tmp_path / "out")
    db = database(tmp_path / "db", text_model_path=str(text_models / "all-MiniLM-L6-v2.onnx"))
    config = pyqlt.IngestConfig()
    config.ostrand_output = tmp_path / "out"
    stats = pyqlt.OstrandIngest(db).ingest(config)
    assert (stats.journals_added, stats.reports_added, stats.charts_added) == (len(DAYS), len(REPORTS), 0)
    assert stats.errors == len(CHARTS)
    image_model = tmp_path / "db" / "models" / "clip-vit-b32.onnx"
    assert all(message.endswith(f": Image model not found: {image_model}") for message in stats.error_messages)
    hits = db.search("gold rallied as the dollar weakened", 3)
    assert {hit.metadata.type for hit in hits} <= {pyqlt.Journal, pyqlt.WeeklyRundown, pyqlt.PreMarket,
                                                   pyqlt.EconomicCalendar, pyqlt.MonthlyReport, pyqlt.Unknown}
