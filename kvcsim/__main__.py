"""``python3 -m kvcsim``: see :mod:`kvcsim.cli`.

Ctrl-C is held as a flag from here on, until the command has loaded the
modules it needs (:func:`kvcsim.cli.held_interrupt`): an interrupt raised
inside an import can be turned into another error (numpy makes it an
ImportError) or lost, so it is acted on once the imports are done, with the
command's one line and status 130.
"""

import os
import signal
import sys


def _open_closed_streams() -> None:
    """Open each closed standard stream (``>&-``, ``2>&-``) on /dev/null.

    Otherwise the first file the command opens takes its number, and what is
    meant for that stream (the command's own line, a library's message, a
    worker's) goes into the file; and with no ``sys.stderr`` Python prints
    the command's messages on standard output, among what a reader of it
    takes for the command's output.
    """
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)
    if sys.stdout is None:
        sys.stdout = open(1, "w", closefd=False)
    if sys.stderr is None:
        sys.stderr = open(2, "w", buffering=1, errors="backslashreplace", closefd=False)


_open_closed_streams()


def _hold(signum, frame) -> None:
    _hold.held.append(signum)


_hold.held = []  # type: ignore[attr-defined]

# Only where Ctrl-C raises KeyboardInterrupt: a command started with SIGINT
# ignored (in the background of a shell script) keeps ignoring it.
if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
    signal.signal(signal.SIGINT, _hold)

from .cli import main  # noqa: E402 - after the hold

sys.exit(main())
