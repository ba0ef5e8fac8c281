"""The output folder's files written as records arrive: counts kept across a
resume, a run that arrives twice, the pending rows, and the folder lock.

The writer is driven directly with hand-made records, so each case places
its records in the order it needs.
"""

from __future__ import annotations

import csv
import os
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from kvcsim import store
from sweep_support import CHECKOUT, HANG_S

TOTAL = 4


def _values(index: int) -> tuple[float]:
    return (0.5 * index,)


def _writer(folder: Path) -> store.RunsWriter:
    writer = store.RunsWriter(folder, TOTAL, ["k"], ["y"], _values, None, ["real"], {})
    writer.open()
    return writer


def _record(index: int, ok: bool = True) -> store.RunRecord:
    if ok:
        return store.RunRecord(index, "ok", 0, 0.0, values=[float(index)])
    return store.RunRecord(index, "failed", 1, 0.0, values=None, message=f"run {index} failed")


def _rows(path: Path) -> list[list[str]]:
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


# Which runs fail, and in what order the records arrive before the
# interruption: the failed ones written in runs.csv, waiting in
# .pending.csv, or both.
@pytest.mark.parametrize("first, failing", [
    ([0, 1], {1}),             # a failed run in the written prefix
    ([0, 2], {2}),             # a failed run that waits in .pending.csv
    ([1, 0, 3], {0, 3}),       # one of each
])
def test_a_resumed_sweep_keeps_the_failed_count_and_removes_the_pending_rows(tmp_path, first,
                                                                          failing):
    writer = _writer(tmp_path)
    for index in first:
        writer.add(_record(index, index not in failing))
    writer.close(finished=False)
    pending = tmp_path / store.PENDING_FILE
    written = 0
    while written in first:
        written += 1
    waiting = [i for i in first if i > written]
    assert pending.exists() == bool(waiting)

    resumed = _writer(tmp_path)
    assert resumed.failed == len(failing)
    assert resumed.done_indices() == set(waiting)
    for index in range(TOTAL):
        resumed.add(_record(index, index not in failing))
    assert resumed.failed == len(failing)
    resumed.close(finished=True)
    assert not pending.exists()
    rows = _rows(tmp_path / store.RUNS_FILE)
    assert [r[0] for r in rows[1:]] == [str(i) for i in range(TOTAL)]
    assert [r[0] for r in rows[1:] if r[2] != "ok"] == [str(i) for i in sorted(failing)]


@pytest.mark.parametrize("again_after", ["waiting", "written"])
def test_a_failed_run_that_arrives_twice_counts_once(tmp_path, again_after):
    writer = _writer(tmp_path)
    if again_after == "written":
        writer.add(_record(0))
    writer.add(_record(1, ok=False))          # waits for run 0, or is written at once
    writer.add(_record(1, ok=False))          # a retried batch brings it again
    writer.add(_record(0))
    writer.add(_record(1, ok=False))
    assert writer.failed == 1
    writer.close(finished=False)
    assert [r[0] for r in _rows(tmp_path / store.RUNS_FILE)[1:]] == ["0", "1"]


def test_a_runs_file_without_its_header_gets_it_before_any_row(tmp_path):
    # An earlier driver that met a full disk at the header left it empty.
    (tmp_path / store.RUNS_FILE).write_bytes(b"")
    writer = _writer(tmp_path)
    writer.add(_record(0))
    writer.close(finished=False)
    rows = _rows(tmp_path / store.RUNS_FILE)
    assert rows[0] == writer.header and [r[0] for r in rows[1:]] == ["0"]


def test_a_second_lock_on_a_folder_is_refused_naming_the_first(tmp_path):
    lock = store.FolderLock.acquire(tmp_path)
    try:
        with pytest.raises(store.SweepFolderError) as caught:
            store.FolderLock.acquire(tmp_path)
        assert f"process {os.getpid()} on {socket.gethostname()}" in str(caught.value)
    finally:
        lock.release()
    assert not (tmp_path / store.LOCK_FILE).exists()
    store.FolderLock.acquire(tmp_path).release()


def test_a_child_of_a_dead_driver_does_not_hold_its_folder(tmp_path):
    # The driver locks the folder, forks a child that lives on, and dies.
    script = (
        "import os, sys\n"
        "from pathlib import Path\n"
        "from kvcsim import store\n"
        "store.FolderLock.acquire(Path(sys.argv[1]))\n"
        "started, running = os.pipe()\n"
        "if os.fork() == 0:\n"
        "    os.write(running, b'x')\n"
        "    sys.stdin.read()\n"
        "    os._exit(0)\n"
        "os.read(started, 1)\n"
        "os._exit(0)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(tmp_path)],
                             stdin=subprocess.PIPE, env=dict(os.environ, PYTHONPATH=str(CHECKOUT)))
    try:
        assert child.wait(timeout=HANG_S) == 0
        # The forked child still runs (it waits for its standard input).
        store.FolderLock.acquire(tmp_path).release()
    finally:
        child.stdin.close()
