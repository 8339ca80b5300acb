"""The source folders form floors, and every include points down: a file includes only files of
its own folder or of the folders listed below for it. A lower floor that needs something from a
higher one declares an interface or takes a callable, and the higher floor hands it in."""
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# What each folder of src/ may include besides itself.
MAY_INCLUDE = {
    "core": set(),
    "logging": {"core"},
    "storage": {"core"},
    "index": {"core", "storage"},
    "embedding": {"core"},
    "lexical": {"core", "logging", "storage"},
    "fusion": {"core", "lexical"},
    "database": {"core", "storage", "index", "embedding", "logging", "lexical", "fusion"},
    "ingest": {"core", "storage", "database", "embedding"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def folder_includes():
    """(file, folder it includes) for every project include of every source file under src/."""
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix in (".cpp", ".hpp"):
            for included in INCLUDE.findall(path.read_text()):
                yield path.relative_to(ROOT), included


def test_every_folder_of_src_has_a_place_among_the_floors():
    folders = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
    assert folders == set(MAY_INCLUDE)


def test_no_include_runs_up_the_floors():
    upward = [f"{path} includes {included}/" for path, included in folder_includes()
              if included != path.parts[1] and included not in MAY_INCLUDE[path.parts[1]]]
    assert not upward, "\n".join(upward)


def test_the_floors_have_no_cycle():
    def reaches(start, goal, seen=()):
        return any(step == goal or (step not in seen and reaches(step, goal, seen + (step,)))
                   for step in MAY_INCLUDE[start])

    assert not [folder for folder in MAY_INCLUDE if reaches(folder, folder)]

