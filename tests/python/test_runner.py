"""run_program: processor time, output, status, time limit and interruption,
on real processes."""

from __future__ import annotations

import os
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import kvcsim
from kvcsim.runner import OUTPUT_LIMIT, run_program

from conftest import bin_dir

SH = "/bin/sh"


def gone(pid: int) -> bool:
    """The process has ended (it may stay a zombie until its parent, here
    init or a subreaper, reaps it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_until_gone(pid: int) -> bool:
    deadline = time.monotonic() + 60  # only catches a process that lives on
    while not gone(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def test_processor_time_is_the_childs_own(tmp_path):
    # 2 million Euler steps of VariableFilter with one output column: work
    # measurable in processor time. The kernel adds a reaped child's usage to
    # this process's children's usage: the same seconds.
    init = (bin_dir() / "VariableFilter_init.txt").read_text().split("\n")
    init[1] = "31250.0 // stop time"
    init[6] = '"a^" // variable filter'
    (tmp_path / "VariableFilter_init.txt").write_text("\n".join(init))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    outcome = run_program(bin_dir() / "sim-variable-filter", tmp_path)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    assert outcome.status == 0, outcome.stderr
    children = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    assert outcome.cpu_seconds > 0.01
    assert outcome.cpu_seconds == pytest.approx(children, abs=1e-3)


def test_status_and_both_streams_are_kept(tmp_path):
    missing = run_program(bin_dir() / "sim-weak-axis", tmp_path)
    assert missing.status == 255 and not missing.timed_out
    assert "Error, can not read file TestModels.Vestrale.WeakAxis_init.txt" in missing.stderr
    both = run_program(SH, tmp_path, ["-c", "echo out; echo err >&2; exit 3"])
    assert (both.status, both.stdout, both.stderr) == (3, "out\n", "err\n")
    killed = run_program(SH, tmp_path, ["-c", "kill -TERM $$"])
    assert killed.status == -signal.SIGTERM


def test_output_beyond_the_limit_is_cut_with_a_note(tmp_path):
    flood = run_program(SH, tmp_path, ["-c", "head -c 3000000 /dev/zero | tr '\\0' x"])
    assert flood.status == 0
    assert flood.stdout.startswith("x" * OUTPUT_LIMIT)
    assert f"[... {3000000 - OUTPUT_LIMIT} more bytes not kept]" in flood.stdout


def test_a_time_limit_kills_the_program_and_what_it_started(tmp_path):
    # The shell starts a sleep in the background, says its process id and
    # waits for it; the limit ends both.
    outcome = run_program(SH, tmp_path, ["-c", "sleep 1000 & echo $!; wait"], timeout=0.5)
    assert outcome.timed_out and outcome.status == -signal.SIGKILL
    assert wait_until_gone(int(outcome.stdout.split()[0]))


def test_an_interrupted_wait_ends_the_program(tmp_path):
    # The program interrupts this process (as Ctrl-C would) once it waits
    # for the program, reading its output (its wait channel says so, where
    # the kernel shows it; elsewhere after a bounded number of looks), then
    # sleeps: the interruption reaches the caller, and the program does not
    # run on.
    pid_file = tmp_path / "pid"
    script = (f"echo $$ > {pid_file}; i=0; "
              "while [ $i -lt 2000 ]; do case \"$(cat /proc/$PPID/wchan 2>/dev/null)\" in "
              "do_wait|poll_schedule_timeout*) break;; esac; i=$((i + 1)); done; "
              "kill -INT $PPID; exec sleep 1000")
    with pytest.raises(KeyboardInterrupt):
        run_program(SH, tmp_path, ["-c", script])
    assert wait_until_gone(int(pid_file.read_text()))


# Run in a temporary folder ($TMPDIR) that has just filled up: the program's
# output is kept whole all the same.
FULL_TMP_RUN = """
import os, sys, tempfile
from kvcsim.runner import run_program

with open(os.path.join(tempfile.gettempdir(), "last page"), "wb") as f:
    f.write(b"x" * 4096)
outcome = run_program("/bin/sh", ".", ["-c", "head -c 20000 /dev/zero | tr '\\\\0' e >&2; "
                                              "echo said; exit 3"])
print(outcome.status, len(outcome.stderr), outcome.stdout.strip())
"""


def test_the_output_is_kept_when_the_temporary_folder_is_full(tmp_path):
    harness = Path(__file__).with_name("faulty_driver.py")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp), PYTHONPATH=str(Path(kvcsim.__file__).parents[1]))
    done = subprocess.run([sys.executable, str(harness), "full-tmp", "4096", "--",
                           sys.executable, "-c", FULL_TMP_RUN], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300)
    if done.returncode == 77:
        pytest.skip(done.stderr.strip())
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["3", "20000", "said"]
