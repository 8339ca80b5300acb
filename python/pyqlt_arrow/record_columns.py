"""A database's records as Arrow columns: the schema, the conversions between Arrow arrays and
the columns the module reads out and stores (their layout is the record's field table,
pyqlt._record_columns), and the settings an export carries for the database an import creates.

Columns: every record field under its own name (id, type as its text form, date, source_file,
asset, bias, the six market figures as nullable float32, content_hash, created_at and updated_at
as UTC timestamps in milliseconds), then vector, a fixed_size_list<float32> of the database's
dimension, and text, where the database keeps texts."""

import json
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

import pyqlt

VECTOR = "vector"
TEXT = "text"
# The settings that describe a database's data travel with its export, so that an import that
# creates the database builds the same one; those of one machine (paths, threads) stay behind.
SETTINGS = ("dimension", "metric", "hnsw_m", "hnsw_ef_construction", "hnsw_ef_search", "max_elements",
            "neighbor_selection", "quantized_search", "keep_text")
SCHEMA_KEY = b"pyqlt"

KINDS = dict(pyqlt._record_columns)
TYPE_NAMES = np.array(pyqlt._document_types, dtype=object)
KNOWN_TYPES = {name: code for code, name in enumerate(pyqlt._document_types)}


def arrow_type(pa: Any, kind: str) -> Any:
    return {"uint64": pa.uint64(), "time_ms": pa.timestamp("ms", tz="UTC"), "document_type": pa.string(),
            "string": pa.string(), "float32": pa.float32()}[kind]


def record_schema(pa: Any, db: pyqlt.VectorDatabase, columns: Optional[Sequence[str]]) -> Any:
    """The schema of the chosen columns (all when None), carrying the database's settings."""
    config = db.config()
    fields = [pa.field(name, arrow_type(pa, kind), nullable=kind == "float32") for name, kind in KINDS.items()]
    fields.append(pa.field(VECTOR, pa.list_(pa.float32(), config.dimension), nullable=False))
    if config.keep_text:
        fields.append(pa.field(TEXT, pa.large_string()))
    by_name = {field.name: field for field in fields}
    if columns is None:
        chosen = list(by_name)
    else:
        if isinstance(columns, (str, bytes)):
            raise TypeError("columns must be a sequence of column names")
        chosen = list(columns)
        for name in chosen:
            if name == TEXT and not config.keep_text:
                raise ValueError("this database keeps no texts: there is no text column")
            if name not in by_name:
                raise ValueError(f"no column {name!r}: the columns are {', '.join(by_name)}")
        if len(set(chosen)) != len(chosen):
            raise ValueError("a column is named twice")
    settings = {name: getattr(getattr(config, name), "name", getattr(config, name)) for name in SETTINGS}
    return pa.schema([by_name[name] for name in chosen],
                     metadata={SCHEMA_KEY: json.dumps({"settings": settings}).encode()})


def record_batch(pa: Any, schema: Any, db: pyqlt.VectorDatabase, ids: np.ndarray) -> Any:
    """The records of `ids` still live, read under one lock, as a batch of `schema`."""
    names = set(schema.names)
    _, vectors, columns, texts = db._read_records(ids, VECTOR in names, TEXT in names)
    arrays = {name: arrow_column(pa, kind, data) for (name, kind), data in zip(KINDS.items(), columns)
              if name in names}
    if vectors is not None:
        # The rows become the list's values without a copy.
        arrays[VECTOR] = pa.FixedSizeListArray.from_arrays(pa.array(vectors.reshape(-1)), vectors.shape[1])
    if texts is not None:
        arrays[TEXT] = pa.array(texts, pa.large_string())
    return pa.RecordBatch.from_arrays([arrays[name] for name in schema.names], schema=schema)


def arrow_column(pa: Any, kind: str, data: Any) -> Any:
    if kind == "document_type":
        # Codes above the last one read as its text form, "unknown".
        return pa.array(TYPE_NAMES[np.minimum(data, len(TYPE_NAMES) - 1)], pa.string())
    if kind == "float32":
        values, present = data
        return pa.array(values, pa.float32(), mask=~present)
    if kind == "time_ms":
        return pa.array(data.view("datetime64[ms]")).cast(arrow_type(pa, kind))
    return pa.array(data, arrow_type(pa, kind))


class BadColumn(ValueError):
    """A column that cannot become records: the message names it and the row."""


def record_column(pa: Any, kind: str, name: str, column: Any, first_row: int) -> Any:
    """The module's column for a field from an Arrow array whose first row is `first_row` of the
    file; absent values become the field's default (an absent figure stays absent)."""
    types = pa.types
    if types.is_null(column.type):  # a column of nothing but absent values, as pandas writes one
        column = pa.nulls(len(column), arrow_type(pa, kind))
    if kind in ("uint64", "time_ms"):
        if types.is_timestamp(column.type) and kind == "time_ms":
            try:
                column = column.cast(pa.timestamp("ms")).cast(pa.int64())
            except pa.ArrowInvalid as error:  # finer than milliseconds
                raise BadColumn(f"column {name} (from row {first_row}): {error}") from None
        elif not types.is_integer(column.type):
            raise BadColumn(f"column {name} holds {column.type}, not whole numbers")
        if kind == "uint64":
            _refuse_nulls(column, name, first_row, "no value")
            values = column.to_numpy(zero_copy_only=False)
            if values.size and values.min() < 0:
                raise BadColumn(f"row {first_row + int(np.argmax(values < 0))}: {name} is negative")
            return values.astype(np.uint64)
        return column.fill_null(0).to_numpy(zero_copy_only=False).astype(np.int64)
    if kind == "float32":
        if not (types.is_floating(column.type) or types.is_integer(column.type)):
            raise BadColumn(f"column {name} holds {column.type}, not numbers")
        present = column.is_valid().to_numpy(zero_copy_only=False)
        values = column.fill_null(0).to_numpy(zero_copy_only=False).astype(np.float32)
        return values, present
    texts = _text_column(pa, column, name)
    if kind == "document_type":
        codes = [KNOWN_TYPES.get("unknown" if text is None else text) for text in texts]
        if None in codes:
            row = codes.index(None)
            raise BadColumn(f"row {first_row + row}: unknown document type {texts[row]!r} "
                            f"(one of {', '.join(pyqlt._document_types)})")
        return np.array(codes, dtype=np.uint8)
    return ["" if text is None else text for text in texts]


def vectors_from_arrow(pa: Any, column: Any, dimension: int, first_row: int) -> np.ndarray:
    """The vectors as float32 rows of `dimension` values, each present and finite."""
    types = pa.types
    kind = column.type
    if not (types.is_list(kind) or types.is_large_list(kind) or types.is_fixed_size_list(kind)) or \
            not types.is_floating(kind.value_type):
        raise BadColumn(f"column {VECTOR} holds {kind}, not lists of floating-point numbers")
    _refuse_nulls(column, VECTOR, first_row, "no vector")
    lengths = pa.compute.list_value_length(column).to_numpy(zero_copy_only=False)
    wrong = np.flatnonzero(lengths != dimension)
    if wrong.size:
        row = int(wrong[0])
        raise BadColumn(f"row {first_row + row}: a vector of {lengths[row]} values, where the database's "
                        f"dimension is {dimension}")
    values = column.flatten()
    if values.null_count:
        row = int(np.argmax(~values.is_valid().to_numpy(zero_copy_only=False))) // max(dimension, 1)
        raise BadColumn(f"row {first_row + row}: the vector lacks a value")
    rows = values.to_numpy(zero_copy_only=False).astype(np.float32, copy=False).reshape(len(column), dimension)
    finite = np.isfinite(rows).all(axis=1)
    if not finite.all():
        row = int(np.argmin(finite))
        raise BadColumn(f"row {first_row + row}: the vector holds a value that is not finite (NaN or infinity)")
    return rows


def texts_from_arrow(pa: Any, column: Any) -> List[Optional[str]]:
    return _text_column(pa, column, TEXT)


def apply_settings(config: pyqlt.DatabaseConfig, settings: Dict[str, Any]) -> None:
    """Sets the carried settings on a configuration; enum settings travel by name."""
    for name in SETTINGS:
        if name not in settings:
            continue
        value, current = settings[name], getattr(config, name)
        members = getattr(type(current), "__members__", None)
        try:
            setattr(config, name, members[value] if members is not None else value)
        except (KeyError, TypeError):
            raise BadColumn(f"the file's setting {name} = {value!r} is not one a database takes") from None


def carried_settings(schema: Any) -> Dict[str, Any]:
    """The settings an export wrote into the schema; none for a file from elsewhere."""
    text = (schema.metadata or {}).get(SCHEMA_KEY)
    if text is None:
        return {}
    try:
        settings = json.loads(text)["settings"]
    except (ValueError, KeyError, TypeError):
        raise BadColumn("the file's pyqlt settings cannot be read") from None
    if not isinstance(settings, dict):
        raise BadColumn("the file's pyqlt settings cannot be read")
    return settings


def _text_column(pa: Any, column: Any, name: str) -> List[Optional[str]]:
    """The values of a column of text (plain or dictionary-encoded), None where absent."""
    kind = column.type.value_type if pa.types.is_dictionary(column.type) else column.type
    if not (pa.types.is_string(kind) or pa.types.is_large_string(kind)):
        raise BadColumn(f"column {name} holds {column.type}, not text")
    return column.to_pylist()


def _refuse_nulls(column: Any, name: str, first_row: int, what: str) -> None:
    if column.null_count:
        row = int(np.argmin(column.is_valid().to_numpy(zero_copy_only=False)))
        raise BadColumn(f"row {first_row + row}: {what} in column {name}")

