"""A one-line progress display of a sweep on a terminal."""

from __future__ import annotations

import os
import sys
import time
from typing import TextIO

# Columns assumed when the terminal does not say.
DEFAULT_COLUMNS = 80


def columns(stream: TextIO) -> int:
    """The width of the terminal ``stream`` writes to: $COLUMNS when it is a
    number above 0, else the terminal's, else DEFAULT_COLUMNS."""
    text = os.environ.get("COLUMNS", "")
    if text.isdigit() and int(text) > 0:
        return int(text)
    try:
        return os.get_terminal_size(stream.fileno()).columns or DEFAULT_COLUMNS
    except (AttributeError, ValueError, OSError):
        return DEFAULT_COLUMNS


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"


class Progress:
    """Runs done, failed, rate and time left, redrawn in place.

    Parameters
    ----------
    total : int
        Runs of the sweep.
    done : int
        Runs done before this start (a resumed sweep).
    failed : int
        Of those, the runs that failed.
    enabled : bool or None
        True: always draw; False: never; None: only when ``stream`` is a
        terminal, so nothing goes to a pipe or a file unless asked.
    stream : file, optional
        Where to draw; standard error by default.
    """

    def __init__(self, total: int, done: int = 0, failed: int = 0,
                 enabled: bool | None = None, stream: TextIO | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            isatty = getattr(self.stream, "isatty", None)
            enabled = bool(isatty and isatty())
        self.enabled = enabled
        self.total = total
        self.done = done
        self.failed = failed
        self._start_done = done
        self._start = time.monotonic()
        self._last_draw = 0.0
        self._width = 0
        self._terminal = bool(getattr(self.stream, "isatty", None) and self.stream.isatty())

    def update(self, done: int, failed: int) -> None:
        """Set the counts and redraw (ten times a second on a terminal, else once)."""
        self.done = done
        self.failed = failed
        now = time.monotonic()
        interval = 0.1 if self._terminal else 1.0
        if self.enabled and (now - self._last_draw >= interval or done >= self.total):
            self._last_draw = now
            self._draw(now)

    def text(self, now: float | None = None) -> str:
        """The progress line."""
        now = time.monotonic() if now is None else now
        elapsed = now - self._start
        ran = self.done - self._start_done
        line = f"runs {self.done}/{self.total} done, {self.failed} failed"
        if ran > 0 and elapsed > 0:
            rate = ran / elapsed
            line += f", {rate:.3g} runs/s"
            left = self.total - self.done
            if left > 0:
                line += f", {_duration(left / rate)} left"
        return line

    def _draw(self, now: float) -> None:
        line = self.text(now)
        if self._terminal:
            # Within one row (the last column left free, where some terminals
            # wrap): a longer line would leave a fragment per redraw.
            width = max(1, columns(self.stream) - 1)
            line = line[:width]
            pad = max(0, min(self._width, width) - len(line))
            self.stream.write("\r" + line + " " * pad)
            self._width = len(line)
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def close(self) -> None:
        """Draw the last state and end the line."""
        if self.enabled:
            self._draw(time.monotonic())
            if self._terminal:
                self.stream.write("\n")
                self.stream.flush()
