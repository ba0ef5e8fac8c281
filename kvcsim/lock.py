"""The lock that lets one driver at a time write a sweep's output folder."""

from __future__ import annotations

import errno
import fcntl
import os
import re
import socket
import stat
from pathlib import Path

from .errors import SweepFolderError
from .folder import cannot_write, remove, write_all
from .naming import LOCK_FILE


class FolderLock:
    """The one driver that writes an output folder: a lock on its file .lock.

    The lock (``flock``) belongs to the open file: the system drops it when
    the driver ends however it ends, a second sweep in the same process is
    refused like one in another process, and the processes the driver forks
    close their copy at once, so that a worker that outlives a killed driver
    does not hold the folder. The file says who holds it (process id and
    host), for the message that refuses a second driver.
    """

    def __init__(self, path: Path, fd: int | None) -> None:
        self.path = path
        self._fd = fd

    @classmethod
    def acquire(cls, folder: Path) -> "FolderLock":
        """Lock ``folder`` or raise SweepFolderError naming the driver that holds it."""
        path = folder / LOCK_FILE
        if not _lock_or_free(path):
            raise SweepFolderError(f"{path}: not the lock of a sweep; it is not written over "
                                   "(use another output folder, or remove it)")
        while True:
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
            except OSError as exc:
                raise cannot_write(path, exc) from None
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as exc:
                if exc.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                    holder = _lock_holder(fd)
                    os.close(fd)
                    raise SweepFolderError(
                        f"{folder} is being written by another sweep ({holder}); wait until "
                        "it ends, or use another output folder") from None
                os.close(fd)
                if exc.errno in (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS):
                    return cls(path, None)  # a file system without locks
                raise cannot_write(path, exc) from None
            # The driver before may have removed the file between its open
            # and the lock: then the lock is on a file nobody else sees.
            try:
                same = os.path.samestat(os.fstat(fd), os.stat(path))
            except FileNotFoundError:
                same = False
            if same:
                break
            os.close(fd)
        try:
            os.ftruncate(fd, 0)
            write_all(fd, f"process {os.getpid()} on {socket.gethostname()}\n".encode("utf-8"))
        except OSError:
            pass  # the lock holds without the note
        _HELD_LOCKS.add(fd)
        return cls(path, fd)

    def release(self) -> None:
        """Remove the lock file and drop the lock."""
        if self._fd is not None:
            fd, self._fd = self._fd, None
            remove(self.path)
            _HELD_LOCKS.discard(fd)
            os.close(fd)


# Descriptors of the folder locks this process holds; a forked child closes
# its copies, so that only the driver holds a lock.
_HELD_LOCKS: set[int] = set()


def _close_held_locks() -> None:  # pragma: no cover - runs in a child
    for fd in _HELD_LOCKS:
        try:
            os.close(fd)
        except OSError:
            pass
    _HELD_LOCKS.clear()


os.register_at_fork(after_in_child=_close_held_locks)


# What a lock file holds: the note of the driver that holds it or held it
# (a killed driver leaves it), or nothing (a driver that has not written it).
_NOTE = re.compile(r"(process [0-9]+ on [^\n]*\n)?")
_NOTE_BYTES = 300


def _lock_or_free(path: Path) -> bool:
    """Whether ``path`` is free or holds a lock file of a sweep, which a
    driver may write over; a file of the user's of that name is kept."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return True
    except OSError:
        return False    # a link, or a file that cannot be read
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False
        data = os.pread(fd, _NOTE_BYTES + 1, 0)
    except OSError:
        return False
    finally:
        os.close(fd)
    return len(data) <= _NOTE_BYTES and bool(_NOTE.fullmatch(data.decode("utf-8", "replace")))


def _lock_holder(fd: int) -> str:
    try:
        text = os.pread(fd, 200, 0).decode("utf-8", "replace").strip()
    except OSError:
        text = ""
    return text or "a process that has not yet written its name"
