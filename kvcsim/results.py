"""Reading the result files of the programs: csv, plt and mat.

:func:`read_result` tells the format by the file's content (not its name:
``-r out.csv`` on a model whose init file says ``"plt"`` writes plt text)
and returns a :class:`Result` with the time vector and every recorded
variable by its name.

The three formats record the same columns in the same order: ``time``, the
states, their derivatives, the real, Integer and Boolean algebraic
variables the variable filter selects. csv and plt write each value with 16
significant digits (``%.16g``), so both give the same numbers; the MAT file
holds the exact binary values, and each csv or plt value is the MAT value
rounded to 16 digits. Only the MAT file holds the parameters (its matrix
``data_1``).

Text is decoded as UTF-8 (``'高さ'``); bytes that are not UTF-8 are kept as
surrogate escapes, so that every name maps back to the bytes in the file.
"""

from __future__ import annotations

import difflib
import io
import os
import struct
import warnings
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from .errors import ResultFileError, UnknownVariableError

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Result", "read_result"]

_PLT_MAGIC = b"#Ptolemy Plot file"
_PLT_HEADER_LINES = 5


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", errors="surrogateescape")


class Result:
    """The recorded points of one run.

    Attributes
    ----------
    path : pathlib.Path
        The file read.
    format : str
        ``"csv"``, ``"plt"`` or ``"mat"``.
    names : list of str
        The recorded columns in file order, ``"time"`` first.
    time : numpy.ndarray
        The time of every point (the column ``"time"``).
    data : numpy.ndarray
        All columns, shape (len(names), number of points): ``data[k]`` is the
        column ``names[k]``.
    parameters : dict of str to float
        The parameters of a MAT file (its ``data_1``), in file order; empty
        for csv and plt, which do not record them.
    descriptions : dict of str to str
        The comment of every variable and parameter of a MAT file; empty for
        csv and plt.
    start_time, stop_time : float or None
        The run's start and stop time from a MAT file's ``data_1``.

    ``r[name]`` is the column of one variable (a read-only array); an unknown
    name raises :class:`~kvcsim.errors.UnknownVariableError` with the
    closest names.
    """

    def __init__(self, path: Path, fmt: str, names: List[str], data: np.ndarray,
                 parameters: Optional[Dict[str, float]] = None,
                 descriptions: Optional[Dict[str, str]] = None,
                 start_time: Optional[float] = None, stop_time: Optional[float] = None) -> None:
        self.path = path
        self.format = fmt
        self.names = list(names)
        data = np.ascontiguousarray(data, dtype=np.float64)
        data.flags.writeable = False
        self.data = data
        self.parameters: Dict[str, float] = dict(parameters or {})
        self.descriptions: Dict[str, str] = dict(descriptions or {})
        self.start_time = start_time
        self.stop_time = stop_time
        self._index: Dict[str, int] = {}
        for k, name in enumerate(self.names):
            self._index.setdefault(name, k)

    @property
    def time(self) -> np.ndarray:
        """The time of every point."""
        return self.data[0]

    def __getitem__(self, name: str) -> np.ndarray:
        try:
            return self.data[self._index[name]]
        except KeyError:
            pass
        candidates = self.names + list(self.parameters)
        where = f"result file {self.path}"
        if name in self.parameters:
            where += f" ({name!r} is a parameter: see .parameters)"
        raise UnknownVariableError(name, difflib.get_close_matches(name, candidates, n=5, cutoff=0.5),
                                   where=where)

    def __contains__(self, name: object) -> bool:
        return name in self._index

    def __iter__(self) -> Iterator[str]:
        return iter(self.names)

    def __len__(self) -> int:
        return len(self.names)

    def keys(self) -> List[str]:
        """The recorded columns, as :attr:`names`."""
        return list(self.names)

    @property
    def points(self) -> int:
        """The number of recorded points."""
        return int(self.data.shape[1])

    def last_point(self) -> "Result":
        """The same result with its last point only (none when it has none)."""
        return Result(self.path, self.format, self.names, self.data[:, -1:],
                      parameters=self.parameters, descriptions=self.descriptions,
                      start_time=self.start_time, stop_time=self.stop_time)

    def __repr__(self) -> str:
        return (f"Result({str(self.path)!r}, format={self.format!r}, {len(self.names)} columns, "
                f"{self.points} points, {len(self.parameters)} parameters)")

    def to_dataframe(self) -> "pandas.DataFrame":  # noqa: F821
        """The columns as a pandas DataFrame indexed by the time.

        Points of the same time (around events) keep their own rows.
        """
        import pandas as pd

        columns = {name: self.data[k] for k, name in enumerate(self.names[1:], start=1)}
        return pd.DataFrame(columns, index=pd.Index(self.time, name="time"))

    def to_xarray(self) -> "xarray.Dataset":  # noqa: F821
        """The columns as an xarray Dataset along the dimension ``time``.

        The parameters of a MAT file are scalar variables of the Dataset; the
        file and its format are attributes.
        """
        import xarray as xr

        variables = {name: ("time", self.data[k]) for k, name in enumerate(self.names[1:], start=1)}
        for name, value in self.parameters.items():
            variables.setdefault(name, ((), value))
        return xr.Dataset(variables, coords={"time": self.time},
                          attrs={"source": str(self.path), "format": self.format})


def read_result(path: PathLike, *, last_point: bool = False) -> Result:
    """Read a result file of the programs (csv, plt or mat).

    Parameters
    ----------
    path : str or path-like
        The result file. Its format is told by its content.
    last_point : bool, optional
        Keep only the last point (the end values). A MAT file then reads
        that point alone from the disk instead of every point, which is what
        a parameter study of end values needs from a long run.

    Returns
    -------
    Result
        The time vector, the recorded variables by name, and for a MAT file
        the parameters.

    Raises
    ------
    ResultFileError
        The file is missing, empty, truncated or not a result file of these
        programs; the message names the file and what is wrong.

    Notes
    -----
    A MAT file of a run that was killed while it added a block of points
    (``data_2`` with an imaginary part, ``pending`` cover matrices, empty
    matrices without a name after it) gives the points that ``data_2``
    declares, each one whole.
    """
    p = Path(os.fspath(path))
    try:
        with open(p, "rb") as f:
            head = f.read(64)
            if not head:
                raise ResultFileError("empty file (a run that ended before writing its result?)", p)
            if head.startswith(_PLT_MAGIC) or head.startswith(b'"'):
                f.seek(0)
                raw = f.read()
                result = (_read_plt if head.startswith(_PLT_MAGIC) else _read_csv)(p, raw)
                return result.last_point() if last_point else result
            if _looks_like_mat(head):
                return _read_mat_file(p, _File(f, p), last_point)
    except OSError as e:
        raise ResultFileError(f"cannot read: {e.strerror or e}", p) from e
    raise ResultFileError("not a result file: neither csv (a header of quoted names), "
                          "plt (\"#Ptolemy Plot file\") nor MAT version 4", p)


# --------------------------------------------------------------------- csv

def _parse_numbers(text: bytes, sep: str) -> Optional[np.ndarray]:
    """The numbers of text separated by sep (blanks around it allowed), or
    None when text holds anything else."""
    try:
        with warnings.catch_warnings():
            # numpy reports text it could not read to its end with a warning.
            warnings.simplefilter("error", DeprecationWarning)
            return np.fromstring(text, dtype=np.float64, sep=sep)
    except (DeprecationWarning, ValueError):
        return None


def _load_table(text: bytes, rows: int, width: int) -> Optional[np.ndarray]:
    """The first width comma-separated numbers of each of the rows lines of
    text, shape (rows, width); None when a field is not a number."""
    if rows == 0:
        return np.empty((0, width))
    try:
        return np.loadtxt(io.BytesIO(text), dtype=np.float64, delimiter=",", comments=None,
                          usecols=range(width), ndmin=2)
    except ValueError:
        return None


def _first_bad_line(lines: List[bytes], parse_line, width: int) -> Tuple[int, str]:
    for i, line in enumerate(lines):
        values = parse_line(line)
        if values is None or len(values) != width:
            return i, _text(line)
    return -1, ""


def _read_csv(path: Path, raw: bytes) -> Result:
    end = raw.find(b"\n")
    if end < 0:
        raise ResultFileError("truncated csv file: the header line has no end", path)
    header = raw[:end]
    # "time","x","der(x)", -- names are written as they are, without escaping.
    if not (header.startswith(b'"') and header.endswith(b'",')):
        raise ResultFileError("not a csv result file: line 1 is not a header of quoted names "
                              "each followed by a comma", path)
    names = [_text(n) for n in header[1:-2].split(b'","')]
    if names[0] != "time":
        raise ResultFileError(f"not a csv result file: the first column is {names[0]!r}, not 'time'",
                              path)
    width = len(names)
    body = raw[end + 1:]
    if body and not body.endswith(b"\n"):
        last = body.count(b"\n") + 2
        raise ResultFileError(f"truncated csv file: line {last} has no end (a run that was killed?)",
                              path)
    lines = body.count(b"\n")
    if lines == 0:
        return Result(path, "csv", names, np.empty((width, 0)))
    # Every field is followed by a comma, the last one too: one comma per
    # value, every line ending with one. numpy reads the fields before the
    # last comma of each line; with the commas counted, no line holds more.
    values = None
    b = np.frombuffer(body, dtype=np.uint8)
    ends = np.flatnonzero(b == ord("\n"))
    if body.count(b",") == lines * width and np.all(b[ends - 1] == ord(",")):
        values = _load_table(body, lines, width)
    if values is None or values.shape != (lines, width):
        def parse_line(line: bytes) -> Optional[np.ndarray]:
            if not line.endswith(b","):
                return None
            return _parse_numbers(line[:-1], ",")
        i, line = _first_bad_line(body.split(b"\n"), parse_line, width)
        raise ResultFileError(f"line {i + 2} is not {width} numbers each followed by a comma: "
                              f"{line[:80]!r}", path)
    return Result(path, "csv", names, values.T)


# --------------------------------------------------------------------- plt

def _read_plt(path: Path, raw: bytes) -> Result:
    pos = 0
    header = []
    for _ in range(_PLT_HEADER_LINES):
        end = raw.find(b"\n", pos)
        if end < 0:
            raise ResultFileError("truncated plt file: it ends inside the five header lines", path)
        header.append(_text(raw[pos:end]))
        pos = end + 1
    prefix = "#IntervalSize="
    if not header[1].startswith(prefix) or not header[1][len(prefix):].strip().isdigit():
        raise ResultFileError(f"not a plt result file: line 2 is {header[1][:80]!r}, "
                              "not #IntervalSize=<number of points>", path)
    points = int(header[1][len(prefix):])
    names: List[str] = []
    columns: List[np.ndarray] = []
    line_no = _PLT_HEADER_LINES + 1
    while pos < len(raw):
        end = raw.find(b"\n", pos)
        if end < 0:
            raise ResultFileError(f"truncated plt file: line {line_no} has no end", path)
        line = raw[pos:end]
        if not line.startswith(b"DataSet: "):
            raise ResultFileError(f"line {line_no} is {_text(line)[:80]!r}, not \"DataSet: <name>\"",
                                  path)
        name = _text(line[len(b"DataSet: "):])
        # The set's points ("time, value" lines), then an empty line.
        block_end = raw.find(b"\n\n", end)
        if block_end < 0:
            raise ResultFileError(f"truncated plt file: the data set {name!r} (line {line_no}) "
                                  "has no empty line after its points", path)
        block = raw[end + 1:block_end + 1]
        count = block.count(b"\n")
        if count != points:
            raise ResultFileError(f"the data set {name!r} (line {line_no}) has {count} points, "
                                  f"line 2 declares {points}" +
                                  (" (truncated file?)" if block_end + 2 >= len(raw) else ""), path)
        xy = None
        if block.count(b",") == points:
            xy = _load_table(block, points, 2)
        if xy is None or xy.shape != (points, 2):
            bad, content = _first_bad_line(block.split(b"\n"), _plt_line, 2)
            raise ResultFileError(f"line {line_no + 1 + bad} is not \"time, value\": {content[:80]!r}",
                                  path)
        x, y = xy[:, 0], xy[:, 1]
        if columns and not np.array_equal(x, columns[0]):
            bad = int(np.flatnonzero(x != columns[0])[0])
            raise ResultFileError(f"line {line_no + 1 + bad}: the time of point {bad + 1} of the data "
                                  f"set {name!r} differs from that of the data set 'time'", path)
        names.append(name)
        columns.append(np.ascontiguousarray(y))
        line_no += count + 2
        pos = block_end + 2
    if not names or names[0] != "time":
        raise ResultFileError("not a plt result file: its first data set is not 'time'"
                              if names else "plt file without data sets (truncated?)", path)
    return Result(path, "plt", names, np.vstack(columns))


def _plt_line(line: bytes) -> Optional[np.ndarray]:
    if line.count(b",") != 1:
        return None
    return _parse_numbers(line.replace(b",", b" "), " ")


# --------------------------------------------------------------------- mat

# MAT version 4 element types by the P digit of the type code.
_MAT_TYPES = {0: "f8", 1: "f4", 2: "i4", 3: "i2", 4: "u2", 5: "u1"}
_HEADER = struct.Struct("<5i")
_EMPTY_HEADER = bytes(_HEADER.size)
# Largest matrix name read (the programs write at most "description").
_MAX_NAME = 4096
# Bytes looked at at a time when skipping a run of zero bytes.
_ZERO_CHUNK = 1 << 20


def _decode_type(code: int) -> Optional[Tuple[str, int, int]]:
    """(numpy byte order, element type, matrix type T) of a MAT v4 type code
    MOPT, or None when it is not one."""
    if code < 0 or code > 9999:
        return None
    m, o, p, t = code // 1000, code // 100 % 10, code // 10 % 10, code % 10
    if m > 1 or o != 0 or p not in _MAT_TYPES or t > 2:
        return None
    return ("<" if m == 0 else ">"), _MAT_TYPES[p], t


def _looks_like_mat(head: bytes) -> bool:
    if len(head) < _HEADER.size:
        return False
    for order in ("<", ">"):
        code, mrows, ncols, imag, namelen = struct.unpack_from(order + "5i", head)
        decoded = _decode_type(code)
        if (decoded and (decoded[0] == order or code == 0) and mrows >= 0 and ncols >= 0
                and imag in (0, 1) and 0 < namelen <= _MAX_NAME):
            return True
    return False


class _Matrix:
    __slots__ = ("name", "mrows", "ncols", "dtype", "text", "offset")

    def __init__(self, name: str, mrows: int, ncols: int, dtype: np.dtype, text: bool,
                 offset: int) -> None:
        self.name, self.mrows, self.ncols = name, mrows, ncols
        self.dtype, self.text, self.offset = dtype, text, offset


class _File:
    """Reads pieces of an open file by offset."""

    def __init__(self, f, path: Path) -> None:
        self.fd = f.fileno()
        self.path = path
        self.size = os.fstat(self.fd).st_size

    def read(self, offset: int, n: int) -> bytes:
        data = os.pread(self.fd, n, offset)
        while len(data) < n:
            more = os.pread(self.fd, n - len(data), offset + len(data))
            if not more:
                raise ResultFileError(f"the file ended at offset {offset + len(data)} while it was "
                                      "read (cut by another program?)", self.path)
            data += more
        return data

    def array(self, offset: int, dtype: np.dtype, count: int) -> np.ndarray:
        raw = self.read(offset, count * dtype.itemsize)
        return np.frombuffer(raw, dtype=dtype, count=count)


def _mat_values(file: _File, m: _Matrix) -> np.ndarray:
    """The real part of matrix m, shape (mrows, ncols), as float64."""
    a = file.array(m.offset, m.dtype, m.mrows * m.ncols)
    return a.reshape(m.ncols, m.mrows).T.astype(np.float64)


def _mat_text(file: _File, m: _Matrix, path: Path) -> List[str]:
    """The columns of a text matrix as texts (one byte a character), zero
    padding removed."""
    a = file.array(m.offset, m.dtype, m.mrows * m.ncols)
    if m.dtype.kind == "f" and not np.all((a >= 0) & (a < 256) & (a == np.floor(a))):
        raise ResultFileError(f"the text matrix {m.name!r} holds values that are not characters", path)
    raw = a.astype(np.uint8).tobytes()
    return [_text(raw[j * m.mrows:(j + 1) * m.mrows].rstrip(b"\0")) for j in range(m.ncols)]


def _skip_zeros(file: _File, at: int) -> int:
    """The offset after the run of whole 20-byte zero headers (empty matrices
    without a name) that starts at at."""
    pos = at
    while pos < file.size:
        chunk = np.frombuffer(file.read(pos, min(_ZERO_CHUNK, file.size - pos)), dtype=np.uint8)
        if chunk.size == 0:
            break
        nonzero = np.flatnonzero(chunk)
        if nonzero.size:
            pos += int(nonzero[0])
            break
        pos += chunk.size
    # Only whole empty headers are skipped: the next matrix starts a multiple
    # of 20 bytes after at (its header may begin with zero bytes).
    return at + (min(pos, file.size) - at) // _HEADER.size * _HEADER.size


def _read_mat_file(path: Path, file: _File, last_point: bool = False) -> Result:
    size = file.size
    wanted = ("name", "dataInfo", "data_2")
    found: Dict[str, _Matrix] = {}
    pos = 0
    index = 0
    while pos < size and not (all(w in found for w in wanted) and "data_1" in found):
        if size - pos < _HEADER.size:
            raise ResultFileError(f"truncated MAT file: {size - pos} bytes at offset {pos} are not a "
                                  "whole matrix header", path)
        head = file.read(pos, _HEADER.size)
        if head == _EMPTY_HEADER:
            # Empty matrices without a name: a killed run's extension of the file.
            pos = _skip_zeros(file, pos)
            continue
        code, mrows, ncols, imag, namelen = _HEADER.unpack(head)
        decoded = _decode_type(code)
        if decoded is None and code != 0:
            be = struct.unpack(">5i", head)
            if _decode_type(be[0]) and _decode_type(be[0])[0] == ">":
                code, mrows, ncols, imag, namelen = be
                decoded = _decode_type(code)
        if decoded is None or mrows < 0 or ncols < 0 or imag not in (0, 1) \
                or not 0 < namelen <= _MAX_NAME:
            what = "the first matrix header" if index == 0 else f"matrix {index + 1} (offset {pos})"
            raise ResultFileError(f"not a MAT version 4 result file: {what} is not a valid header "
                                  f"(type {code}, {mrows} x {ncols}, name length {namelen})", path)
        order, element, kind = decoded
        dtype = np.dtype(order + element)
        name_end = pos + _HEADER.size + namelen
        if name_end > size:
            raise ResultFileError(f"truncated MAT file: the name of matrix {index + 1} "
                                  f"(offset {pos}) is cut off", path)
        name = _text(file.read(pos + _HEADER.size, namelen - 1))
        data_bytes = mrows * ncols * dtype.itemsize * (2 if imag else 1)
        if name_end + data_bytes > size:
            raise ResultFileError(f"truncated MAT file: matrix {name!r} ({mrows} x {ncols}) needs "
                                  f"{name_end + data_bytes - size} bytes more than the file has", path)
        if kind == 2:
            raise ResultFileError(f"matrix {name!r} is sparse: not a result file of these programs", path)
        if name in ("name", "description", "dataInfo", "data_1", "data_2") and name not in found:
            found[name] = _Matrix(name, mrows, ncols, dtype, kind == 1, name_end)
        pos = name_end + data_bytes
        index += 1
    missing = [w for w in wanted if w not in found]
    if missing:
        raise ResultFileError("not a result file of these programs: no matrix " +
                              ", ".join(repr(m) for m in missing) +
                              (" (truncated?)" if pos >= size else ""), path)

    all_names = _mat_text(file, found["name"], path)
    n = len(all_names)
    info = _mat_values(file, found["dataInfo"])
    if info.shape[0] < 2 or info.shape[1] != n:
        raise ResultFileError(f"dataInfo is {info.shape[0]} x {info.shape[1]}, "
                              f"expected 4 x {n} (one column a name)", path)
    descriptions: Dict[str, str] = {}
    if "description" in found and found["description"].ncols == n:
        descriptions = dict(zip(all_names, _mat_text(file, found["description"], path)))

    data2 = found["data_2"]
    # data_2: one column per point, its rows the time and the variables.
    # Each row of the array kept here is one variable over all points.
    first = data2.ncols - 1 if last_point and data2.ncols > 0 else 0
    values = file.array(data2.offset + first * data2.mrows * data2.dtype.itemsize, data2.dtype,
                        data2.mrows * (data2.ncols - first)).reshape(data2.ncols - first, data2.mrows)
    data1 = _mat_values(file, found["data_1"]) if "data_1" in found else None

    names: List[str] = []
    rows: List[int] = []
    parameters: Dict[str, float] = {}
    for j, name in enumerate(all_names):
        matrix, row = int(info[0, j]), int(info[1, j])
        r = abs(row) - 1
        sign = -1.0 if row < 0 else 1.0
        if matrix in (0, 2):
            if not 0 <= r < data2.mrows:
                raise ResultFileError(f"dataInfo puts {name!r} in row {row} of data_2, "
                                      f"which has {data2.mrows} rows", path)
            names.append(name)
            rows.append(r if sign > 0 else -r - 1)
        elif matrix == 1:
            if data1 is None or not 0 <= r < data1.shape[0] or data1.shape[1] < 1:
                raise ResultFileError(f"dataInfo puts {name!r} in row {row} of data_1, "
                                      "which has no such row", path)
            parameters[name] = float(sign * data1[r, 0])
        else:
            raise ResultFileError(f"dataInfo puts {name!r} in matrix {matrix}", path)
    if not names or names[0] != "time" or rows[0] != 0:
        raise ResultFileError("not a result file of these programs: its first name is not 'time' "
                              "in row 1 of data_2", path)
    order = np.array([r if r >= 0 else -r - 1 for r in rows])
    data = values.T[order].astype(np.float64, copy=False)
    negated = [k for k, r in enumerate(rows) if r < 0]
    if negated:
        data[negated] = -data[negated]
    start = stop = None
    if data1 is not None and data1.shape[0] >= 1 and data1.shape[1] >= 2:
        start, stop = float(data1[0, 0]), float(data1[0, 1])
    return Result(path, "mat", names, data, parameters=parameters, descriptions=descriptions,
                  start_time=start, stop_time=stop)
