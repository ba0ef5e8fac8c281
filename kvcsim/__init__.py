"""kvcsim: run the simulation programs by variable names and read their results.

The programs (``sim-*``) read an init file and write a result file (csv, plt
or mat). This package reads every result format into named arrays
(:func:`read_result`), writes init files by the variable names of their
comments (:class:`InitFile`) and runs one simulation in one call
(:func:`simulate`).
"""

from __future__ import annotations

from . import errors
from .errors import (InitFileError, KvcsimError, ResultFileError, SimulationError,
                     SimulationTimeout, UnknownVariableError, ValueKindError)

__all__ = [
    "errors", "KvcsimError", "ResultFileError", "InitFileError", "UnknownVariableError",
    "ValueKindError", "SimulationError", "SimulationTimeout",
]
