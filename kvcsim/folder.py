"""Writes to a sweep's output folder that leave a file whole or as it was,
and the folder's sweep.json.

A write that fails (a full disk, a file size limit) raises
:class:`~kvcsim.errors.SweepWriteError`, whose message says that the runs
recorded before are kept and that the same sweep started again completes it.
"""

from __future__ import annotations

import codecs
import csv
import errno
import io
import json
import os
from pathlib import Path
from typing import Any

from .errors import KvcsimError, PlotError, SweepError, SweepFolderError, SweepWriteError
from .naming import RUNS_FILE, SWEEP_FILE

# Errors of a disk or a quota that is full, or of a file size limit.
_NO_ROOM = (errno.ENOSPC, errno.EFBIG, errno.EDQUOT)


def check_out(out: str | os.PathLike[str], option: str) -> None:
    """Refuse an empty name for the output folder (it would be the current one).

    Parameters
    ----------
    out : str or path-like
        The output folder as given.
    option : str
        How the caller names it in the message (``--out``, ``out``).

    Raises
    ------
    SweepError
        ``out`` is empty.
    """
    if not os.fspath(out):
        raise SweepError(f"{option}: give the output folder (not an empty name)")


def cannot_write(path: Path, exc: BaseException | str) -> SweepWriteError:
    """The error of a file of the folder that could not be written.

    ``exc`` is the failure, or the reason as a text (a failure without an
    error number, taken as a lack of room).
    """
    when = "once there is room" if isinstance(exc, str) or getattr(exc, "errno", None) in \
        _NO_ROOM else "once it can write there"
    return SweepWriteError(f"{path}: cannot be written: {reason(exc)}; the runs recorded "
                           f"before are kept, and the same sweep started again ({when}) "
                           "completes it")


def reason(exc: BaseException | str) -> str:
    """A failure's reason as a message shows it (the system's text for an OSError)."""
    if isinstance(exc, str):
        return exc
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror
    return str(exc) or type(exc).__name__


def write_all(fd: int, data: bytes) -> None:
    """Write every byte (a write may take only a part of them)."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def remove(path: Path) -> None:
    """Remove a file if it is there; a failure leaves it."""
    try:
        path.unlink()
    except OSError:
        pass


def write_atomic(path: Path, data: bytes) -> None:
    """Replace a file by a whole new content, or leave it as it was."""
    tmp = path.with_name("." + path.name + ".tmp")
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        try:
            write_all(fd, data)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except OSError as exc:
        remove(tmp)
        raise cannot_write(path, exc) from None


def write_sweep_file(folder: Path, description: dict[str, Any]) -> None:
    """Write sweep.json (sorted keys, so equal sweeps give equal files)."""
    write_atomic(folder / SWEEP_FILE, (json.dumps(description, indent=1, sort_keys=True,
                                                  ensure_ascii=False) + "\n").encode("utf-8"))


def read_sweep_file(folder: Path) -> dict[str, Any] | None:
    """The sweep.json of a folder, or None when there is none."""
    path = folder / SWEEP_FILE
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise SweepFolderError(f"{path}: not a sweep description (not UTF-8 text)") from None
    try:
        return json.loads(text)
    except ValueError as exc:
        raise SweepFolderError(f"{path}: not a sweep description ({exc})") from None


def read_sweep_folder(folder: Path) -> tuple[Any, bytes]:
    """What ``plot`` reads of a sweep's folder: its sweep.json and runs.csv.

    Parameters
    ----------
    folder : Path
        The sweep's output folder.

    Returns
    -------
    tuple
        The description read from sweep.json, and the bytes of runs.csv.

    Raises
    ------
    PlotError
        The folder holds no sweep.json or no runs.csv, or cannot be read.
    """
    try:
        description = read_sweep_file(folder)
        if description is None:
            raise PlotError(f"{folder}: no {SWEEP_FILE}; not the folder of a sweep")
        data = (folder / RUNS_FILE).read_bytes()
    except FileNotFoundError:
        raise PlotError(f"{folder}: no {RUNS_FILE}; the sweep recorded no run yet") from None
    except OSError as exc:
        raise PlotError(f"{folder}: cannot read the sweep: {exc.strerror or exc}") from None
    return description, data


def runs_text(path: Path, data: bytes, error: type[KvcsimError]) -> str:
    """The text of a runs.csv (or .pending.csv), checked to be UTF-8.

    A last line cut inside a character, as a writer killed in the middle of
    a row leaves it, is no fault here: the text then ends before that
    character.

    Parameters
    ----------
    path : Path
        The file, for the message.
    data : bytes
        Its content.
    error : type
        The error raised for a file that is not UTF-8 text.

    Returns
    -------
    str

    Raises
    ------
    KvcsimError
        ``error``, naming the file: not UTF-8 text (a spreadsheet that saved
        it in another encoding).
    """
    try:
        return codecs.getincrementaldecoder("utf-8")().decode(data, final=False)
    except UnicodeDecodeError:
        raise error(f"{path}: not the runs of a sweep (not UTF-8 text)") from None


def runs_rows(path: Path, text: str, error: type[KvcsimError]) -> list[list[str]]:
    """The lines of a runs.csv (or .pending.csv) of whole lines, as lists of fields.

    Parameters
    ----------
    path : Path
        The file, for the messages.
    text : str
        Its text (:func:`runs_text`) up to the end of its last whole line.
    error : type
        The error raised for a file that is not the runs of a sweep.

    Returns
    -------
    list of list of str
        The header, then the fields of each row.

    Raises
    ------
    KvcsimError
        ``error``, naming the file: not CSV, or a line with another number
        of fields than the header.
    """
    try:
        rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    except csv.Error as exc:
        raise error(f"{path}: not the runs of a sweep (not CSV: {exc})") from None
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(rows[0]):
            raise error(f"{path}: line {number} has {len(row)} fields, the header "
                        f"{len(rows[0])}")
    return rows
