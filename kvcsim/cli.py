"""The command line: ``python3 -m kvcsim sweep ...`` and ``python3 -m kvcsim plot ...``."""

from __future__ import annotations

import argparse
import csv
import sys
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


def _parse_set(items: Sequence[str]) -> dict[str, object]:
    from .sweep import parse_values, range_values

    grid: dict[str, object] = {}
    for item in items:
        pieces = split_top(item, "=", limit=1)
        if len(pieces) != 2 or not pieces[0]:
            raise KvcsimError(f"--set {item!r}: write NAME=V1,V2,... or NAME=START:STOP:N")
        name, text = pieces
        if name in grid:
            raise KvcsimError(f"--set: {name} is given twice")
        parsed = parse_values(text)
        grid[name] = range_values(*parsed) if isinstance(parsed, tuple) else parsed
    return grid


def _read_samples(path: str) -> list[dict[str, str]]:
    try:
        with open(path, encoding="utf-8", newline="") as f:
            rows = list(csv.DictReader(f))
    except OSError as exc:
        raise KvcsimError(f"--samples {path}: {exc.strerror}") from None
    if not rows:
        raise KvcsimError(f"--samples {path}: no samples (a header of names, then one "
                          "line per run)")
    return rows


def _sweep_command(args: argparse.Namespace) -> int:
    from .sweep import sweep

    grid = _parse_set(args.set or [])
    samples = _read_samples(args.samples) if args.samples else None
    if samples is not None:
        # Fixed values of --set apply to every sample.
        for name, values in grid.items():
            if len(values) != 1:
                raise KvcsimError(f"--set {name}: with --samples, --set gives one value")
            for row in samples:
                row.setdefault(name, values[0])
        grid = None
    outputs = [n for n in split_top(args.outputs, ",") if n] if args.outputs else []
    try:
        summary = sweep(args.program, grid=grid, samples=samples, outputs=outputs,
                        at=args.at, out=args.out, workers=args.workers,
                        scheduler=args.scheduler, keep_results=args.keep_results,
                        progress=args.progress, timeout=args.timeout,
                        init_file=args.init_file, batch_size=args.batch_size)
    except KeyboardInterrupt:
        print(f"kvcsim: interrupted; the runs recorded so far are in {args.out}; the same "
              "command runs the rest", file=sys.stderr)
        return EXIT_INTERRUPTED
    print(f"kvcsim: {summary.runs} runs ({summary.ran} run now, "
          f"{summary.runs - summary.ran} before), {summary.failed} failed: "
          f"{summary.runs_csv}", file=sys.stderr)
    return 0


def _plot_command(args: argparse.Namespace) -> int:
    from .plot import plot_sweep

    where = {}
    for item in args.where or []:
        pieces = split_top(item, "=", limit=1)
        if len(pieces) != 2:
            raise KvcsimError(f"--where {item!r}: write NAME=VALUE")
        where[pieces[0]] = pieces[1]
    style = "heatmap" if args.heatmap else "lines" if args.lines else None
    path = plot_sweep(args.folder, x=args.x, y=args.y, png=args.png, style=style, where=where)
    print(path)
    return 0


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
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
    s.add_argument("--workers", type=int, metavar="N",
                   help="worker processes on this machine (default: one per processor)")
    s.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run on this Dask scheduler's workers")
    s.add_argument("--keep-results", action="store_true",
                   help="keep each run's full result file in FOLDER/results/")
    s.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="end a run that takes longer and record it as timeout")
    s.add_argument("--init-file", metavar="FILE",
                   help="init file to start from (default: the program's own)")
    s.add_argument("--batch-size", type=int, metavar="N",
                   help="runs per batch (default: sized by the runs' duration)")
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


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status."""
    parser = build_parser()
    args = parser.parse_args(argv)
    if getattr(args, "workers", None) is not None and args.workers < 1:
        parser.error("--workers: at least 1")
    if getattr(args, "batch_size", None) is not None and args.batch_size < 1:
        parser.error("--batch-size: at least 1")
    try:
        return args.run(args)
    except KvcsimError as exc:
        print(f"kvcsim: error: {exc}", file=sys.stderr)
        return EXIT_ERROR
    except KeyboardInterrupt:
        print("kvcsim: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
