"""Records as their field tables define them: the hand-written stub agrees with every class's
attributes and keyword constructor, the market figures appear wherever a record's figures go,
and records pickled by earlier builds still load."""

import ast
import json
import pathlib
import pickle
import re

import numpy as np
import pytest

import pyqlt

STUB = pathlib.Path(pyqlt.__file__).with_name("pyqlt.pyi")


# --- the stub against the module -------------------------------------------------------------

def stub_classes():
    """{class name: ({attribute: (annotation, writable)} in stub order, keyword-only __init__
    parameter names or None)} for every class of the stub."""
    classes = {}
    for node in ast.parse(STUB.read_text()).body:
        if not isinstance(node, ast.ClassDef):
            continue
        attributes, keywords = {}, None
        for item in node.body:
            if isinstance(item, ast.AnnAssign) and not ast.unparse(item.annotation).startswith("ClassVar"):
                attributes[item.target.id] = (ast.unparse(item.annotation), True)
            elif isinstance(item, ast.FunctionDef):
                decorators = [ast.unparse(d) for d in item.decorator_list]
                if "property" in decorators:
                    attributes[item.name] = (ast.unparse(item.returns), False)
                elif f"{item.name}.setter" in decorators:
                    attributes[item.name] = (attributes[item.name][0], True)
                elif item.name == "__init__" and item.args.kwonlyargs:
                    keywords = [arg.arg for arg in item.args.kwonlyargs]
        classes[node.name] = ({name: kind for name, kind in attributes.items()
                               if not name.startswith("_")}, keywords)
    return classes


def module_classes():
    return {name: cls for name, cls in vars(pyqlt).items() if isinstance(cls, type)}


def runtime_type(prop):
    """The getter's return type as pybind11 writes it, in the stub's spelling."""
    text = re.search(r"-> (.*)$", prop.fget.__doc__.strip()).group(1)
    return text.replace("pyqlt.", "")


def stub_type(annotation):
    """typing's spelling of an annotation in the builtin spelling pybind11 uses."""
    text = re.sub(r"\bList\[", "list[", annotation)
    optional = re.fullmatch(r"Optional\[(.*)\]", text)
    return f"{optional.group(1)} | None" if optional else text


def test_the_stub_has_every_class_of_the_module():
    assert set(stub_classes()) == set(module_classes())


@pytest.mark.parametrize("name", sorted(module_classes()))
def test_stub_attributes_match_the_class(name):
    attributes, _ = stub_classes()[name]
    properties = {attr: value for attr, value in vars(module_classes()[name]).items()
                  if isinstance(value, property) and not attr.startswith("_")}
    assert set(attributes) == set(properties)
    for attr, (annotation, writable) in attributes.items():
        assert writable == (properties[attr].fset is not None), attr
        expected, actual = stub_type(annotation), runtime_type(properties[attr])
        # A getter that converts by hand is typed by pybind11 only as its container.
        assert expected == actual or (actual == "list" and expected.startswith("list[")), attr


@pytest.mark.parametrize("name", sorted(module_classes()))
def test_stub_keyword_constructor_names_every_settable_attribute_in_order(name):
    attributes, keywords = stub_classes()[name]
    cls = module_classes()[name]
    takes_keywords = f"__init__(self: pyqlt.{name}, **kwargs)" in (cls.__init__.__doc__ or "")
    assert (keywords is not None) == takes_keywords
    if takes_keywords:
        assert keywords == [attr for attr, (_, writable) in attributes.items() if writable]


def test_the_market_figures_are_optional_float_attributes_of_metadata():
    attributes, keywords = stub_classes()["Metadata"]
    assert len(pyqlt._market_figures) == 6
    for key in pyqlt._market_figures:
        assert attributes[key] == ("Optional[float]", True) and key in keywords
        assert getattr(pyqlt.Metadata(), key) is None


# --- the figures wherever a record goes ------------------------------------------------------

def test_each_figure_travels_under_its_key(tmp_path):
    """Set one distinct value per figure: a metadata line, the export, a copy and a reopened
    database all carry each under its own key."""
    values = {key: float(2 ** k) for k, key in enumerate(pyqlt._market_figures)}
    with pyqlt.create_ostrand_db(tmp_path / "db") as db:
        db.add_vector(np.ones(512, dtype=np.float32), pyqlt.Metadata(**values))
        db.export_training_data(tmp_path / "export.jsonl")
    line = json.loads((tmp_path / "db" / "metadata.jsonl").read_text())
    exported = json.loads((tmp_path / "export.jsonl").read_text())
    with pyqlt.open_database(tmp_path / "db") as db:
        stored = db.get_metadata(1)
    for key, value in values.items():
        assert line[key] == exported[key] == getattr(stored, key) == value, key
    assert pickle.loads(pickle.dumps(stored)) == stored


# --- records pickled by an earlier build -----------------------------------------------------

# The Metadata inside the result records below: every field set, the hidden ones included.
METADATA_STATE = (7, pyqlt.Chart, b"2025-01-15", b"charts/a.png", b"gold", b"BULLISH",
                  2650.5, 31.25, 84.75, 104.5, 15.0, 4.25, b"ab12", 5, 6)


def metadata():
    record = pyqlt.Metadata.__new__(pyqlt.Metadata)
    record.__setstate__(METADATA_STATE)
    return record


# Protocol 2 pickles written by the module before the records were bound from field tables,
# with the state each one holds.
EARLIER_PICKLES = [
    (b'\x80\x02cpyqlt\nMetadata\nq\x00)\x81q\x01(K\x07cpyqlt\nDocumentType\nq\x02)\x81q\x03K\x01bc_codecs\nencode\nq\x04X\n\x00\x00\x002025-01-15q\x05X\x06\x00\x00\x00latin1q\x06\x86q\x07Rq\x08h\x04X\x0c\x00\x00\x00charts/a.pngq\th\x06\x86q\nRq\x0bh\x04X\x04\x00\x00\x00goldq\x0ch\x06\x86q\rRq\x0eh\x04X\x07\x00\x00\x00BULLISHq\x0fh\x06\x86q\x10Rq\x11G@\xa4\xb5\x00\x00\x00\x00\x00G@?@\x00\x00\x00\x00\x00G@U0\x00\x00\x00\x00\x00G@Z \x00\x00\x00\x00\x00G@.\x00\x00\x00\x00\x00\x00G@\x11\x00\x00\x00\x00\x00\x00h\x04X\x04\x00\x00\x00ab12q\x12h\x06\x86q\x13Rq\x14K\x05K\x06tq\x15b.',  # noqa: E501
     METADATA_STATE),
    (b'\x80\x02cpyqlt\nQueryOptions\nq\x00)\x81q\x01(K\x03K(cpyqlt\nDocumentType\nq\x02)\x81q\x03K\x00bX\n\x00\x00\x002025-01-15q\x04X\n\x00\x00\x002025-01-01q\x05X\n\x00\x00\x002025-02-01q\x06X\x04\x00\x00\x00goldq\x07X\x07\x00\x00\x00BULLISHq\x08\x89\x88tq\tb.',  # noqa: E501
     (3, 40, pyqlt.Journal, "2025-01-15", "2025-01-01", "2025-02-01", "gold", "BULLISH", False, True)),
    (b'\x80\x02cpyqlt\nDatabaseConfig\nq\x00)\x81q\x01(cpathlib\nPosixPath\nq\x02X\x02\x00\x00\x00dbq\x03\x85q\x04Rq\x05K\x08cpyqlt\nDistanceMetric\nq\x06)\x81q\x07K\x01bK\x08KdK\x14M\xe8\x03c_codecs\nencode\nq\x08X\x06\x00\x00\x00t.onnxq\tX\x06\x00\x00\x00latin1q\n\x86q\x0bRq\x0ch\x08X\x06\x00\x00\x00i.onnxq\rh\n\x86q\x0eRq\x0fh\x08X\x05\x00\x00\x00v.txtq\x10h\n\x86q\x11Rq\x12K\x02\x88\x89cpyqlt\nNeighborSelection\nq\x13)\x81q\x14K\x01b\x88tq\x15b.',  # noqa: E501
     # keep_text and read_only, added since, take their defaults.
     (pathlib.Path("db"), 8, pyqlt.L2, 8, 100, 20, 1000, b"t.onnx", b"i.onnx", b"v.txt", 2, True, False,
      pyqlt.Diverse, True, False, False)),
    (b'\x80\x02cpyqlt\nQueryResult\nq\x00)\x81q\x01(K\x07G?\xd0\x00\x00\x00\x00\x00\x00G?\xe8\x00\x00\x00\x00\x00\x00cpyqlt\nMetadata\nq\x02)\x81q\x03(K\x07cpyqlt\nDocumentType\nq\x04)\x81q\x05K\x01bc_codecs\nencode\nq\x06X\n\x00\x00\x002025-01-15q\x07X\x06\x00\x00\x00latin1q\x08\x86q\tRq\nh\x06X\x0c\x00\x00\x00charts/a.pngq\x0bh\x08\x86q\x0cRq\rh\x06X\x04\x00\x00\x00goldq\x0eh\x08\x86q\x0fRq\x10h\x06X\x07\x00\x00\x00BULLISHq\x11h\x08\x86q\x12Rq\x13G@\xa4\xb5\x00\x00\x00\x00\x00G@?@\x00\x00\x00\x00\x00G@U0\x00\x00\x00\x00\x00G@Z \x00\x00\x00\x00\x00G@.\x00\x00\x00\x00\x00\x00G@\x11\x00\x00\x00\x00\x00\x00h\x06X\x04\x00\x00\x00ab12q\x14h\x08\x86q\x15Rq\x16K\x05K\x06tq\x17btq\x18b.',  # noqa: E501
     (7, 0.25, 0.75, metadata())),
    (b'\x80\x02cpyqlt\nIndexStats\nq\x00)\x81q\x01(K\x04K\x08M\x00\x04M\x00\x02c_codecs\nencode\nq\x02X\x04\x00\x00\x00HNSWq\x03X\x06\x00\x00\x00latin1q\x04\x86q\x05Rq\x06tq\x07b.',  # noqa: E501
     (4, 8, 1024, 512, b"HNSW")),
    (b'\x80\x02cpyqlt\nIngestStats\nq\x00)\x81q\x01(K\x01K\x02K\x03K\x04K\x01]q\x02c_codecs\nencode\nq\x03X!\x00\x00\x00a.md: Failed to open journal fileq\x04X\x06\x00\x00\x00latin1q\x05\x86q\x06Rq\x07atq\x08b.',  # noqa: E501
     (1, 2, 3, 4, 1, [b"a.md: Failed to open journal file"])),
    (b'\x80\x02cpyqlt\nBM25Config\nq\x00)\x81q\x01(G?\xf8\x00\x00\x00\x00\x00\x00G?\xe0\x00\x00\x00\x00\x00\x00K\x03\x89\x88tq\x02b.',  # noqa: E501
     (1.5, 0.5, 3, False, True)),
    (b'\x80\x02cpyqlt\nBM25Result\nq\x00)\x81q\x01K\tG?\xf8\x00\x00\x00\x00\x00\x00]q\x02(c_codecs\nencode\nq\x03X\x04\x00\x00\x00goldq\x04X\x06\x00\x00\x00latin1q\x05\x86q\x06Rq\x07h\x03X\x05\x00\x00\x00priceq\x08h\x05\x86q\tRq\ne\x87q\x0bb.',  # noqa: E501
     (9, 1.5, [b"gold", b"price"])),
    (b'\x80\x02cpyqlt\nHybridSearchConfig\nq\x00)\x81q\x01(G?\xe0\x00\x00\x00\x00\x00\x00G?\xe0\x00\x00\x00\x00\x00\x00cpyqlt\nFusionMethod\nq\x02)\x81q\x03K\x04bK\x07\x89tq\x04b.',  # noqa: E501
     (0.5, 0.5, pyqlt.Borda, 7, False)),
    (b'\x80\x02cpyqlt\nHybridResult\nq\x00)\x81q\x01(K\tG?\xe0\x00\x00\x00\x00\x00\x00G?\xd0\x00\x00\x00\x00\x00\x00G?\xe8\x00\x00\x00\x00\x00\x00cpyqlt\nMetadata\nq\x02)\x81q\x03(K\x07cpyqlt\nDocumentType\nq\x04)\x81q\x05K\x01bc_codecs\nencode\nq\x06X\n\x00\x00\x002025-01-15q\x07X\x06\x00\x00\x00latin1q\x08\x86q\tRq\nh\x06X\x0c\x00\x00\x00charts/a.pngq\x0bh\x08\x86q\x0cRq\rh\x06X\x04\x00\x00\x00goldq\x0eh\x08\x86q\x0fRq\x10h\x06X\x07\x00\x00\x00BULLISHq\x11h\x08\x86q\x12Rq\x13G@\xa4\xb5\x00\x00\x00\x00\x00G@?@\x00\x00\x00\x00\x00G@U0\x00\x00\x00\x00\x00G@Z \x00\x00\x00\x00\x00G@.\x00\x00\x00\x00\x00\x00G@\x11\x00\x00\x00\x00\x00\x00h\x06X\x04\x00\x00\x00ab12q\x14h\x08\x86q\x15Rq\x16K\x05K\x06tq\x17b]q\x18h\x06X\x04\x00\x00\x00goldq\x19h\x08\x86q\x1aRq\x1batq\x1cb.',  # noqa: E501
     (9, 0.5, 0.25, 0.75, metadata(), [b"gold"])),
]


@pytest.mark.parametrize("data, state", EARLIER_PICKLES,
                         ids=[re.search(rb"cpyqlt\n(\w+)", data).group(1).decode() for data, _ in EARLIER_PICKLES])
def test_records_pickled_by_an_earlier_build_load_whole(data, state):
    record = pickle.loads(data)
    assert record.__getstate__() == state


def test_an_earlier_metadata_pickle_keeps_each_figure_in_its_place():
    record = pickle.loads(EARLIER_PICKLES[0][0])
    assert (record.gold_price, record.silver_price, record.gsr, record.dxy, record.vix,
            record.yield_10y) == (2650.5, 31.25, 84.75, 104.5, 15.0, 4.25)
    assert record == metadata() and record.date == "2025-01-15"
