"""The runs of a sweep: the values given for each name, checked, and the plan.

A sweep is a list of runs, each a set of values for the same names: start
values and parameters of the init file (by the names of their ``//``
comments) and experiment settings (``start_time``, ``stop_time``,
``step_size``, ``tolerance``, ``method``). ``grid`` gives every combination
of the values of each name (the last name changing fastest), ``samples``
one run per dictionary.
"""

from __future__ import annotations

import math
from typing import Any, Iterable, Mapping, Sequence

import numpy as np

from . import store
from .errors import SweepError, ValueKindError
from .initfile import InitFile

# Experiment settings a sweep can vary, with the kind of their value.
SETTINGS: dict[str, str] = {
    "start_time": "real",
    "stop_time": "real",
    "step_size": "real",
    "tolerance": "real",
    "method": "string",
}


def _coerce(name: str, kind: str, value: Any) -> Any:
    """A value given for ``name`` as the Python value of its kind.

    Text (from the command line or a CSV file) is read in the C form;
    numbers are checked against the kind. Raises ValueKindError.
    """
    def bad(why: str) -> ValueKindError:
        return ValueKindError(f"{name}: {value!r} is not {why}")

    if kind == "string":
        if not isinstance(value, str):
            raise bad("a text")
        return value
    if kind == "boolean":
        if isinstance(value, (bool, np.bool_)):
            return bool(value)
        if isinstance(value, str) and value.strip().lower() in ("true", "false"):
            return value.strip().lower() == "true"
        if isinstance(value, (int, np.integer)) and int(value) in (0, 1):
            return bool(value)
        raise bad("true or false")
    if isinstance(value, (bool, np.bool_)):
        raise bad("a number")
    if isinstance(value, str):
        text = value.strip()
        try:
            number = int(text, 10) if kind == "integer" else float(text)
        except ValueError:
            raise bad("an integer" if kind == "integer" else "a number") from None
        value = number
    if kind == "integer":
        if isinstance(value, (float, np.floating)):
            if not float(value).is_integer():
                raise bad("an integer")
            value = int(value)
        if not isinstance(value, (int, np.integer)):
            raise bad("an integer")
        value = int(value)
        if not -2**31 <= value < 2**31:
            raise bad("a 32-bit integer")
        return value
    if not isinstance(value, (int, float, np.integer, np.floating)):
        raise bad("a number")
    value = float(value)
    if not math.isfinite(value):
        raise bad("a finite number")
    return value


def parse_values(text: str) -> list[str] | tuple[float, float, int]:
    """The values of ``--set NAME=...``: ``V1,V2,...`` or ``START:STOP:N``.

    Returns the list of texts, or (start, stop, n) for a range.
    """
    parts = text.split(":")
    if len(parts) == 3 and "," not in text:
        try:
            start, stop, count = float(parts[0]), float(parts[1]), int(parts[2], 10)
        except ValueError:
            raise ValueKindError(f"{text!r}: a range is START:STOP:N with numbers "
                                 "and a whole count") from None
        if count < 1:
            raise ValueKindError(f"{text!r}: a range needs at least one value")
        return (start, stop, count)
    return text.split(",")


def range_values(start: float, stop: float, count: int) -> list[float]:
    """``count`` evenly spaced values from ``start`` to ``stop``, both included."""
    if count == 1:
        return [float(start)]
    return [float(v) for v in np.linspace(start, stop, count)]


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
            self._size = int(np.prod([len(a) for a in axes], dtype=np.int64)) if axes else 1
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
                    "grid": [[store.format_value(v) for v in axis] for axis in self.axes],
                    "runs": len(self)}
        lines = "\n".join(",".join(store.format_value(v) for v in s) for s in self.samples)
        return {"parameters": params, "samples_sha256": store.digest_text(lines),
                "runs": len(self)}


def _kind_of(init: InitFile, name: str) -> str:
    if name in SETTINGS:
        if name in init.names:
            raise SweepError(f"{name!r} is both an experiment setting and a variable of the "
                             "init file; a sweep cannot tell which one is meant")
        return SETTINGS[name]
    return init.kind(name)


def _check_value(init: InitFile, name: str, value: Any) -> None:
    """Let the init file refuse a value (its kind, a step size not above 0)."""
    if name in SETTINGS:
        init.set_experiment(**{name: value})
    else:
        init.set(name, value)


def make_plan(init: InitFile, grid: Mapping[str, Iterable[Any]] | None,
              samples: Sequence[Mapping[str, Any]] | None) -> Plan:
    """Check the names and values of a sweep and make its plan.

    Raises UnknownVariableError for a name the init file does not have,
    ValueKindError for a value of the wrong kind, SweepError for a grid
    and samples together or samples with different names.
    """
    if grid is not None and samples is not None:
        raise SweepError("give either grid or samples, not both")
    check = InitFile.parse(init.text())
    if samples is not None:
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
            row = tuple(_coerce(n, k, sample[n]) for n, k in zip(names, kinds))
            for n, v in zip(names, row):
                _check_value(check, n, v)
            rows.append(row)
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
            _check_value(check, name, v)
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
    times = []
    for v in values:
        t = _coerce("at", "real", v)
        times.append(t)
    if not times:
        raise SweepError("at: no times given")
    return times
