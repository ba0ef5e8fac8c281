"""Parameter sweeps: many runs of one program, on this machine or a Dask cluster.

A sweep is a list of runs, each a set of values for the same names: start
values and parameters of the init file (by the names of their ``//``
comments) and experiment settings (``start_time``, ``stop_time``,
``step_size``, ``tolerance``, ``method``). ``grid`` gives every combination
of the values of each name (the last name changing fastest), ``samples``
one run per dictionary.

The runs are handed out in batches: a worker writes each run's init file
into one working folder of the batch, runs the program there with the
variable filter narrowed to the requested outputs, reads those outputs and
sends back one record per run. The records are written to the output
folder in run order as they arrive (see :mod:`kvcsim.store`), so a sweep
of any size keeps only a bounded number of them in memory, and a sweep
interrupted and started again runs only the runs it has no record of.
"""

from __future__ import annotations

import asyncio
import math
import multiprocessing
import multiprocessing.connection
import os
import shutil
import signal
import tempfile
import time
import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Iterator, Mapping, Sequence

import numpy as np

from . import store
from .errors import KvcsimError, SimulationTimeout, ValueKindError
from .initfile import InitFile, filter_for_names
from .programs import default_init_file, file_prefix, find_program, result_file_name
from .progress import Progress
from .results import read_result
from .runner import run_program

# Experiment settings a sweep can vary, with the kind of their value.
SETTINGS: dict[str, str] = {
    "start_time": "real",
    "stop_time": "real",
    "step_size": "real",
    "tolerance": "real",
    "method": "string",
}

# The result format the workers write when the sweep does not keep the
# result files: MAT holds the exact doubles and the parameters (data_1).
READ_FORMAT = "mat"

# A batch aims at about this much work, so that handing it out costs little
# beside its runs; a Dask task costs more to hand out than a local one.
LOCAL_BATCH_SECONDS = 0.25
CLUSTER_BATCH_SECONDS = 1.0
# Early records (waiting for an earlier run) kept at most, in bytes.
BUFFER_BYTES = 64 * 1024 * 1024


class SweepError(KvcsimError):
    """A sweep that cannot start, or whose workers failed beyond the retries."""


# ---------------------------------------------------------------------------
# The runs of a sweep


def _coerce(name: str, kind: str, value: Any) -> Any:
    """A value given for ``name`` as the Python value of its kind.

    Text (from the command line or a CSV file) is read in the C form;
    numbers are checked against the kind. Raises ValueKindError.
    """
    def bad(why: str) -> ValueKindError:
        return ValueKindError(f"{name}: {value!r} is not {why}")

    if kind == "string":
        if not isinstance(value, str):
            raise bad("a text")
        return value
    if kind == "boolean":
        if isinstance(value, (bool, np.bool_)):
            return bool(value)
        if isinstance(value, str) and value.strip().lower() in ("true", "false"):
            return value.strip().lower() == "true"
        if isinstance(value, (int, np.integer)) and int(value) in (0, 1):
            return bool(value)
        raise bad("true or false")
    if isinstance(value, (bool, np.bool_)):
        raise bad("a number")
    if isinstance(value, str):
        text = value.strip()
        try:
            number = int(text, 10) if kind == "integer" else float(text)
        except ValueError:
            raise bad("an integer" if kind == "integer" else "a number") from None
        value = number
    if kind == "integer":
        if isinstance(value, (float, np.floating)):
            if not float(value).is_integer():
                raise bad("an integer")
            value = int(value)
        if not isinstance(value, (int, np.integer)):
            raise bad("an integer")
        value = int(value)
        if not -2**31 <= value < 2**31:
            raise bad("a 32-bit integer")
        return value
    if not isinstance(value, (int, float, np.integer, np.floating)):
        raise bad("a number")
    value = float(value)
    if not math.isfinite(value):
        raise bad("a finite number")
    return value


def parse_values(text: str) -> list[str] | tuple[float, float, int]:
    """The values of ``--set NAME=...``: ``V1,V2,...`` or ``START:STOP:N``.

    Returns the list of texts, or (start, stop, n) for a range.
    """
    parts = text.split(":")
    if len(parts) == 3 and "," not in text:
        try:
            start, stop, count = float(parts[0]), float(parts[1]), int(parts[2], 10)
        except ValueError:
            raise ValueKindError(f"{text!r}: a range is START:STOP:N with numbers "
                                 "and a whole count") from None
        if count < 1:
            raise ValueKindError(f"{text!r}: a range needs at least one value")
        return (start, stop, count)
    return text.split(",")


def range_values(start: float, stop: float, count: int) -> list[float]:
    """``count`` evenly spaced values from ``start`` to ``stop``, both included."""
    if count == 1:
        return [float(start)]
    return [float(v) for v in np.linspace(start, stop, count)]


class Plan:
    """The runs of a sweep: run ``i`` has ``values(i)`` for ``names``.

    A grid is not expanded: ``values(i)`` computes run i's combination, so
    a sweep of a million runs costs no list of them.
    """

    def __init__(self, names: list[str], kinds: list[str],
                 axes: list[list[Any]] | None = None,
                 samples: list[tuple[Any, ...]] | None = None) -> None:
        self.names = names
        self.kinds = kinds
        self.axes = axes
        self.samples = samples
        if axes is not None:
            self._size = int(np.prod([len(a) for a in axes], dtype=np.int64)) if axes else 1
        else:
            self._size = len(samples or [])

    def __len__(self) -> int:
        return self._size

    def values(self, index: int) -> tuple[Any, ...]:
        """The values of run ``index``, in the order of ``names``."""
        if self.samples is not None:
            return self.samples[index]
        out = []
        for axis in reversed(self.axes):
            index, digit = divmod(index, len(axis))
            out.append(axis[digit])
        return tuple(reversed(out))

    def describe(self) -> dict[str, Any]:
        """What sweep.json records of the runs."""
        params = [{"name": n, "kind": k} for n, k in zip(self.names, self.kinds)]
        if self.axes is not None:
            return {"parameters": params,
                    "grid": [[store.format_value(v) for v in axis] for axis in self.axes],
                    "runs": len(self)}
        lines = "\n".join(",".join(store.format_value(v) for v in s) for s in self.samples)
        return {"parameters": params, "samples_sha256": store.digest_text(lines),
                "runs": len(self)}


def _kind_of(init: InitFile, name: str) -> str:
    if name in SETTINGS:
        if name in init.names:
            raise SweepError(f"{name!r} is both an experiment setting and a variable of the "
                             "init file; a sweep cannot tell which one is meant")
        return SETTINGS[name]
    return init.kind(name)


def _check_value(init: InitFile, name: str, value: Any) -> None:
    """Let the init file refuse a value (its kind, a step size not above 0)."""
    if name in SETTINGS:
        init.set_experiment(**{name: value})
    else:
        init.set(name, value)


def make_plan(init: InitFile, grid: Mapping[str, Iterable[Any]] | None,
              samples: Sequence[Mapping[str, Any]] | None) -> Plan:
    """Check the names and values of a sweep and make its plan.

    Raises UnknownVariableError for a name the init file does not have,
    ValueKindError for a value of the wrong kind, SweepError for a grid
    and samples together or samples with different names.
    """
    if grid is not None and samples is not None:
        raise SweepError("give either grid or samples, not both")
    check = InitFile.parse(init.text())
    if samples is not None:
        samples = list(samples)
        if not samples:
            return Plan([], [], samples=[])
        names = list(samples[0].keys())
        kinds = [_kind_of(init, n) for n in names]
        rows = []
        for number, sample in enumerate(samples):
            if list(sample.keys()) != names and set(sample.keys()) != set(names):
                raise SweepError(f"sample {number} names {sorted(sample)}, sample 0 names "
                                 f"{sorted(names)}: every sample names the same values")
            row = tuple(_coerce(n, k, sample[n]) for n, k in zip(names, kinds))
            for n, v in zip(names, row):
                _check_value(check, n, v)
            rows.append(row)
        return Plan(names, kinds, samples=rows)
    grid = dict(grid or {})
    names = list(grid.keys())
    kinds = [_kind_of(init, n) for n in names]
    axes = []
    for name, kind in zip(names, kinds):
        values = grid[name]
        if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
            values = [values]
        axis = [_coerce(name, kind, v) for v in values]
        if not axis:
            raise SweepError(f"{name}: no values")
        for v in axis:
            _check_value(check, name, v)
        axes.append(axis)
    return Plan(names, kinds, axes=axes)


def parse_times(at: Any) -> list[float] | None:
    """``"end"`` -> None; otherwise the finite times as a list."""
    if isinstance(at, str):
        if at == "end":
            return None
        parsed = parse_values(at)
        values = range_values(*parsed) if isinstance(parsed, tuple) else parsed
    else:
        values = list(at)
    times = []
    for v in values:
        t = _coerce("at", "real", v)
        times.append(t)
    if not times:
        raise SweepError("at: no times given")
    return times


# ---------------------------------------------------------------------------
# What a worker does with a batch


@dataclass(frozen=True)
class BatchJob:
    """Everything a worker needs for a batch of runs (plain data, picklable)."""

    program: str
    init_name: str
    result_name: str
    init_text: str
    names: tuple[str, ...]
    runs: tuple[tuple[int, tuple[Any, ...]], ...]
    outputs: tuple[str, ...]
    times: tuple[float, ...] | None
    timeout: float | None
    keep_results: bool
    work_root: str | None = None


@dataclass
class BatchResult:
    """A batch's records and the wall time its runs took."""

    records: list[store.RunRecord]
    seconds: float


def _series(result, name: str, length: int) -> np.ndarray:
    if name in result.names:
        return np.asarray(result[name], dtype=float)
    parameters = getattr(result, "parameters", None) or {}
    if name in parameters:
        return np.full(length, float(parameters[name]))
    raise KeyError(name)


def values_at(time: np.ndarray, series: np.ndarray, times: Sequence[float]) -> np.ndarray:
    """Values of a result column at given times.

    At a time of the result the value of its last point there (after an
    event, where the time is written twice); between points the straight
    line between them; outside the run NaN.
    """
    out = np.full(len(times), np.nan)
    if len(time) == 0:
        return out
    for k, t in enumerate(times):
        i = int(np.searchsorted(time, t, side="right")) - 1
        if i < 0:
            continue
        if time[i] == t:
            out[k] = series[i]
        elif i + 1 < len(time):
            t0, t1 = time[i], time[i + 1]
            w = (t - t0) / (t1 - t0)
            out[k] = series[i] + w * (series[i + 1] - series[i])
    return out


def _read_values(path: Path, outputs: Sequence[str], times) -> np.ndarray:
    # End values need the last point alone, which a MAT file gives without
    # reading the others.
    result = read_result(path, last_point=times is None)
    time = np.asarray(result.time, dtype=float)
    columns = [_series(result, name, len(time)) for name in outputs]
    if times is None:
        if len(time) == 0:
            raise KvcsimError(f"{path}: the result holds no point")
        return np.array([c[-1] for c in columns])
    return np.column_stack([values_at(time, c, times) for c in columns]) if columns else \
        np.zeros((len(times), 0))


def _work_root(job: BatchJob) -> str | None:
    if job.work_root is not None:
        return job.work_root
    try:  # on a Dask worker: its own scratch folder
        from distributed import get_worker

        return get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        return None


def run_batch(job: BatchJob) -> BatchResult:
    """Run a batch of runs in one working folder, removed at the end.

    Never raises for a run: a run that fails, times out or leaves no
    readable result gives a record saying so. Running a batch again gives
    the same records (apart from processor times), so a retried batch is
    harmless.
    """
    started = time.monotonic()
    records = []
    init = InitFile.parse(job.init_text)
    setting_names = [n for n in job.names if n in SETTINGS]
    program = _program_here(job.program)
    with tempfile.TemporaryDirectory(prefix="kvcsim-batch-", dir=_work_root(job)) as work:
        workdir = Path(work)
        init_path = workdir / job.init_name
        result_path = workdir / job.result_name
        for index, values in job.runs:
            try:
                settings = {}
                for name, value in zip(job.names, values):
                    if name in SETTINGS:
                        settings[name] = value
                    else:
                        init.set(name, value)
                if setting_names:
                    init.set_experiment(**settings)
                init.write(init_path)
                try:
                    result_path.unlink()
                except FileNotFoundError:
                    pass
            except (KvcsimError, OSError) as exc:
                records.append(store.RunRecord(index, "error", 0, 0.0, message=store.first_lines(
                    f"init file not written: {exc}")))
                continue
            records.append(_one_run(job, program, index, workdir, result_path))
    return BatchResult(records, time.monotonic() - started)


def _program_here(program: str) -> str:
    """The program on this machine: the driver's path, else found by its name.

    A Dask worker on another machine may keep the programs elsewhere; it
    finds them as find_program does (its KVCSIM_BIN, the checkout, PATH).
    """
    if os.access(program, os.X_OK):
        return program
    return str(find_program(Path(program).name))


def _one_run(job: BatchJob, program: str, index: int, workdir: Path,
             result_path: Path) -> store.RunRecord:
    try:
        outcome = run_program(program, workdir, timeout=job.timeout)
    except SimulationTimeout as exc:
        return store.RunRecord(index, "timeout", int(getattr(exc, "status", -9) or -9),
                               float(getattr(exc, "cpu_seconds", 0.0) or 0.0),
                               message=store.first_lines(
                                   f"no result within {job.timeout} s. "
                                   + (getattr(exc, "stderr", "") or "")))
    status = int(outcome.status)
    cpu = float(outcome.cpu_seconds)
    if getattr(outcome, "timed_out", False):
        return store.RunRecord(index, "timeout", status, cpu, message=store.first_lines(
            f"no result within {job.timeout} s. " + (outcome.stderr or "")))
    if status != 0:
        text = outcome.stderr if outcome.stderr.strip() else outcome.stdout
        return store.RunRecord(index, "failed", status, cpu, message=store.first_lines(text))
    values = None
    if job.outputs:
        try:
            values = _read_values(result_path, job.outputs, job.times)
        except (KvcsimError, KeyError, OSError) as exc:
            return store.RunRecord(index, "error", status, cpu,
                                   message=store.first_lines(f"result not read: {exc}"))
    data = None
    if job.keep_results:
        try:
            data = result_path.read_bytes()
        except OSError as exc:
            return store.RunRecord(index, "error", status, cpu,
                                   message=store.first_lines(f"no result file: {exc}"))
    return store.RunRecord(index, "ok", status, cpu, values=values, result_bytes=data)


# ---------------------------------------------------------------------------
# Executors: a pool of processes here, or a Dask cluster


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
    # so or terminates it, and takes its running program with it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _on_term)
    try:
        while True:
            try:
                message = conn.recv()
            except EOFError:
                break
            if message is None:
                break
            batch_id, job = message
            try:
                conn.send((batch_id, run_batch(job), None))
            except Exception as exc:  # a fault of a batch, not of a run
                conn.send((batch_id, None, f"{type(exc).__name__}: {exc}"))
    finally:
        conn.close()
        os._exit(0)


class LocalExecutor:
    """Worker processes of this machine, each running one batch at a time.

    A worker that dies (killed, out of memory) is replaced and its batch
    handed out again, up to ``retries`` times per batch.
    """

    cluster = False

    def __init__(self, workers: int, retries: int = 3) -> None:
        self.workers = workers
        self.retries = retries
        self._context = multiprocessing.get_context("fork")
        self._idle: list[tuple[Any, Any]] = []
        self._busy: dict[Any, tuple[Any, int, BatchJob, int]] = {}
        self._queue: list[tuple[int, BatchJob, int]] = []
        self._procs = []
        for _ in range(workers):
            self._start_worker()

    def _start_worker(self) -> None:
        parent, child = self._context.Pipe()
        proc = self._context.Process(target=_worker_main, args=(child,), daemon=True)
        proc.start()
        child.close()
        self._procs.append(proc)
        self._idle.append((proc, parent))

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
        proc.join(1)
        if proc.is_alive():
            proc.kill()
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
            if proc.is_alive():
                proc.terminate()
        for proc in self._procs:
            proc.join(5)
            if proc.is_alive():
                proc.kill()
                proc.join()
        for _, conn in self._idle:
            conn.close()
        for conn in self._busy:
            conn.close()
        self._idle.clear()
        self._busy.clear()
        self._queue.clear()


class DaskExecutor:
    """Batches as tasks of a Dask distributed cluster.

    A worker lost during a batch makes the scheduler run the batch again on
    another worker; the records are keyed by run, so a batch run twice is
    written once.
    """

    cluster = True

    def __init__(self, client, retries: int = 3) -> None:
        self.client = client
        self.retries = retries
        self._futures: dict[Any, int] = {}
        self._prefix = f"kvcsim-batch-{uuid.uuid4().hex[:12]}"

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
        from distributed import wait as dask_wait
        from distributed.client import TimeoutError as DaskTimeout

        if not self._futures:
            return []
        try:
            done, _ = dask_wait(list(self._futures), timeout=timeout, return_when="FIRST_COMPLETED")
        except (DaskTimeout, TimeoutError, asyncio.TimeoutError):
            return []
        out = []
        for future in done:
            batch_id = self._futures.pop(future)
            if future.status != "finished":
                exc = future.exception()
                raise SweepError(f"a batch failed on the cluster: {type(exc).__name__}: {exc}"
                                 " (do the workers import kvcsim? start them with PYTHONPATH "
                                 "set to the checkout)")
            out.append((batch_id, future.result()))
            future.release()
        return out

    def close(self) -> None:
        if self._futures:
            self.client.cancel(list(self._futures))
        self._futures.clear()


# ---------------------------------------------------------------------------
# The driver


@dataclass
class SweepSummary:
    """What a sweep did.

    Attributes
    ----------
    folder : Path
        The output folder.
    runs : int
        Runs of the sweep.
    ran : int
        Runs run by this call (the others were done before).
    failed : int
        Runs recorded with a status other than ``ok``.
    complete : bool
        Every run has its record.
    """

    folder: Path
    runs: int
    ran: int
    failed: int
    complete: bool

    @property
    def runs_csv(self) -> Path:
        return self.folder / store.RUNS_FILE

    @property
    def netcdf(self) -> Path | None:
        path = self.folder / store.NETCDF_FILE
        return path if path.exists() else None

    def dataframe(self):
        """runs.csv as a pandas DataFrame."""
        import pandas

        return pandas.read_csv(self.runs_csv, keep_default_na=False,
                               na_values={c: ["nan"] for c in _numeric_columns(self)})

    def dataset(self):
        """outputs.nc as an xarray Dataset (outputs over time only)."""
        import xarray

        if self.netcdf is None:
            raise SweepError(f"{self.folder}: the sweep has no outputs over time")
        return xarray.open_dataset(self.netcdf)


def _numeric_columns(summary: SweepSummary) -> list[str]:
    description = store.read_sweep_file(summary.folder) or {}
    return list(description.get("output_columns", []))


class _Interrupt:
    """Turns Ctrl-C into a flag the driver checks between waits.

    The first SIGINT asks the sweep to stop after writing what has arrived;
    a second one raises KeyboardInterrupt at once.
    """

    def __init__(self) -> None:
        self.requested = False
        self._old = None

    def __enter__(self) -> "_Interrupt":
        import threading

        if threading.current_thread() is threading.main_thread():
            self._old = signal.signal(signal.SIGINT, self._handler)
        return self

    def _handler(self, signum, frame) -> None:
        if self.requested:
            raise KeyboardInterrupt
        self.requested = True

    def __exit__(self, *exc) -> None:
        if self._old is not None:
            signal.signal(signal.SIGINT, self._old)


def default_workers() -> int:
    """The processors this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # pragma: no cover - not Linux
        return max(1, os.cpu_count() or 1)


def sweep(program: str | os.PathLike, grid: Mapping[str, Iterable[Any]] | None = None,
          samples: Sequence[Mapping[str, Any]] | None = None, outputs: Sequence[str] = (),
          at: str | Sequence[float] = "end", client=None, out: str | os.PathLike = "sweep",
          workers: int | None = None, keep_results: bool = False,
          progress: bool | None = None, timeout: float | None = None,
          init_file: str | os.PathLike | None = None, scheduler: str | None = None,
          batch_size: int | None = None) -> SweepSummary:
    """Run a program over a grid or a list of samples and record the outputs.

    Parameters
    ----------
    program : str or path
        A program name (``"sim-shaft"``, looked up as ``find_program`` does)
        or a path.
    grid : dict, optional
        ``{name: values}``: every combination, the last name changing
        fastest. Names are the init file's variable names or the settings
        ``start_time``, ``stop_time``, ``step_size``, ``tolerance``,
        ``method``. A single value sets that name in every run.
    samples : list of dict, optional
        One run per dictionary (each names the same values).
    outputs : list of str
        Variables (or parameters) whose values are recorded.
    at : "end" or sequence of float
        ``"end"``: the value at the end of each run, a column of runs.csv;
        times: the values at those times (linear between output points,
        NaN outside the run), written to outputs.nc (run x time).
    client : distributed.Client, optional
        Run the batches on this Dask cluster.
    scheduler : str, optional
        Address of a Dask scheduler (``tcp://host:port``) to connect to.
    out : str or path
        Output folder; a folder holding this sweep's unfinished files is
        continued (only the missing runs run).
    workers : int, optional
        Worker processes on this machine (default: every processor).
    keep_results : bool
        Keep each run's full result file (every variable, the init file's
        format) as ``out/results/run000042_res.<format>``.
    progress : bool or None
        Show progress on standard error: None shows it on a terminal only.
    timeout : float, optional
        Seconds a run may take; a longer one is ended and recorded as
        ``timeout``.
    init_file : path, optional
        The init file to start from instead of the program's default one.
    batch_size : int, optional
        Runs per batch instead of sizing batches by the runs' duration.

    Returns
    -------
    SweepSummary

    Raises
    ------
    UnknownVariableError, ValueKindError
        A name or value the init file refuses (before any run).
    SweepError
        A folder holding another sweep, or a worker fault beyond retries.
    KeyboardInterrupt
        After Ctrl-C, once the records that arrived are written.
    """
    program_path = find_program(program)
    init_path = Path(init_file) if init_file is not None else default_init_file(program_path)
    init = InitFile.read(init_path)
    original_text = init.text()
    plan = make_plan(init, grid, samples)
    outputs = list(outputs)
    for name in outputs:
        kind = init.kind(name)
        if kind == "string":
            raise ValueKindError(f"{name}: a String variable cannot be an output of a sweep")
    if len(set(outputs)) != len(outputs):
        raise SweepError("an output is named twice")
    times = parse_times(at)
    prefix = file_prefix(program_path)

    # The template every run starts from.
    template = InitFile.parse(original_text)
    if keep_results:
        result_format = _format_of(template)
        if result_format == "empty":
            result_format = "mat"
            template.set_experiment(output_format=result_format)
        params = [n for n in outputs if "parameters" in init.group(n)]
        if params and result_format != "mat":
            raise SweepError(f"{', '.join(params)}: parameters are recorded in MAT result files "
                             f"only, and the kept results are {result_format} files; set the "
                             "init file's format to mat or keep no results")
    else:
        result_format = READ_FORMAT if outputs else "empty"
        template.set_experiment(output_format=result_format,
                                variable_filter=filter_for_names(outputs))
    folder = Path(out)
    description = {
        "kvcsim_sweep": 1,
        "program": Path(program_path).name,
        "init_file_sha256": store.digest_text(original_text),
        "outputs": outputs,
        "at": "end" if times is None else [store.format_number(t) for t in times],
        "keep_results": bool(keep_results),
        **plan.describe(),
    }
    _, output_columns = store.unique_columns(plan.names, outputs)
    description["output_columns"] = output_columns if times is None else []
    folder.mkdir(parents=True, exist_ok=True)
    found = store.read_sweep_file(folder)
    if found is not None and found != description:
        raise store.SweepFolderError(
            f"{folder} holds another sweep (its {store.SWEEP_FILE} differs); use another "
            "output folder or remove this one")
    if found is None:
        if (folder / store.RUNS_FILE).exists():
            raise store.SweepFolderError(f"{folder} holds a runs.csv of no known sweep")
        store.write_sweep_file(folder, description)

    writer = store.RunsWriter(
        folder, len(plan), plan.names, outputs, plan.values, times, plan.kinds,
        {"program": Path(program_path).name, "source": "kvcsim sweep",
         "description": "outputs of a sweep over time; run i is row i of runs.csv"})
    writer.open()
    if keep_results:
        writer.set_result_suffix(result_format)
    before = writer.next_index + len(writer.done_indices())
    todo = _missing(writer.next_index, len(plan), writer.done_indices())
    bar = Progress(len(plan), before, writer.failed, enabled=progress)

    job_base = dict(program=str(program_path), init_name=f"{prefix}_init.txt",
                    result_name=result_file_name(prefix, result_format if result_format !=
                                                 "empty" else "plt"),
                    init_text=template.text(), names=tuple(plan.names),
                    outputs=tuple(outputs), times=None if times is None else tuple(times),
                    timeout=timeout, keep_results=bool(keep_results))
    work_root = None
    executor = None
    own_client = None
    finished = False
    ran = 0
    try:
        if client is None and scheduler is not None:
            from distributed import Client

            client = own_client = Client(scheduler)
        if client is not None:
            executor = DaskExecutor(client)
            batch_seconds = CLUSTER_BATCH_SECONDS
        else:
            work_root = tempfile.mkdtemp(prefix="kvcsim-sweep-")
            job_base["work_root"] = work_root
            executor = LocalExecutor(workers or default_workers())
            batch_seconds = LOCAL_BATCH_SECONDS
        record_bytes = 400 + 8 * len(outputs) * (1 if times is None else len(times))
        buffer_limit = max(1000, BUFFER_BYTES // record_bytes)
        with _Interrupt() as interrupt:
            ran = _drive(plan, todo, executor, writer, bar, job_base, batch_seconds,
                         batch_size, buffer_limit, interrupt)
            finished = writer.next_index >= len(plan)
            if interrupt.requested:
                raise KeyboardInterrupt
    finally:
        try:
            if executor is not None:
                executor.close()
            if own_client is not None:
                own_client.close()
        finally:
            bar.close()
            writer.close(finished)
            if work_root is not None:
                shutil.rmtree(work_root, ignore_errors=True)
    return SweepSummary(folder, len(plan), ran, writer.failed, finished)


def _format_of(init: InitFile) -> str:
    """The output format of an init file (its sixth line), as the programs read it."""
    lines = init.text().splitlines()
    text = lines[5] if len(lines) > 5 else ""
    first, last = text.find('"'), text.rfind('"')
    fmt = text[first + 1:last] if 0 <= first < last else ""
    return fmt if fmt in ("csv", "mat", "plt", "empty") else "plt"


def _missing(start: int, total: int, done: set[int]) -> Iterator[int]:
    for index in range(start, total):
        if index not in done:
            yield index


def _drive(plan: Plan, todo: Iterator[int], executor, writer: store.RunsWriter,
           bar: Progress, job_base: dict, batch_seconds: float, batch_size: int | None,
           buffer_limit: int, interrupt: _Interrupt) -> int:
    """Hand out batches and write their records until done or interrupted."""
    capacity = executor.capacity
    runs_timed = 0
    seconds_timed = 0.0
    ran = 0
    batch_id = 0
    remaining = sum(1 for _ in _missing(writer.next_index, len(plan), writer.done_indices()))
    exhausted = False
    while True:
        # Keep every worker busy with one batch and one more waiting, unless
        # too many records wait for an earlier run.
        while (not exhausted and not interrupt.requested
               and executor.in_flight() < 2 * capacity
               and writer.pending_count < buffer_limit):
            if batch_size:
                size = batch_size
            elif runs_timed:
                per_run = seconds_timed / runs_timed
                size = int(batch_seconds / max(per_run, 1e-6))
                size = min(size, math.ceil(remaining / (4 * capacity)))
            else:
                size = 2
            size = max(1, size)
            runs = []
            for index in todo:
                runs.append((index, plan.values(index)))
                if len(runs) >= size:
                    break
            if not runs:
                exhausted = True
                break
            remaining -= len(runs)
            executor.submit(batch_id, BatchJob(runs=tuple(runs), **job_base))
            batch_id += 1
        if executor.in_flight() == 0 or (interrupt.requested and executor.cluster):
            break
        for _, result in executor.wait(0.2):
            runs_timed += len(result.records)
            seconds_timed += result.seconds
            for record in result.records:
                writer.add(record)
            ran += len(result.records)
            bar.update(writer.next_index + writer.pending_count, writer.failed)
        if interrupt.requested and not executor.cluster:
            break
    return ran
