"""The command line: ``python3 -m kvcsim sweep ...`` and ``python3 -m kvcsim plot ...``."""

from __future__ import annotations

import argparse
import signal
import sys
from pathlib import Path
from typing import Sequence

from .errors import KvcsimError

EXIT_ERROR = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


def split_top(text: str, separator: str, limit: int = -1) -> list[str]:
    """Split at ``separator`` outside brackets, parentheses and quotes.

    Variable names hold commas and other signs inside them (``r[1,2]``,
    ``'a,b'``), so ``--outputs r[1,2],x`` is the two names ``r[1,2]`` and
    ``x``.
    """
    parts = []
    depth = 0
    quote = None
    start = 0
    for i, ch in enumerate(text):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch in "[(":
            depth += 1
        elif ch in "])":
            depth = max(0, depth - 1)
        elif ch == separator and depth == 0 and (limit < 0 or len(parts) < limit):
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def held_interrupt() -> None:
    """The command has loaded its modules: release Ctrl-C held since the start.

    ``python3 -m kvcsim`` holds Ctrl-C as a flag while it starts (see
    :mod:`kvcsim.__main__`); from here on Ctrl-C raises KeyboardInterrupt
    again, and one held meanwhile raises it now.
    """
    held = getattr(signal.getsignal(signal.SIGINT), "held", None)
    if held is None:
        return
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if held:
        raise KeyboardInterrupt


def _pairs(option: str, items: Sequence[str], form: str) -> dict[str, str]:
    """``NAME=TEXT`` items of a repeated option, each name once."""
    pairs: dict[str, str] = {}
    for item in items:
        pieces = split_top(item, "=", limit=1)
        if len(pieces) != 2 or not pieces[0]:
            raise KvcsimError(f"{option} {item!r}: write {form}")
        name, text = pieces
        if name in pairs:
            raise KvcsimError(f"{option}: {name} is given twice")
        pairs[name] = text
    return pairs


def _parse_set(pairs: dict[str, str]) -> dict[str, object]:
    """The values of each ``--set``: a list, or (start, stop, n) for a range."""
    from .plan import parse_values

    return {name: parse_values(text) for name, text in pairs.items()}


def _set_values(parsed: dict[str, object]) -> dict[str, object]:
    """The values of each ``--set``, a range made into its values (by numpy)."""
    from .plan import range_values

    return {name: range_values(*values) if isinstance(values, tuple) else values
            for name, values in parsed.items()}


def _sweep_command(args: argparse.Namespace) -> int:
    from .folder import check_out
    from .initfile import InitFile
    from .plan import check_run_options, make_plan, read_samples
    from .programs import default_init_file, find_program
    from .scheduler import check_address

    # The command's own mistakes, found before any module of the runs loads.
    pairs = _pairs("--set", args.set or [], "NAME=V1,V2,... or NAME=START:STOP:N")
    check_out(args.out, "--out")
    if args.scheduler is not None:
        check_address(args.scheduler)
    parsed = _parse_set(pairs)
    samples = read_samples(args.samples) if args.samples else None
    if samples is not None:
        for name, values in parsed.items():
            if (values[2] if isinstance(values, tuple) else len(values)) != 1:
                raise KvcsimError(f"--set {name}: with --samples, --set gives one value")
    # Mistakes in the values, found as the sweep finds them (it checks them
    # again), before the modules of the runs load: numpy is loaded only to
    # make the values of a range, and once the plan is whole.
    check_run_options(args.workers, args.batch_size, args.timeout)
    program_path = find_program(args.program)
    init = InitFile.read(args.init_file if args.init_file is not None
                         else default_init_file(program_path))
    grid = _set_values(parsed)
    if samples is not None:
        # Fixed values of --set apply to every sample.
        for name, values in grid.items():
            for row in samples:
                row.setdefault(name, values[0])
        grid = None
    make_plan(init, grid, samples)

    from .sweep import SweepSettings, run_sweep

    held_interrupt()
    outputs = [n for n in split_top(args.outputs, ",") if n] if args.outputs else []
    try:
        summary = run_sweep(SweepSettings(
            args.program, grid=grid, samples=samples, outputs=outputs, at=args.at,
            out=args.out, workers=args.workers, scheduler=args.scheduler,
            keep_results=args.keep_results, progress=args.progress, timeout=args.timeout,
            init_file=args.init_file, batch_size=args.batch_size))
    except KeyboardInterrupt:
        print(f"kvcsim: interrupted; the runs recorded so far are in {args.out}; the same "
              "command runs the rest", file=sys.stderr)
        return EXIT_INTERRUPTED
    print(f"kvcsim: {summary.runs} runs ({summary.ran} run now, "
          f"{summary.runs - summary.ran} before), {summary.failed} failed: "
          f"{summary.runs_csv}", file=sys.stderr)
    return 0


def _plot_command(args: argparse.Namespace) -> int:
    from .folder import read_sweep_folder

    where = _pairs("--where", args.where or [], "NAME=VALUE")
    read_sweep_folder(Path(args.folder))    # no sweep there: found before the plotting modules load

    import matplotlib.backend_bases  # noqa: F401 - loaded while Ctrl-C is held
    import matplotlib.figure  # noqa: F401
    import pandas  # noqa: F401

    from .plot import plot_sweep

    held_interrupt()
    style = "heatmap" if args.heatmap else "lines" if args.lines else None
    path = plot_sweep(args.folder, x=args.x, y=args.y, png=args.png, style=style, where=where)
    try:
        try:
            print(path, flush=True)
        except UnicodeEncodeError:
            # A name with bytes that are not text of standard output's
            # encoding (a folder named in Latin-1): its bytes as they are.
            sys.stdout.buffer.write(bytes(path) + b"\n")
            sys.stdout.buffer.flush()
    except BrokenPipeError:
        # Nobody reads the name (``plot ... | true``): the picture is written.
        _drop_stdout()
    return 0


def _drop_stdout() -> None:
    """Send what is left of standard output nowhere, so that its closing at
    exit meets no closed pipe."""
    import os

    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, sys.stdout.fileno())
    finally:
        os.close(null)


class _Parser(argparse.ArgumentParser):
    """Usage mistakes as one line, like every other mistake of the command."""

    def error(self, message: str):  # type: ignore[override]
        self.exit(EXIT_USAGE, f"kvcsim: error: {message} (see {self.prog} --help)\n")


def _number(kind: str):
    """An argument type: a number (``real``) or a whole number (``integer``)
    written as in an init file."""
    def convert(text: str):
        from .initfile import parse_text

        try:
            return parse_text(text, kind, "value")
        except KvcsimError as exc:
            raise argparse.ArgumentTypeError(str(exc).removeprefix("value: ")) from None
    convert.__name__ = "number" if kind == "real" else "whole number"
    return convert


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="python3 -m kvcsim",
        description="Parameter sweeps of the simulation programs, and their pictures.")
    sub = parser.add_subparsers(dest="command", required=True)

    s = sub.add_parser("sweep", help="run a program over a grid of values",
                       description="Run PROGRAM once per combination of the --set values "
                                   "(or per line of --samples) and record the outputs in "
                                   "FOLDER/runs.csv (and FOLDER/outputs.nc for outputs over "
                                   "time). Started again with the same arguments, it runs "
                                   "only the runs FOLDER has no record of.")
    s.add_argument("program", help="program name (sim-shaft) or path")
    s.add_argument("--set", action="append", metavar="NAME=VALUES",
                   help="values of a start value, parameter or setting (start_time, "
                        "stop_time, step_size, tolerance, method): V1,V2,... or "
                        "START:STOP:N; repeat for a grid")
    s.add_argument("--samples", metavar="FILE",
                   help="CSV file: a header of names, then one run per line")
    s.add_argument("--outputs", metavar="NAME[,NAME...]", default="",
                   help="variables whose values are recorded")
    s.add_argument("--at", default="end", metavar="end|T1,T2,...|START:STOP:N",
                   help="record the outputs at the end (a column of runs.csv, the default) "
                        "or at these times (outputs.nc)")
    s.add_argument("--out", required=True, metavar="FOLDER", help="output folder")
    s.add_argument("--workers", type=_number("integer"), metavar="N",
                   help="worker processes on this machine, at least 1 (default: one per "
                        "processor)")
    s.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run on this Dask scheduler's workers")
    s.add_argument("--keep-results", action="store_true",
                   help="keep each run's full result file in FOLDER/results/")
    s.add_argument("--timeout", type=_number("real"), metavar="SECONDS",
                   help="end a run that takes longer (above 0) and record it as timeout")
    s.add_argument("--init-file", metavar="FILE",
                   help="init file to start from (default: the program's own)")
    s.add_argument("--batch-size", type=_number("integer"), metavar="N",
                   help="runs per batch, at least 1 (default: sized by the runs' duration)")
    group = s.add_mutually_exclusive_group()
    group.add_argument("--progress", dest="progress", action="store_true", default=None,
                       help="show progress even when standard error is no terminal")
    group.add_argument("--no-progress", dest="progress", action="store_false",
                       help="show no progress")
    s.set_defaults(run=_sweep_command)

    p = sub.add_parser("plot", help="draw a sweep's outputs into a PNG",
                       description="Draw an output of a sweep against one parameter: one "
                                   "line, a line per value of a second parameter, or a heat "
                                   "map of two parameters; the runs of --samples as a "
                                   "scatter; outputs over time (--x time) as a line per run.")
    p.add_argument("folder", help="the sweep's output folder")
    p.add_argument("--x", required=True, metavar="NAME", help="parameter on the x axis")
    p.add_argument("--y", metavar="OUTPUT", help="output to draw (default: the first)")
    p.add_argument("--png", metavar="FILE",
                   help="picture file; its suffix gives the format (.png, .svg, .pdf, ...) "
                        "(default: FOLDER/<output>-<parameter>.png)")
    p.add_argument("--where", action="append", metavar="NAME=VALUE",
                   help="keep the runs with this value of a third parameter")
    style = p.add_mutually_exclusive_group()
    style.add_argument("--heatmap", action="store_true",
                       help="a heat map over x and the second parameter")
    style.add_argument("--lines", action="store_true",
                       help="a line per value of the second parameter")
    p.set_defaults(run=_plot_command)
    return parser


def _os_message(exc: OSError) -> str:
    """An operating system's refusal as ``FILE: reason``."""
    if exc.strerror is None:
        return str(exc)
    names = [str(n) for n in (exc.filename, exc.filename2) if n is not None]
    return f"{' -> '.join(names)}: {exc.strerror}" if names else exc.strerror


def _no_memory_message(exc: ImportError | MemoryError) -> str:
    """A module that could not be loaded, or memory that ran out, in a line.

    A module of a library (numpy, pandas, netCDF4, matplotlib) fails to
    load when its shared objects cannot be mapped, as under a low limit of
    virtual memory (``ulimit -v``).
    """
    if isinstance(exc, MemoryError):
        return ("out of memory (perhaps a limit of virtual memory, ulimit -v): "
                f"{str(exc) or 'MemoryError'}")
    if isinstance(exc, ModuleNotFoundError):
        return f"a module could not be loaded: {exc} (is it installed?)"
    first = next((line for line in str(exc).splitlines() if line.strip()), type(exc).__name__)
    return ("a module could not be loaded, perhaps for lack of memory (a limit of virtual "
            f"memory, ulimit -v): {first}")


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status.

    A mistake (a value, a name, a file or folder the system refuses), a
    module that cannot be loaded or memory that runs out is one line
    ``kvcsim: error: ...`` on standard error and status 1 (2 for a usage
    mistake); Ctrl-C is one line and status 130.
    """
    try:
        try:
            args = build_parser().parse_args(argv)
            return args.run(args)
        finally:
            held_interrupt()     # a Ctrl-C held until the end ends the command
    except KvcsimError as exc:
        message = str(exc)
    except OSError as exc:
        message = _os_message(exc)
    except (ImportError, MemoryError) as exc:
        message = _no_memory_message(exc)
    except KeyboardInterrupt:
        print("kvcsim: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    print("kvcsim: error: " + " | ".join(line for line in message.splitlines() if line.strip()),
          file=sys.stderr)
    return EXIT_ERROR
