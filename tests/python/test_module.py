import glob
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import pyqlt


def test_module_attributes():
    assert pyqlt.__doc__ == "Quelt - High-performance vector database for Ostrand"
    assert pyqlt.__version__ == "1.0.0"
    assert sys.version_info[:2] == (3, 10)


def test_enums_are_exported_and_plain():
    assert pyqlt.Cosine is pyqlt.DistanceMetric.Cosine
    assert int(pyqlt.DotProduct) == 2
    assert list(pyqlt.DistanceMetric.__members__) == ["Cosine", "L2", "DotProduct"]
    assert len(pyqlt.DocumentType.__members__) == 11
    assert "YearlyReport" not in pyqlt.DocumentType.__members__
    assert not hasattr(pyqlt, "YearlyReport")
    nameless = pyqlt.DocumentType(9)
    assert int(nameless) == 9 and nameless.name == "???"
    assert pyqlt.DocumentType(10) == pyqlt.PreMarket


@pytest.mark.parametrize(
    "cls, defaults",
    [
        (pyqlt.Metadata, dict(id=0, type=pyqlt.Unknown, date="", source_file="", asset="", bias="",
                              gold_price=None, silver_price=None, gsr=None, dxy=None, vix=None,
                              yield_10y=None)),
        (pyqlt.QueryOptions, dict(k=10, ef_search=0, type_filter=None, date_filter=None,
                                  date_from=None, date_to=None, asset_filter=None,
                                  bias_filter=None, include_metadata=True,
                                  deduplicate_by_date=False)),
        (pyqlt.DatabaseConfig, dict(dimension=512, metric=pyqlt.Cosine, hnsw_m=16,
                                    hnsw_ef_construction=200, hnsw_ef_search=50,
                                    max_elements=1000000, text_model_path="",
                                    image_model_path="", vocab_path="", num_threads=0,
                                    memory_only=False, auto_sync=True,
                                    neighbor_selection=pyqlt.Nearest, quantized_search=False)),
    ],
)
def test_record_defaults(cls, defaults):
    record = cls()
    for name, value in defaults.items():
        assert getattr(record, name) == value, name


def test_metadata_fields_and_repr():
    m = pyqlt.Metadata()
    assert repr(m) == "<Metadata id=0 type=unknown date=''>"
    m.id, m.type, m.date = 3, pyqlt.Journal, "2025-01-15"
    assert repr(m) == "<Metadata id=3 type=journal date='2025-01-15'>"
    m.gold_price = 0.0
    assert m.gold_price == 0.0
    m.vix = 0.1
    assert m.vix == pytest.approx(np.float32(0.1))
    m.vix = None
    assert m.vix is None
    assert not hasattr(m, "content_hash")


def test_database_config_path_round_trip(tmp_path):
    import pathlib
    c = pyqlt.DatabaseConfig()
    c.path = str(tmp_path)
    assert c.path == tmp_path and isinstance(c.path, pathlib.PurePath)
    c.path = tmp_path / "db"
    assert c.path == tmp_path / "db"


@pytest.mark.parametrize("cls", [pyqlt.QueryResult, pyqlt.IndexStats])
def test_result_records_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("field, value", [("id", -1), ("k", -5), ("dimension", 2**32)])
def test_unsigned_fields_refuse_out_of_range(field, value):
    record = pyqlt.QueryOptions() if field == "k" else (
        pyqlt.Metadata() if field == "id" else pyqlt.DatabaseConfig())
    with pytest.raises(TypeError):
        setattr(record, field, value)


def other_interpreter():
    """A CPython other than 3.10 on this machine, if there is one (pyenv keeps several)."""
    for pattern in ("~/.pyenv/versions/3.1[1-9]*/bin/python3.1?", "/usr/bin/python3.1[1-9]"):
        for candidate in sorted(glob.glob(os.path.expanduser(pattern))):
            return candidate
    return shutil.which("python3.11")


def test_module_refuses_another_interpreter_version():
    interpreter = other_interpreter()
    if interpreter is None:
        pytest.skip("no CPython other than 3.10 on this machine")
    # Load the compiled file directly: the other interpreter would not pick a cpython-310 file.
    script = (
        "import importlib.machinery, importlib.util, sys\n"
        f"loader = importlib.machinery.ExtensionFileLoader('pyqlt', {pyqlt.__file__!r})\n"
        "spec = importlib.util.spec_from_loader('pyqlt', loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as error:\n"
        "    print(error)\n"
    )
    output = subprocess.run([interpreter, "-c", script], capture_output=True, text=True).stdout
    assert output.startswith(
        "Python version mismatch: module was compiled for Python 3.10, but the interpreter "
        "version is incompatible: 3.1")


def test_processor_without_avx2_and_fma_is_refused_at_import(tmp_path):
    emulator = shutil.which("qemu-x86_64")
    if emulator is None:
        pytest.skip("needs qemu-x86_64 (Debian package qemu-user) to emulate other processors")
    # The emulator runs the real interpreter binary, with the module and NumPy on its path.
    # pyqlt is imported first: recent NumPy wheels themselves stop on an emulated Nehalem.
    interpreter = os.path.realpath(sys.executable)
    path = os.pathsep.join([os.path.dirname(pyqlt.__file__), os.path.dirname(os.path.dirname(np.__file__))])
    script = (
        "try:\n"
        "    import pyqlt\n"
        "except ImportError as error:\n"
        "    print(error)\n"
        "else:\n"
        "    import numpy as np\n"
        f"    db = pyqlt.create_ostrand_db({str(tmp_path / 'db')!r})\n"
        "    db.add_vector(np.ones(512, dtype=np.float32), pyqlt.Metadata())\n"
        "    print('searched', len(db.query_vector(np.ones(512))))\n"
    )
    outputs = {}
    for cpu in ("Nehalem", "Haswell"):  # without AVX2 and FMA, with both
        result = subprocess.run([emulator, "-cpu", cpu, interpreter, "-c", script], capture_output=True,
                                text=True, env={**os.environ, "PYTHONPATH": path}, timeout=300)
        outputs[cpu] = (result.returncode, result.stdout)
    assert outputs == {
        "Nehalem": (0, "pyqlt needs a processor with AVX2 and FMA instructions; this one lacks "
                       "AVX2 and FMA\n"),
        "Haswell": (0, "searched 1\n"),
    }
