"""Sweeps under faults: a full disk at any write of the driver, Ctrl-C at any
stage, and a second driver on the same output folder.

Each fault ends the command with one line ``kvcsim: error: ...`` (or the
interrupt line) and a status, leaves the folder with whole rows only, and the
same command afterwards completes the sweep: its files equal those of a
sweep that met no fault (apart from the processor times).
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

from sweep_support import CHECKOUT, HANG_S, cli, wait_for_rows, without_cpu

HARNESS = Path(__file__).with_name("faulty_driver.py")

# Four short runs, recorded at three times (outputs.nc) with their whole
# result files kept: every kind of file the driver writes.
SWEEP = ["sweep", "sim-shaft", "--set", "springDamper3.d=0.1,0.2,0.3,0.4",
         "--outputs", "inertia6.phi,inertia1.w", "--at", "0,2.5,5", "--keep-results",
         "--workers", "1", "--batch-size", "1"]


def _env(tmp: Path) -> dict[str, str]:
    return dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp))


def _run(argv: list[str], tmp: Path) -> subprocess.CompletedProcess:
    return subprocess.run(argv, env=_env(tmp), capture_output=True, text=True, timeout=HANG_S)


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


def test_a_full_disk_at_any_write_is_one_line_and_the_rerun_completes_the_sweep(tmp_path, whole):
    # The first write into the folder fails, then the second, ... until a
    # sweep makes fewer writes than the count: each write has met the fault.
    for count in range(1, 60):
        out = tmp_path / f"out{count}"
        done = _faulty("fail-write", str(count), out, tmp_path)
        if done.returncode == 0:
            assert count > 5, done.stderr          # the lock, sweep.json, header, rows
            break
        assert done.returncode == 1, (count, done.stderr)
        assert done.stderr.startswith("kvcsim: error: ") and done.stderr.count("\n") == 1, \
            (count, done.stderr)
        assert "No space left on device" in done.stderr, done.stderr
        _assert_whole(out, whole)
        _assert_completed(out, whole, tmp_path)
    else:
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
