"""The files of a sweep's output folder, written as runs complete.

A sweep's folder holds:

``sweep.json``
    what the sweep is (program, its init file's digest, the parameters and
    their values, the outputs, the times); a second start with the same
    command compares it before it resumes.
``runs.csv``
    one row per run, in run order: ``run``, the parameter values,
    ``status``, ``exit_status``, ``cpu_seconds``, the outputs at the end
    (when ``at="end"``) and ``message`` (the first lines of the standard
    error of a failed run).
``outputs.nc``
    for outputs over time: a netCDF classic file with dimensions
    ``run`` x ``time``, one variable per output and one per parameter.
``results/``
    with ``keep_results``: the full result file of each run.
``.pending.csv``
    only while a sweep is unfinished: rows that completed ahead of an
    earlier run still missing when the sweep was interrupted.
``.lock``
    only while a driver writes the folder: its process id and host. A
    second driver on the same folder is refused.

Rows reach ``runs.csv`` strictly in run order, so an interrupted sweep
leaves a prefix of the runs (plus the few pending ones); the rows that
arrive early wait in a buffer whose size the caller bounds.

A write that fails (a full disk, a file size limit) leaves every file as it
was before that write: whole rows after the header, no working file, so
that the same sweep started again after space was freed completes it.
"""

from __future__ import annotations

import csv
import errno
import fcntl
import hashlib
import io
import json
import math
import multiprocessing
import os
import re
import signal
import socket
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Sequence

import numpy as np

from .errors import KvcsimError

RUNS_FILE = "runs.csv"
SWEEP_FILE = "sweep.json"
NETCDF_FILE = "outputs.nc"
PENDING_FILE = ".pending.csv"
LOCK_FILE = ".lock"
RESULTS_FOLDER = "results"

# Columns of runs.csv that are not parameters or outputs.
STATUS_COLUMNS = ("status", "exit_status", "cpu_seconds")
MESSAGE_COLUMN = "message"
INDEX_COLUMN = "run"

# A message keeps at most this many lines and characters of standard error.
MESSAGE_LINES = 3
MESSAGE_CHARS = 400


class SweepFolderError(KvcsimError):
    """The output folder holds something other than this sweep's files, or
    another driver writes it."""


class SweepWriteError(KvcsimError):
    """A file of the output folder could not be written (a full disk, a file
    size limit); the folder keeps what was written before."""


# Errors of a disk or a quota that is full, or of a file size limit.
_NO_ROOM = (errno.ENOSPC, errno.EFBIG, errno.EDQUOT)


def _cannot_write(path: Path, exc: BaseException | str) -> SweepWriteError:
    when = "once there is room" if isinstance(exc, str) or getattr(exc, "errno", None) in \
        _NO_ROOM else "once it can write there"
    return SweepWriteError(f"{path}: cannot be written: {_reason(exc)}; the runs recorded "
                           f"before are kept, and the same sweep started again ({when}) "
                           "completes it")


def _reason(exc: BaseException | str) -> str:
    if isinstance(exc, str):
        return exc
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror
    return str(exc) or type(exc).__name__


def _write_all(fd: int, data: bytes) -> None:
    """Write every byte (a write may take only a part of them)."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _remove(path: Path) -> None:
    try:
        path.unlink()
    except OSError:
        pass


@dataclass
class RunRecord:
    """The outcome of one run, as a worker hands it back.

    Attributes
    ----------
    index : int
        The run's index in the sweep.
    status : str
        ``"ok"``, ``"failed"`` (non-zero exit status), ``"timeout"`` or
        ``"error"`` (the run ended well but its result could not be read).
    exit_status : int
        The program's exit status; minus the signal number when a signal
        ended it.
    cpu_seconds : float
        Processor time of the program (user and system).
    values : numpy.ndarray or None
        At the end: one value per output. Over time: an array of
        times x outputs. NaN where the run gave none.
    message : str
        The first lines of standard error of a run that did not succeed.
    result_bytes : bytes or None
        The full result file, when the sweep keeps them.
    """

    index: int
    status: str
    exit_status: int
    cpu_seconds: float
    values: Any = None
    message: str = ""
    result_bytes: bytes | None = None


def format_number(value: float) -> str:
    """Shortest text that reads back as the same double (C locale)."""
    value = float(value)
    if math.isnan(value):
        return "nan"
    return repr(value)


def format_value(value: Any) -> str:
    """A parameter value as runs.csv writes it."""
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return format_number(value)
    return str(value)


def first_lines(text: str) -> str:
    """The first non-empty lines of a program's message, on one line."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    joined = " | ".join(lines[:MESSAGE_LINES])
    if len(joined) > MESSAGE_CHARS:
        joined = joined[: MESSAGE_CHARS - 3] + "..."
    return joined


def unique_columns(parameters: Sequence[str], outputs: Sequence[str]) -> tuple[list[str], list[str]]:
    """Column names of runs.csv for the parameters and the outputs.

    A name that is also a column of the sweep's own (``run``, ``status``
    ...) or, for an output, also a parameter gets a suffix (``@param``,
    ``@output``) so that every column name is unique.
    """
    fixed = {INDEX_COLUMN, MESSAGE_COLUMN, *STATUS_COLUMNS}
    param_cols = [name + "@param" if name in fixed else name for name in parameters]
    taken = fixed | set(param_cols)
    output_cols = [name + "@output" if name in taken else name for name in outputs]
    return param_cols, output_cols


def digest_text(text: str) -> str:
    """SHA-256 of a text's UTF-8 bytes, in hexadecimal."""
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def write_sweep_file(folder: Path, description: dict[str, Any]) -> None:
    """Write sweep.json (sorted keys, so equal sweeps give equal files)."""
    _write_atomic(folder / SWEEP_FILE, (json.dumps(description, indent=1, sort_keys=True,
                                                   ensure_ascii=False) + "\n").encode("utf-8"))


def read_sweep_file(folder: Path) -> dict[str, Any] | None:
    """The sweep.json of a folder, or None when there is none."""
    path = folder / SWEEP_FILE
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    try:
        return json.loads(text)
    except ValueError as exc:
        raise SweepFolderError(f"{path}: not a sweep description ({exc})") from None


def _write_atomic(path: Path, data: bytes) -> None:
    """Replace a file by a whole new content, or leave it as it was."""
    tmp = path.with_name("." + path.name + ".tmp")
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        try:
            _write_all(fd, data)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except OSError as exc:
        _remove(tmp)
        raise _cannot_write(path, exc) from None


class FolderLock:
    """The one driver that writes an output folder: a lock on its file .lock.

    The lock (``flock``) belongs to the open file: the system drops it when
    the driver ends however it ends, a second sweep in the same process is
    refused like one in another process, and the processes the driver forks
    close their copy at once, so that a worker that outlives a killed driver
    does not hold the folder. The file says who holds it (process id and
    host), for the message that refuses a second driver.
    """

    def __init__(self, path: Path, fd: int | None) -> None:
        self.path = path
        self._fd = fd

    @classmethod
    def acquire(cls, folder: Path) -> "FolderLock":
        """Lock ``folder`` or raise SweepFolderError naming the driver that holds it."""
        path = folder / LOCK_FILE
        while True:
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
            except OSError as exc:
                raise _cannot_write(path, exc) from None
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as exc:
                if exc.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                    holder = _lock_holder(fd)
                    os.close(fd)
                    raise SweepFolderError(
                        f"{folder} is being written by another sweep ({holder}); wait until "
                        "it ends, or use another output folder") from None
                os.close(fd)
                if exc.errno in (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS):
                    return cls(path, None)  # a file system without locks
                raise _cannot_write(path, exc) from None
            # The driver before may have removed the file between its open
            # and the lock: then the lock is on a file nobody else sees.
            try:
                same = os.path.samestat(os.fstat(fd), os.stat(path))
            except FileNotFoundError:
                same = False
            if same:
                break
            os.close(fd)
        try:
            os.ftruncate(fd, 0)
            _write_all(fd, f"process {os.getpid()} on {socket.gethostname()}\n".encode("utf-8"))
        except OSError:
            pass  # the lock holds without the note
        _HELD_LOCKS.add(fd)
        return cls(path, fd)

    def release(self) -> None:
        """Remove the lock file and drop the lock."""
        if self._fd is not None:
            fd, self._fd = self._fd, None
            _remove(self.path)
            _HELD_LOCKS.discard(fd)
            os.close(fd)


# Descriptors of the folder locks this process holds; a forked child closes
# its copies, so that only the driver holds a lock.
_HELD_LOCKS: set[int] = set()


def _close_held_locks() -> None:  # pragma: no cover - runs in a child
    for fd in _HELD_LOCKS:
        try:
            os.close(fd)
        except OSError:
            pass
    _HELD_LOCKS.clear()


os.register_at_fork(after_in_child=_close_held_locks)


def _lock_holder(fd: int) -> str:
    try:
        text = os.pread(fd, 200, 0).decode("utf-8", "replace").strip()
    except OSError:
        text = ""
    return text or "a process that has not yet written its name"


def _complete_text(path: Path) -> str:
    """A text file's content up to its last complete line.

    A driver killed while it wrote a row leaves a part of a line; it is cut
    off here (and from the file), so the row is written again.
    """
    data = path.read_bytes()
    end = data.rfind(b"\n") + 1
    if end != len(data):
        with open(path, "r+b") as f:
            f.truncate(end)
        data = data[:end]
    return data.decode("utf-8")


def _read_rows(path: Path, header: list[str]) -> list[list[str]]:
    """Rows of a runs file, checking its header."""
    text = _complete_text(path)
    if not text:
        return []
    reader = csv.reader(io.StringIO(text, newline=""))
    found = next(reader, None)
    if found != header:
        raise SweepFolderError(
            f"{path}: its columns {found} are not those of this sweep {header}; "
            "use another output folder or remove this one")
    return [row for row in reader]


class RunsWriter:
    """Writes runs.csv (and outputs.nc) in run order as records arrive.

    Records may arrive in any order; each is kept until every run before it
    is written. ``pending_count`` tells the caller how many wait, so that it
    can stop handing out work while one slow run holds the others back.

    Parameters
    ----------
    folder : Path
        The sweep's output folder (created beforehand).
    total : int
        The number of runs of the sweep.
    parameter_names, output_names : sequence of str
        Names as the user gave them.
    parameter_values : callable
        ``parameter_values(index)`` gives the run's parameter values in the
        order of ``parameter_names``.
    times : sequence of float or None
        The times of outputs over time; None for values at the end.
    netcdf_attributes : dict
        Global attributes of outputs.nc.
    """

    def __init__(self, folder: Path, total: int, parameter_names: Sequence[str],
                 output_names: Sequence[str], parameter_values, times: Sequence[float] | None,
                 parameter_kinds: Sequence[str], netcdf_attributes: dict[str, str]) -> None:
        self.folder = folder
        self.total = total
        self.parameter_names = list(parameter_names)
        self.output_names = list(output_names)
        self.parameter_values = parameter_values
        self.times = None if times is None else np.asarray(times, dtype=float)
        param_cols, output_cols = unique_columns(self.parameter_names, self.output_names)
        self.header = [INDEX_COLUMN, *param_cols, *STATUS_COLUMNS]
        if self.times is None:
            self.header += output_cols
        self.header.append(MESSAGE_COLUMN)
        self.next_index = 0
        self.failed = 0
        self._waiting: dict[int, RunRecord] = {}
        self._done_ahead: set[int] = set()
        self._runs_path = folder / RUNS_FILE
        self._fd: int | None = None
        self._size = 0
        self._closed = False
        self._netcdf = None
        self._parameter_kinds = list(parameter_kinds)
        self._netcdf_attributes = netcdf_attributes

    # -- resuming -------------------------------------------------------
    def open(self) -> None:
        """Open the files, continuing those of an interrupted sweep."""
        written: list[list[str]] = []
        if self._runs_path.exists():
            written = _read_rows(self._runs_path, self.header)
        for position, row in enumerate(written):
            if row[0] != str(position):
                raise SweepFolderError(
                    f"{self._runs_path}: row {position + 2} holds run {row[0]}, expected run "
                    f"{position}; the file was changed by hand")
            if row[self.header.index("status")] != "ok":
                self.failed += 1
        if len(written) > self.total:
            raise SweepFolderError(f"{self._runs_path}: more rows than the sweep has runs")
        self.next_index = len(written)
        pending_path = self.folder / PENDING_FILE
        if pending_path.exists():
            for row in _read_rows(pending_path, self.header):
                index = int(row[0])
                if self.next_index <= index < self.total:
                    self._done_ahead.add(index)
                    self._waiting[index] = _RowRecord(row)
                    if row[self.header.index("status")] != "ok":
                        self.failed += 1
        try:
            self._fd = os.open(self._runs_path,
                               os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
            self._size = os.fstat(self._fd).st_size
        except OSError as exc:
            raise _cannot_write(self._runs_path, exc) from None
        if self._size == 0:
            # A new file, or one whose header a full disk cut off: no row
            # is ever written without the header before it.
            try:
                self._append([self.header])
            except SweepWriteError:
                self._close_runs()
                _remove(self._runs_path)
                raise
        if self.times is not None:
            try:
                self._open_netcdf()
            except BaseException:
                self._close_runs()
                raise

    def done_indices(self) -> set[int]:
        """Runs already recorded beyond the written prefix (from .pending.csv)."""
        return set(self._done_ahead)

    # -- writing --------------------------------------------------------
    @property
    def pending_count(self) -> int:
        """Records received that wait for an earlier run."""
        return len(self._waiting)

    def add(self, record: RunRecord) -> None:
        """Take one run's record; write every record now in order."""
        if record.index < self.next_index or record.index in self._waiting:
            return  # a retried batch brings a run again: keep the first
        if record.result_bytes is not None:
            self._keep_result(record)
            record.result_bytes = None
        if record.status != "ok":
            self.failed += 1
        self._waiting[record.index] = record
        self._write_ready()

    def _write_ready(self) -> None:
        # The records leave the buffer only once their rows are on disk: a
        # write that fails keeps them for .pending.csv.
        ready = []
        index = self.next_index
        while index in self._waiting:
            ready.append(self._waiting[index])
            index += 1
        if not ready:
            return
        rows = []
        for record in ready:
            if isinstance(record, _RowRecord):
                rows.append(record.row)
            else:
                self._write_netcdf(record)
                rows.append(self._row(record))
        self._sync_netcdf()
        self._append(rows)
        for written in range(self.next_index, index):
            del self._waiting[written]
        self.next_index = index

    def _append(self, rows: list[list[str]]) -> None:
        """Append whole rows to runs.csv, or none: a failed write is cut off."""
        buffer = io.StringIO()
        csv.writer(buffer, lineterminator="\n").writerows(rows)
        data = buffer.getvalue().encode("utf-8")
        try:
            _write_all(self._fd, data)
        except OSError as exc:
            try:
                os.ftruncate(self._fd, self._size)
            except OSError:
                pass  # a part of a line is cut off when the sweep resumes
            raise _cannot_write(self._runs_path, exc) from None
        self._size += len(data)

    def flush(self) -> None:
        """Put written rows on disk (each row is written as it is made)."""
        self._sync_netcdf()

    def _sync_netcdf(self) -> None:
        if self._netcdf is not None:
            try:
                self._netcdf.sync()
            except (OSError, RuntimeError) as exc:
                raise _cannot_write(self.folder / NETCDF_FILE, exc) from None

    def _row(self, record: RunRecord) -> list[str]:
        row = [str(record.index)]
        row += [format_value(v) for v in self.parameter_values(record.index)]
        row += [record.status, str(record.exit_status), f"{record.cpu_seconds:.6f}"]
        if self.times is None:
            values = record.values
            if values is None:
                row += ["nan"] * len(self.output_names)
            else:
                row += [format_number(v) for v in values]
        row.append(record.message)
        return row

    def _keep_result(self, record: RunRecord) -> None:
        folder = self.folder / RESULTS_FOLDER
        try:
            folder.mkdir(exist_ok=True)
        except OSError as exc:
            raise _cannot_write(folder, exc) from None
        _write_atomic(folder / kept_result_name(record.index, self._result_suffix),
                      record.result_bytes)

    _result_suffix = "res"

    def set_result_suffix(self, suffix: str) -> None:
        """File name extension of the kept result files (the format)."""
        self._result_suffix = suffix

    # -- closing --------------------------------------------------------
    def close(self, finished: bool, after_error: bool = False) -> None:
        """Close the files.

        An unfinished sweep keeps its early records in .pending.csv (their
        netCDF rows are written in place), so that a resumed sweep does not
        run them again; a finished one removes that file. With
        ``after_error`` (the sweep ends by another error) a failure to keep
        them is not raised: those runs run again when the sweep resumes.
        """
        if self._closed:
            return
        self._closed = True
        pending_path = self.folder / PENDING_FILE
        try:
            if not finished and self._waiting and self._fd is not None:
                rows = []
                for index in sorted(self._waiting):
                    record = self._waiting[index]
                    if isinstance(record, _RowRecord):
                        rows.append(record.row)
                    else:
                        self._write_netcdf(record)
                        rows.append(self._row(record))
                self._sync_netcdf()
                buffer = io.StringIO()
                writer = csv.writer(buffer, lineterminator="\n")
                writer.writerow(self.header)
                writer.writerows(rows)
                _write_atomic(pending_path, buffer.getvalue().encode("utf-8"))
            elif self.next_index >= self.total and pending_path.exists():
                pending_path.unlink()
        except (SweepWriteError, OSError) as exc:
            if not after_error:
                if isinstance(exc, OSError):
                    raise _cannot_write(pending_path, exc) from None
                raise
        finally:
            netcdf, self._netcdf = self._netcdf, None
            self._close_runs()
            if netcdf is not None:
                try:
                    netcdf.close()
                except (OSError, RuntimeError) as exc:
                    if not after_error:
                        raise _cannot_write(self.folder / NETCDF_FILE, exc) from None

    def _close_runs(self) -> None:
        if self._fd is not None:
            fd, self._fd = self._fd, None
            os.close(fd)

    # -- netCDF ---------------------------------------------------------
    def _open_netcdf(self) -> None:
        import netCDF4

        path = self.folder / NETCDF_FILE
        if self.next_index + len(self._done_ahead) > 0:
            if not path.exists():
                raise SweepFolderError(f"{path} is missing, but {self._runs_path} records runs; "
                                       "remove the folder to start the sweep again")
        else:
            self._create_netcdf(path)
        try:
            self._netcdf = netCDF4.Dataset(path, "a")
        except (OSError, RuntimeError) as exc:
            raise SweepFolderError(f"{path}: not readable as netCDF ({_reason(exc)}); remove "
                                   "the folder to start the sweep again") from None
        self._netcdf.set_auto_mask(False)

    def _create_netcdf(self, path: Path) -> None:
        """Write a new outputs.nc (fill values, the parameters) whole, or none.

        The netCDF library may crash the process when a write fails (a
        full disk while it fills the file): a child process writes the file
        under a working name, and only a file it finished becomes
        outputs.nc.
        """
        tmp = path.with_name("." + path.name + ".tmp")
        context = multiprocessing.get_context("fork")
        receive, send = context.Pipe(duplex=False)
        child = context.Process(target=self._netcdf_child, args=(tmp, send), daemon=True)
        try:
            try:
                child.start()
            finally:
                send.close()
            try:
                fault = receive.recv()
            except EOFError:
                child.join()
                code = child.exitcode
                fault = (f"the netCDF library ended by signal {signal.Signals(-code).name}"
                         if code is not None and code < 0 else f"the writer ended with {code}")
            child.join()
            if fault is not None:
                raise _cannot_write(path, fault)
            os.replace(tmp, path)
        except BaseException as exc:
            # The child first, so that it makes no file after this.
            if child.is_alive():
                child.kill()
                child.join()
            _remove(tmp)
            if isinstance(exc, OSError):
                raise _cannot_write(path, exc) from None
            raise
        finally:
            receive.close()

    def _netcdf_child(self, tmp: Path, send) -> None:  # pragma: no cover - runs in a child
        try:
            self._write_new_netcdf(tmp)
            fault = None
        except BaseException as exc:  # noqa: B902 - every failure goes to the driver
            fault = _reason(exc)
        try:
            send.send(fault)
        finally:
            os._exit(0)

    def _write_new_netcdf(self, tmp: Path) -> None:
        import netCDF4

        ds = netCDF4.Dataset(tmp, "w", format="NETCDF3_64BIT_OFFSET")
        try:
            ds.set_fill_on()
            ds.createDimension("run", self.total)
            ds.createDimension("time", len(self.times))
            for key in sorted(self._netcdf_attributes):
                ds.setncattr(key, self._netcdf_attributes[key])
            run = ds.createVariable("run", "i4", ("run",))
            run.long_name = "index of the run (row of runs.csv)"
            run[:] = np.arange(self.total, dtype=np.int32)
            time = ds.createVariable("time", "f8", ("time",))
            time.long_name = "time"
            time[:] = self.times
            param_vars, output_vars = netcdf_names(self.parameter_names, self.output_names)
            strlen_dims = 0
            for name, var_name, kind in zip(self.parameter_names, param_vars,
                                            self._parameter_kinds):
                if kind == "string":
                    length = max(1, max(len(str(v).encode("utf-8")) for v in
                                        self._all_values(name)))
                    dim = f"strlen{strlen_dims}"
                    strlen_dims += 1
                    ds.createDimension(dim, length)
                    var = ds.createVariable(var_name, "S1", ("run", dim))
                    var._Encoding = "utf-8"  # xarray reads the texts as str
                else:
                    var = ds.createVariable(var_name, "i4" if kind in ("integer", "boolean")
                                            else "f8", ("run",))
                var.kvcsim_name = name
                var.kvcsim_role = "parameter"
            for name, var_name in zip(self.output_names, output_vars):
                var = ds.createVariable(var_name, "f8", ("run", "time"), fill_value=np.nan)
                var.kvcsim_name = name
                var.kvcsim_role = "output"
                var.long_name = f"{name} over time; NaN for a run that gave no value"
            self._write_parameters(ds, param_vars)
        finally:
            ds.close()

    def _all_values(self, name: str) -> Iterable[Any]:
        column = self.parameter_names.index(name)
        for index in range(self.total):
            yield self.parameter_values(index)[column]

    def _write_parameters(self, ds, param_vars: list[str]) -> None:
        # In blocks, so that a sweep of many runs needs no column of them all.
        block = 4096
        for start in range(0, self.total, block):
            stop = min(self.total, start + block)
            rows = [self.parameter_values(i) for i in range(start, stop)]
            for column, (var_name, kind) in enumerate(zip(param_vars, self._parameter_kinds)):
                values = [row[column] for row in rows]
                var = ds.variables[var_name]
                if kind == "string":
                    width = var.shape[1]
                    data = np.zeros((len(values), width), dtype="S1")
                    for k, v in enumerate(values):
                        raw = str(v).encode("utf-8")
                        data[k, :len(raw)] = np.frombuffer(raw, dtype="S1")
                    var[start:stop, :] = data
                else:
                    var[start:stop] = np.asarray([float(v) if kind == "real" else int(v)
                                                  for v in values])

    def _write_netcdf(self, record: RunRecord) -> None:
        if self._netcdf is None or record.values is None:
            return
        _, output_vars = netcdf_names(self.parameter_names, self.output_names)
        values = np.asarray(record.values, dtype=float)
        try:
            for column, var_name in enumerate(output_vars):
                self._netcdf.variables[var_name][record.index, :] = values[:, column]
        except (OSError, RuntimeError) as exc:
            raise _cannot_write(self.folder / NETCDF_FILE, exc) from None


class _RowRecord:
    """A row read back from .pending.csv, waiting for its turn."""

    def __init__(self, row: list[str]) -> None:
        self.row = row


def kept_result_name(index: int, suffix: str) -> str:
    """File name of a kept result file in results/."""
    return f"run{index:06d}_res.{suffix}"


_NETCDF_FIRST = re.compile(r"[A-Za-z0-9_\x80-\U0010ffff]")


def netcdf_name(name: str) -> str:
    """A netCDF variable name for a variable name.

    netCDF names start with a letter, a digit, an underscore or a non-ASCII
    character and contain no '/'; other names (``'高さ'``) get a leading
    underscore, a '/' becomes '_'. The exact name is kept in the variable's
    attribute ``kvcsim_name``.
    """
    text = name.replace("/", "_").rstrip(" ")
    if not text or not _NETCDF_FIRST.match(text):
        text = "_" + text
    return text


def netcdf_names(parameters: Sequence[str], outputs: Sequence[str]) -> tuple[list[str], list[str]]:
    """Unique netCDF variable names of the parameters and the outputs."""
    taken = {"run", "time"}
    param_vars = []
    for name in parameters:
        var = netcdf_name(name)
        if var in taken:
            var += "@param"
        taken.add(var)
        param_vars.append(var)
    output_vars = []
    for name in outputs:
        var = netcdf_name(name)
        if var in taken:
            var += "@output"
        taken.add(var)
        output_vars.append(var)
    return param_vars, output_vars
