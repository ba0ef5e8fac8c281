"""Sweeps under faults: a full disk at any write of the driver, Ctrl-C at any
stage, and a second driver on the same output folder.

Each fault ends the command with one line ``kvcsim: error: ...`` (or the
interrupt line) and a status, leaves the folder with whole rows only, and the
same command afterwards completes the sweep: its files equal those of a
sweep that met no fault (apart from the processor times).
"""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from sweep_support import (CHECKOUT, HANG_S, cli, one_error_line, read_rows, wait_for_rows,
                           without_cpu)

HARNESS = Path(__file__).with_name("faulty_driver.py")

# Four short runs, recorded at three times (outputs.nc) with their whole
# result files kept: every kind of file the driver writes.
SWEEP = ["sweep", "sim-shaft", "--set", "springDamper3.d=0.1,0.2,0.3,0.4",
         "--outputs", "inertia6.phi,inertia1.w", "--at", "0,2.5,5", "--keep-results",
         "--workers", "1", "--batch-size", "1"]


def _run(argv: list[str], tmp: Path, **env: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp), **env)
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=HANG_S)


def _sweep(out: Path, tmp: Path, args: list[str] = SWEEP) -> subprocess.CompletedProcess:
    return _run([sys.executable, "-m", "kvcsim", *args, "--out", str(out)], tmp)


def _faulty(mode: str, value: str, out: Path, tmp: Path, args: list[str] = SWEEP,
            ) -> subprocess.CompletedProcess:
    where = [str(out)] if mode == "fail-write" else []
    return _run([sys.executable, str(HARNESS), mode, value, *where, "--", *args,
                 "--out", str(out)], tmp)


def _files(folder: Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def _assert_whole(out: Path, whole: Path) -> None:
    """Only files a sweep keeps, each a whole one: runs.csv a prefix of whole rows."""
    names = set(_files(out))
    assert not {n for n in names if n.endswith(".tmp") or n == ".lock"}, names
    runs = out / "runs.csv"
    if runs.exists():
        data = runs.read_bytes()
        assert data.endswith(b"\n")
        rows = without_cpu(runs)
        expected = without_cpu(whole / "runs.csv")
        assert rows == expected[:len(rows)] and rows, "runs.csv is not a prefix of whole rows"
    for name, data in _files(out).items():
        if name.startswith("results/"):
            assert data == (whole / name).read_bytes()


@pytest.fixture(scope="module")
def whole(tmp_path_factory) -> Path:
    """The sweep without a fault."""
    base = tmp_path_factory.mktemp("whole")
    done = _sweep(base / "out", base)
    assert done.returncode == 0, done.stderr
    return base / "out"


def _assert_completed(out: Path, whole: Path, tmp: Path) -> None:
    done = _sweep(out, tmp)
    assert done.returncode == 0, done.stderr
    assert without_cpu(out / "runs.csv") == without_cpu(whole / "runs.csv")
    got, expected = _files(out), _files(whole)
    got.pop("runs.csv")
    expected.pop("runs.csv")
    assert got == expected


# The counts are tried in blocks, a test each, so that none makes more than a
# few sweeps; the sweep makes about a dozen writes, and the last block goes
# on until the sweep ends without meeting the fault.
WRITE_BLOCKS = [(1, 3), (4, 6), (7, 9), (10, 12), (13, 15), (16, 59)]


@pytest.mark.cases_per_ctest(1)
@pytest.mark.parametrize("first, last", WRITE_BLOCKS,
                         ids=[f"writes{first}-{last}" for first, last in WRITE_BLOCKS])
def test_a_full_disk_at_any_write_is_one_line_and_the_rerun_completes_the_sweep(tmp_path, request,
                                                                               first, last):
    # The first write into the folder fails, then the second, ... until a
    # sweep makes fewer writes than the count: each write has met the fault.
    for count in range(first, last + 1):
        out = tmp_path / f"out{count}"
        done = _faulty("fail-write", str(count), out, tmp_path)
        if done.returncode == 0:
            assert count > 5, done.stderr          # the lock, sweep.json, header, rows
            return
        assert done.returncode == 1, (count, done.stderr)
        assert done.stderr.startswith("kvcsim: error: ") and done.stderr.count("\n") == 1, \
            (count, done.stderr)
        assert "No space left on device" in done.stderr, done.stderr
        whole = request.getfixturevalue("whole")
        _assert_whole(out, whole)
        _assert_completed(out, whole, tmp_path)
    if (first, last) == WRITE_BLOCKS[-1]:
        pytest.fail("the sweep never ended without meeting the fault")


# A file size limit that the files of the runs and sweep.json fit in, but
# not the file named: the driver's write meets EFBIG in the middle of a row
# of runs.csv, or the netCDF library meets it while it fills a new outputs.nc.
BASE = ["sweep", "sim-shaft", "--outputs", "inertia6.phi,inertia1.w", "--workers", "2"]
LIMITS = {
    "runs.csv": (BASE + ["--set", "springDamper3.d=0.1:0.5:300", "--set", "step_size=0.1"],
                 20000),
    "outputs.nc": (BASE + ["--set", "springDamper3.d=0.1,0.2,0.3,0.4", "--at", "0:5:2001"],
                   64 * 1024),
}


@pytest.mark.parametrize("full", sorted(LIMITS))
def test_a_file_size_limit_is_one_line_and_the_rerun_completes_the_sweep(tmp_path, full):
    args, limit = LIMITS[full]
    limited = tmp_path / "limited"
    done = _faulty("file-size", str(limit), limited, tmp_path, args)
    assert done.returncode == 1, done.stderr
    assert done.stderr.startswith("kvcsim: error: ") and done.stderr.count("\n") == 1, done.stderr
    assert f"{full}: cannot be written: File too large" in done.stderr, done.stderr
    assert not [p for p in limited.iterdir() if p.name.endswith(".tmp") or p.name == ".lock"]
    rows = without_cpu(limited / "runs.csv")
    assert (limited / "runs.csv").read_bytes().endswith(b"\n")

    done = _sweep(limited, tmp_path, args)
    assert done.returncode == 0, done.stderr
    free = tmp_path / "free"
    done = _sweep(free, tmp_path, args)
    assert done.returncode == 0, done.stderr
    assert rows == without_cpu(free / "runs.csv")[:len(rows)]
    assert without_cpu(limited / "runs.csv") == without_cpu(free / "runs.csv")
    if full == "outputs.nc":
        assert len(rows) == 1                          # the header alone
        assert (limited / "outputs.nc").read_bytes() == (free / "outputs.nc").read_bytes()
    else:
        assert 2 < len(rows) < 300


# Ctrl-C at each stage of the driver (the harness has the driver send SIGINT
# to itself there): before the folder is touched, once sweep.json
# is written, with the files open, inside the hook that runs when the driver
# forks (the netCDF writer, or with values at the end the first worker),
# with the workers started, after the first record, with every record
# written, and while the files are closed.
END_VALUES = [*SWEEP[:SWEEP.index("--at")], "--workers", "1", "--batch-size", "1"]


@pytest.mark.cases_per_ctest(3)
@pytest.mark.parametrize("stage, args", [
    ("start", SWEEP), ("folder", SWEEP), ("opened", SWEEP), ("fork", SWEEP),
    ("fork", END_VALUES), ("started", SWEEP), ("record", SWEEP), ("done", SWEEP),
    ("closed", SWEEP)])
def test_ctrl_c_at_any_stage_ends_the_sweep_and_the_rerun_completes_it(tmp_path, whole, stage,
                                                                      args):
    out = tmp_path / "out"
    done = _faulty("interrupt", stage, out, tmp_path, args)
    assert done.returncode == 130, done.stderr
    assert done.stderr.startswith("kvcsim: interrupted") and done.stderr.count("\n") == 1, \
        done.stderr
    if args is SWEEP:
        if out.exists():
            _assert_whole(out, whole)
        _assert_completed(out, whole, tmp_path)
    else:
        again = _sweep(out, tmp_path, args)
        assert again.returncode == 0, again.stderr
        free = _sweep(tmp_path / "free", tmp_path, args)
        assert without_cpu(out / "runs.csv") == without_cpu(tmp_path / "free" / "runs.csv")
    assert list(tmp_path.glob("kvcsim-*")) == []        # no working folder left


# A double Ctrl-C (two SIGINTs at once) where the driver forks, in each process
# it forks as that process starts, and after the first record: the command
# ends with its one line, or (the forked processes ignore Ctrl-C) ends well;
# no process prints a traceback or an "Exception ignored" report.
@pytest.mark.parametrize("stage, args, status", [
    ("fork", SWEEP, 130), ("fork", END_VALUES, 130), ("fork-child", SWEEP, 0),
    ("fork-child", END_VALUES, 0), ("record", END_VALUES, 130)])
def test_a_double_ctrl_c_is_one_line(tmp_path, stage, args, status):
    done = _faulty("interrupt-twice", stage, tmp_path / "out", tmp_path, args)
    assert done.returncode == status, done.stderr
    assert done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith("kvcsim: interrupted" if status else "kvcsim: 4 runs"), \
        done.stderr
    assert list(tmp_path.glob("kvcsim-*")) == []


def test_a_second_driver_on_a_folder_is_refused_and_the_first_ends_well(tmp_path):
    total = 48      # far more than run while the test sees the first row
    args = ["sweep", "sim-shaft", "--set", f"springDamper3.d=0.1:0.5:{total}",
            "--outputs", "inertia6.phi", "--workers", "2", "--batch-size", "1"]
    out = tmp_path / "out"
    first = cli(*args, "--out", str(out), tmp=tmp_path)
    try:
        wait_for_rows(out / "runs.csv", 1, first)
        os.kill(first.pid, signal.SIGSTOP)          # it holds the folder however slow it is
        assert first.poll() is None, "the first sweep ended before the second started"
        try:
            second = _sweep(out, tmp_path, args)
        finally:
            os.kill(first.pid, signal.SIGCONT)
        _, err = first.communicate(timeout=HANG_S)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    assert second.returncode == 1, second.stderr
    assert second.stderr.count("\n") == 1, second.stderr
    assert second.stderr.startswith(f"kvcsim: error: {out} is being written by another sweep "
                                    f"(process {first.pid} on {socket.gethostname()})")
    assert first.returncode == 0, err
    rows = read_rows(out / "runs.csv")
    assert [r["run"] for r in rows] == [str(i) for i in range(total)]
    assert sorted(p.name for p in out.iterdir()) == ["runs.csv", "sweep.json"]


# A machine that cannot give the runs room: the temporary folder ($TMPDIR)
# full, with no room for a run's init file (a page is left, which the
# driver's file .driver takes: Python takes a folder without room for a
# file of a few bytes for no temporary folder at all) or with room for it
# (two pages more) but not for the run's result (its whole result
# file with --keep-results), or a file size limit that the init file or the
# result exceeds. That is no fault of a run: the command ends with one line
# naming the file or folder and the reason, and status 1, records no run as
# failed, and the same command with room runs every run.
SHAFT = ["sweep", "sim-shaft", "--set", "springDamper3.d=0.1:0.5:6", "--outputs",
         "inertia6.phi", "--workers", "1"]


@pytest.mark.cases_per_ctest(2)
@pytest.mark.parametrize("mode, room, keep, where, reason", [
    ("full-tmp", 4096, False, "Shaft_init.txt", "No space left on device"),
    ("full-tmp", 12288, False, "Shaft_res.mat", "No space left on device"),
    ("full-tmp", 12288, True, "Shaft_res.plt", "No space left on device"),
    ("file-size", 4096, False, "Shaft_init.txt", "File too large"),
    ("file-size", 8192, False, "Shaft_res.mat", "File too large"),
    ("file-size", 8192, True, "Shaft_res.plt", "File too large"),
], ids=["tmp-no-room", "tmp-room-for-init-file", "tmp-room-for-init-file-keep-results",
        "file-size-below-init-file", "file-size", "file-size-keep-results"])
def test_no_room_for_the_runs_is_one_line_and_the_rerun_runs_them(tmp_path, mode, room, keep,
                                                                  where, reason):
    args = SHAFT + (["--keep-results"] if keep else [])
    out = tmp_path / "out"
    if mode == "full-tmp":
        tmp = tmp_path / "tmp"
        tmp.mkdir()
        done = _run([sys.executable, str(HARNESS), mode, str(room), "--", sys.executable, "-m",
                     "kvcsim", *args, "--out", str(out)], tmp)
        if done.returncode == 77:
            pytest.skip(done.stderr.strip())
    else:
        done = _faulty(mode, str(room), out, tmp_path, args)
    assert done.returncode == 1, done.stderr
    line = one_error_line(done)
    assert where in line and f"cannot be written: {reason}" in line, line
    rows = read_rows(out / "runs.csv")
    assert [r["status"] for r in rows] == ["ok"] * len(rows)

    again = _sweep(out, tmp_path, args)
    assert again.returncode == 0, again.stderr
    assert f"({6 - len(rows)} run now, {len(rows)} before), 0 failed" in again.stderr
    free = _sweep(tmp_path / "free", tmp_path, args)
    assert free.returncode == 0, free.stderr
    assert without_cpu(out / "runs.csv") == without_cpu(tmp_path / "free" / "runs.csv")
