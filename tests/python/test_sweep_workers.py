"""The worker processes of a sweep on this machine end with their driver, and
the working folder a killed driver leaves is removed by the next sweep, only
once that driver is certainly gone."""

from __future__ import annotations

import fcntl
import os
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from kvcsim import workfolder
from sweep_support import HANG_S, children, cli, run_cli, wait_for, wait_for_rows


def _alive(pid: int) -> bool:
    """A process that exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def _working_in(folder: Path) -> list[int]:
    """Live processes whose working folder is inside ``folder``."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                cwd = os.readlink(f"/proc/{entry}/cwd")
            except OSError:
                continue
            if cwd.startswith(str(folder) + os.sep) and _alive(int(entry)):
                found.append(int(entry))
    return found


# Far more runs than are done while the test kills the driver.
SWEEP = ["sweep", "sim-step-torque", "--set", "spring1.c=0.5:8:400", "--set",
         "inertia1.J=0.5:2:10", "--workers", "2", "--batch-size", "1", "--no-progress"]


@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGTERM])
def test_the_workers_and_their_programs_end_with_a_killed_driver(tmp_path, signum):
    out = tmp_path / "out"
    driver = cli(*SWEEP, "--out", str(out), tmp=tmp_path)
    try:
        wait_for_rows(out / "runs.csv", 1, driver)
        workers = children(driver.pid)
        assert len(workers) == 2, workers
        os.kill(driver.pid, signum)
        driver.wait(timeout=HANG_S)
        wait_for(lambda: not any(_alive(p) for p in workers), "the workers to end")
        wait_for(lambda: _working_in(tmp_path) == [], "the programs to end")
        # No process holds the driver's standard output or error any longer.
        stdout, stderr = driver.communicate(timeout=HANG_S)
    finally:
        if driver.poll() is None:
            driver.kill()
            driver.wait()
    assert stdout == ""
    [left] = tmp_path.glob(workfolder.PREFIX + "*")
    # The next sweep (a smaller one, into another folder) removes that folder
    # and its own.
    done = run_cli(*SWEEP[:4], "--set", "inertia1.J=0.5", "--out", str(tmp_path / "next"),
                   tmp=tmp_path)
    assert done.returncode == 0, done.stderr
    assert not left.exists()
    assert list(tmp_path.glob("kvcsim-*")) == []


def _ended_pid() -> int:
    child = subprocess.Popen([sys.executable, "-c", ""])
    child.wait()
    return child.pid


# A working folder with (what its .driver file says, whether this test holds
# its lock), and whether the next sweep removes it.
HOST = socket.gethostname()
FOLDERS = [
    ("dead-driver", lambda: f"{_ended_pid()} {HOST}\n", False, True),
    ("locked", lambda: f"{_ended_pid()} {HOST}\n", True, False),
    ("driver-lives", lambda: f"{os.getpid()} {HOST}\n", False, False),
    ("no-id-yet", lambda: "", False, False),
    ("other-host", lambda: f"{_ended_pid()} {HOST}-elsewhere\n", False, False),
    ("no-driver-file", None, False, False),
]


@pytest.mark.parametrize("text, locked, removed", [f[1:] for f in FOLDERS],
                         ids=[f[0] for f in FOLDERS])
def test_a_working_folder_is_removed_only_once_its_driver_is_gone(tmp_path, text, locked,
                                                                  removed):
    folder = tmp_path / (workfolder.PREFIX + "x")
    (folder / "kvcsim-batch-y").mkdir(parents=True)
    fd = None
    if text is not None:
        driver_file = folder / workfolder.DRIVER_FILE
        driver_file.write_text(text())
        if locked:
            fd = os.open(driver_file, os.O_RDONLY)
            fcntl.flock(fd, fcntl.LOCK_EX)
    other = tmp_path / "kvcsim-run-z"     # not a driver's working folder
    other.mkdir()
    try:
        made = workfolder.WorkFolder.make(tmp_path)
    finally:
        if fd is not None:
            os.close(fd)
    try:
        assert folder.exists() != removed
        assert other.exists()
        assert made.path.is_dir()
    finally:
        made.remove()
    assert not made.path.exists()
