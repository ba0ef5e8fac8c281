"""outputs.nc: a sweep's outputs over time, a row of each output per run.

A netCDF classic file with dimensions ``run`` x ``time``: one variable per
output (NaN where a run gave no value) and one per parameter (its value in
each run). The file is made whole, with every parameter value, before the
first run is recorded; each run's row is written in place as its record is
written to runs.csv.
"""

from __future__ import annotations

import multiprocessing
import os
import signal
from pathlib import Path
from typing import Any, Callable, Iterable, Sequence

import numpy as np

from .errors import KvcsimError, SweepFolderError
from .folder import cannot_write, reason, remove
from .naming import is_utf8, netcdf_names


def check_netcdf_path(path: Path, error: type[KvcsimError]) -> None:
    """Refuse a netCDF file whose name the netCDF library cannot open.

    The library takes file names as UTF-8 text only: a name that holds
    bytes that are not UTF-8 (a folder named in Latin-1) cannot be opened.

    Parameters
    ----------
    path : Path
        The file.
    error : type
        The error raised, naming the file.
    """
    if not is_utf8(str(path)):
        raise error(f"{path}: the netCDF library opens no file whose name is not UTF-8 text; "
                    "give its folder a UTF-8 name")


class OutputsWriter:
    """Writes the rows of outputs.nc.

    Parameters
    ----------
    path : Path
        The file.
    total : int
        The number of runs of the sweep (the ``run`` dimension).
    times : numpy.ndarray
        The times of the outputs (the ``time`` dimension).
    parameter_names, output_names : sequence of str
        Names as the user gave them.
    parameter_values : callable
        ``parameter_values(index)`` gives the run's parameter values in the
        order of ``parameter_names``.
    parameter_kinds : sequence of str
        The kind of each parameter (``real``, ``integer``, ``boolean``,
        ``string``).
    attributes : dict
        Global attributes of the file.
    """

    def __init__(self, path: Path, total: int, times: np.ndarray,
                 parameter_names: Sequence[str], output_names: Sequence[str],
                 parameter_values: Callable[[int], Sequence[Any]],
                 parameter_kinds: Sequence[str], attributes: dict[str, str]) -> None:
        self.path = path
        self.total = total
        self.times = times
        self.parameter_names = list(parameter_names)
        self.output_names = list(output_names)
        self.parameter_values = parameter_values
        self._parameter_kinds = list(parameter_kinds)
        self._attributes = attributes
        self._dataset = None

    def open(self, recorded_in: Path | None) -> None:
        """Open the file to write rows in it.

        ``recorded_in`` is the runs.csv of an interrupted sweep that records
        runs, whose file this continues; with None, a new file is made.
        """
        import netCDF4

        if recorded_in is not None:
            if not self.path.exists():
                raise SweepFolderError(f"{self.path} is missing, but {recorded_in} records runs; "
                                       "remove the folder to start the sweep again")
        else:
            self._create()
        try:
            self._dataset = netCDF4.Dataset(self.path, "a")
        except (OSError, RuntimeError) as exc:
            raise SweepFolderError(f"{self.path}: not readable as netCDF ({reason(exc)}); remove "
                                   "the folder to start the sweep again") from None
        self._dataset.set_auto_mask(False)

    def write(self, index: int, values: Any) -> None:
        """Write run ``index``'s outputs (times x outputs); None writes nothing."""
        if self._dataset is None or values is None:
            return
        _, output_vars = netcdf_names(self.parameter_names, self.output_names)
        values = np.asarray(values, dtype=float)
        try:
            for column, var_name in enumerate(output_vars):
                self._dataset.variables[var_name][index, :] = values[:, column]
        except (OSError, RuntimeError) as exc:
            raise cannot_write(self.path, exc) from None

    def sync(self) -> None:
        """Put the rows written so far on disk."""
        if self._dataset is not None:
            try:
                self._dataset.sync()
            except (OSError, RuntimeError) as exc:
                raise cannot_write(self.path, exc) from None

    def close(self) -> None:
        """Close the file (once); raises SweepWriteError when its last write fails."""
        dataset, self._dataset = self._dataset, None
        if dataset is not None:
            try:
                dataset.close()
            except (OSError, RuntimeError) as exc:
                raise cannot_write(self.path, exc) from None

    # -- a new file -----------------------------------------------------
    def _create(self) -> None:
        """Write a new file (fill values, the parameters) whole, or none.

        The netCDF library may crash the process when a write fails (a
        full disk while it fills the file): a child process writes the file
        under a working name, and only a file it finished takes the file's
        name.
        """
        path = self.path
        tmp = path.with_name("." + path.name + ".tmp")
        context = multiprocessing.get_context("fork")
        receive, send = context.Pipe(duplex=False)
        child = context.Process(target=self._child, args=(tmp, send), daemon=True)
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
                raise cannot_write(path, fault)
            os.replace(tmp, path)
        except BaseException as exc:
            # The child first, so that it makes no file after this.
            if child.is_alive():
                child.kill()
                child.join()
            remove(tmp)
            if isinstance(exc, OSError):
                raise cannot_write(path, exc) from None
            raise
        finally:
            receive.close()

    def _child(self, tmp: Path, send) -> None:  # pragma: no cover - runs in a child
        try:
            self._write_new(tmp)
            fault = None
        except BaseException as exc:  # noqa: B902 - every failure goes to the driver
            fault = reason(exc)
        try:
            send.send(fault)
        finally:
            os._exit(0)

    def _write_new(self, tmp: Path) -> None:
        import netCDF4

        ds = netCDF4.Dataset(tmp, "w", format="NETCDF3_64BIT_OFFSET")
        try:
            ds.set_fill_on()
            ds.createDimension("run", self.total)
            ds.createDimension("time", len(self.times))
            for key in sorted(self._attributes):
                ds.setncattr(key, self._attributes[key])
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
