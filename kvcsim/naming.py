"""Names and texts of a sweep's output folder.

The names of its files, of the columns of runs.csv and of the variables of
outputs.nc, and how runs.csv writes a value and a program's message.
"""

from __future__ import annotations

import hashlib
import math
import re
import sys
from typing import Any, Sequence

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


def numpy_types(*names: str) -> tuple[type, ...]:
    """numpy's scalar types of these names, or none while numpy is not loaded.

    A numpy value exists only once numpy is loaded, so checking a value's
    type against these needs no import: a mistake found by such a check
    loads no numerical module.

    Parameters
    ----------
    *names : str
        Names of numpy scalar types (``"bool_"``, ``"integer"``, ``"floating"``).

    Returns
    -------
    tuple of type
        The types, for ``isinstance``; empty while numpy is not loaded.
    """
    np = sys.modules.get("numpy")
    return () if np is None else tuple(getattr(np, name) for name in names)


def format_number(value: float) -> str:
    """Shortest text that reads back as the same double (C locale)."""
    value = float(value)
    if math.isnan(value):
        return "nan"
    return repr(value)


def format_value(value: Any) -> str:
    """A parameter value as runs.csv writes it."""
    if isinstance(value, (bool, *numpy_types("bool_"))):
        return "true" if value else "false"
    if isinstance(value, (int, *numpy_types("integer"))):
        return str(int(value))
    if isinstance(value, (float, *numpy_types("floating"))):
        return format_number(value)
    return str(value)


def first_lines(text: str) -> str:
    """The first non-empty lines of a program's message, on one line."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    joined = " | ".join(lines[:MESSAGE_LINES])
    if len(joined) > MESSAGE_CHARS:
        joined = joined[: MESSAGE_CHARS - 3] + "..."
    return joined


def digest_text(text: str) -> str:
    """SHA-256 of a text's bytes, in hexadecimal.

    The bytes are the text's UTF-8 ones; a text read from bytes that are not
    UTF-8 (an init file with a Latin-1 comment, decoded with
    ``surrogateescape``) gives back the bytes it was read from.
    """
    return hashlib.sha256(text.encode("utf-8", errors="surrogateescape")).hexdigest()


def is_utf8(text: str) -> bool:
    """Whether a text can be written as UTF-8.

    A text read from bytes that are not UTF-8 (a command-line argument, a
    comment of an init file) holds each such byte as a lone surrogate
    (``surrogateescape``), which UTF-8 cannot write.
    """
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def readable(text: str) -> str:
    """A text with each byte that was not UTF-8 shown as U+FFFD, for a file
    that only shows it (the program's name in sweep.json and outputs.nc)."""
    return text.encode("utf-8", errors="surrogateescape").decode("utf-8", errors="replace")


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


def runs_header(param_cols: Sequence[str], output_cols: Sequence[str], at_end: bool) -> list[str]:
    """The header of runs.csv.

    Parameters
    ----------
    param_cols, output_cols : sequence of str
        Column names of the parameters and outputs, as `unique_columns`
        gives them.
    at_end : bool
        True when the outputs are values at the end (they are columns of
        runs.csv); False when they are outputs over time (kept in outputs.nc).

    Returns
    -------
    list of str
        The run index, the parameters, the status columns, the outputs at
        the end if any, then the message.
    """
    header = [INDEX_COLUMN, *param_cols, *STATUS_COLUMNS]
    if at_end:
        header += output_cols
    header.append(MESSAGE_COLUMN)
    return header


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
    param_vars = _unique_netcdf_names(parameters, "@param", taken)
    return param_vars, _unique_netcdf_names(outputs, "@output", taken)


def _unique_netcdf_names(names: Sequence[str], suffix: str, taken: set[str]) -> list[str]:
    """netCDF names of ``names``, with ``suffix`` after one already taken
    (added to ``taken``)."""
    found = []
    for name in names:
        var = netcdf_name(name)
        if var in taken:
            var += suffix
        taken.add(var)
        found.append(var)
    return found
