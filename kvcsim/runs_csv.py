"""runs.csv: one row per run of a sweep, written strictly in run order.

Records arrive in any order; a record waits until every run before it is
written, so an interrupted sweep leaves a prefix of the runs. The records
still waiting then go to .pending.csv, which the resumed sweep reads back.
Outputs over time go to outputs.nc (:mod:`kvcsim.outputs_nc`) as their rows
are written.
"""

from __future__ import annotations

import csv
import io
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, Sequence

import numpy as np

from .errors import SweepFolderError, SweepWriteError
from .folder import cannot_write, reason, remove, runs_rows, runs_text, write_all, write_atomic
from .naming import (NETCDF_FILE, PENDING_FILE, RESULTS_FOLDER, RUNS_FILE, format_number,
                     format_value, kept_result_name, runs_header, unique_columns)
from .outputs_nc import OutputsWriter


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


class _RowRecord:
    """A row read back from .pending.csv, waiting for its turn."""

    def __init__(self, row: list[str]) -> None:
        self.row = row


def _read_rows(path: Path, header: list[str]) -> tuple[list[list[str]], int]:
    """The rows of a runs file, checked, and the length of its whole lines.

    The file is only read: a driver killed while it wrote a row leaves a
    part of a line, which the caller cuts off (so that the row is written
    again) once every check has passed. A file that is not the runs of this
    sweep (another encoding, other columns, lines of other lengths) is
    refused as it is.
    """
    try:
        data = path.read_bytes()
    except OSError as exc:
        raise SweepFolderError(f"{path}: cannot be read: {reason(exc)}") from None
    end = data.rfind(b"\n") + 1
    text = runs_text(path, data, SweepFolderError)
    if not end:
        return [], 0
    rows = runs_rows(path, text[:text.rindex("\n") + 1], SweepFolderError)
    if rows[0] != header:
        raise SweepFolderError(
            f"{path}: its columns {rows[0]} are not those of this sweep {header}; "
            "use another output folder or remove this one")
    return rows[1:], end


def _csv_text(rows: Iterable[list[str]]) -> bytes:
    """Rows as runs.csv writes them (UTF-8, lines ended by a line feed)."""
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerows(rows)
    return buffer.getvalue().encode("utf-8")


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
    parameter_kinds : sequence of str
        The kind of each parameter (``real``, ``integer``, ``boolean``,
        ``string``).
    netcdf_attributes : dict
        Global attributes of outputs.nc.
    """

    def __init__(self, folder: Path, total: int, parameter_names: Sequence[str],
                 output_names: Sequence[str], parameter_values: Callable[[int], Sequence[Any]],
                 times: Sequence[float] | None, parameter_kinds: Sequence[str],
                 netcdf_attributes: dict[str, str]) -> None:
        self.folder = folder
        self.total = total
        self.parameter_names = list(parameter_names)
        self.output_names = list(output_names)
        self.parameter_values = parameter_values
        self.times = None if times is None else np.asarray(times, dtype=float)
        param_cols, output_cols = unique_columns(self.parameter_names, self.output_names)
        self.header = runs_header(param_cols, output_cols, at_end=self.times is None)
        self.next_index = 0
        self.failed = 0
        self._waiting: dict[int, RunRecord | _RowRecord] = {}
        self._done_ahead: set[int] = set()
        self._runs_path = folder / RUNS_FILE
        self._fd: int | None = None
        self._size = 0
        self._closed = False
        self._outputs: OutputsWriter | None = None
        self._parameter_kinds = list(parameter_kinds)
        self._netcdf_attributes = netcdf_attributes

    # -- resuming -------------------------------------------------------
    def open(self) -> None:
        """Open the files, continuing those of an interrupted sweep."""
        # Both files are read and checked before anything changes either.
        written: list[list[str]] = []
        whole = 0
        if self._runs_path.exists():
            written, whole = _read_rows(self._runs_path, self.header)
        status = self.header.index("status")
        for position, row in enumerate(written):
            if row[0] != str(position):
                raise SweepFolderError(
                    f"{self._runs_path}: row {position + 2} holds run {row[0]}, expected run "
                    f"{position}; the file was changed by hand")
        if len(written) > self.total:
            raise SweepFolderError(f"{self._runs_path}: more rows than the sweep has runs")
        pending_path = self.folder / PENDING_FILE
        pending: list[list[str]] = []
        if pending_path.exists():
            pending = _read_rows(pending_path, self.header)[0]
            for number, row in enumerate(pending, start=2):
                if not (row[0].isascii() and row[0].isdigit()):
                    raise SweepFolderError(f"{pending_path}: line {number} holds no run number; "
                                           "the file was changed by hand")
        self.failed = sum(1 for row in written if row[status] != "ok")
        self.next_index = len(written)
        for row in pending:
            index = int(row[0])
            if self.next_index <= index < self.total:
                self._done_ahead.add(index)
                self._waiting[index] = _RowRecord(row)
                if row[status] != "ok":
                    self.failed += 1
        try:
            self._fd = os.open(self._runs_path,
                               os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
            self._size = os.fstat(self._fd).st_size
            if self._size > whole:
                # A part of a line that a killed driver left: cut off.
                os.ftruncate(self._fd, whole)
                self._size = whole
        except OSError as exc:
            self._close_runs()
            raise cannot_write(self._runs_path, exc) from None
        if self._size == 0:
            # A new file, or one whose header a full disk cut off: no row
            # is ever written without the header before it.
            try:
                self._append([self.header])
            except SweepWriteError:
                self._close_runs()
                remove(self._runs_path)
                raise
        if self.times is not None:
            outputs = OutputsWriter(self.folder / NETCDF_FILE, self.total, self.times,
                                    self.parameter_names, self.output_names,
                                    self.parameter_values, self._parameter_kinds,
                                    self._netcdf_attributes)
            recorded = self.next_index + len(self._done_ahead) > 0
            try:
                outputs.open(self._runs_path if recorded else None)
            except BaseException:
                self._close_runs()
                raise
            self._outputs = outputs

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
        self._append(self._rows(ready))
        for written in range(self.next_index, index):
            del self._waiting[written]
        self.next_index = index

    def _rows(self, records: Iterable[RunRecord | _RowRecord]) -> list[list[str]]:
        """The runs.csv rows of records, once their outputs over time are on
        disk in outputs.nc (a row read back from .pending.csv has them)."""
        rows = []
        for record in records:
            if isinstance(record, _RowRecord):
                rows.append(record.row)
            else:
                if self._outputs is not None:
                    self._outputs.write(record.index, record.values)
                rows.append(self._row(record))
        if self._outputs is not None:
            self._outputs.sync()
        return rows

    def _append(self, rows: list[list[str]]) -> None:
        """Append whole rows to runs.csv, or none: a failed write is cut off."""
        data = _csv_text(rows)
        try:
            write_all(self._fd, data)
        except OSError as exc:
            try:
                os.ftruncate(self._fd, self._size)
            except OSError:
                pass  # a part of a line is cut off when the sweep resumes
            raise cannot_write(self._runs_path, exc) from None
        self._size += len(data)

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
            raise cannot_write(folder, exc) from None
        write_atomic(folder / kept_result_name(record.index, self._result_suffix),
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
                rows = self._rows(self._waiting[index] for index in sorted(self._waiting))
                write_atomic(pending_path, _csv_text([self.header, *rows]))
            elif self.next_index >= self.total and pending_path.exists():
                pending_path.unlink()
        except (SweepWriteError, OSError) as exc:
            if not after_error:
                if isinstance(exc, OSError):
                    raise cannot_write(pending_path, exc) from None
                raise
        finally:
            outputs, self._outputs = self._outputs, None
            self._close_runs()
            if outputs is not None:
                try:
                    outputs.close()
                except SweepWriteError:
                    if not after_error:
                        raise

    def _close_runs(self) -> None:
        if self._fd is not None:
            fd, self._fd = self._fd, None
            os.close(fd)
