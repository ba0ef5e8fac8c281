"""The files the package writes into a folder that its caller names, and
only those written over.

:func:`kvcsim.simulate` with ``workdir=`` writes its init file there and has
the program write its result there, each under a name of the package's own
(``kvcsim-<prefix>_init.txt``, ``kvcsim-<prefix>_res.<format>``). The
folder's file ``.kvcsim-files.json`` records the SHA-256 of each file as the
package left it. A later call writes over such a file, or removes it, only
while it holds exactly those bytes: a file of the same name that the package
did not write, or that was changed since, is kept and the call refused.
"""

from __future__ import annotations

import errno
import hashlib
import json
import os
import stat
import tempfile
from pathlib import Path

from .errors import KvcsimError
from .folder import reason, write_all

RECORD_FILE = ".kvcsim-files.json"
# What a record holds besides the files, so that a file of that name that
# the package did not write is not taken for one.
_RECORD_MARK = {"kvcsim_files": 1}


def _digest(path: Path) -> str | None:
    """SHA-256 of a regular file's bytes, or None when the name holds
    nothing; a link, a folder or another kind of file gives a text that is
    no digest."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as exc:
        if exc.errno == errno.ELOOP:
            return "a link"
        raise KvcsimError(f"{path}: cannot be read: {reason(exc)}") from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return "not a regular file"
        return hashlib.file_digest(f, "sha256").hexdigest()


def _file_mode() -> int:
    """The mode of a new file under this process's umask (0o644 when it
    cannot be read)."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return 0o666 & ~int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o644


class OwnFiles:
    """The files the package wrote into a folder, by their content.

    Parameters
    ----------
    folder : Path
        The folder (it exists).

    Raises
    ------
    KvcsimError
        The folder's record is not one the package wrote, or cannot be read.
    """

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self._record = folder / RECORD_FILE
        self._files: dict[str, str] = {}
        try:
            data = self._record.read_bytes()
        except FileNotFoundError:
            return
        except OSError as exc:
            raise KvcsimError(f"{self._record}: cannot be read: {reason(exc)}") from None
        try:
            found = json.loads(data.decode("utf-8"))
            files = found["files"]
            valid = {k: found.get(k) for k in _RECORD_MARK} == _RECORD_MARK and all(
                isinstance(k, str) and isinstance(v, str) for k, v in files.items())
        except (ValueError, TypeError, KeyError, AttributeError):
            valid = False
        if not valid:
            raise KvcsimError(f"{self._record}: not the record of the files kvcsim wrote here; "
                              "it is not written over (use another workdir, or remove it)")
        self._files = dict(files)

    def check(self, name: str) -> None:
        """Refuse a name taken by a file that the package did not leave there.

        Raises
        ------
        KvcsimError
            The name holds something other than the bytes the package left
            under it (or anything at all, when it left nothing there).
        """
        path = self.folder / name
        found = _digest(path)
        if found is not None and found != self._files.get(name):
            raise KvcsimError(f"{path}: not a file that kvcsim wrote (or changed since); it is "
                              "not written over (use another workdir, or remove it)")

    def write(self, name: str, data: bytes) -> Path:
        """Write a file whole under ``name`` (checked first) and record it."""
        self.check(name)
        path = self.folder / name
        _replace(path, data)
        self._files[name] = hashlib.sha256(data).hexdigest()
        self._save()
        return path

    def remove(self, name: str) -> None:
        """Remove the file under ``name`` (checked first), if there is one."""
        self.check(name)
        path = self.folder / name
        try:
            path.unlink()
        except FileNotFoundError:
            pass
        except OSError as exc:
            raise KvcsimError(f"{path}: cannot be removed: {reason(exc)}") from None
        if self._files.pop(name, None) is not None:
            self._save()

    def adopt(self, name: str) -> None:
        """Record the file now under ``name`` as the package's: a program
        that the package ran wrote it."""
        found = _digest(self.folder / name)
        if found is None:
            if self._files.pop(name, None) is not None:
                self._save()
            return
        self._files[name] = found
        self._save()

    def _save(self) -> None:
        text = json.dumps({**_RECORD_MARK, "files": self._files}, indent=1, sort_keys=True)
        _replace(self._record, (text + "\n").encode("utf-8"))


def _replace(path: Path, data: bytes) -> None:
    """Replace ``path`` by ``data`` whole, through a new file of a name no
    other file has."""
    try:
        fd, tmp = tempfile.mkstemp(prefix=".kvcsim-", suffix=".tmp", dir=path.parent)
    except OSError as exc:
        raise KvcsimError(f"{path}: cannot be written: {reason(exc)}") from None
    try:
        try:
            os.fchmod(fd, _file_mode())
            write_all(fd, data)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except OSError as exc:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise KvcsimError(f"{path}: cannot be written: {reason(exc)}") from None
