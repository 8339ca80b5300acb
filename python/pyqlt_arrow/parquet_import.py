"""Records into a database from a Parquet file, as to_parquet writes them or as another tool
does. The file is read twice, a batch at a time, so its size does not matter: first every row
is checked (columns, ids, vectors, types), and only a file without fault is stored, batch by
batch, each batch all or nothing.

Required columns: id (whole numbers, each once) and vector (lists of floating-point numbers of
the database's dimension, each present and finite). Any record field and text may follow; a
field without a column keeps its default. The records keep their ids when the ids ascend through
the file and lie above every id the database has handed out; otherwise they get new ids, and a
CSV file of old_id,new_id says which."""

import dataclasses
import pathlib
from typing import Any, Dict, Iterator, Optional, Tuple

import numpy as np

import pyqlt
from pyqlt_arrow.record_columns import (KINDS, SETTINGS, TEXT, VECTOR, BadColumn, apply_settings, carried_settings,
                                        record_column, texts_from_arrow, vectors_from_arrow)
from pyqlt_arrow.requirements import require

REQUIRED = ("id", VECTOR)


@dataclasses.dataclass(frozen=True)
class ImportReport:
    records: int  # how many went in
    ids_kept: bool
    id_map: Optional[pathlib.Path]  # the CSV file of old_id,new_id, when the ids are new


@dataclasses.dataclass(frozen=True)
class FileCheck:
    """What the check of every row found."""
    rows: int
    dimension: int
    ascending: bool  # the ids ascend through the file
    first_id: int
    has_texts: bool  # some row holds a text


class ParquetSource:
    """A Parquet file of records, opened and its columns checked by name and kind."""

    def __init__(self, path: "pathlib.Path | str", batch_size: int = 10000) -> None:
        self.pa = require("pyarrow", "import_parquet")
        require("pyarrow.compute", "import_parquet")
        pq = require("pyarrow.parquet", "import_parquet")
        if batch_size < 1:
            raise ValueError(f"batch_size must be at least 1, not {batch_size}")
        self.path = pathlib.Path(path)
        self.batch_size = batch_size
        try:
            self.file = pq.ParquetFile(self.path)
        except (OSError, self.pa.ArrowException) as error:
            raise BadColumn(f"{self.path} is not a readable Parquet file: {error}") from None
        schema = self.file.schema_arrow
        names = schema.names
        missing = [name for name in REQUIRED if name not in names]
        if missing:
            raise BadColumn(f"{self.path} lacks the column{'s' * (len(missing) > 1)} {', '.join(missing)}")
        known = set(KINDS) | {VECTOR, TEXT}
        unknown = [name for name in names if name not in known]
        if unknown:
            raise BadColumn(f"{self.path} has columns no record holds: {', '.join(unknown)} (the columns are "
                            f"{', '.join(KINDS)}, {VECTOR} and {TEXT})")
        if len(set(names)) != len(names):
            raise BadColumn(f"{self.path} names a column twice")
        self.settings = carried_settings(schema)
        self.has_text_column = TEXT in names
        self.rows = self.file.metadata.num_rows
        self._checked: Dict[int, FileCheck] = {}

    def __enter__(self) -> "ParquetSource":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.file.close()

    def own_dimension(self) -> int:
        """The dimension the file's settings give, else that of its vectors."""
        if "dimension" in self.settings:
            return int(self.settings["dimension"])
        vector_type = self.file.schema_arrow.field(VECTOR).type
        if self.pa.types.is_fixed_size_list(vector_type):
            return vector_type.list_size
        for batch in self._batches(columns=[VECTOR]):
            for length in self.pa.compute.list_value_length(batch.column(VECTOR)).to_pylist():
                if length is not None:
                    return length
        return 0

    def database_config(self, directory: "pathlib.Path | str") -> pyqlt.DatabaseConfig:
        """The configuration of a new database for this file: the settings it carries (a file from
        elsewhere: the defaults, with the dimension of its vectors), keeping texts when it has
        any, and room for every record."""
        config = pyqlt.DatabaseConfig(path=directory)
        apply_settings(config, {name: value for name, value in self.settings.items() if name in SETTINGS})
        config.dimension = self.own_dimension()
        config.keep_text = config.keep_text or self.has_text_column
        config.max_elements = max(config.max_elements, self.rows)
        return config

    def check(self, dimension: Optional[int] = None) -> FileCheck:
        """Reads every row and refuses the file at its first fault, naming it and the row."""
        dimension = self.own_dimension() if dimension is None else dimension
        if dimension in self._checked:
            return self._checked[dimension]
        ids = []
        has_texts = False
        for first_row, batch in self._numbered_batches():
            columns, _, texts = self._converted(batch, dimension, first_row)
            ids.append(columns["id"])
            has_texts = has_texts or (texts is not None and any(text is not None for text in texts))
        all_ids = np.concatenate(ids) if ids else np.zeros(0, dtype=np.uint64)
        order = np.argsort(all_ids, kind="stable")
        repeated = np.flatnonzero(all_ids[order][1:] == all_ids[order][:-1])
        if repeated.size:
            id = int(all_ids[order][repeated[0]])
            rows = np.flatnonzero(all_ids == id)[:2]
            raise BadColumn(f"rows {rows[0]} and {rows[1]}: id {id} twice")
        checked = FileCheck(rows=len(all_ids), dimension=dimension,
                            ascending=bool(np.all(all_ids[1:] > all_ids[:-1])),
                            first_id=int(all_ids[0]) if len(all_ids) else 0, has_texts=has_texts)
        self._checked[dimension] = checked
        return checked

    def import_into(self, db: pyqlt.VectorDatabase, id_map: Optional["pathlib.Path | str"] = None) -> ImportReport:
        """Checks the file against the database, then stores it a batch at a time. A failure
        part-way (a full disk, say) keeps the whole batches stored before it and says how many."""
        config = db.config()
        checked = self.check(config.dimension)
        if checked.has_texts and not config.keep_text:
            raise BadColumn(f"{self.path} holds texts and this database keeps none: open it with "
                            "DatabaseConfig(keep_text=True) (pyqlt import --keep-text) to keep them")
        if len(db) + checked.rows > config.max_elements:
            raise BadColumn(f"{checked.rows} records do not fit: the database holds {len(db)} of at most "
                            f"{config.max_elements}")
        keep_ids = checked.rows == 0 or (checked.ascending and checked.first_id > db._highest_id())
        map_path = None if keep_ids else pathlib.Path(id_map) if id_map is not None else self.default_id_map()
        imported = 0
        with _IdMap(map_path) as mapping:
            for first_row, batch in self._numbered_batches():
                columns, vectors, texts = self._converted(batch, config.dimension, first_row)
                if not checked.has_texts:
                    texts = None
                try:
                    ids = db._import_records(vectors, columns, texts, keep_ids)
                except RuntimeError as error:
                    raise RuntimeError(f"{error} (rows {first_row} to {first_row + batch.num_rows - 1}); "
                                       f"{imported} of {checked.rows} records were imported before") from None
                mapping.write(columns["id"], ids)
                imported += len(ids)
        return ImportReport(records=imported, ids_kept=keep_ids, id_map=map_path)

    def default_id_map(self) -> pathlib.Path:
        return self.path.with_name(self.path.stem + ".ids.csv")

    def _batches(self, columns: Optional[list] = None) -> Iterator[Any]:
        try:
            yield from self.file.iter_batches(batch_size=self.batch_size, columns=columns)
        except (OSError, self.pa.ArrowException) as error:
            raise BadColumn(f"{self.path} cannot be read: {error}") from None

    def _numbered_batches(self) -> Iterator[Tuple[int, Any]]:
        first_row = 0
        for batch in self._batches():
            yield first_row, batch
            first_row += batch.num_rows

    def _converted(self, batch: Any, dimension: int, first_row: int) -> Tuple[Dict[str, Any], np.ndarray, Any]:
        """The module's columns, the vectors and the texts (None without a text column) of a batch."""
        columns = {name: record_column(self.pa, KINDS[name], name, batch.column(name), first_row)
                   for name in batch.schema.names if name in KINDS}
        vectors = vectors_from_arrow(self.pa, batch.column(VECTOR), dimension, first_row)
        texts = texts_from_arrow(self.pa, batch.column(TEXT)) if self.has_text_column else None
        return columns, vectors, texts


class _IdMap:
    """The CSV file of old_id,new_id, written as each batch goes in; never one that exists, and
    none at all when the first batch fails."""

    def __init__(self, path: Optional[pathlib.Path]) -> None:
        self.path = path
        self.out: Any = None
        self.written = 0

    def __enter__(self) -> "_IdMap":
        if self.path is not None:
            try:
                self.out = open(self.path, "x", encoding="ascii")
            except FileExistsError:
                raise FileExistsError(f"{self.path} exists: the records get new ids, and their map needs a new "
                                      "file (choose one with id_map, pyqlt import --id-map)") from None
            self.out.write("old_id,new_id\n")
        return self

    def write(self, old_ids: np.ndarray, new_ids: np.ndarray) -> None:
        if self.out is not None:
            self.out.writelines(f"{old},{new}\n" for old, new in zip(old_ids.tolist(), new_ids.tolist()))
            self.out.flush()
            self.written += len(new_ids)

    def __exit__(self, failure: object, *exc_info: object) -> None:
        if self.out is not None:
            self.out.close()
            if failure is not None and self.written == 0:
                self.path.unlink()


def import_parquet(db: pyqlt.VectorDatabase, path: "pathlib.Path | str", batch_size: int = 10000,
                   id_map: Optional["pathlib.Path | str"] = None) -> ImportReport:
    with ParquetSource(path, batch_size) as source:
        return source.import_into(db, id_map)
