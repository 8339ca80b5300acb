"""A pyqlt database's records in the columnar form other tools read: Arrow record batches and
tables, pandas DataFrames, and Parquet files out and in. The module's VectorDatabase methods
iter_arrow_batches, to_arrow, to_pandas, to_parquet and import_parquet hand over to these
functions. pyarrow (and, for to_pandas, pandas) are needed only when one of them is called:
pip install 'pyqlt[arrow]'."""

from pyqlt_arrow.export import iter_arrow_batches, to_arrow, to_pandas, to_parquet
from pyqlt_arrow.parquet_import import ImportReport, ParquetSource, import_parquet
from pyqlt_arrow.record_columns import BadColumn

__all__ = ["BadColumn", "ImportReport", "ParquetSource", "import_parquet", "iter_arrow_batches", "to_arrow",
           "to_pandas", "to_parquet"]
