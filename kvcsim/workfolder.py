"""The working folder of a driver on this machine: ``kvcsim-sweep-*`` in the
temporary folder, where the workers run the programs.

The driver holds a lock on the folder's file ``.driver``, which also names
it (process id and host). A driver that is killed cannot remove its folder;
the next sweep of the same user removes it once the driver is certainly
gone: the lock is free (the system drops it with the driver's end) and no
process of that id lives on this host.
"""

from __future__ import annotations

import errno
import fcntl
import os
import shutil
import socket
import tempfile
from pathlib import Path

PREFIX = "kvcsim-sweep-"
DRIVER_FILE = ".driver"


class WorkFolder:
    """A driver's working folder, locked while the driver lives.

    Attributes
    ----------
    path : pathlib.Path
        The folder.
    """

    def __init__(self, path: Path, fd: int) -> None:
        self.path = path
        self._fd: int | None = fd

    @classmethod
    def make(cls, root: str | os.PathLike | None = None) -> "WorkFolder":
        """Remove the folders of dead drivers, then make and lock a new one."""
        root = Path(root if root is not None else tempfile.gettempdir())
        remove_abandoned(root)
        path = Path(tempfile.mkdtemp(prefix=PREFIX, dir=root))
        try:
            fd = os.open(path / DRIVER_FILE, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                         0o600)
        except OSError:
            shutil.rmtree(path, ignore_errors=True)
            raise
        try:
            # A sweep that looks at the folder meanwhile holds the lock a
            # moment, finds no id in the file and leaves the folder alone.
            fcntl.flock(fd, fcntl.LOCK_EX)
            os.write(fd, _holder().encode("utf-8"))
        except OSError:
            pass  # without the lock or the id, no other sweep removes the folder
        return cls(path, fd)

    def remove(self) -> None:
        """Remove the folder, then drop the lock."""
        if self._fd is not None:
            shutil.rmtree(self.path, ignore_errors=True)
            fd, self._fd = self._fd, None
            os.close(fd)


def _holder() -> str:
    return f"{os.getpid()} {socket.gethostname()}\n"


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _driver_gone(fd: int) -> bool:
    """Whether the driver named in a ``.driver`` file whose lock we hold has ended."""
    try:
        fields = os.pread(fd, 300, 0).decode("utf-8", "replace").split()
    except OSError:
        return False
    if len(fields) != 2 or not fields[0].isdigit() or fields[1] != socket.gethostname():
        return False   # a driver that has not yet written its id, or of another host
    return not _alive(int(fields[0]))


def remove_abandoned(root: Path) -> list[Path]:
    """Remove this user's working folders in ``root`` whose driver is gone.

    Returns the folders removed.
    """
    removed = []
    try:
        entries = list(os.scandir(root))
    except OSError:
        return removed
    for entry in entries:
        try:
            if not entry.name.startswith(PREFIX) or not entry.is_dir(follow_symlinks=False) \
                    or entry.stat(follow_symlinks=False).st_uid != os.geteuid():
                continue
            fd = os.open(os.path.join(entry.path, DRIVER_FILE),
                         os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            continue   # no .driver: a folder just made, or not a driver's
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as exc:
                if exc.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                    continue   # its driver lives
                raise
            if _driver_gone(fd):
                shutil.rmtree(entry.path, ignore_errors=True)
                removed.append(Path(entry.path))
        except OSError:
            continue
        finally:
            os.close(fd)
    return removed
