"""The pyqlt command line: ingest the pipeline's output into a database, query it, show its
statistics, export its records and import them. Installed as the console script ``pyqlt``; also
runs as ``python -m pyqlt_cli``. It lives beside the extension module ``pyqlt`` and only imports
it and its Arrow package ``pyqlt_arrow``."""

from pyqlt_cli.commands import main

__all__ = ["main"]
