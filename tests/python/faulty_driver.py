"""``python3 -m kvcsim`` with a full disk placed in the driver's writes.

    faulty_driver.py fail-write N FOLDER -- ARGS...
        The N-th write of the driver into a file of FOLDER writes half of its
        bytes and fails with ENOSPC; every later write there fails too, as on
        a disk that stays full. Workers and programs write as usual.
    faulty_driver.py file-size BYTES -- ARGS...
        No file may grow beyond BYTES (RLIMIT_FSIZE, with SIGXFSZ ignored, so
        a write fails with EFBIG), for the driver and every process it starts.
    faulty_driver.py full-tmp ROOM -- COMMAND...
        COMMAND (a program and its arguments) runs with $TMPDIR on a file
        system of its own, a small tmpfs in a mount namespace of this
        process's own, filled so that only ROOM bytes (whole pages) are
        left: the temporary folder of the driver, its workers and their
        programs is full. (With no room at all, Python takes the folder for
        none and uses another: leave a page at least.) Ends with status 77, before COMMAND starts, where
        no mount namespace can be made (no privilege for it).
    faulty_driver.py interrupt STAGE -- ARGS...
        The driver sends itself SIGINT (as Ctrl-C does) once, when it reaches
        STAGE: one of its own stages (start, folder, opened, started, done),
        fork (its first fork: the netCDF writer or the first worker), record
        (once the first record is written) or closed (once the folder's
        files are closed).
    faulty_driver.py interrupt-twice STAGE -- ARGS...
        The same with two SIGINTs at once, as a double Ctrl-C; STAGE may also
        be fork-child: each process the driver forks gets them as it starts.

The exit status is that of the command.
"""

from __future__ import annotations

import ctypes
import errno
import os
import resource
import signal
import sys


def _fail_writes(count: int, folder: str) -> None:
    real_write = os.write
    driver = os.getpid()
    folder = os.path.realpath(folder) + os.sep
    state = {"writes": 0, "full": False}

    def in_folder(fd: int) -> bool:
        try:
            return os.readlink(f"/proc/self/fd/{fd}").startswith(folder)
        except OSError:
            return False

    def write(fd, data):
        if os.getpid() != driver or not in_folder(fd):
            return real_write(fd, data)
        if state["full"]:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        state["writes"] += 1
        if state["writes"] < count:
            return real_write(fd, data)
        state["full"] = True
        data = bytes(data)
        if len(data) > 1:
            return real_write(fd, data[:len(data) // 2])
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    os.write = write


# The tmpfs of full-tmp: far more than ROOM, far less than a run's files.
TMPFS_BYTES = 256 * 1024
CANNOT_MOUNT = 77


def _full_tmp(room: int) -> None:
    """Mount a tmpfs on $TMPDIR in a mount namespace of this process's own
    (seen by it and its children alone), and fill it up to ``room`` bytes."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private = 0x20000, 0x4000, 0x40000
    tmp = os.environ["TMPDIR"].encode()
    if libc.unshare(clone_newns) != 0 \
            or libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0 \
            or libc.mount(b"tmpfs", tmp, b"tmpfs", 0, b"size=%d" % TMPFS_BYTES) != 0:
        print(f"no tmpfs of its own: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        sys.exit(CANNOT_MOUNT)
    # Fill it to the last page, then give back the room asked for.
    fd = os.open(os.path.join(tmp, b"filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    page = b"x" * 4096
    size = 0
    try:
        while True:
            size += os.write(fd, page)
    except OSError as exc:
        if exc.errno != errno.ENOSPC:
            raise
    os.ftruncate(fd, max(0, size - room))
    os.close(fd)


def _interrupt_at(stage: str, times: int = 1) -> None:
    import importlib

    store = importlib.import_module("kvcsim.store")
    sweep = importlib.import_module("kvcsim.sweep")   # the module, not the function
    sent = set()

    def interrupt(at: str) -> None:
        if at == stage and at not in sent:
            sent.add(at)
            for _ in range(times):
                signal.raise_signal(signal.SIGINT)

    def after(owner, name: str, at: str) -> None:
        real = getattr(owner, name)

        def wrapped(*args, **kwargs):
            try:
                return real(*args, **kwargs)
            finally:
                interrupt(at)
        setattr(owner, name, wrapped)

    real_stage = sweep._Interrupt.stage
    sweep._Interrupt.stage = lambda self, at: (interrupt(at), real_stage(self, at))[1]
    after(store.RunsWriter, "add", "record")
    after(store.RunsWriter, "close", "closed")
    os.register_at_fork(after_in_parent=lambda: interrupt("fork"),
                        after_in_child=lambda: interrupt("fork-child"))


def main(argv: list[str]) -> int:
    mode, value = argv[0], argv[1]
    rest = argv[2:]
    if mode == "full-tmp":
        _full_tmp(int(value))
        assert rest[0] == "--"
        os.execv(rest[1], rest[1:])
    if mode == "fail-write":
        _fail_writes(int(value), rest[0])
        rest = rest[1:]
    elif mode == "file-size":
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (int(value), hard))
    elif mode in ("interrupt", "interrupt-twice"):
        _interrupt_at(value, 2 if mode == "interrupt-twice" else 1)
    else:
        raise SystemExit(f"unknown mode {mode}")
    assert rest[0] == "--"
    from kvcsim.cli import main as kvcsim_main

    return kvcsim_main(rest[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
