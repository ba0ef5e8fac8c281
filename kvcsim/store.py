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

This module gathers the names of the modules that write them, one module
per file: :mod:`kvcsim.naming` (file and column names, how values are
written), :mod:`kvcsim.folder` (whole-or-nothing writes, sweep.json),
:mod:`kvcsim.lock` (.lock), :mod:`kvcsim.runs_csv` (runs.csv,
.pending.csv, results/) and :mod:`kvcsim.outputs_nc` (outputs.nc).
"""

from __future__ import annotations

from .errors import SweepFolderError, SweepWriteError
from .folder import read_sweep_file, write_sweep_file
from .lock import FolderLock
from .naming import (INDEX_COLUMN, LOCK_FILE, MESSAGE_CHARS, MESSAGE_COLUMN, MESSAGE_LINES,
                     NETCDF_FILE, PENDING_FILE, RESULTS_FOLDER, RUNS_FILE, STATUS_COLUMNS,
                     SWEEP_FILE, digest_text, first_lines, format_number, format_value,
                     kept_result_name, netcdf_name, netcdf_names, runs_header, unique_columns)
from .outputs_nc import OutputsWriter
from .runs_csv import RunRecord, RunsWriter

__all__ = [
    "SweepFolderError", "SweepWriteError", "read_sweep_file", "write_sweep_file", "FolderLock",
    "INDEX_COLUMN", "LOCK_FILE", "MESSAGE_CHARS", "MESSAGE_COLUMN", "MESSAGE_LINES",
    "NETCDF_FILE", "PENDING_FILE", "RESULTS_FOLDER", "RUNS_FILE", "STATUS_COLUMNS",
    "SWEEP_FILE", "digest_text", "first_lines", "format_number", "format_value",
    "kept_result_name", "netcdf_name", "netcdf_names", "runs_header", "unique_columns", "OutputsWriter",
    "RunRecord", "RunsWriter",
]
