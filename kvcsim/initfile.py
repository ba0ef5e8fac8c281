"""Init files of the programs, read and written by variable names.

An init file is read by position: seven experiment lines, nine size lines
(8-16), then one line per value in a fixed order of kinds (see
:data:`VALUE_GROUPS`). The programs ignore everything after a value, and the
default init files name each value's variable in a ``// name`` comment. This
module reads the names from those comments, so that a value is set by name,
and writes the file again with only the lines that were set changed: every
other line, and the comment of a changed line, is kept byte for byte.

A line is read as the programs read it:

- number: the number at its start, then the line's end, a blank or ``//``
  (``0,8`` is no number); but a line containing ``true`` anywhere reads 1
  and one containing ``false`` reads 0;
- integer: a decimal whole number after blanks (blank lines before it are
  skipped), -2147483648 to 2147483647;
- Boolean: its first word, ``true`` or ``1`` for true, ``false`` or ``0``
  for false;
- string: the text between the first character and the last double quote.
"""

from __future__ import annotations

import difflib
import math
import numbers
import os
import re
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from .errors import InitFileError, UnknownVariableError, ValueKindError
from .naming import numpy_types

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["InitFile", "ere_escape", "filter_for_names", "check_value", "parse_text",
           "EXPERIMENT_LINES", "VALUE_GROUPS", "METHODS"]

# The experiment lines (0-based index, keyword of set_experiment, kind).
EXPERIMENT_LINES: Tuple[Tuple[int, str, str], ...] = (
    (0, "start_time", "real"),
    (1, "stop_time", "real"),
    (2, "step_size", "real"),
    (3, "tolerance", "real"),
    (4, "method", "string"),
    (5, "output_format", "string"),
    (6, "variable_filter", "string"),
)

# The nine sizes of lines 8-16, in file order.
SIZE_NAMES: Tuple[str, ...] = ("nx", "ny", "np", "npint", "nyint", "npbool", "nybool", "npstr", "nystr")

# The value lines after the sizes: (group, sizes giving its line count, kind).
VALUE_GROUPS: Tuple[Tuple[str, str, str], ...] = (
    ("states", "nx", "real"),
    ("derivatives", "nx", "real"),
    ("algebraics", "ny", "real"),
    ("parameters", "np", "real"),
    ("integer parameters", "npint", "integer"),
    ("integer algebraics", "nyint", "integer"),
    ("boolean parameters", "npbool", "boolean"),
    ("boolean algebraics", "nybool", "boolean"),
    ("string parameters", "npstr", "string"),
    ("string algebraics", "nystr", "string"),
)

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1

# A number as the C library's strtod reads it (in the C locale: ASCII digits
# only, no digit separators).
_C_NUMBER = (
    r"[+-]?(?:0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?"
    r"|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[iI][nN][fF](?:[iI][nN][iI][tT][yY])?"
    r"|[nN][aA][nN](?:\([0-9A-Za-z_]*\))?)")
# The number at the start of a number line.
_NUMBER = re.compile(r"[ \t\n\v\f\r]*(" + _C_NUMBER + ")")
# An integer line: a whole number, then the end or a blank or "//".
_INTEGER = re.compile(r"[ \t\v\f\r]*([+-]?[0-9]+)(?=$|[ \t\v\f\r]|//)")
# A whole text that is one value of a number or an Integer line.
_TEXT_NUMBER = re.compile(_C_NUMBER)
_TEXT_INTEGER = re.compile(r"[+-]?[0-9]+")
# The texts a Boolean value is given as (the init file's, and Python's).
_TEXT_BOOLEANS = {"true": True, "false": False, "True": True, "False": False}

# The integration methods every program runs (the value of line 5).
METHODS: Tuple[str, ...] = ("dassl", "euler", "rungekutta", "dassl2", "dasslold")


# What may follow a value on its line: nothing, a blank or "//" (the C
# library's white space, in ASCII).
_BLANKS = " \t\n\v\f\r"


def _comment_follows(rest: str) -> bool:
    return rest == "" or rest[0] in _BLANKS or rest.startswith("//")


def _read_number(text: str) -> Optional[float]:
    """The value of a number line, or None for a line the programs refuse
    (no number at its start, or text glued to it)."""
    if "true" in text:
        return 1.0
    if "false" in text:
        return 0.0
    m = _NUMBER.match(text)
    if not m or not _comment_follows(text[m.end():]):
        return None
    return _token_number(m.group(1))


def _read_boolean(line: str) -> Optional[bool]:
    """The value of a Boolean line, or None for a line the programs refuse."""
    word = line.lstrip(_BLANKS)
    end = 0
    while end < len(word) and word[end] not in _BLANKS and not word.startswith("//", end):
        end += 1
    return {"true": True, "1": True, "false": False, "0": False}.get(word[:end])


def _token_number(token: str) -> float:
    """The double of a number in the C form, as strtod gives it."""
    if "x" in token.lower() and "n" not in token.lower():
        sign = -1.0 if token.startswith("-") else 1.0
        body = token.lstrip("+-")
        try:
            return sign * float.fromhex(body if "p" in body.lower() else body + "p0")
        except OverflowError:  # strtod gives infinity for a number too large
            return sign * math.inf
    if token.lower().lstrip("+-").startswith("nan"):
        return math.nan
    return float(token)


def _excerpt(line: str, limit: int = 80) -> str:
    """A line as a message quotes it: its repr, cut to about ``limit`` characters."""
    shown = repr(line[:limit])
    return shown if len(shown) <= limit else shown[:limit - 3] + "..."


def _read_string(line: str) -> Optional[str]:
    last = line.rfind('"')
    if last < 0:
        return None
    return line[1:last] if last >= 1 else ""


def _comment_name(comment: str) -> str:
    """The variable name at the start of a comment: up to the first blank
    or punctuation (``:;,=``) outside quotes (``'a b'``), parentheses and
    brackets (``r[1,2]``)."""
    s = comment.strip()
    depth = 0
    quote = False
    i = 0
    while i < len(s):
        c = s[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == "'":
                quote = False
        elif c == "'":
            quote = True
        elif c in "([":
            depth += 1
        elif c in ")]":
            depth = max(0, depth - 1)
        elif depth == 0 and (c.isspace() or c in ":;,="):
            break
        i += 1
    return s[:i]


def _value_span(line: str, kind: str) -> Tuple[int, int]:
    """Start and end of the value part of a line (what a new value replaces);
    the rest of the line, its comment, stays as it is."""
    if kind == "string":
        last = line.rfind('"')
        return (0, last + 1) if last >= 0 else (0, len(line.split("//", 1)[0].rstrip()))
    # The value ends where the programs end it: at ASCII white space or "//"
    # (another space, such as U+00A0, is text glued to the value).
    stripped = len(line) - len(line.lstrip(_BLANKS))
    end = stripped
    while end < len(line) and line[end] not in _BLANKS and not line.startswith("//", end):
        end += 1
    return stripped, end


def _comment(line: str, kind: str) -> Optional[str]:
    """The text after the ``//`` that follows the value, or None."""
    start = _value_span(line, kind)[1] if kind == "string" else 0
    at = line.find("//", start)
    return line[at + 2:] if at >= 0 else None


class _Entry:
    __slots__ = ("line", "kind", "group", "name")

    def __init__(self, line: int, kind: str, group: str, name: Optional[str]) -> None:
        self.line, self.kind, self.group, self.name = line, kind, group, name


class InitFile:
    """An init file, its values by variable name.

    Build one with :meth:`read` or :meth:`parse`; set values with
    :meth:`set` and :meth:`set_experiment`; get the text back with
    :meth:`text` or :meth:`write`. Lines that were not set are kept byte
    for byte.

    Attributes
    ----------
    path : pathlib.Path or None
        The file read (None for a parsed text).
    sizes : dict of str to int
        The nine sizes of lines 8-16 (``nx``, ``ny``, ...).
    """

    def __init__(self, lines: List[str], path: Optional[Path]) -> None:
        self.path = path
        self._lines = lines
        self._changed: Dict[int, str] = {}
        self.sizes: Dict[str, int] = {}
        self._entries: List[_Entry] = []
        self._by_name: Dict[str, List[_Entry]] = {}
        self._experiment: Dict[str, _Entry] = {}
        self._layout()

    # ------------------------------------------------------------ reading

    @classmethod
    def read(cls, path: PathLike) -> "InitFile":
        """Read an init file.

        Raises
        ------
        InitFileError
            The file cannot be read, or it ends before its last value, or a
            size line is not a whole number.
        """
        p = Path(os.fspath(path))
        try:
            raw = p.read_bytes()
        except OSError as e:
            raise InitFileError(f"cannot read: {e.strerror or e}", p) from e
        if b"\0" in raw:
            # A program, a MAT file, an archive: no line of it is worth showing.
            raise InitFileError("not an init file: it holds NUL bytes, as binary files do", p)
        return cls.parse(raw, path=p)

    @classmethod
    def parse(cls, text: Union[str, bytes], path: Optional[PathLike] = None) -> "InitFile":
        """Read an init file from its text (str, or bytes taken as UTF-8)."""
        if isinstance(text, bytes):
            text = text.decode("utf-8", errors="surrogateescape")
        # Lines end with a line feed only: a carriage return or another
        # separator stays part of its line, as the programs read it.
        return cls(text.split("\n"), Path(os.fspath(path)) if path is not None else None)

    def _error(self, message: str, line: Optional[int] = None) -> InitFileError:
        return InitFileError(message, self.path, line + 1 if line is not None else None)

    def _layout(self) -> None:
        lines = self._lines
        has_end = len(lines) > 1 and lines[-1] == ""
        count = len(lines) - 1 if has_end else len(lines)
        for index, keyword, kind in EXPERIMENT_LINES:
            if index >= count:
                raise self._error(f"the file ends before line {index + 1} ({keyword.replace('_', ' ')})")
            self._experiment[keyword] = _Entry(index, kind, "experiment", keyword)
        at = len(EXPERIMENT_LINES)
        for size in SIZE_NAMES:
            at = self._next_integer_line(at, count, f"size {size}")
            m = _INTEGER.match(lines[at])
            if not m or not INT32_MIN <= int(m.group(1)) <= INT32_MAX:
                raise self._error(f"size {size} is not a whole number: {_excerpt(lines[at])}", at)
            if int(m.group(1)) < 0:
                raise self._error(f"size {size} is negative", at)
            self.sizes[size] = int(m.group(1))
            at += 1
        for group, size, kind in VALUE_GROUPS:
            for k in range(self.sizes[size]):
                what = f"{group} value {k + 1} of {self.sizes[size]}"
                if kind == "integer":
                    at = self._next_integer_line(at, count, what)
                elif at >= count:
                    raise self._error(f"the file ends before line {at + 1} ({what})")
                comment = _comment(lines[at], kind)
                name = _comment_name(comment) if comment is not None else ""
                entry = _Entry(at, kind, group, name or None)
                self._entries.append(entry)
                if entry.name:
                    self._by_name.setdefault(entry.name, []).append(entry)
                at += 1

    def _next_integer_line(self, at: int, count: int, what: str) -> int:
        # An integer is read after white space, line ends included.
        while at < count and self._lines[at].strip(" \t\v\f\r") == "":
            at += 1
        if at >= count:
            raise self._error(f"the file ends before {what}")
        return at

    # ------------------------------------------------------------ names

    @property
    def names(self) -> List[str]:
        """The variable names of the value lines, in file order."""
        seen = []
        for e in self._entries:
            if e.name and self._by_name[e.name][0] is e:
                seen.append(e.name)
        return seen

    def __contains__(self, name: object) -> bool:
        return name in self._by_name

    def _entry(self, name: str) -> _Entry:
        entries = self._by_name.get(name)
        if not entries:
            raise UnknownVariableError(name, difflib.get_close_matches(name, self.names, n=5, cutoff=0.5),
                                       where=f"init file {self.path}" if self.path else "init file")
        if len(entries) > 1:
            raise self._error(f"{name!r} names more than one line (lines " +
                              ", ".join(str(e.line + 1) for e in entries) + ")")
        return entries[0]

    def kind(self, name: str) -> str:
        """The kind of a variable's line: "real", "integer", "boolean" or "string"."""
        return self._entry(name).kind

    def line_number(self, name: str) -> int:
        """The 1-based line of a variable's value."""
        return self._entry(name).line + 1

    def group(self, name: str) -> str:
        """The group of a variable: "states", "parameters", "integer parameters", ..."""
        return self._entry(name).group

    def _line(self, index: int) -> str:
        return self._changed.get(index, self._lines[index])

    def _value(self, e: _Entry) -> Any:
        line = self._line(e.line)
        if e.kind == "real":
            number = _read_number(line)
            if number is None:
                raise self._error(f"the value of {e.name or e.group} is not a number: {_excerpt(line)}", e.line)
            return number
        if e.kind == "integer":
            m = _INTEGER.match(line)
            return int(m.group(1)) if m else None
        if e.kind == "boolean":
            boolean = _read_boolean(line)
            if boolean is None:
                raise self._error(f"the value of {e.name or e.group} is not a Boolean (true, false, 1 "
                                  f"or 0): {_excerpt(line)}", e.line)
            return boolean
        return _read_string(line)

    def get(self, name: str) -> Any:
        """The value of a variable as the programs read it: float, int,
        bool, or str (None for a string line without a double quote, which
        leaves the variable empty).

        Raises
        ------
        InitFileError
            The line holds a value the programs refuse: a number line without
            a number or with text glued to it (``0,8``), a Boolean line other
            than true, false, 1 or 0.
        """
        return self._value(self._entry(name))

    def experiment(self) -> Dict[str, Any]:
        """The seven experiment settings (start_time, stop_time, step_size,
        tolerance, method, output_format, variable_filter). Raises
        InitFileError as :meth:`get` does."""
        return {k: self._value(e) for k, e in self._experiment.items()}

    # ------------------------------------------------------------ writing

    def set(self, name: str, value: Any) -> None:
        """Set a variable's value by its name.

        Raises
        ------
        UnknownVariableError
            No line carries the name; the error lists the closest names.
        ValueKindError
            The value is not of the line's kind: a number for a real line (not
            a bool nor text), a whole number for an Integer line (an integral
            float such as 3.0 is taken), a bool for a Boolean line, a str for
            a String line.
        """
        self._set_entry(self._entry(name), value, name)

    def set_many(self, values: Dict[str, Any]) -> None:
        """Set several variables; nothing is changed when one of them is
        refused."""
        entries = [(self._entry(n), v, n) for n, v in values.items()]
        new = {e.line: self._new_line(e, v, n) for e, v, n in entries}
        self._changed.update(new)

    def set_experiment(self, start_time: Optional[float] = None, stop_time: Optional[float] = None,
                       step_size: Optional[float] = None, tolerance: Optional[float] = None,
                       method: Optional[str] = None, output_format: Optional[str] = None,
                       variable_filter: Optional[str] = None) -> None:
        """Set experiment lines; None keeps a line as it is.

        Raises
        ------
        ValueKindError
            A value of the wrong kind, or a step size that is not a positive
            finite number.
        """
        given = dict(start_time=start_time, stop_time=stop_time, step_size=step_size,
                     tolerance=tolerance, method=method, output_format=output_format,
                     variable_filter=variable_filter)
        new = {}
        for keyword, value in given.items():
            if value is None:
                continue
            e = self._experiment[keyword]
            new[e.line] = self._new_line(e, value, keyword)
            if keyword == "step_size" and not (math.isfinite(float(value)) and float(value) > 0):
                raise ValueKindError(f"step_size must be a positive finite number, not {value!r}")
        self._changed.update(new)

    def _set_entry(self, e: _Entry, value: Any, label: str) -> None:
        self._changed[e.line] = self._new_line(e, value, label)

    def _new_line(self, e: _Entry, value: Any, label: str) -> str:
        text = _format_value(value, e.kind, label)
        old = self._lines[e.line]
        start, end = _value_span(old, e.kind)
        line = old[:start] + text + old[end:]
        if e.kind == "real" and _read_number(line) != _read_number(text) \
                and not (math.isnan(_read_number(text)) and math.isnan(_read_number(line))):
            # The comment holds "true" or "false", which a number line reads
            # as 1 or 0 whatever its number: the value is written alone.
            line = old[:start] + text
        return line

    def copy(self) -> "InitFile":
        """An independent copy with the values set so far (the file is not
        read again): a base for many runs that each set their own values."""
        other = object.__new__(InitFile)
        other.__dict__.update(self.__dict__)
        other._changed = dict(self._changed)
        return other

    def changed_lines(self) -> List[int]:
        """The 1-based numbers of the lines set so far, in file order."""
        return sorted(i + 1 for i, line in self._changed.items() if line != self._lines[i])

    def text(self) -> str:
        """The file's text with the values set; other lines as read."""
        return "\n".join(self._line(i) for i in range(len(self._lines)))

    def write(self, path: PathLike) -> Path:
        """Write the file's text to path (the bytes read, with the lines set)."""
        p = Path(os.fspath(path))
        p.write_bytes(self.text().encode("utf-8", errors="surrogateescape"))
        return p


def check_value(value: Any, kind: str, label: str) -> Any:
    """The value a line of the given kind takes for ``value``, as a plain
    Python float, int, bool or str.

    A real line takes a number (not a bool, not a text), an Integer line a
    whole number within 32 bits (an integral float such as 3.0 is taken), a
    Boolean line True or False, a String line a text without a line end or a
    zero byte. Raises ValueKindError, whose message begins with ``label``.
    """
    if kind == "real":
        if isinstance(value, (bool, *numpy_types("bool_"))) or not isinstance(value, numbers.Real):
            raise ValueKindError(f"{label} takes a number, not {value!r}")
        return float(value)
    if kind == "integer":
        if isinstance(value, (bool, *numpy_types("bool_"))):
            raise ValueKindError(f"{label} is an Integer and takes a whole number, not {value!r}")
        if isinstance(value, numbers.Integral):
            n = int(value)
        elif isinstance(value, numbers.Real) and math.isfinite(float(value)) \
                and float(value).is_integer():
            n = int(float(value))
        else:
            raise ValueKindError(f"{label} is an Integer and takes a whole number, not {value!r}")
        if not INT32_MIN <= n <= INT32_MAX:
            raise ValueKindError(f"{label} is an Integer: {n} is outside {INT32_MIN} to {INT32_MAX}")
        return n
    if kind == "boolean":
        if not isinstance(value, (bool, *numpy_types("bool_"))):
            raise ValueKindError(f"{label} is a Boolean and takes True or False, not {value!r}")
        return bool(value)
    if not isinstance(value, str):
        raise ValueKindError(f"{label} takes a text, not {value!r}")
    if "\n" in value or "\0" in value:
        raise ValueKindError(f"{label}: a text of an init file line cannot hold a line end or a "
                             f"zero byte: {value!r}")
    return str(value)


def parse_text(text: str, kind: str, label: str) -> Any:
    """A value given as text (a command line, a CSV file) for a line of the
    given kind, read as the programs read their init file.

    A number is the whole text in the C form (``1000``, ``-1.5e-3``,
    ``0x1p-4``, ``inf``, ``nan``): no blanks around it, no ``_`` between
    digits, ASCII digits only. A whole number is decimal digits with an
    optional sign; a Boolean ``true`` or ``false`` (``True``, ``False``); a
    text is taken as it is. Raises ValueKindError; the value is then checked
    as :func:`check_value` checks it.
    """
    if kind == "real":
        if not _TEXT_NUMBER.fullmatch(text):
            raise ValueKindError(f"{label}: {text!r} is not a number (written as in an init "
                                 "file: 1000, -1.5e-3, 0x1p-4, inf, nan)")
        value: Any = _token_number(text)
    elif kind == "integer":
        if not _TEXT_INTEGER.fullmatch(text):
            raise ValueKindError(f"{label}: {text!r} is not a whole number (written as in an "
                                 "init file: 42, -7)")
        value = int(text)
    elif kind == "boolean":
        if text not in _TEXT_BOOLEANS:
            raise ValueKindError(f"{label}: {text!r} is not true or false")
        value = _TEXT_BOOLEANS[text]
    else:
        value = text
    return check_value(value, kind, label)


def _format_value(value: Any, kind: str, label: str) -> str:
    """The text of a value for a line of the given kind."""
    value = check_value(value, kind, label)
    if kind == "real":
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if kind == "integer":
        return str(value)
    if kind == "boolean":
        return "true" if value else "false"
    return '"' + value + '"'


def ere_escape(name: str) -> str:
    """A POSIX extended regular expression matching exactly the text name."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in name)


def filter_for_names(names: Sequence[str]) -> str:
    """A variable filter (POSIX ERE matched against whole names) that keeps
    exactly the given names. The time is always written; an empty list
    gives a filter that matches no name."""
    unique = list(dict.fromkeys(names))
    if not unique:
        # "a^" matches nothing: the anchor follows a character.
        return "a^"
    return "|".join(ere_escape(n) for n in unique)
