"""Parameter sweeps: many runs of one program, on this machine or a Dask cluster.

The driver :func:`sweep` checks the runs and makes their plan
(:mod:`kvcsim.plan`), hands them out in batches (:mod:`kvcsim.batches`) to
the worker processes of this machine or to a Dask cluster
(:mod:`kvcsim.executors`), and writes the records to the output folder in
run order as they arrive (see :mod:`kvcsim.store`), so a sweep of any size
keeps only a bounded number of them in memory, and a sweep interrupted and
started again runs only the runs it has no record of.
"""

from __future__ import annotations

import contextlib
import dataclasses
import math
import os
import signal
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Mapping, Sequence

from . import store
from .batches import BatchJob, BatchResult, run_batch, values_at
from .errors import SweepError, ValueKindError
from .executors import DaskExecutor, LocalExecutor, hold_interrupts
from .folder import cannot_write, check_out
from .initfile import InitFile, filter_for_names
from .naming import readable
from .outputs_nc import check_netcdf_path
from .plan import (SETTINGS, Plan, Text, check_name, check_run_options, make_plan, parse_times,
                   parse_values, range_values, read_samples)
from .programs import default_init_file, file_prefix, find_program, result_file_name
from .progress import Progress
from .scheduler import check_address
from .workfolder import WorkFolder

if TYPE_CHECKING:
    import asyncio

__all__ = [
    "sweep", "run_sweep", "SweepSettings", "SweepSummary", "SweepError", "default_workers",
    "SETTINGS", "Plan",
    "make_plan", "parse_values", "range_values", "parse_times", "read_samples", "Text",
    "check_run_options", "BatchJob", "BatchResult",
    "run_batch", "values_at", "LocalExecutor", "DaskExecutor",
]


# The result format the workers write when the sweep does not keep the
# result files: MAT holds the exact doubles and the parameters (data_1).
READ_FORMAT = "mat"

# A batch aims at about this much work, so that handing it out costs little
# beside its runs; a Dask task costs more to hand out than a local one.
LOCAL_BATCH_SECONDS = 0.25
CLUSTER_BATCH_SECONDS = 1.0
# Early records (waiting for an earlier run) kept at most, in bytes.
BUFFER_BYTES = 64 * 1024 * 1024




@dataclass(frozen=True)
class SweepSettings:
    """What a sweep is asked to do: the arguments of :func:`sweep` in one object.

    Each attribute is the parameter of :func:`sweep` of the same name, as
    given (checked when the sweep starts), with the same default.
    """

    program: str | os.PathLike
    grid: Mapping[str, Iterable[Any]] | None = None
    samples: Sequence[Mapping[str, Any]] | str | os.PathLike | Any = None
    outputs: Sequence[str] = ()
    at: str | Sequence[float] = "end"
    client: Any = None
    out: str | os.PathLike = "sweep"
    workers: int | None = None
    keep_results: bool = False
    progress: bool | None = None
    timeout: float | None = None
    init_file: str | os.PathLike | None = None
    scheduler: str | None = None
    batch_size: int | None = None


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
        """runs.csv as a pandas DataFrame, with the file's numbers bit for bit."""
        import pandas

        try:
            return pandas.read_csv(self.runs_csv, keep_default_na=False,
                                   na_values={c: ["nan"] for c in _numeric_columns(self)},
                                   float_precision="round_trip")
        except UnicodeDecodeError:
            raise store.SweepFolderError(f"{self.runs_csv}: not the runs of a sweep (not UTF-8 "
                                         "text)") from None

    def dataset(self):
        """outputs.nc as an xarray Dataset (outputs over time only)."""
        import xarray

        if self.netcdf is None:
            raise SweepError(f"{self.folder}: the sweep has no outputs over time")
        check_netcdf_path(self.netcdf, SweepError)
        return xarray.open_dataset(self.netcdf)


def _numeric_columns(summary: SweepSummary) -> list[str]:
    description = store.read_sweep_file(summary.folder) or {}
    return list(description.get("output_columns", []))


class _Interrupt:
    """Turns Ctrl-C into a flag the driver checks at its stages and between waits.

    Installed for the whole sweep, so that Ctrl-C at any moment (while the
    folder is set up, a worker is forked or a module imported) is seen: the
    first SIGINT asks the sweep to stop after writing what has arrived; a
    second one raises KeyboardInterrupt at once. A process forked by the
    driver that gets the signal before it sets its own handling ignores it.
    """

    def __init__(self) -> None:
        self.requested = False
        self._old = None
        self._pid = os.getpid()

    def __enter__(self) -> "_Interrupt":
        import threading

        if threading.current_thread() is threading.main_thread():
            self._old = signal.signal(signal.SIGINT, self._handler)
        return self

    def _handler(self, signum, frame) -> None:
        if os.getpid() != self._pid:
            return
        if self.requested:
            raise KeyboardInterrupt
        self.requested = True

    def __exit__(self, *exc) -> None:
        if self._old is not None:
            signal.signal(signal.SIGINT, self._old)

    def stage(self, stage: str) -> None:
        """A stage of the set-up: end the sweep here after Ctrl-C."""
        if self.requested:
            raise KeyboardInterrupt


@contextlib.contextmanager
def _quiet_logs(*prefixes: str) -> Iterator[None]:
    """Only critical messages from the loggers named ``prefix`` and ``prefix.*``."""
    import logging

    names = set(prefixes) | {n for n in logging.root.manager.loggerDict
                             if n.startswith(tuple(p + "." for p in prefixes))}
    loggers = [logging.getLogger(n) for n in sorted(names)]
    levels = [logger.level for logger in loggers]
    for logger in loggers:
        logger.setLevel(logging.CRITICAL)
    try:
        yield
    finally:
        for logger, level in zip(loggers, levels):
            logger.setLevel(level)


def drop_lost_timeouts(loop: asyncio.AbstractEventLoop) -> None:
    """Have an asyncio loop say nothing of a timeout that nobody awaited.

    The Dask client gives up waits of its own as it closes; the timeouts
    they end with are reported (``Future exception was never retrieved``)
    when they are collected, which may be as the process ends, after the
    sweep's last line. Every other report of the loop goes on as before.

    Parameters
    ----------
    loop : asyncio.AbstractEventLoop
        The loop of the Dask client.
    """
    def handler(loop: asyncio.AbstractEventLoop, context: dict[str, Any]) -> None:
        if isinstance(context.get("exception"), TimeoutError) \
                and "never retrieved" in str(context.get("message", "")):
            return
        loop.default_exception_handler(context)

    loop.set_exception_handler(handler)


def default_workers() -> int:
    """The processors this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # pragma: no cover - not Linux
        return max(1, os.cpu_count() or 1)


def sweep(program: str | os.PathLike, grid: Mapping[str, Iterable[Any]] | None = None,
          samples: Sequence[Mapping[str, Any]] | str | os.PathLike | Any = None,
          outputs: Sequence[str] = (),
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
    samples : list of dict, DataFrame or path, optional
        One run per dictionary, per row of a pandas DataFrame or per line
        of a CSV file (a header of names, then one line per run, numbers in
        the init file's C form), each naming the same values. A file given
        by its path runs its numbers bit for bit; read it with pandas'
        ``float_precision="round_trip"`` to do the same.
    outputs : list of str, or str
        Variables (or parameters) whose values are recorded; a text is one
        name.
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
        Worker processes on this machine, at least 1 (None: one per
        processor).
    keep_results : bool
        Keep each run's full result file (every variable, the init file's
        format) as ``out/results/run000042_res.<format>``.
    progress : bool or None
        Show progress on standard error: None shows it on a terminal only.
    timeout : float, optional
        Seconds a run may take, above 0; a longer one is ended and recorded
        as ``timeout``.
    init_file : path, optional
        The init file to start from instead of the program's default one.
    batch_size : int, optional
        Runs per batch, at least 1, instead of sizing batches by the runs'
        duration.

    Returns
    -------
    SweepSummary

    Raises
    ------
    UnknownVariableError, ValueKindError
        A name or value the init file refuses, a method no program runs, a
        worker count, batch size or time limit out of range (before any
        run).
    SweepError
        A sweep that cannot start (grid and samples together, a faulty
        samples file, an output named twice), a worker fault beyond
        retries, or a lost Dask scheduler.
    SweepFolderError
        A folder that holds another sweep, or that another sweep is
        writing (named in the message).
    SweepWriteError
        A file of the folder that could not be written (a full disk); the
        folder keeps whole rows, and the same call completes the sweep.
    KeyboardInterrupt
        After Ctrl-C at any moment of the call, once the records that
        arrived are written.
    """
    return run_sweep(SweepSettings(
        program=program, grid=grid, samples=samples, outputs=outputs, at=at, client=client,
        out=out, workers=workers, keep_results=keep_results, progress=progress,
        timeout=timeout, init_file=init_file, scheduler=scheduler, batch_size=batch_size))


def run_sweep(settings: SweepSettings) -> SweepSummary:
    """Run the sweep that ``settings`` describes, as :func:`sweep` does."""
    if isinstance(settings.outputs, str):
        # one name, not its letters
        settings = dataclasses.replace(settings, outputs=[settings.outputs])
    check_out(settings.out, "out")
    if settings.scheduler is not None:
        check_address(settings.scheduler)
    with _Interrupt() as interrupt:
        with contextlib.ExitStack() as cleanup:
            summary = _sweep(interrupt, cleanup, settings)
    if interrupt.requested:
        raise KeyboardInterrupt   # Ctrl-C while the sweep ended
    return summary


def _sweep(interrupt: _Interrupt, cleanup: contextlib.ExitStack,
           settings: SweepSettings) -> SweepSummary:
    """The sweep itself, as ``settings`` describes it.

    ``interrupt`` is the Ctrl-C flag, checked at each stage; ``cleanup``
    releases the folder's lock and closes its files however the sweep ends.
    """
    interrupt.stage("start")
    check_run_options(settings.workers, settings.batch_size, settings.timeout)
    program_path = find_program(settings.program)
    init_path = (Path(settings.init_file) if settings.init_file is not None
                 else default_init_file(program_path))
    init = InitFile.read(init_path)
    original_text = init.text()
    plan = make_plan(init, settings.grid, settings.samples)
    outputs = list(settings.outputs)
    for name in outputs:
        check_name(name)
        kind = init.kind(name)
        if kind == "string":
            raise ValueKindError(f"{name}: a String variable cannot be an output of a sweep")
    if len(set(outputs)) != len(outputs):
        raise SweepError("an output is named twice")
    times = parse_times(settings.at)
    prefix = file_prefix(program_path)

    # The template every run starts from.
    template = InitFile.parse(original_text)
    if settings.keep_results:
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
    client = settings.client
    own_client = None
    if client is None and settings.scheduler is not None:
        from distributed import Client

        # The client's own log lines (its reconnect attempts, with
        # tracebacks, some logged as asyncio's) would bury the one line
        # a lost scheduler gets.
        cleanup.enter_context(_quiet_logs("distributed", "asyncio"))
        # Connected before the folder is made: a scheduler that cannot be
        # reached leaves nothing behind.
        client = own_client = Client(settings.scheduler)
        drop_lost_timeouts(own_client.loop.asyncio_loop)
        cleanup.callback(own_client.close)   # once more, when the sweep ends before its runs
    if times is not None:
        # Loaded before the folder is made: a library that cannot be loaded
        # (too little memory to map it) leaves nothing behind.
        import netCDF4  # noqa: F401
    folder = Path(settings.out)
    if times is not None:
        check_netcdf_path(folder / store.NETCDF_FILE, SweepError)
    description = {
        "kvcsim_sweep": 1,
        "program": readable(Path(program_path).name),
        "init_file_sha256": store.digest_text(original_text),
        "outputs": outputs,
        "at": "end" if times is None else [store.format_number(t) for t in times],
        "keep_results": bool(settings.keep_results),
        **plan.describe(),
    }
    _, output_columns = store.unique_columns(plan.names, outputs)
    description["output_columns"] = output_columns if times is None else []
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except FileExistsError:
        raise store.SweepFolderError(f"{folder}: a file, not a folder") from None
    cleanup.callback(store.FolderLock.acquire(folder).release)
    found = store.read_sweep_file(folder)
    if found is not None and found != description:
        raise store.SweepFolderError(
            f"{folder} holds another sweep (its {store.SWEEP_FILE} differs); use another "
            "output folder or remove this one")
    if found is None:
        # A new sweep: the names it writes are free, or hold files of the
        # user's, which it does not write over.
        names = [store.RUNS_FILE, store.PENDING_FILE]
        names += [store.NETCDF_FILE] if times is not None else []
        names += [store.RESULTS_FOLDER] if settings.keep_results else []
        for name in names:
            if os.path.lexists(folder / name):
                raise store.SweepFolderError(f"{folder} holds a {name} of no known sweep; use "
                                             "another output folder or remove it")
        store.write_sweep_file(folder, description)
    interrupt.stage("folder")

    writer = store.RunsWriter(
        folder, len(plan), plan.names, outputs, plan.values, times, plan.kinds,
        {"program": readable(Path(program_path).name), "source": "kvcsim sweep",
         "description": "outputs of a sweep over time; run i is row i of runs.csv"})
    with hold_interrupts():     # the netCDF writer is a forked process
        writer.open()
    cleanup.callback(writer.close, False, True)   # closed once, by the first call
    if settings.keep_results:
        writer.set_result_suffix(result_format)
    before = writer.next_index + len(writer.done_indices())
    todo = _missing(writer.next_index, len(plan), writer.done_indices())
    bar = Progress(len(plan), before, writer.failed, enabled=settings.progress)

    job_base = dict(program=str(program_path), init_name=f"{prefix}_init.txt",
                    result_name=result_file_name(prefix, result_format if result_format !=
                                                 "empty" else "plt"),
                    init_text=template.text(), names=tuple(plan.names),
                    outputs=tuple(outputs), times=None if times is None else tuple(times),
                    timeout=settings.timeout, keep_results=bool(settings.keep_results))
    work_folder = None
    executor = None
    finished = False
    ran = 0
    try:
        interrupt.stage("opened")
        if client is not None:
            executor = DaskExecutor(client)
            batch_seconds = CLUSTER_BATCH_SECONDS
        else:
            try:
                work_folder = WorkFolder.make()
            except OSError as exc:
                raise cannot_write(Path(exc.filename or tempfile.gettempdir()), exc) from None
            job_base["work_root"] = str(work_folder.path)
            executor = LocalExecutor(settings.workers or default_workers())
            batch_seconds = LOCAL_BATCH_SECONDS
        record_bytes = 400 + 8 * len(outputs) * (1 if times is None else len(times))
        buffer_limit = max(1000, BUFFER_BYTES // record_bytes)
        interrupt.stage("started")
        ran = _drive(plan, todo, executor, writer, bar, job_base, batch_seconds,
                     settings.batch_size, buffer_limit, interrupt)
        finished = writer.next_index >= len(plan)
        interrupt.stage("done")
    finally:
        # After another error, a failure to close (the same full disk, a
        # lost scheduler) is not reported over it.
        error = sys.exc_info()[1]
        after_error = error is not None and not isinstance(error, KeyboardInterrupt)
        try:
            if executor is not None:
                executor.close()
            if own_client is not None:
                own_client.close()
        except Exception:
            if not after_error:
                raise
        finally:
            bar.close()
            writer.close(finished, after_error)
            if work_folder is not None:
                work_folder.remove()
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
        stopped = None
        for _, result in executor.wait(0.2):
            runs_timed += len(result.records)
            seconds_timed += result.seconds
            for record in result.records:
                writer.add(record)
            ran += len(result.records)
            bar.update(writer.next_index + writer.pending_count, writer.failed)
            stopped = stopped or result.stopped
        if stopped is not None:
            # This machine could not set up a run or give it room: the run
            # is not recorded, so that the same sweep started again runs it.
            raise store.SweepWriteError(stopped)
        if interrupt.requested and not executor.cluster:
            break
    return ran
