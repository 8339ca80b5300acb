"""Power loss while a database is written: whatever part of its writes reached the disk must
reopen as a database that a completed sync and the operations after it explain. Two ways in:
every mix of the old and new files of one sync, and copies of a small ext4 device taken while a
writer runs (a write that the file system had not yet issued to the device is lost, as it would
be when the power goes).

Acceptance rule, applied to every reopened state (a map from live id to the operation that
added it; operation n writes vector_for(n) with a record naming n):
- whole: each record's fields name one operation n and its id's vector is vector_for(n); len(db),
  the number of records, the graph's size and vectors.bin's live count are equal;
- nothing completed is lost: every id live at the last sync that returned before the power went
  is live with the same operation, unless a later removal was begun;
- nothing is invented: every other live id was added, with that operation, by an add begun after
  that sync (the one in progress included).
Between two syncs nothing forces one file's writes to reach the disk before another's, so the
operations after the last completed sync may show in any combination, each whole or not at all.
"""
import contextlib
import itertools
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import pyqlt
from op_records import config, record_for, reopened_state, spawn, vector_for

SNAPSHOTS = 20
IMAGE_BYTES = 64 << 20
WORKER = Path(__file__).with_name("power_loss_worker.py")


def faults_against(state, synced, later):
    """How `state` breaks the rule, given the live ids of the last completed sync, `synced`
    ({id: op}), and the operations begun after it, `later`: ("add", id or None if it had not
    returned, op) and ("remove", id, None)."""
    removed = {id_ for kind, id_, _ in later if kind == "remove"}
    added = {op: id_ for kind, id_, op in later if kind == "add"}
    faults = [f"id {id_} (op {op}) of the last completed sync is "
              + ("gone" if id_ not in state else f"op {state[id_]}")
              for id_, op in synced.items() if id_ not in removed and state.get(id_) != op]
    faults += [f"id {id_} holds op {op}, which no sync or add explains"
               for id_, op in state.items()
               if synced.get(id_) != op and (op not in added or added[op] not in (id_, None))]
    return faults


# --- every mix of one sync's files ---------------------------------------------------------------

# (steps before the first sync, steps between the first and the second); ids count from 1.
SCENARIOS = {
    "slot of a removed vector reused": (["add", "add"], ["remove 1", "add"]),
    "vector moved down by compaction": (["add", "add", "add"], ["remove 1", "compact", "add"]),
    "slot released before the first sync": (["add", "add", "add", "remove 1"],
                                            ["compact", "add", "remove 2"]),
    "removal only": (["add", "add"], ["remove 2"]),
    "adds only": (["add"], ["add", "add"]),
}


def apply(db, steps, ops, live):
    """Runs the steps, numbering adds from `ops`; returns them as the rule's later operations."""
    later = []
    for step in steps:
        kind, *arg = step.split()
        if kind == "add":
            op = next(ops)
            id_ = db.add_vector(vector_for(op), record_for(op))
            live[id_] = op
            later.append(("add", id_, op))
        elif kind == "remove":
            db.remove(int(arg[0]))
            del live[int(arg[0])]
            later.append(("remove", int(arg[0]), None))
        else:
            db.compact()
    return later


# The directory as the first sync left it, with the writes made since, and as the second sync
# left it. A file that is the same in two stages is named after the earlier one.
STAGES = ("first sync", "writes since", "second sync")


# The order in which a sync makes each file's contents durable: first the record of the writes
# made since the last sync, then the rewritten graph, metadata table and slot file.
SYNC_ORDER = [("vectors.bin", 1), ("vectors.slots", 1), ("metadata.jsonl", 1),
              ("index.hnsw", 2), ("metadata.jsonl", 2), ("vectors.slots", 2)]


def mixes_a_power_loss_can_leave(stages, versions):
    """Every directory a power loss during the second sync can leave: after any number of the
    sync's steps, each file holds what the last step that reached it made durable, or, if no
    step has yet, the first sync's contents or the writes made since (written back early)."""
    mixes = set()
    for done in range(len(SYNC_ORDER) + 1):
        durable = {name: 0 for name in versions}
        for name, stage in SYNC_ORDER[:done]:
            durable[name] = stage
        choices = [{stages[durable[name]]} | ({stages[1]} if durable[name] == 0 else set())
                   for name in versions]
        mixes.update(itertools.product(*choices))
    return sorted(mixes)


def versions_of_each_file(stages):
    """For each file of the directories, the stages whose copies of it differ (absent counts as
    a version)."""
    names = sorted({p.name for stage in stages for p in stage.iterdir() if not p.is_dir()})
    versions = {}
    for name in names:
        seen = {}
        for stage in stages:
            seen.setdefault((stage / name).read_bytes() if (stage / name).exists() else None, stage)
        versions[name] = list(seen.values())
    return versions


@pytest.fixture
def scratch(tmp_path):
    """A directory in memory where the host has one: the mixes are opened by the dozen, and
    each open and close syncs, which costs tens of milliseconds on a disk."""
    shm = Path("/dev/shm")
    if not (shm.is_dir() and os.access(shm, os.W_OK)):
        yield tmp_path
        return
    path = Path(tempfile.mkdtemp(prefix="pyqlt-mixes-", dir=shm))
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


@pytest.mark.filterwarnings("ignore:.*metadata lines could not be loaded")
@pytest.mark.parametrize("first, second", SCENARIOS.values(), ids=SCENARIOS)
def test_every_mix_of_a_syncs_old_and_new_files_reopens_consistent(scratch, first, second):
    """Each file the second sync rewrites or flushes is taken as the first sync left it, as the
    writes since left it, or as the second sync left it, in every combination the order of the
    sync's steps allows."""
    stages = [scratch / stage for stage in STAGES]
    ops, live = itertools.count(1), {}
    db = pyqlt.VectorDatabase(config(scratch / "db"))
    db.init()
    with db:
        apply(db, first, ops, live)
        db.sync()
        synced = dict(live)
        shutil.copytree(scratch / "db", stages[0])
        later = apply(db, second, ops, live)
        shutil.copytree(scratch / "db", stages[1])
        db.sync()
        shutil.copytree(scratch / "db", stages[2])
    versions = versions_of_each_file(stages)
    assert len(versions["index.hnsw"]) == 2

    failures, mixes = [], mixes_a_power_loss_can_leave(stages, versions)
    for i, mix in enumerate(mixes):
        directory = scratch / f"mix{i}"
        directory.mkdir()
        for name, stage in zip(versions, mix):
            if (stage / name).exists():
                shutil.copy2(stage / name, directory / name)
        state, faults = reopened_state(directory)
        faults += faults_against(state, synced, later)
        if faults:
            files = [f"{name} {stage.name}" for name, stage in zip(versions, mix) if len(versions[name]) > 1]
            failures.append(f"{', '.join(files)}: {'; '.join(faults)}")
    assert not failures, f"{len(failures)} of {len(mixes)} mixes:\n" + "\n".join(failures)


# --- snapshots of a block device while a writer runs -------------------------------------------------

def run(*command):
    done = subprocess.run([str(c) for c in command], check=True, capture_output=True, text=True)
    return done.stdout.strip()


def require_block_devices():
    if os.geteuid() != 0:
        pytest.skip("the power-loss test attaches loop devices and mounts them, which needs root")
    missing = [t for t in ("losetup", "mkfs.ext4", "fsck.ext4", "mount", "umount") if not shutil.which(t)]
    if missing:
        pytest.skip(f"the power-loss test needs {', '.join(missing)}")
    if not Path("/dev/loop-control").exists():
        pytest.skip("the power-loss test needs loop devices; /dev/loop-control is missing")


@contextlib.contextmanager
def mounted(image, mountpoint, options="defaults"):
    """Attaches the image file to a free loop device, with direct I/O where the host allows it
    so that the file receives each write the device gets, and mounts it; yields the device."""
    try:
        try:
            device = run("losetup", "-f", "--show", "--direct-io=on", image)
        except subprocess.CalledProcessError:
            device = run("losetup", "-f", "--show", image)
        mountpoint.mkdir(exist_ok=True)
        run("mount", "-t", "ext4", "-o", options, device, mountpoint)
    except subprocess.CalledProcessError as error:
        detach(image)
        pytest.skip(f"cannot attach and mount a loop device: {' '.join(error.cmd)}: {error.stderr.strip()}")
    try:
        yield device
    finally:
        try:
            run("umount", mountpoint)
        finally:
            detach(image)


def detach(image):
    """Detaches every loop device attached to the image, including one a failed call left."""
    for line in run("losetup", "-j", image).splitlines():
        subprocess.run(["losetup", "-d", line.split(":")[0]], check=False)


def device_writes(device):
    """Writes the device has completed and requests it has in flight, from its statistics."""
    fields = Path("/sys/block", Path(device).name, "stat").read_text().split()
    return int(fields[4]), int(fields[8])


def copy_device(device, image, copy):
    """Copies the image while the device is idle and completes no write, so that the copy is
    what the device held at one instant rather than a mix of before and after a kernel write."""
    for _ in range(500):
        writes = device_writes(device)
        if writes[1] == 0:
            run("cp", "--sparse=always", image, copy)
            if device_writes(device) == writes:
                return
        time.sleep(0.01)
    pytest.fail("the device kept writing while the writer was stopped")


def last_sync_and_after(log):
    """The live ids of the last sync the log shows as returned, and the operations begun after it."""
    synced, later = None, []
    for line in log.splitlines():
        op, word, *rest = line.split(" ", 2)
        if word == "synced":
            synced, later = {int(id_): op for id_, op in json.loads(rest[0]).items()}, []
        elif word == "add":
            later.append(("add", None, int(op)))
        elif word == "added":
            later[-1] = ("add", int(rest[0]), int(op))
        elif word == "remove":
            later.append(("remove", int(rest[0]), None))
    return synced, later


def pause_and_copy(writer, device, image, copy, log_path):
    """Stops the writer, copies the device, lets the writer go on; returns the log's length at
    the copy."""
    writer.send_signal(signal.SIGSTOP)
    try:
        _, status = os.waitpid(writer.pid, os.WUNTRACED)
        assert os.WIFSTOPPED(status), "the writer ended"
        logged = log_path.stat().st_size
        copy_device(device, image, copy)
        return logged
    finally:
        writer.send_signal(signal.SIGCONT)


def run_and_copy(image, options, log_path, copies, seed):
    """Runs the writer on the mounted image and copies the device at random instants; returns
    each copy with the length the log had then."""
    rng = random.Random(seed)
    snapshots = []
    mnt = image.with_name("mnt")
    with mounted(image, mnt, options) as device:
        writer = spawn(WORKER, mnt / "db", log_path, seed, cwd=image.parent)
        try:
            while "synced" not in (log_path.read_text() if log_path.exists() else ""):
                assert writer.poll() is None, "the writer ended"
                time.sleep(0.01)
            for i in range(copies):
                time.sleep(rng.uniform(0.02, 0.5))
                copy = image.with_name(f"copy{i}.img")
                snapshots.append((copy, pause_and_copy(writer, device, image, copy, log_path)))
        finally:
            writer.kill()
            writer.wait()
    return snapshots


def reopen_copy(copy):
    """Replays the copy's journal, as a mount after a power loss would, and reopens its database.
    Returns its state and faults, and whether the file system needed more than its journal:
    that would point at the copying rather than at the database, so it is repaired."""
    def fsck(*flags):
        return subprocess.run(["fsck.ext4", *flags, str(copy)], capture_output=True, text=True)

    checked = fsck("-E", "journal_only", "-y")
    damaged = checked.returncode < 4 and fsck("-fn").returncode != 0
    if damaged:
        checked = fsck("-fy")
    if checked.returncode >= 4:
        return {}, [f"fsck.ext4 left errors: {checked.stdout[-500:]}"], damaged
    mnt = copy.with_name("copy mnt")
    with mounted(copy, mnt):
        state, faults = reopened_state(mnt / "db")
    return state, faults, damaged


# Mounted as is, the files' writes between two syncs wait in the page cache, so the copies show
# what each sync's own flushes put on the device. Mounted `sync`, every write call reaches the
# device before it returns while stores into the mapped vectors.bin still wait for a flush:
# the order in which a host that writes appended pages back early would leave them.
MOUNT_OPTIONS = {"as is": "defaults", "synchronous writes": "sync"}


@pytest.mark.filterwarnings("ignore:.*metadata lines could not be loaded")
@pytest.mark.parametrize("options", MOUNT_OPTIONS.values(), ids=MOUNT_OPTIONS)
def test_power_loss_at_random_instants_reopens_consistent(tmp_path, options):
    require_block_devices()
    image, log_path = tmp_path / "device.img", tmp_path / "writes.log"
    with image.open("wb") as f:
        f.truncate(IMAGE_BYTES)
    # Inode tables initialised now, so that no background thread writes while copies are taken.
    run("mkfs.ext4", "-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", image)
    snapshots = run_and_copy(image, options, log_path, SNAPSHOTS, seed=7)

    log = log_path.read_text()
    failures, damaged, beyond_sync = [], 0, 0
    for i, (copy, logged) in enumerate(snapshots):
        synced, later = last_sync_and_after(log[:logged])
        state, faults, repaired = reopen_copy(copy)
        faults += faults_against(state, synced, later)
        damaged += repaired
        beyond_sync += state != synced
        if faults:
            failures.append(f"copy {i}, {log[:logged].splitlines()[-1][:30]!r} last logged, "
                            f"{len(later)} operations after the last completed sync: {'; '.join(faults[:4])}")
        else:
            copy.unlink()
    print(f"\npower loss ({options}): {len(snapshots)} copies, {beyond_sync} with operations after the "
          f"last completed sync, {damaged} needing fsck beyond the journal, {len(failures)} faulty; "
          f"{log.count(' synced ')} syncs and {log.count(' added ')} adds written")
    assert not failures, "\n".join(failures)
