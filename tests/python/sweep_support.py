"""Helpers of the sweep tests: runs.csv rows, the command line, waiting on events."""

from __future__ import annotations

import csv
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import kvcsim

# The folder that holds the package under test (also for the commands started).
CHECKOUT = Path(kvcsim.__file__).absolute().parents[1]
# A wait this long means something hangs; no test relies on it otherwise.
HANG_S = 300


def read_rows(path: Path) -> list[dict[str, str]]:
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def without_cpu(path: Path) -> list[list[str]]:
    """runs.csv without its processor-time column (the one that may differ)."""
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    drop = rows[0].index("cpu_seconds")
    return [row[:drop] + row[drop + 1:] for row in rows]


def cli(*args: str, tmp: Path, env_extra: dict[str, str] | None = None,
        **kwargs) -> subprocess.Popen:
    """Start ``python3 -m kvcsim`` with its temporary folder inside the test's
    (``env_extra``: variables added to the environment)."""
    env = dict(os.environ)
    env.pop("COLUMNS", None)
    env.update(env_extra or {})
    env["PYTHONPATH"] = str(CHECKOUT)
    env["TMPDIR"] = str(tmp)
    streams = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    streams.update(kwargs)
    return subprocess.Popen([sys.executable, "-m", "kvcsim", *args], env=env, text=True,
                            **streams)


def wait_for(predicate, what: str) -> None:
    """Wait until predicate() holds (an event, not a duration)."""
    deadline = time.monotonic() + HANG_S
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.005)
    raise AssertionError(f"gave up waiting for {what}")


def wait_for_rows(path: Path, count: int, proc: subprocess.Popen) -> None:
    """Wait until runs.csv holds ``count`` rows, while the sweep runs."""
    def ready() -> bool:
        if path.exists() and path.read_bytes().count(b"\n") >= count + 1:
            return True
        if proc.poll() is not None:
            raise AssertionError("the sweep ended before it could be interrupted: "
                                 + proc.stderr.read())
        return False
    wait_for(ready, f"{count} rows in {path}")


def children(pid: int) -> list[int]:
    """The child processes of a process."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def run_cli(*args: str, tmp: Path, prefix: tuple[str, ...] = (),
            pythonpath: str | None = None, **kwargs) -> subprocess.CompletedProcess:
    """Run ``python3 -m kvcsim`` to its end (after ``prefix``, a command that
    starts it; ``kwargs``: more arguments of subprocess.run)."""
    env = dict(os.environ, TMPDIR=str(tmp))
    env["PYTHONPATH"] = pythonpath or str(CHECKOUT)
    return subprocess.run([*prefix, sys.executable, "-m", "kvcsim", *args], cwd=tmp, env=env,
                          capture_output=True, text=True, timeout=HANG_S, **kwargs)


def ctrl_c_as_at_a_terminal() -> None:
    """Give a child Ctrl-C as a command started at a terminal has it (to be
    run between fork and exec): the tests themselves may run with SIGINT
    ignored (a background job of a shell), which their children inherit,
    and a command started so rightly keeps ignoring it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def one_error_line(done: subprocess.CompletedProcess) -> str:
    """The single line of standard error of a refused command."""
    assert "Traceback" not in done.stderr, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("kvcsim: error: "), done.stderr
    return lines[0]
