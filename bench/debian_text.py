"""Debian's package descriptions as a text corpus, and a cache of their MiniLM vectors.

Shared by the benchmarks that need real English text (bench_ann.py, bench_answers.py). apt keeps
the long descriptions as Translation-en files when asked to:
    printf '#clear Acquire::Languages;\\nAcquire::Languages:: "en";\\n' > /tmp/apt-en.conf
    apt-get -c /tmp/apt-en.conf update
Without them only the Packages files are there, whose descriptions are the one-line synopses.

Vectors come from pyqlt's own text encoder (all-MiniLM-L6-v2, the encoder build of the module),
which runs in a child process so that the benchmark itself may import another build. They are
cached as .npy under the cache folder, keyed by the whole list of texts, and a list is encoded in
order, so a larger run only encodes what the cache lacks. Run as a script, this file is that child.
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import NamedTuple

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
APT_LISTS = Path("/var/lib/apt/lists")
DIMENSION = 384
SAVE_EVERY = 500  # texts encoded between two writes of the cache: an interrupted run keeps its work


class Description(NamedTuple):
    package: str
    synopsis: str  # the line after "Description:"
    body: str      # the long description below it, "" when there is none
    text: str      # the synopsis and the long description, as one text


def read_apt_list(path):
    """The text of an apt list file, decompressed by apt's own helper when it is compressed."""
    if path.suffix in (".lz4", ".gz", ".xz", ".zst", ".bz2"):
        return subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", str(path)],
                              capture_output=True, text=True, check=True).stdout
    return path.read_text(errors="replace")


def descriptions_in(text):
    """Each stanza's description: the first line after "Description:" (or "Description-en:"),
    then its continuation lines, " ." standing for an empty line."""
    found = []
    package = ""
    lines = None
    for line in text.splitlines():
        if line.startswith("Package:"):
            package = line.split(":", 1)[1].strip()
        if line.startswith(("Description:", "Description-en:")):
            lines = [line.split(":", 1)[1].strip()]
            found.append((package, lines))
        elif line.startswith(" ") and lines is not None:
            body = line[1:]
            lines.append("" if body.strip() == "." else body)
        else:
            lines = None
    return [Description(package, parts[0], "\n".join(parts[1:]).strip(), "\n".join(parts).strip())
            for package, parts in found]


def debian_package_descriptions():
    """Every package's description from apt's lists (a package listed twice, once per list),
    and which kind: long ones (Translation-en) when apt has them, else the Packages files'."""
    long_lists = sorted(APT_LISTS.glob("*_i18n_Translation-en*"))
    lists = long_lists or sorted(APT_LISTS.glob("*_Packages*"))
    found = [d for path in lists for d in descriptions_in(read_apt_list(path))]
    kind = "long (Translation-en)" if long_lists else "short (Packages only)"
    return found, kind if lists else "none"


def seeded_order(texts, seed):
    """The texts sorted, then shuffled by the seed: the same order on every machine."""
    ordered = sorted(texts)
    np.random.default_rng(seed).shuffle(ordered)
    return ordered


# --- the vector cache ------------------------------------------------------------------------

def add_encoder_options(parser):
    parser.add_argument("--cache-dir", default="~/.cache/pyqlt-bench")
    parser.add_argument("--encoder-module", default=str(ROOT / "build/onnx/python"),
                        help="folder of the encoder build's module, used to encode the texts")
    parser.add_argument("--encode-budget", type=float, default=1500,
                        help="seconds of encoding per run at most; fewer texts when it runs out")


def cached_vectors(texts, count, label, args):
    """MiniLM vectors of the first `count` texts (fewer when the encoding budget runs out),
    from the cache file `label`-minilm-<key of the whole list>.npy; what it lacks is encoded
    by a child process with the encoder build and appended."""
    key = hashlib.sha1("\0".join(texts).encode()).hexdigest()[:12]
    cache = Path(args.cache_dir).expanduser() / f"{label}-minilm-{key}.npy"
    cached = len(np.load(cache, mmap_mode="r")) if cache.exists() else 0
    if cached < count:
        if not any(Path(args.encoder_module).glob("pyqlt*")):
            sys.exit(f"no module in {args.encoder_module} to encode texts with: scripts/build.sh "
                     "builds the encoder build there, or --encoder-module names another folder")
        cache.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory() as tmp:
            texts_file = Path(tmp) / "texts.json"
            texts_file.write_text(json.dumps(texts[cached:count]))
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(
                [str(Path(args.encoder_module).resolve()), os.environ.get("PYTHONPATH", "")]))
            subprocess.run([sys.executable, __file__, str(texts_file), str(cache),
                            str(args.encode_budget)], env=env, check=True)
    return np.load(cache)[:count]


def save_atomically(path, array):
    partial = path.with_name(path.name + ".partial.npy")
    np.save(partial, array)
    os.replace(partial, path)


def encode_texts(texts_file, cache_file, budget_s):
    """add_text each text and read its vector back, appending to the cache file every
    SAVE_EVERY texts; stops when the time budget is spent."""
    import pyqlt
    sys.path.insert(0, str(ROOT / "scripts"))
    from install_text_model import install
    texts = json.loads(Path(texts_file).read_text())
    cache = Path(cache_file)
    done = np.load(cache) if cache.exists() else np.zeros((0, DIMENSION), np.float32)
    fresh = []
    with tempfile.TemporaryDirectory() as tmp:
        install(tmp)
        db = pyqlt.VectorDatabase(pyqlt.DatabaseConfig(path=tmp, dimension=DIMENSION))
        db.init()
        start = time.perf_counter()
        for text in texts:
            fresh.append(db.get_vector(db.add_text(text, pyqlt.Unknown, "")))
            out_of_time = time.perf_counter() - start > budget_s
            if len(fresh) % SAVE_EVERY == 0 or out_of_time or len(fresh) == len(texts):
                save_atomically(cache, np.concatenate([done, np.array(fresh, np.float32)]))
            if out_of_time:
                break
        elapsed = time.perf_counter() - start
        db.close()
    print(f"encoded {len(fresh)} texts in {elapsed:.0f} s ({len(fresh) / elapsed:.1f}/s)",
          file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: debian_text.py TEXTS.json CACHE.npy BUDGET_SECONDS")
    encode_texts(sys.argv[1], sys.argv[2], float(sys.argv[3]))
