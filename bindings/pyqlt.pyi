"""Quelt - High-performance vector database for Ostrand"""

import os
import pathlib
from typing import ClassVar, List, Optional, Union, overload

import numpy
import numpy.typing

__version__: str

# --- enums and database records ---------------------------------------------------------------

class DistanceMetric:
    Cosine: ClassVar[DistanceMetric]
    L2: ClassVar[DistanceMetric]
    DotProduct: ClassVar[DistanceMetric]
    __members__: ClassVar[dict[str, DistanceMetric]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

Cosine: DistanceMetric
L2: DistanceMetric
DotProduct: DistanceMetric

class DocumentType:
    Journal: ClassVar[DocumentType]
    Chart: ClassVar[DocumentType]
    CatalystWatchlist: ClassVar[DocumentType]
    InstitutionalMatrix: ClassVar[DocumentType]
    EconomicCalendar: ClassVar[DocumentType]
    WeeklyRundown: ClassVar[DocumentType]
    ThreeMonthReport: ClassVar[DocumentType]
    OneYearReport: ClassVar[DocumentType]
    MonthlyReport: ClassVar[DocumentType]
    PreMarket: ClassVar[DocumentType]
    Unknown: ClassVar[DocumentType]
    __members__: ClassVar[dict[str, DocumentType]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

Journal: DocumentType
Chart: DocumentType
CatalystWatchlist: DocumentType
InstitutionalMatrix: DocumentType
EconomicCalendar: DocumentType
WeeklyRundown: DocumentType
ThreeMonthReport: DocumentType
OneYearReport: DocumentType
MonthlyReport: DocumentType
PreMarket: DocumentType
Unknown: DocumentType

class Metadata:
    id: int
    type: DocumentType
    date: str
    source_file: str
    asset: str
    bias: str
    gold_price: Optional[float]
    silver_price: Optional[float]
    gsr: Optional[float]
    dxy: Optional[float]
    vix: Optional[float]
    yield_10y: Optional[float]
    def __init__(self) -> None: ...

class QueryOptions:
    k: int
    ef_search: int
    type_filter: Optional[DocumentType]
    date_filter: Optional[str]
    date_from: Optional[str]
    date_to: Optional[str]
    asset_filter: Optional[str]
    bias_filter: Optional[str]
    include_metadata: bool
    deduplicate_by_date: bool
    def __init__(self) -> None: ...

class QueryResult:
    @property
    def id(self) -> int: ...
    @property
    def distance(self) -> float: ...
    @property
    def score(self) -> float: ...
    @property
    def metadata(self) -> Optional[Metadata]: ...

class DatabaseConfig:
    @property
    def path(self) -> pathlib.Path: ...
    @path.setter
    def path(self, value: Union[str, os.PathLike[str]]) -> None: ...
    dimension: int
    metric: DistanceMetric
    hnsw_m: int
    hnsw_ef_construction: int
    hnsw_ef_search: int
    max_elements: int
    text_model_path: str
    image_model_path: str
    vocab_path: str
    num_threads: int
    memory_only: bool
    auto_sync: bool
    def __init__(self) -> None: ...

class IndexStats:
    @property
    def total_vectors(self) -> int: ...
    @property
    def dimension(self) -> int: ...
    @property
    def memory_usage_bytes(self) -> int: ...
    @property
    def index_size_bytes(self) -> int: ...
    @property
    def index_type(self) -> str: ...

# --- VectorDatabase ---------------------------------------------------------------------------

# --- ingest -----------------------------------------------------------------------------------

class IngestStats:
    @property
    def journals_added(self) -> int: ...
    @property
    def charts_added(self) -> int: ...
    @property
    def reports_added(self) -> int: ...
    @property
    def skipped(self) -> int: ...
    @property
    def errors(self) -> int: ...
    @property
    def error_messages(self) -> List[str]: ...

class IngestConfig:
    @property
    def ostrand_output(self) -> pathlib.Path: ...
    @ostrand_output.setter
    def ostrand_output(self, value: Union[str, os.PathLike[str]]) -> None: ...
    include_journals: bool
    include_charts: bool
    include_reports: bool
    overwrite_existing: bool
    incremental: bool
    since_date: Optional[str]
    def __init__(self) -> None: ...

class OstrandIngest:
    def __init__(self, arg0: VectorDatabase, /) -> None: ...
    def ingest(self, config: IngestConfig) -> IngestStats: ...
    def ingest_journal(self, path: str) -> int: ...
    def ingest_chart(self, path: str) -> int: ...
    def ingest_report(self, path: str) -> int: ...
    def last_stats(self) -> IngestStats: ...

# --- module functions -------------------------------------------------------------------------

# --- lexical and hybrid search ----------------------------------------------------------------
