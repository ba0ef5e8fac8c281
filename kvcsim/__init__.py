"""kvcsim: run the simulation programs by variable names and read their results.

The programs (``sim-*``) read an init file and write a result file (csv, plt
or mat). This package reads every result format into named arrays
(:func:`read_result`), writes init files by the variable names of their
comments (:class:`InitFile`) and runs one simulation in one call
(:func:`simulate`).

The names below are loaded on first use, so that the command line
(``python3 -m kvcsim``) answers ``--help`` and its own mistakes without
loading numpy and the rest.
"""

from __future__ import annotations

import importlib as _importlib
import sys as _sys
import types as _types
import typing as _typing

try:
    from . import errors
    from .errors import (InitFileError, KvcsimError, PlotError, ResultFileError, SimulationError,
                         SimulationTimeout, SweepError, SweepFolderError, SweepWriteError,
                         UnknownVariableError, ValueKindError)
except KeyboardInterrupt:
    # Ctrl-C while "python3 -m kvcsim" loads the package, before its
    # __main__ holds Ctrl-C (the first argument is "-m" until then): the
    # command's one line and status. Imported by a program, the interrupt
    # is the program's.
    if _sys.argv[:1] == ["-m"]:
        _sys.stderr.write("kvcsim: interrupted\n")
        raise SystemExit(130) from None
    raise

# Each name and the module that defines it.
_LAZY = {
    "InitFile": "initfile", "ere_escape": "initfile", "filter_for_names": "initfile",
    "default_init_file": "programs", "file_prefix": "programs", "find_program": "programs",
    "result_file_name": "programs",
    "Result": "results", "read_result": "results",
    "RunOutcome": "runner", "run_program": "runner",
    "prepare_init_file": "simulate", "simulate": "simulate",
    "SweepSummary": "sweep", "sweep": "sweep",
}

__all__ = [
    "read_result", "Result", "simulate", "sweep", "SweepSummary", "prepare_init_file",
    "InitFile", "ere_escape", "filter_for_names", "find_program", "default_init_file", "file_prefix", "result_file_name",
    "run_program", "RunOutcome", "errors", "KvcsimError", "ResultFileError", "InitFileError",
    "UnknownVariableError", "ValueKindError", "SimulationError", "SimulationTimeout",
    "SweepError", "SweepFolderError", "SweepWriteError", "PlotError",
]


def __getattr__(name: str) -> _typing.Any:
    """The public name ``name``, imported from its module when first asked for."""
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(_importlib.import_module("." + module, __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY))


class _Package(_types.ModuleType):
    """The package, whose name ``sweep`` is the function :func:`sweep`.

    Importing the module kvcsim.sweep binds the module to that name of its
    package; the function takes its place again.
    """

    def __setattr__(self, name: str, value) -> None:
        if name == "sweep" and isinstance(value, _types.ModuleType):
            value = value.sweep
        super().__setattr__(name, value)


_sys.modules[__name__].__class__ = _Package
