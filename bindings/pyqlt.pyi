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

# --- module functions -------------------------------------------------------------------------

# --- lexical and hybrid search ----------------------------------------------------------------

class BM25Config:
    k1: float
    b: float
    min_term_length: int
    use_stemming: bool
    case_sensitive: bool
    def __init__(self) -> None: ...

class BM25Result:
    def __init__(self) -> None: ...
    @property
    def id(self) -> int: ...
    @property
    def score(self) -> float: ...
    @property
    def matched_terms(self) -> List[str]: ...

class BM25Engine:
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, config: BM25Config) -> None: ...
    def add_document(self, id: int, content: str) -> None: ...
    def remove_document(self, id: int) -> None: ...
    def update_document(self, id: int, content: str) -> None: ...
    def search(self, query: str, k: int = 10, min_score: float = 0.0) -> List[BM25Result]: ...
    def document_count(self) -> int: ...
    def term_count(self) -> int: ...
    def average_document_length(self) -> float: ...
    def save(self, path: str) -> None: ...

class FusionMethod:
    WeightedSum: ClassVar[FusionMethod]
    RRF: ClassVar[FusionMethod]
    CombSUM: ClassVar[FusionMethod]
    CombMNZ: ClassVar[FusionMethod]
    Borda: ClassVar[FusionMethod]
    __members__: ClassVar[dict[str, FusionMethod]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

WeightedSum: FusionMethod
RRF: FusionMethod
CombSUM: FusionMethod
CombMNZ: FusionMethod
Borda: FusionMethod

class HybridSearchConfig:
    vector_weight: float
    lexical_weight: float
    fusion: FusionMethod
    rrf_k: int
    rerank: bool
    def __init__(self) -> None: ...

class HybridResult:
    def __init__(self) -> None: ...
    @property
    def id(self) -> int: ...
    @property
    def combined_score(self) -> float: ...
    @property
    def vector_score(self) -> float: ...
    @property
    def lexical_score(self) -> float: ...
    @property
    def matched_keywords(self) -> List[str]: ...

class HybridSearchEngine:
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, config: HybridSearchConfig) -> None: ...
    def combine(self, vector_results: List[QueryResult], lexical_results: List[BM25Result],
                k: int = 10) -> List[HybridResult]: ...
    @staticmethod
    def weighted_sum(vec_score: float, lex_score: float, vec_weight: float) -> float: ...
    @staticmethod
    def reciprocal_rank_fusion(vec_rank: int, lex_rank: int, k: int) -> float: ...
    @staticmethod
    def comb_sum(vec_score: float, lex_score: float) -> float: ...
    @staticmethod
    def comb_mnz(vec_score: float, lex_score: float, num_systems: int) -> float: ...
