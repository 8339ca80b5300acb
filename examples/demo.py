"""A short tour of pyqlt."""

import pyqlt

print(pyqlt.__doc__, pyqlt.__version__)
print("metrics:", list(pyqlt.DistanceMetric.__members__))
print("document types:", list(pyqlt.DocumentType.__members__))
