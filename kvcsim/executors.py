"""Executors of a sweep's batches: a pool of processes here, or a Dask cluster."""

from __future__ import annotations

import contextlib
import ctypes
import gc
import multiprocessing.connection
import os
import signal
import socket
import uuid
from typing import Any, Callable, Iterator

from .batches import BatchJob, BatchResult, run_batch
from .errors import SweepError

# The signals held while the driver forks a process: a Ctrl-C then reaches
# neither the at-fork hooks of the driver (logging's) nor the new process
# before it has set its own handlers.
_HELD = {signal.SIGINT, signal.SIGTERM}
# prctl(PR_SET_PDEATHSIG, signal): the kernel sends the signal to this
# process when its parent ends.
_PR_SET_PDEATHSIG = 1


@contextlib.contextmanager
def hold_interrupts() -> Iterator[set]:
    """Hold Ctrl-C and SIGTERM (delivered on leaving) while processes are forked.

    A process forked meanwhile starts with them blocked, so that it sees
    none of the driver's signals before it has set up its own handling.
    Gives the signal mask to restore.
    """
    old = signal.pthread_sigmask(signal.SIG_BLOCK, _HELD)
    try:
        yield old
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def _libc_prctl():
    try:
        return ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):  # pragma: no cover - not Linux
        return None


def die_with_parent(signum: int, prctl: Callable[..., int] | None = None) -> bool:
    """Have the kernel send ``signum`` to this process when its parent ends.

    Parameters
    ----------
    signum : int
        The signal to receive.
    prctl : callable, optional
        The C library's ``prctl``; None to look it up.

    Returns
    -------
    bool
        False where the system offers no such watch (then the process sees
        its parent's end only by the end of what they share).
    """
    prctl = prctl or _libc_prctl()
    return prctl is not None and prctl(_PR_SET_PDEATHSIG, signum, 0, 0, 0) == 0


def _kill_children() -> None:
    """Kill the programs this process started (each leads a process group)."""
    pids = set()
    try:
        for task in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{task}/children") as f:
                pids.update(int(p) for p in f.read().split())
    except OSError:
        pass
    for pid in pids:
        for kill in (os.killpg, os.kill):
            try:
                kill(pid, signal.SIGKILL)
                break
            except (ProcessLookupError, PermissionError):
                continue


def _on_term(signum, frame) -> None:  # pragma: no cover - runs in a worker
    _kill_children()
    os._exit(128 + signum)


def _worker_main(conn) -> None:  # pragma: no cover - runs in a worker
    # Ctrl-C is the driver's to handle; a worker ends when the driver says
    # so, terminates it or ends (the end of its socket, or SIGTERM from the
    # kernel), and takes its running program with it.
    try:
        while True:
            try:
                message = conn.recv()
            except (EOFError, OSError):
                break
            if message is None:
                break
            batch_id, job = message
            try:
                conn.send((batch_id, run_batch(job), None))
            except Exception as exc:  # a fault of a batch, not of a run
                conn.send((batch_id, None, f"{type(exc).__name__}: {exc}"))
    finally:
        os._exit(0)


def _worker_child(fd: int, driver: int, mask: set, prctl) -> None:  # pragma: no cover
    """The start of a forked worker, with Ctrl-C and SIGTERM still held.

    It keeps only its end of the socket pair and standard error: the
    driver's end of it, the other workers' ends, the folder's files and
    standard output (a pipe a reader waits on) are the driver's, and a
    worker that kept them would keep them open after the driver's end.
    """
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _on_term)
    die_with_parent(signal.SIGTERM, prctl)
    null = os.open(os.devnull, os.O_RDWR)
    for target in (0, 1):
        os.dup2(null, target)
    keep = sorted({0, 1, 2, fd})
    for low, high in zip(keep, keep[1:] + [os.sysconf("SC_OPEN_MAX")]):
        os.closerange(low + 1, high)
    # The driver's objects stay as they are: none is collected here, so no
    # file object of the driver closes a descriptor number reused since.
    gc.freeze()
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    if os.getppid() != driver:
        os._exit(0)          # the driver ended before the watch was set
    _worker_main(multiprocessing.connection.Connection(fd))


class _Worker:
    """A worker process: its id, the driver's end of its socket pair, and a
    descriptor (pidfd) that is ready once the process has ended."""

    def __init__(self, pid: int, conn) -> None:
        self.pid = pid
        self.conn = conn
        self.sentinel = os.pidfd_open(pid)
        self.exitcode: int | None = None

    @classmethod
    def start(cls) -> "_Worker":
        ours, theirs = socket.socketpair()
        driver = os.getpid()
        prctl = _libc_prctl()
        with hold_interrupts() as mask:
            pid = os.fork()
            if pid == 0:  # pragma: no cover - the worker
                try:
                    ours.close()
                    _worker_child(theirs.detach(), driver, mask, prctl)
                finally:
                    os._exit(1)
            theirs.close()
            return cls(pid, multiprocessing.connection.Connection(ours.detach()))

    def join(self, timeout: float | None = None) -> bool:
        """Wait for the end (at most ``timeout`` seconds) and reap; True once ended."""
        if self.exitcode is None:
            if not multiprocessing.connection.wait([self.sentinel], timeout):
                return False
            _, status = os.waitpid(self.pid, 0)
            self.exitcode = os.waitstatus_to_exitcode(status)
            os.close(self.sentinel)
        return True

    def send(self, signum: int) -> None:
        if self.exitcode is None:
            signal.pidfd_send_signal(self.sentinel, signum)


class LocalExecutor:
    """Worker processes of this machine, each running one batch at a time.

    A worker that dies (killed, out of memory) is replaced and its batch
    handed out again, up to ``retries`` times per batch.
    """

    cluster = False

    def __init__(self, workers: int, retries: int = 3) -> None:
        self.workers = workers
        self.retries = retries
        self._idle: list[tuple[Any, Any]] = []
        self._busy: dict[Any, tuple[Any, int, BatchJob, int]] = {}
        self._queue: list[tuple[int, BatchJob, int]] = []
        self._procs = []
        for _ in range(workers):
            self._start_worker()

    def _start_worker(self) -> None:
        worker = _Worker.start()
        self._procs.append(worker)
        self._idle.append((worker, worker.conn))

    @property
    def capacity(self) -> int:
        return self.workers

    def in_flight(self) -> int:
        return len(self._busy) + len(self._queue)

    def submit(self, batch_id: int, job: BatchJob) -> None:
        self._queue.append((batch_id, job, 0))
        self._dispatch()

    def _dispatch(self) -> None:
        while self._queue and self._idle:
            batch_id, job, tries = self._queue.pop(0)
            proc, conn = self._idle.pop()
            try:
                conn.send((batch_id, job))
            except OSError:
                # The worker ended after its last batch: replace it.
                self._queue.insert(0, (batch_id, job, tries))
                self._replace(proc, conn)
                continue
            self._busy[conn] = (proc, batch_id, job, tries)

    def _replace(self, proc, conn) -> None:
        conn.close()
        if not proc.join(1):
            proc.send(signal.SIGKILL)
            proc.join()
        self._procs.remove(proc)
        self._start_worker()

    def wait(self, timeout: float) -> list[tuple[int, BatchResult]]:
        """Batches finished within ``timeout`` seconds (maybe none)."""
        if not self._busy:
            return []
        sentinels = {proc.sentinel: conn for conn, (proc, *_rest) in self._busy.items()}
        ready = multiprocessing.connection.wait(list(self._busy) + list(sentinels), timeout)
        done = []
        lost = set()
        for item in ready:
            conn = sentinels.get(item, item)
            if conn not in self._busy or conn in lost:
                continue
            proc, batch_id, job, tries = self._busy[conn]
            try:
                if item is conn or conn.poll():
                    got_id, result, fault = conn.recv()
                else:
                    raise EOFError
            except (EOFError, OSError):
                lost.add(conn)
                continue
            del self._busy[conn]
            self._idle.append((proc, conn))
            if fault is not None:
                raise SweepError(f"a batch failed in a worker: {fault}")
            done.append((got_id, result))
        for conn in lost:
            proc, batch_id, job, tries = self._busy.pop(conn)
            self._replace(proc, conn)
            if tries + 1 > self.retries:
                raise SweepError(f"a worker died {tries + 1} times running runs "
                                 f"{job.runs[0][0]}..{job.runs[-1][0]}")
            self._queue.append((batch_id, job, tries + 1))
        self._dispatch()
        return done

    def close(self) -> None:
        """End the workers: idle ones by message, busy ones by SIGTERM."""
        for proc, conn in self._idle:
            try:
                conn.send(None)
            except OSError:
                pass
        for conn, (proc, *_rest) in self._busy.items():
            proc.send(signal.SIGTERM)
        for proc in self._procs:
            if not proc.join(5):
                proc.send(signal.SIGKILL)
                proc.join()
        for _, conn in self._idle:
            conn.close()
        for conn in self._busy:
            conn.close()
        self._idle.clear()
        self._busy.clear()
        self._queue.clear()
        self._procs.clear()


class DaskExecutor:
    """Batches as tasks of a Dask distributed cluster.

    A worker lost during a batch makes the scheduler run the batch again on
    another worker, and so does a worker lost after its batch finished but
    before its records were fetched; the records are keyed by run, so a
    batch run twice is written once. Only a batch that failed (``error``)
    or was cancelled fails the sweep; a lost scheduler ends it with a
    SweepError saying so.
    """

    cluster = True

    def __init__(self, client, retries: int = 3) -> None:
        self.client = client
        self.retries = retries
        self._futures: dict[Any, int] = {}
        self._prefix = f"kvcsim-batch-{uuid.uuid4().hex[:12]}"
        self._lost = False

    @property
    def capacity(self) -> int:
        threads = sum(self.client.nthreads().values())
        return max(1, threads)

    def in_flight(self) -> int:
        return len(self._futures)

    def submit(self, batch_id: int, job: BatchJob) -> None:
        future = self.client.submit(run_batch, job, key=f"{self._prefix}-{batch_id}",
                                    pure=False, retries=self.retries)
        self._futures[future] = batch_id

    def wait(self, timeout: float) -> list[tuple[int, BatchResult]]:
        """Batches finished within about ``timeout`` seconds (maybe none)."""
        import distributed
        from concurrent.futures import CancelledError
        from distributed.client import TimeoutError as DaskTimeout

        if not self._futures:
            return []
        try:
            done, _ = distributed.wait(list(self._futures), timeout=timeout,
                                       return_when="FIRST_COMPLETED")
        except (DaskTimeout, TimeoutError):
            return []
        except (CancelledError, OSError) as exc:
            raise self._scheduler_lost(exc) from None
        out = []
        for future in done:
            # Read once: a worker that dies now turns "finished" into "lost".
            status = future.status
            if status == "cancelled":
                raise self._scheduler_lost(None)
            if status == "error":
                exc = future.exception()
                raise SweepError(f"a batch failed on the cluster: {type(exc).__name__}: {exc}"
                                 " (do the workers import kvcsim? start them with PYTHONPATH "
                                 "set to the checkout)")
            if status != "finished":
                continue   # lost with its worker: the scheduler runs it again
            try:
                # Fetching waits for a result lost meanwhile to be computed again.
                result = future.result()
            except (CancelledError, OSError) as exc:
                raise self._scheduler_lost(exc) from None
            out.append((self._futures.pop(future), result))
            future.release()
        return out

    def _scheduler_lost(self, exc: BaseException | None) -> SweepError:
        """The error of a sweep whose batches the cluster dropped."""
        address = getattr(self.client.scheduler, "address", None) or "the scheduler"
        if self.client.status == "running" and not isinstance(exc, OSError):
            return SweepError(f"a batch was cancelled on the cluster of {address}; the runs "
                              "recorded so far are kept, and the same command resumes the sweep")
        self._lost = True
        return SweepError(f"lost the Dask scheduler {address}; the runs recorded so "
                          "far are kept, and the same command with a running scheduler "
                          "resumes the sweep")

    def close(self) -> None:
        if self._futures and not self._lost:
            self.client.cancel(list(self._futures))
        self._futures.clear()
