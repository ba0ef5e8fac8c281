"""Running a program: an argument vector (no shell), its output kept, its
processor time measured, a time limit enforced.
"""

from __future__ import annotations

import os
import signal
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from typing import IO, Mapping, Optional, Sequence, Union

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["RunOutcome", "run_program", "OUTPUT_LIMIT"]

# Bytes of each output stream kept (the rest is counted and dropped): a
# program that prints without end cannot fill the memory.
OUTPUT_LIMIT = 1 << 20


@dataclass
class RunOutcome:
    """How a run of a program ended.

    Attributes
    ----------
    status : int
        The exit status (0 to 255), or -N when the program was ended by
        signal N (as :mod:`subprocess` reports it).
    stderr, stdout : str
        The program's output streams (decoded as UTF-8, undecodable bytes
        replaced; at most :data:`OUTPUT_LIMIT` bytes each, a note says when
        more was cut).
    cpu_seconds : float
        The processor time of the program and the processes it waited for
        (user + system).
    timed_out : bool
        The run was killed because it exceeded its time limit.
    """

    status: int
    stderr: str
    stdout: str
    cpu_seconds: float
    timed_out: bool = False


def _read_back(f: IO[bytes]) -> str:
    size = f.seek(0, os.SEEK_END)
    f.seek(0)
    data = f.read(OUTPUT_LIMIT)
    text = data.decode("utf-8", errors="replace")
    if size > OUTPUT_LIMIT:
        text += f"\n[... {size - OUTPUT_LIMIT} more bytes not kept]\n"
    return text


def _kill_group(pgid: int) -> None:
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def run_program(program: PathLike, workdir: PathLike, args: Sequence[str] = (),
                timeout: Optional[float] = None,
                env: Optional[Mapping[str, str]] = None) -> RunOutcome:
    """Run a program in a folder and wait for its end.

    Parameters
    ----------
    program : str or path-like
        The program file.
    workdir : str or path-like
        Its working folder.
    args : sequence of str
        Its arguments (passed as they are: no shell reads them).
    timeout : float, optional
        Seconds of wall time after which the program and every process of
        its process group are killed (SIGKILL); ``timed_out`` then tells.
    env : mapping, optional
        The environment; the caller's when None.

    Returns
    -------
    RunOutcome
    """
    # The output goes to unnamed temporary files, not pipes: nothing has to
    # read while the program runs, and the program is reaped by wait4 here,
    # which gives its processor time.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([os.fspath(program), *args], cwd=os.fspath(workdir),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=dict(env) if env is not None else None,
                                start_new_session=True)
        lock = threading.Lock()
        state = {"reaped": False, "timed_out": False}

        def on_timeout() -> None:
            with lock:
                if not state["reaped"]:
                    state["timed_out"] = True
                    _kill_group(proc.pid)

        timer = None
        try:
            if timeout is not None:
                timer = threading.Timer(timeout, on_timeout)
                timer.daemon = True
                timer.start()
            _, wait_status, usage = os.wait4(proc.pid, 0)
            with lock:
                state["reaped"] = True
        except BaseException:
            # Interrupted (Ctrl-C) before the program ended: in a session of
            # its own it did not get the signal, and must not run on unseen.
            with lock:
                if not state["reaped"]:
                    state["reaped"] = True
                    _kill_group(proc.pid)
                    try:
                        os.waitpid(proc.pid, 0)
                    except ChildProcessError:
                        pass  # reaped just before the interruption
                    proc.returncode = -signal.SIGKILL
            raise
        finally:
            if timer is not None:
                timer.cancel()
        # The process is reaped here; tell the Popen object so that it does
        # not wait for it again.
        proc.returncode = os.waitstatus_to_exitcode(wait_status)
        if state["timed_out"]:
            # Whatever the program started in its group goes too.
            _kill_group(proc.pid)
        return RunOutcome(status=proc.returncode, stderr=_read_back(err), stdout=_read_back(out),
                          cpu_seconds=usage.ru_utime + usage.ru_stime,
                          timed_out=state["timed_out"])
