"""Records out of a database: Arrow record batches read a batch at a time, a whole Arrow table or
pandas DataFrame on top of them, and a Parquet file written batch by batch under a temporary
name that replaces the file only once it is complete."""

import contextlib
import os
import pathlib
import secrets
from typing import Any, Iterator, Optional, Sequence

import pyqlt
from pyqlt_arrow.record_columns import VECTOR, record_batch, record_schema
from pyqlt_arrow.requirements import require


def iter_arrow_batches(db: pyqlt.VectorDatabase, batch_size: int = 10000, columns: Optional[Sequence[str]] = None,
                       filter: Optional[pyqlt.QueryOptions] = None) -> Any:
    """A pyarrow.RecordBatchReader over the records, ascending by id, batch_size at a time.

    The ids that pass the filter are listed when the reader is made (8 bytes each); each batch
    is then read under the database's lock when the reader reaches it, so memory holds one batch
    at a time. Records removed in between are left out, records added in between are not read."""
    pa = require("pyarrow", "iter_arrow_batches")
    if batch_size < 1:
        raise ValueError(f"batch_size must be at least 1, not {batch_size}")
    schema = record_schema(pa, db, columns)
    ids = db._record_ids(filter if filter is not None else pyqlt.QueryOptions())

    def batches() -> Iterator[Any]:
        for start in range(0, len(ids), batch_size):
            yield record_batch(pa, schema, db, ids[start:start + batch_size])

    return pa.RecordBatchReader.from_batches(schema, batches())


def to_arrow(db: pyqlt.VectorDatabase, columns: Optional[Sequence[str]] = None,
             filter: Optional[pyqlt.QueryOptions] = None) -> Any:
    return iter_arrow_batches(db, columns=columns, filter=filter).read_all()


def to_pandas(db: pyqlt.VectorDatabase, columns: Optional[Sequence[str]] = None,
              filter: Optional[pyqlt.QueryOptions] = None) -> Any:
    require("pandas", "to_pandas")
    return to_arrow(db, columns, filter).to_pandas()


def to_parquet(db: pyqlt.VectorDatabase, path: "os.PathLike[str]", columns: Optional[Sequence[str]] = None,
               filter: Optional[pyqlt.QueryOptions] = None, batch_size: int = 10000) -> int:
    """Writes the records to `path` and returns how many were written. A failed or interrupted
    export (a full disk, say) leaves `path` as it was and no temporary file behind."""
    pq = require("pyarrow.parquet", "to_parquet")
    path = pathlib.Path(path)
    if path.is_dir():
        raise IsADirectoryError(f"cannot export to {path}: it is a folder")
    reader = iter_arrow_batches(db, batch_size, columns, filter)
    temporary = path.with_name(f".{path.name}.{secrets.token_hex(4)}.tmp")
    try:
        # With the permissions an ordinary new file gets; through a file object, so that a name
        # of any bytes will do.
        out = open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), "wb")
    except OSError as error:
        raise OSError(error.errno, f"cannot export to {path}: {error.strerror}") from None
    written = 0
    try:
        with out:
            # Dictionary encoding gains nothing on the vectors' numbers and would hash every one.
            dictionary = [name for name in reader.schema.names if name != VECTOR]
            with pq.ParquetWriter(out, reader.schema, use_dictionary=dictionary) as writer:
                for batch in reader:
                    writer.write_batch(batch)
                    written += batch.num_rows
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return written
