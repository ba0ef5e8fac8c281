"""``python3 -m kvcsim``: see :mod:`kvcsim.cli`.

Ctrl-C is held as a flag from here on, until the command has loaded the
modules it needs (:func:`kvcsim.cli.held_interrupt`): an interrupt raised
inside an import can be turned into another error (numpy makes it an
ImportError) or lost, so it is acted on once the imports are done, with the
command's one line and status 130.
"""

import signal
import sys


def _hold(signum, frame) -> None:
    _hold.held.append(signum)


_hold.held = []  # type: ignore[attr-defined]

# Only where Ctrl-C raises KeyboardInterrupt: a command started with SIGINT
# ignored (in the background of a shell script) keeps ignoring it.
if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
    signal.signal(signal.SIGINT, _hold)

from .cli import main  # noqa: E402 - after the hold

sys.exit(main())
