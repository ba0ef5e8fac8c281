"""What a worker does with a batch of runs.

A worker writes each run's init file into one working folder of the batch,
runs the program there with the variable filter narrowed to the requested
outputs, reads those outputs and sends back one record per run.

A failure of the worker's own set-up for a run (its working folder, the
init file it writes, the pipes of the program's output) or a result file
that the program could not write for lack of room (a full disk or quota, a
file size limit) is no fault of the run: the batch stops there and says why,
the run gets no record, and the same sweep started again runs it.
"""

from __future__ import annotations

import errno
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
from .runner import run_program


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


# The errors of a full disk or quota, or of a file size limit, as the
# programs name them in "Error, couldn't write to output file NAME: REASON".
_NO_ROOM_REASONS = tuple(os.strerror(e) for e in (errno.ENOSPC, errno.EFBIG, errno.EDQUOT))
_WRITE_FAILED = "Error, couldn't write to output file "


def _no_room_for(result_path: Path, stderr: str) -> str | None:
    """The reason the program gives for not writing its result file for
    lack of room, if it gives one."""
    for line in stderr.splitlines():
        if not line.startswith(_WRITE_FAILED):
            continue
        name, _, why = line[len(_WRITE_FAILED):].rpartition(": ")
        if why in _NO_ROOM_REASONS and (name == result_path.name or
                                         name.endswith("/" + result_path.name)):
            return why
    return None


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
    no_room = _no_room_for(result_path, outcome.stderr) if status > 0 else None
    if no_room is not None:
        raise _SetUpFailed(str(cannot_write(result_path, no_room)))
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
