"""kvcsim: run the simulation programs by variable names and read their results.

The programs (``sim-*``) read an init file and write a result file (csv, plt
or mat). This package reads every result format into named arrays
(:func:`read_result`), writes init files by the variable names of their
comments (:class:`InitFile`) and runs one simulation in one call
(:func:`simulate`).
"""

from __future__ import annotations

import sys as _sys

try:
    from . import errors
    from .errors import (InitFileError, KvcsimError, PlotError, ResultFileError, SimulationError,
                         SimulationTimeout, SweepError, SweepFolderError, SweepWriteError,
                         UnknownVariableError, ValueKindError)
    from .initfile import InitFile, ere_escape, filter_for_names
    from .programs import default_init_file, file_prefix, find_program, result_file_name
    from .results import Result, read_result
    from .runner import RunOutcome, run_program
    from .simulate import prepare_init_file, simulate
    # Bound after the import of the module kvcsim.sweep, so that the name is the
    # function even once the module is imported (dask is loaded only by a sweep
    # on a cluster).
    from .sweep import SweepSummary, sweep
except KeyboardInterrupt:
    # Ctrl-C while "python3 -m kvcsim" loads the package (its first argument
    # is "-m" until the command's __main__ runs): the command's one line and
    # status, not a traceback. Imported by a program, the interrupt is its.
    if _sys.argv[:1] == ["-m"]:
        _sys.stderr.write("kvcsim: interrupted\n")
        raise SystemExit(130) from None
    raise

__all__ = [
    "read_result", "Result", "simulate", "sweep", "SweepSummary", "prepare_init_file",
    "InitFile", "ere_escape", "filter_for_names", "find_program", "default_init_file", "file_prefix", "result_file_name",
    "run_program", "RunOutcome", "errors", "KvcsimError", "ResultFileError", "InitFileError",
    "UnknownVariableError", "ValueKindError", "SimulationError", "SimulationTimeout",
    "SweepError", "SweepFolderError", "SweepWriteError", "PlotError",
]

