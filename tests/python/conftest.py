import os
import shutil
import subprocess
import time

import numpy as np
import pytest

import pyqlt

DIM = 8


@pytest.fixture
def small_config(tmp_path):
    """A database configuration with a small dimension, in a fresh directory."""
    config = pyqlt.DatabaseConfig()
    config.path = tmp_path / "db"
    config.dimension = DIM
    return config


@pytest.fixture
def db(small_config):
    database = pyqlt.VectorDatabase(small_config)
    database.init()
    return database


@pytest.fixture
def small_disk(tmp_path):
    """A 4 MB file system of its own, or a skip where it cannot be mounted."""
    mount = tmp_path / "disk"
    mount.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a small file system needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(mount)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs: {mounted.stderr.decode().strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


def database(path, dimension=512, **settings):
    """A ready database in `path` with the given dimension and configuration settings."""
    config = pyqlt.DatabaseConfig()
    config.path = path
    config.dimension = dimension
    for name, value in settings.items():
        setattr(config, name, value)
    db = pyqlt.VectorDatabase(config)
    db.init()
    return db


def open_after_writer_exit(path, timeout=10.0):
    """open_database(path) for writing once a writer process that has just exited lets go of
    the directory: Linux may release a dead process's file locks a little after its exit is
    reported (20 to 60 ms seen), and until then the directory is still held."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return pyqlt.open_database(path)
        except pyqlt.DatabaseLockedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def unit(i, dim=DIM):
    v = np.zeros(dim, dtype=np.float32)
    v[i % dim] = 1.0
    return v


def metadata(date="", type=pyqlt.Unknown, asset="", bias="", **figures):
    m = pyqlt.Metadata()
    m.date, m.type, m.asset, m.bias = date, type, asset, bias
    for name, value in figures.items():
        setattr(m, name, value)
    return m
