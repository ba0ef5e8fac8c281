"""Running a program: an argument vector (no shell), its output kept, its
processor time measured, a time limit enforced.
"""

from __future__ import annotations

import errno
import fcntl
import os
import selectors
import signal
import subprocess
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Optional, Sequence, Union

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["RunOutcome", "run_program", "no_room_for", "OUTPUT_LIMIT"]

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


class _Capture:
    """One output stream of a program, read from a pipe as it comes: the first
    :data:`OUTPUT_LIMIT` bytes kept, the rest counted and dropped.

    A pipe, unlike a file, needs no room on any disk: a full temporary
    folder or a file size limit cannot cut what the program says.
    """

    def __init__(self) -> None:
        self.fd, self.write_fd = os.pipe2(os.O_CLOEXEC)
        os.set_blocking(self.fd, False)   # the program's end stays blocking
        self.data = bytearray()
        self.dropped = 0
        self.ended = False

    def read(self, size: int = 1 << 16) -> int:
        """Read at most ``size`` bytes that the pipe holds now; gives how
        many (0 when it holds none yet, or at its end)."""
        try:
            chunk = os.read(self.fd, size)
        except BlockingIOError:
            return 0
        if not chunk:
            self.ended = True
            return 0
        room = OUTPUT_LIMIT - len(self.data)
        self.data += chunk[:room]
        self.dropped += max(0, len(chunk) - room)
        return len(chunk)

    def drain(self) -> None:
        """Read what the pipe holds, at most its capacity: a process that
        goes on writing into it is not waited for."""
        left = fcntl.fcntl(self.fd, fcntl.F_GETPIPE_SZ)
        while left > 0:
            got = self.read(left)
            if not got:
                break
            left -= got

    def text(self) -> str:
        text = self.data.decode("utf-8", errors="replace")
        if self.dropped:
            text += f"\n[... {self.dropped} more bytes not kept]\n"
        return text

    def close(self) -> None:
        for fd in (self.fd, self.write_fd):
            if fd >= 0:
                os.close(fd)
        self.fd = self.write_fd = -1


def _wait_reading(pid: int, captures: Sequence[_Capture]):
    """Read the program's output until it ends, then reap it (wait4, which
    gives its processor time) and take what its pipes still hold.

    The end of the program, not of its pipes, ends the wait: a process it
    left behind may hold them open.
    """
    pidfd = os.pidfd_open(pid)
    try:
        with selectors.PollSelector() as selector:
            selector.register(pidfd, selectors.EVENT_READ, None)
            for capture in captures:
                selector.register(capture.fd, selectors.EVENT_READ, capture)
            ended = False
            while not ended:
                for key, _ in selector.select():
                    if key.data is None:
                        ended = True
                    elif not key.data.read() and key.data.ended:
                        selector.unregister(key.fd)
    finally:
        os.close(pidfd)
    result = os.wait4(pid, 0)
    for capture in captures:
        capture.drain()
    return result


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
    # The output comes through pipes, read here while the program runs (see
    # _Capture); the program is reaped by wait4 here, which gives its
    # processor time.
    out = _Capture()
    try:
        err = _Capture()
    except BaseException:
        out.close()
        raise
    try:
        proc = subprocess.Popen([os.fspath(program), *args], cwd=os.fspath(workdir),
                                stdin=subprocess.DEVNULL, stdout=out.write_fd,
                                stderr=err.write_fd,
                                env=dict(env) if env is not None else None,
                                start_new_session=True)
        for capture in (out, err):
            os.close(capture.write_fd)
            capture.write_fd = -1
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
            _, wait_status, usage = _wait_reading(proc.pid, (out, err))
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
        return RunOutcome(status=proc.returncode, stderr=err.text(), stdout=out.text(),
                          cpu_seconds=usage.ru_utime + usage.ru_stime,
                          timed_out=state["timed_out"])
    finally:
        out.close()
        err.close()


# A program that cannot write its result file says so on standard error.
_WRITE_FAILED = "Error, couldn't write to output file "
# The errors of a full disk or quota and of a file size limit.
_NO_ROOM = {os.strerror(e): e for e in (errno.ENOSPC, errno.EDQUOT, errno.EFBIG)}


def no_room_for(result_path: PathLike, outcome: RunOutcome) -> Optional[int]:
    """Whether a run failed for lack of room for its result file.

    Parameters
    ----------
    result_path : str or path-like
        The result file of the run.
    outcome : RunOutcome
        How the run ended.

    Returns
    -------
    int or None
        The error number (ENOSPC, EDQUOT or EFBIG) of the program's report
        "Error, couldn't write to output file NAME: REASON" for that file,
        when it ended with a status above 0: this machine had no room for
        it (a full disk or quota, a file size limit), which is no failure
        of the model. None otherwise.
    """
    if outcome.status <= 0:
        return None
    name = Path(os.fspath(result_path)).name
    for line in outcome.stderr.splitlines():
        if not line.startswith(_WRITE_FAILED):
            continue
        written, _, why = line[len(_WRITE_FAILED):].rpartition(": ")
        if why in _NO_ROOM and (written == name or written.endswith("/" + name)):
            return _NO_ROOM[why]
    return None
