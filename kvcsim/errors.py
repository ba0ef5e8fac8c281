"""Errors raised by kvcsim.

Every error derives from :class:`KvcsimError`, so one ``except KvcsimError``
catches them all; each also carries the facts a caller needs to act on it
(the file, the line, the name, the program's status).
"""

from __future__ import annotations

from pathlib import Path
from typing import Optional, Sequence, Union

PathLike = Union[str, Path]


class KvcsimError(Exception):
    """Base class of every error raised by kvcsim."""


class ResultFileError(KvcsimError):
    """A result file that cannot be read: missing, truncated, foreign.

    Attributes
    ----------
    path : pathlib.Path or None
        The file.
    """

    def __init__(self, message: str, path: Optional[PathLike] = None) -> None:
        self.path = Path(path) if path is not None else None
        super().__init__(f"{self.path}: {message}" if self.path is not None else message)


class InitFileError(KvcsimError):
    """An init file that cannot be read or written as asked.

    Attributes
    ----------
    path : pathlib.Path or None
        The file (None for a text given without a file).
    line : int or None
        The 1-based line concerned, when there is one.
    """

    def __init__(self, message: str, path: Optional[PathLike] = None,
                 line: Optional[int] = None) -> None:
        self.path = Path(path) if path is not None else None
        self.line = line
        where = str(self.path) if self.path is not None else "init file"
        if line is not None:
            where += f", line {line}"
        super().__init__(f"{where}: {message}")


class UnknownVariableError(KvcsimError, KeyError):
    """A variable name that the init file or result does not have.

    Attributes
    ----------
    name : str
        The name asked for.
    close_matches : list of str
        The most similar names that do exist, best first.
    """

    def __init__(self, name: str, close_matches: Sequence[str] = (),
                 where: str = "") -> None:
        self.name = name
        self.close_matches = list(close_matches)
        message = f"unknown variable {name!r}"
        if where:
            message += f" in {where}"
        if self.close_matches:
            message += "; closest names: " + ", ".join(repr(n) for n in self.close_matches)
        else:
            message += "; no similar name"
        super().__init__(message)

    def __str__(self) -> str:
        # KeyError would show the message in quotes.
        return str(self.args[0])


class ValueKindError(KvcsimError, ValueError):
    """A value of the wrong kind for its line (text for a number, a fraction
    for an Integer, a number for a Boolean), or outside what the line holds."""


class SimulationError(KvcsimError):
    """A run of a program that failed.

    Attributes
    ----------
    status : int
        The exit status, or -N for a program ended by signal N.
    stderr : str
        The program's standard error.
    stdout : str
        The program's standard output (some failures are reported there).
    program : str
        The program that was run.
    """

    def __init__(self, message: str, status: int, stderr: str = "",
                 program: str = "", stdout: str = "") -> None:
        self.status = status
        self.stderr = stderr
        self.stdout = stdout
        self.program = program
        details = []
        for label, text in (("standard error", stderr), ("standard output", stdout)):
            lines = [ln for ln in text.splitlines() if ln.strip()]
            if lines:
                shown = lines[:20]
                more = f"\n  ... ({len(lines) - len(shown)} more lines)" if len(lines) > len(shown) else ""
                details.append(f"{label}:\n  " + "\n  ".join(shown) + more)
        super().__init__("\n".join([message] + details))


class SimulationTimeout(SimulationError):
    """A run that did not end within its time limit and was killed."""


class SweepError(KvcsimError):
    """A sweep that cannot start, or whose workers failed beyond the retries."""


class SweepFolderError(KvcsimError):
    """The output folder holds something other than this sweep's files, or
    another driver writes it."""


class SweepWriteError(KvcsimError):
    """A file of the output folder could not be written (a full disk, a file
    size limit); the folder keeps what was written before."""


class PlotError(KvcsimError):
    """A picture that cannot be drawn from the sweep's folder as asked."""
