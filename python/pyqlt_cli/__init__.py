"""The pyqlt command line: ingest, query, stats and export of a database directory."""

from pyqlt_cli.main import main

__all__ = ["main"]
