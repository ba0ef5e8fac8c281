"""What a worker does with a batch of runs.

A worker writes each run's init file into one working folder of the batch,
runs the program there with the variable filter narrowed to the requested
outputs, reads those outputs and sends back one record per run.

A failure of the worker's own set-up for a run (its working folder, the
init file it writes) or a result file
that the program could not write for lack of room (a full disk or quota, a
file size limit) is no fault of the run: the batch stops there and says why,
the run gets no record, and the same sweep started again runs it.
"""

from __future__ import annotations

import os
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Sequence

import numpy as np

from . import store
from .errors import KvcsimError
from .folder import cannot_write
from .initfile import InitFile
from .plan import SETTINGS
from .programs import find_program
from .results import read_result
from .runner import no_room_for, run_program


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
    """A batch's records and the wall time its runs took.

    ``stopped`` is None, or the message of a failure of this machine (see
    above) that stopped the batch before the run after the last record.
    """

    records: list[store.RunRecord]
    seconds: float
    stopped: str | None = None


class _SetUpFailed(Exception):
    """A run that this machine could not set up or give room to (the message)."""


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
    readable result gives a record saying so; a failure of this machine
    (see above) stops the batch and gives its message in ``stopped``.
    Running a batch again gives the same records (apart from processor
    times), so a retried batch is harmless.
    """
    started = time.monotonic()
    records: list[store.RunRecord] = []
    init = InitFile.parse(job.init_text)
    setting_names = [n for n in job.names if n in SETTINGS]
    program = _program_here(job.program)
    root = _work_root(job)
    try:
        work = tempfile.TemporaryDirectory(prefix="kvcsim-batch-", dir=root)
    except OSError as exc:
        return BatchResult(records, time.monotonic() - started,
                           str(cannot_write(Path(root or tempfile.gettempdir()), exc)))
    stopped = None
    with work:
        workdir = Path(work.name)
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
            except KvcsimError as exc:
                records.append(store.RunRecord(index, "error", 0, 0.0, message=store.first_lines(
                    f"init file not written: {exc}")))
                continue
            try:
                init.write(init_path)
                try:
                    result_path.unlink()
                except FileNotFoundError:
                    pass
            except OSError as exc:
                stopped = str(cannot_write(Path(exc.filename or init_path), exc))
                break
            try:
                records.append(_one_run(job, program, index, workdir, result_path))
            except _SetUpFailed as exc:
                stopped = str(exc)
                break
    return BatchResult(records, time.monotonic() - started, stopped)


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
    outcome = run_program(program, workdir, timeout=job.timeout)
    status = int(outcome.status)
    no_room = no_room_for(result_path, outcome)
    if no_room is not None:
        raise _SetUpFailed(str(cannot_write(result_path, os.strerror(no_room))))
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
