"""The runs of a sweep: the values given for each name, checked, and the plan.

A sweep is a list of runs, each a set of values for the same names: start
values and parameters of the init file (by the names of their ``//``
comments) and experiment settings (``start_time``, ``stop_time``,
``step_size``, ``tolerance``, ``method``). ``grid`` gives every combination
of the values of each name (the last name changing fastest), ``samples``
one run per dictionary.
"""

from __future__ import annotations

import csv
import math
import numbers
import os
import re
import sys
from typing import Any, Iterable, Mapping, Sequence

from . import naming
from .errors import SweepError, ValueKindError
from .initfile import METHODS, InitFile, check_value, parse_text
from .naming import numpy_types

# Experiment settings a sweep can vary, with the kind of their value.
SETTINGS: dict[str, str] = {
    "start_time": "real",
    "stop_time": "real",
    "step_size": "real",
    "tolerance": "real",
    "method": "string",
}


class Text(str):
    """A value given as text (a command-line value, a field of a samples
    file), read by the kind of its line in the C form of the init file
    (see :func:`kvcsim.initfile.parse_text`). ``where`` tells where it was
    written (``"samples.csv line 3: "``) for the messages."""

    where: str

    def __new__(cls, text: str, where: str = "") -> "Text":
        self = super().__new__(cls, text)
        self.where = where
        return self


def _coerce(name: str, kind: str, value: Any, where: str = "") -> Any:
    """A value given for ``name`` as the Python value of its kind.

    Python values are checked as :func:`kvcsim.simulate` checks them; a
    :class:`Text` is read in the init file's C form first. A sweep's numbers
    are finite. Raises ValueKindError, whose message begins with ``where``.
    """
    try:
        if isinstance(value, Text):
            where = value.where or where
            try:
                value = parse_text(str(value), kind, name)
            except ValueKindError as exc:
                if ":" in value and kind in ("real", "integer"):
                    raise ValueKindError(f"{exc}; a range of values is START:STOP:N") from None
                raise
        else:
            value = check_value(value, kind, name)
        if kind == "real" and not math.isfinite(value):
            raise ValueKindError(f"{name}: {value!r} is not a finite number (a sweep's numbers "
                                 "are finite)")
        if kind == "string" and not naming.is_utf8(value):
            raise ValueKindError(f"{name}: {value!r} is not UTF-8 text, which the files of a "
                                 "sweep hold")
    except ValueKindError as exc:
        raise ValueKindError(f"{where}{exc}") from None
    return value


# The most values one START:STOP:N range makes (a million runs of a sweep, or
# a million output times).
MAX_RANGE_VALUES = 1_000_000


def parse_values(text: str) -> list[Text] | tuple[float, float, int]:
    """The values of ``--set NAME=...``: ``V1,V2,...`` or ``START:STOP:N``.

    Returns the list of texts, or (start, stop, n) for a range; numbers are
    read in the init file's C form.
    """
    parts = text.split(":")
    if len(parts) == 3 and "," not in text:
        try:
            start = parse_text(parts[0], "real", "START")
            stop = parse_text(parts[1], "real", "STOP")
            count = parse_text(parts[2], "integer", "N")
        except ValueKindError:
            raise ValueKindError(f"{text!r}: a range is START:STOP:N, two numbers and a whole "
                                 "count") from None
        if not (math.isfinite(start) and math.isfinite(stop)):
            raise ValueKindError(f"{text!r}: the ends of a range are finite numbers")
        if count < 1:
            raise ValueKindError(f"{text!r}: a range needs at least one value")
        if count > MAX_RANGE_VALUES:
            # The values are made at once: a count near 2**31 would ask for
            # tens of gigabytes before anything runs.
            raise ValueKindError(f"{text!r}: a range has at most {MAX_RANGE_VALUES} values")
        return (start, stop, count)
    return [Text(v) for v in text.split(",")]


def range_values(start: float, stop: float, count: int) -> list[float]:
    """``count`` evenly spaced values from ``start`` to ``stop``, both included."""
    if not (math.isfinite(start) and math.isfinite(stop)):
        raise ValueKindError(f"{start!r}:{stop!r}:{count}: the ends of a range are finite "
                             "numbers")
    if count == 1:
        return [float(start)]
    import numpy as np

    return [float(v) for v in np.linspace(start, stop, count)]


def read_samples(path: str | os.PathLike) -> list[dict[str, Text]]:
    """The runs of a samples file: a header of names, then one line per run.

    Each field is a :class:`Text`, read by the kind of its line when the
    plan is made, so that a number is the file's own, bit for bit. Raises
    SweepError for a file that cannot be read, is not UTF-8 CSV, has a
    column without a name (as pandas' index column is), a name twice, a
    line with a missing or an extra field, or no line of values.
    """
    name = os.fspath(path)
    rows: list[dict[str, Text]] = []
    reader = None
    try:
        # utf-8-sig: a byte-order mark (Excel's "CSV UTF-8") is no part of
        # the first name.
        with open(path, encoding="utf-8-sig", newline="") as f:
            reader = csv.reader(f)
            header = next(reader, None) or []
            if not header:
                raise SweepError(f"{name}: no samples (a header of names on its first line, "
                                 "then one line per run)")
            _check_header(name, header)
            for fields in reader:
                if not fields:
                    continue                      # a blank line
                line = reader.line_num
                if len(fields) < len(header):
                    raise SweepError(f"{name} line {line}: no value for {header[len(fields)]}")
                if len(fields) > len(header):
                    raise SweepError(f"{name} line {line}: {len(fields)} fields, but the header "
                                     f"names {len(header)}")
                where = f"{name} line {line}: "
                rows.append({n: Text(v, where) for n, v in zip(header, fields)})
    except OSError as exc:
        raise SweepError(f"{name}: {exc.strerror or exc}") from None
    except UnicodeDecodeError:
        raise SweepError(f"{name}: not UTF-8 text") from None
    except csv.Error as exc:
        raise SweepError(f"{name} line {reader.line_num if reader else 1}: {exc}") from None
    if not rows:
        raise SweepError(f"{name}: no samples (a header of names, then one line per run)")
    return rows


def _check_header(name: str, header: Sequence[str]) -> None:
    if len(header) > 1 and header[0] == "":
        raise SweepError(f"{name}: the first column has no name; is it the index column that "
                         "pandas writes? Write the file with to_csv(..., index=False)")
    for k, column in enumerate(header):
        if column == "":
            raise SweepError(f"{name}: column {k + 1} has no name")
        if column in header[:k]:
            raise SweepError(f"{name}: the header names {column!r} twice")


def _frame_rows(frame: Any) -> list[dict[str, Any]]:
    """The rows of a pandas DataFrame of samples, one dictionary a run."""
    for k, column in enumerate(frame.columns):
        if not isinstance(column, str):
            raise SweepError(f"samples: column {k + 1} is named {column!r}, not by a text")
        if re.fullmatch(r"Unnamed: [0-9]+", column):
            raise SweepError(f"samples: the column {column!r} had no name in its file; is it "
                             "the index column that pandas writes? Read the file with "
                             "index_col=0, or give sweep() the file's path")
    return frame.to_dict("records")


class Plan:
    """The runs of a sweep: run ``i`` has ``values(i)`` for ``names``.

    A grid is not expanded: ``values(i)`` computes run i's combination, so
    a sweep of a million runs costs no list of them.
    """

    def __init__(self, names: list[str], kinds: list[str],
                 axes: list[list[Any]] | None = None,
                 samples: list[tuple[Any, ...]] | None = None) -> None:
        self.names = names
        self.kinds = kinds
        self.axes = axes
        self.samples = samples
        if axes is not None:
            # Counted exactly: a product of 64-bit integers would wrap.
            self._size = math.prod(len(a) for a in axes)
            if self._size > sys.maxsize:
                raise SweepError(f"the grid makes {self._size} runs, more than a sweep can number "
                                 f"({sys.maxsize})")
        else:
            self._size = len(samples or [])

    def __len__(self) -> int:
        return self._size

    def values(self, index: int) -> tuple[Any, ...]:
        """The values of run ``index``, in the order of ``names``."""
        if self.samples is not None:
            return self.samples[index]
        out = []
        for axis in reversed(self.axes):
            index, digit = divmod(index, len(axis))
            out.append(axis[digit])
        return tuple(reversed(out))

    def describe(self) -> dict[str, Any]:
        """What sweep.json records of the runs."""
        params = [{"name": n, "kind": k} for n, k in zip(self.names, self.kinds)]
        if self.axes is not None:
            return {"parameters": params,
                    "grid": [[naming.format_value(v) for v in axis] for axis in self.axes],
                    "runs": len(self)}
        lines = "\n".join(",".join(naming.format_value(v) for v in s) for s in self.samples)
        return {"parameters": params, "samples_sha256": naming.digest_text(lines),
                "runs": len(self)}


def check_name(name: str) -> None:
    """Refuse a name that the files of a sweep (UTF-8) cannot hold: one read
    from bytes that are not UTF-8 (a Latin-1 comment of the init file, given
    on a command line of the same encoding). Raises SweepError."""
    if not naming.is_utf8(name):
        raise SweepError(f"{name!r}: the name is not UTF-8 text, which the files of a sweep "
                         "hold; name the variable in UTF-8 in the init file's comment")


def _kind_of(init: InitFile, name: str) -> str:
    check_name(name)
    if name in SETTINGS:
        if name in init.names:
            raise SweepError(f"{name!r} is both an experiment setting and a variable of the "
                             "init file; a sweep cannot tell which one is meant")
        return SETTINGS[name]
    return init.kind(name)


def _check_setting(init: InitFile, name: str, value: Any, where: str = "") -> None:
    """Refuse an experiment setting's value that no run can take: a method
    that no program runs, a step size the init file refuses (not above 0).

    A value's kind is checked once, when it is read (:func:`_coerce`); the
    variables of the init file need nothing more.
    """
    if name == "method" and value not in METHODS:
        raise ValueKindError(f"{where}method: {value!r} is not a method of the programs: "
                             + ", ".join(METHODS))
    if name == "step_size":
        try:
            init.set_experiment(step_size=value)
        except ValueKindError as exc:
            raise ValueKindError(f"{where}{exc}") from None


def make_plan(init: InitFile, grid: Mapping[str, Iterable[Any]] | None,
              samples: Sequence[Mapping[str, Any]] | str | os.PathLike | Any | None) -> Plan:
    """Check the names and values of a sweep and make its plan.

    ``samples`` is a sequence of dictionaries, a pandas DataFrame (a run a
    row) or the path of a samples file (:func:`read_samples`).

    Raises UnknownVariableError for a name the init file does not have,
    ValueKindError for a value of the wrong kind or an unknown method,
    SweepError for a grid and samples together, samples with different
    names or a faulty samples file.
    """
    if grid is not None and samples is not None:
        raise SweepError("give either grid or samples, not both")
    check = InitFile.parse(init.text())
    if samples is not None:
        if isinstance(samples, (str, os.PathLike)):
            samples = read_samples(samples)
        elif hasattr(samples, "columns") and hasattr(samples, "to_dict"):
            samples = _frame_rows(samples)
        samples = list(samples)
        if not samples:
            return Plan([], [], samples=[])
        names = list(samples[0].keys())
        kinds = [_kind_of(init, n) for n in names]
        rows = []
        for number, sample in enumerate(samples):
            if list(sample.keys()) != names and set(sample.keys()) != set(names):
                raise SweepError(f"sample {number} names {sorted(sample)}, sample 0 names "
                                 f"{sorted(names)}: every sample names the same values")
            row = []
            for n, k in zip(names, kinds):
                given = sample[n]
                where = getattr(given, "where", "") or f"sample {number}: "
                value = _coerce(n, k, given, where)
                _check_setting(check, n, value, where)
                row.append(value)
            rows.append(tuple(row))
        return Plan(names, kinds, samples=rows)
    grid = dict(grid or {})
    names = list(grid.keys())
    kinds = [_kind_of(init, n) for n in names]
    axes = []
    for name, kind in zip(names, kinds):
        values = grid[name]
        if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
            values = [values]
        axis = [_coerce(name, kind, v) for v in values]
        if not axis:
            raise SweepError(f"{name}: no values")
        for v in axis:
            _check_setting(check, name, v)
        axes.append(axis)
    return Plan(names, kinds, axes=axes)


def parse_times(at: Any) -> list[float] | None:
    """``"end"`` -> None; otherwise the finite times as a list."""
    if isinstance(at, str):
        if at == "end":
            return None
        parsed = parse_values(at)
        values = range_values(*parsed) if isinstance(parsed, tuple) else parsed
    else:
        values = list(at)
    times = [_coerce("at", "real", v) for v in values]
    if not times:
        raise SweepError("at: no times given")
    return times


def check_run_options(workers: Any, batch_size: Any, timeout: Any) -> None:
    """Refuse worker counts, batch sizes and time limits no sweep can use.

    ``workers`` and ``batch_size`` are None (one worker per processor;
    batches sized by the runs' duration) or a whole number of at least 1;
    ``timeout`` is None (no limit) or a finite number of seconds above 0.
    Raises ValueKindError.
    """
    for name, value, what in (("workers", workers, "the worker processes are"),
                              ("batch_size", batch_size, "the runs of a batch are")):
        if value is None:
            continue
        if isinstance(value, (bool, *numpy_types("bool_"))) \
                or not isinstance(value, (int, *numpy_types("integer"))) \
                or value < 1:
            raise ValueKindError(f"{name}: {what} a whole number of at least 1, not {value!r}")
    if timeout is not None:
        number = not isinstance(timeout, (bool, *numpy_types("bool_"))) \
            and isinstance(timeout, numbers.Real)
        if not (number and math.isfinite(timeout) and timeout > 0):
            shown = repr(float(timeout)) if number else repr(timeout)
            raise ValueKindError(f"timeout: the seconds a run may take are a finite number above "
                                 f"0, not {shown}")
