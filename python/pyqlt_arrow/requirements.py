"""The optional packages the Arrow, pandas and Parquet calls need, imported when a call first
needs them, so that pyqlt itself works without them."""

import importlib
from types import ModuleType

INSTALL = "pip install 'pyqlt[arrow]'"


def require(module: str, call: str) -> ModuleType:
    """The module, or ImportError naming the missing package and how to install it."""
    try:
        return importlib.import_module(module)
    except ImportError as missing:
        package = module.partition(".")[0]
        raise ImportError(f"{call} needs {package}, which is not installed: {INSTALL} "
                          f"(or pip install {package})", name=package) from missing
