"""Pictures of a sweep: an output against a parameter, into a picture file.

A grid with one parameter varying: one line. Two: a line per value of the
second, or a heat map over both. More: the others are fixed with ``where``.
A study of samples (``--samples``): a scatter, coloured by a second
parameter. Outputs over time (outputs.nc) are drawn against time, a line
per run, labelled by the run's parameter values.

Names are drawn as they are, Japanese ones included: the pictures take the
glyphs that DejaVu Sans lacks from a Japanese font (Debian's
fonts-ipafont-gothic, which scripts/setup-debian.sh installs).
"""

from __future__ import annotations

import json
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Mapping, Sequence

import numpy as np

from . import store
from .errors import PlotError, ValueKindError
from .folder import read_sweep_folder, runs_rows, runs_text
from .initfile import parse_text
from .outputs_nc import check_netcdf_path

# More values of the second parameter than this make a heat map by default.
MAX_LINES = 10
# Outputs over time: up to this many runs get a legend entry each; more are
# coloured by a parameter's value, with a colour bar.
MAX_LEGEND = 12
# Outputs over time: at most this many runs are drawn; of more, every k-th
# one is drawn and the picture says so.
MAX_TIME_RUNS = 1000

# Fonts with Japanese glyphs, best first: the family and the file a Debian
# package installs. The file is added when matplotlib's font list does not
# know the family (a list cached before the font was installed).
JAPANESE_FONTS = (
    ("IPAPGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"),
    ("IPAGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"),
    ("IPAexGothic", "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"),
    ("Noto Sans CJK JP", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
)
# matplotlib's own font; the Japanese one fills in the glyphs it lacks.
BASE_FONT = "DejaVu Sans"

# PNG text key of the picture's identity (what it draws): a default file
# name is only written over by the same picture.
IDENTITY_KEY = "kvcsim plot"
# Bytes of a name kept in a default file name (file names hold 255 bytes).
NAME_BYTES = 100
# Default file names tried when the first is taken by another picture.
MAX_NAME_TRIES = 1000

# matplotlib's formats that are not offered: pgf needs a LaTeX installation.
NO_FORMATS = ("pgf",)

FIGSIZE = (7.5, 4.8)
DPI = 100


@dataclass
class _Sweep:
    """What a sweep's folder holds, as the pictures need it."""

    folder: Path
    description: dict[str, Any]
    params: list[str]
    param_cols: list[str]
    kinds: list[str]
    outputs: list[str]
    output_cols: list[str]
    frame: Any  # pandas.DataFrame of runs.csv

    @property
    def program(self) -> str:
        return str(self.description.get("program", "sweep"))

    @property
    def over_time(self) -> bool:
        return self.description.get("at") != "end"

    @property
    def is_grid(self) -> bool:
        return "grid" in self.description

    def column(self, name: str) -> str:
        return self.param_cols[self.params.index(name)]

    def numeric(self, name: str) -> bool:
        return self.kinds[self.params.index(name)] in ("real", "integer")


def japanese_font() -> str | None:
    """The family of an installed font with Japanese glyphs, or None.

    Returns
    -------
    str or None
        The first family of ``JAPANESE_FONTS`` that matplotlib can use.
    """
    from matplotlib import font_manager

    known = {entry.name for entry in font_manager.fontManager.ttflist}
    for family, path in JAPANESE_FONTS:
        if family in known:
            return family
        if Path(path).is_file():
            try:
                font_manager.fontManager.addfont(path)
            except (OSError, RuntimeError, ValueError):
                continue
            return font_manager.FontProperties(fname=path).get_name()
    return None


def _style() -> dict[str, Any]:
    """matplotlib settings of every picture: a font list with a Japanese
    fallback, when one is installed."""
    family = japanese_font()
    return {"font.family": [BASE_FONT] + ([family] if family else [])}


def _load(folder: Path) -> _Sweep:
    import pandas

    description, data = read_sweep_folder(folder)
    try:
        params = [p["name"] for p in description["parameters"]]
        kinds = [p["kind"] for p in description["parameters"]]
        outputs = list(description["outputs"])
    except (KeyError, TypeError):
        raise PlotError(f"{folder / store.SWEEP_FILE}: not a sweep description") from None
    param_cols, output_cols = store.unique_columns(params, outputs)
    header = store.runs_header(param_cols, output_cols, at_end=description.get("at") == "end")
    rows = _runs_rows(folder / store.RUNS_FILE, data, header)
    frame = pandas.DataFrame(rows, columns=header, dtype=str)
    numeric = [c for c, k in zip(param_cols, kinds) if k in ("real", "integer")]
    if description.get("at") == "end":
        numeric += output_cols
    for column in numeric:
        try:
            frame[column] = frame[column].astype(float)
        except ValueError:
            raise PlotError(f"{folder / store.RUNS_FILE}: the column {column} holds a value that "
                            "is not a number; the file was changed by hand") from None
    return _Sweep(folder, description, params, param_cols, kinds, outputs, output_cols, frame)


def _runs_rows(path: Path, data: bytes, header: list[str]) -> list[list[str]]:
    """The rows of runs.csv, or PlotError naming what is wrong with the file."""
    if not data:
        raise PlotError(f"{path}: empty, not even the header of the runs; the same sweep "
                        "command, started again, writes it")
    text = runs_text(path, data, PlotError)
    if not data.endswith(b"\n"):
        raise PlotError(f"{path}: line {text.count(chr(10)) + 1} is cut off (a sweep still "
                        "writing it, or killed while it did); the same sweep command, started "
                        "again, mends it")
    rows = runs_rows(path, text, PlotError)
    if not rows or rows[0] != header:
        raise PlotError(f"{path}: its columns are not those of the sweep's {store.SWEEP_FILE}")
    return rows[1:]


def _select(sweep: _Sweep, where: Mapping[str, str]):
    frame = sweep.frame
    for name, text in where.items():
        if name not in sweep.params:
            raise PlotError(f"--where {name}: not a parameter of the sweep "
                            f"({', '.join(sweep.params)})")
        column = sweep.column(name)
        if sweep.numeric(name):
            try:
                # the C form of the init file and of --set, as every number a user gives
                value = parse_text(text, "real", f"--where {name}")
            except ValueKindError:
                raise PlotError(f"--where {name}={text}: {name} holds numbers and {text!r} "
                                "is not one") from None
            keep = np.isclose(frame[column].to_numpy(), value, rtol=1e-12, atol=0.0)
        else:
            keep = (frame[column] == text).to_numpy()
        if not keep.any():
            raise PlotError(f"--where {name}={text}: no run has this value")
        frame = frame[keep]
    return frame


def _text(value: Any) -> str:
    """A parameter value as a label shows it."""
    if isinstance(value, (float, np.floating)) and not math.isnan(value):
        return f"{value:g}"
    return str(value)


def _varying(sweep: _Sweep, frame, skip: Sequence[str] = ()) -> list[str]:
    """The parameters that take more than one value in frame."""
    return [n for n, c in zip(sweep.params, sweep.param_cols)
            if n not in skip and frame[c].nunique() > 1]


def _title(ax, main: str, notes: Sequence[str]) -> None:
    ax.set_title(main + ("\n(" + "; ".join(notes) + ")" if notes else ""))


def _failed_note(frame) -> list[str]:
    failed = int((frame["status"] != "ok").sum())
    return [f"{failed} failed run{'s' if failed != 1 else ''} left out"] if failed else []


def _colour_key(fig, ax, sweep: _Sweep, frame, by: list[str]):
    """Colours of the rows of frame by the first parameter of ``by``.

    Returns an array of colours (one per row) and draws the key: a colour
    bar for numbers, a legend for up to MAX_LINES texts. None when nothing
    is to be coloured (or the texts are too many to name).
    """
    import matplotlib

    if not by:
        return None
    name = by[0]
    label = name + (f"  ({', '.join(by[1:])} vary too)" if by[1:] else "")
    values = frame[sweep.column(name)]
    if sweep.numeric(name):
        numbers = values.to_numpy(dtype=float)
        norm = matplotlib.colors.Normalize(np.nanmin(numbers), np.nanmax(numbers))
        cmap = matplotlib.colormaps["viridis"]
        fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=ax, label=label)
        return cmap(norm(numbers))
    levels = list(dict.fromkeys(values))
    if len(levels) > MAX_LINES:
        return None
    palette = matplotlib.colormaps["tab10"]
    handles = [matplotlib.lines.Line2D([], [], color=palette(i), marker="o", linestyle="none",
                                       label=f"{name} = {level}")
               for i, level in enumerate(levels)]
    ax.legend(handles=handles, fontsize="small", title=label if by[1:] else None)
    return np.array([palette(levels.index(v)) for v in values])


def _draw_end(fig, ax, sweep: _Sweep, frame, x: str, y: str, style: str | None) -> None:
    if x not in sweep.params:
        hint = "; the sweep recorded its outputs at the end: draw them against a parameter" \
            if x == "time" else ""
        raise PlotError(f"--x {x}: not a parameter of the sweep "
                        f"({', '.join(sweep.params)}){hint}")
    if not sweep.numeric(x):
        raise PlotError(f"--x {x}: a parameter of numbers is needed on the x axis")
    xcol = sweep.column(x)
    ycol = sweep.output_cols[sweep.outputs.index(y)]
    others = _varying(sweep, frame, skip=[x])
    notes = _failed_note(frame)
    if not sweep.is_grid:
        # Samples: points anywhere, no grid to draw lines or a heat map on.
        if style is not None:
            raise PlotError(f"--{style}: the runs of this sweep are samples, not a grid; "
                            "they are drawn as a scatter (leave out --lines and --heatmap)")
        colours = _colour_key(fig, ax, sweep, frame, others)
        ax.scatter(frame[xcol], frame[ycol], s=14, c=colours, alpha=0.8,
                   edgecolors="none")
        ax.set_ylabel(y)
        if others and colours is None:
            notes.append(f"{', '.join(others)} vary too")
        ax.grid(True, alpha=0.3)
    elif len(others) > 1:
        raise PlotError("more than two parameters vary: fix all but one beside --x with "
                        "--where NAME=VALUE (" + ", ".join(others) + ")")
    elif not others:
        part = frame.sort_values(xcol)
        ax.plot(part[xcol], part[ycol], marker="o" if len(part) <= 30 else None)
        ax.set_ylabel(y)
        ax.grid(True, alpha=0.3)
    else:
        other = others[0]
        ocol = sweep.column(other)
        levels = list(dict.fromkeys(frame[ocol]))
        if style == "heatmap" or (style is None and len(levels) > MAX_LINES):
            if not sweep.numeric(other):
                raise PlotError(f"{other}: a heat map needs numbers on both axes")
            table = frame.pivot_table(index=ocol, columns=xcol, values=ycol,
                                      aggfunc="mean", dropna=False)
            mesh = ax.pcolormesh(table.columns.to_numpy(), table.index.to_numpy(),
                                 table.to_numpy(), shading="nearest")
            fig.colorbar(mesh, ax=ax, label=y)
            ax.set_ylabel(other)
        else:
            for level in levels:
                part = frame[frame[ocol] == level].sort_values(xcol)
                label = store.format_value(level) if not isinstance(level, str) else level
                ax.plot(part[xcol], part[ycol], marker="o" if len(part) <= 30 else None,
                        label=f"{other} = {label}")
            ax.legend(fontsize="small")
            ax.set_ylabel(y)
            ax.grid(True, alpha=0.3)
    ax.set_xlabel(x)
    _title(ax, f"{sweep.program}: {y} at the end", notes)


def _draw_time(fig, ax, sweep: _Sweep, frame, x: str, y: str, style: str | None) -> None:
    import netCDF4
    from matplotlib.collections import LineCollection

    if x != "time":
        raise PlotError("the sweep recorded outputs over time: draw them with --x time")
    if style is not None:
        raise PlotError(f"--{style}: outputs over time are drawn as a line per run")
    ok = frame[frame["status"] == "ok"]
    notes = _failed_note(frame)
    step = max(1, math.ceil(len(ok) / MAX_TIME_RUNS))
    drawn = ok.iloc[::step]
    if step > 1:
        notes.insert(0, f"one run in {step} drawn: {len(drawn)} of {len(ok)}")
    runs = drawn["run"].astype(int).to_list()
    _, output_vars = store.netcdf_names(sweep.params, sweep.outputs)
    path = sweep.folder / store.NETCDF_FILE
    check_netcdf_path(path, PlotError)
    try:
        with netCDF4.Dataset(path) as ds:
            ds.set_auto_mask(False)
            time = np.asarray(ds.variables["time"][:], dtype=float)
            variable = ds.variables[output_vars[sweep.outputs.index(y)]]
            values = np.asarray(variable[runs, :], dtype=float) if runs else np.empty((0, 0))
    except OSError as exc:
        raise PlotError(f"{path}: cannot read the outputs over time: "
                        f"{exc.strerror or exc}") from None
    varying = _varying(sweep, drawn)
    if len(runs) <= MAX_LEGEND:
        # Few runs: each its own colour and a legend entry with its values;
        # when none differ, the one set of values is in the title.
        for (_, row), series in zip(drawn.iterrows(), values):
            label = ", ".join(f"{n} = {_text(row[sweep.column(n)])}" for n in varying)
            ax.plot(time, series, label=label or None)
        if varying:
            ax.legend(fontsize="small")
        elif sweep.params and runs:
            row = drawn.iloc[0]
            notes.insert(0, ", ".join(f"{n} = {_text(row[sweep.column(n)])}"
                                      for n in sweep.params))
    else:
        colours = _colour_key(fig, ax, sweep, drawn, varying)
        lines = LineCollection([np.column_stack([time, series]) for series in values],
                               colors=colours if colours is not None else "C0",
                               linewidths=0.8, alpha=0.8)
        ax.add_collection(lines)
        ax.autoscale_view()
        if colours is None and varying:
            notes.append(f"{', '.join(varying)} vary; runs not told apart")
    ax.set_xlabel("time")
    ax.set_ylabel(y)
    ax.grid(True, alpha=0.3)
    count = f"{len(ok)} run{'s' if len(ok) != 1 else ''}"
    _title(ax, f"{sweep.program}: {y} over time, {count}", notes)


def _figure(folder, x: str, y: str | None = None, style: str | None = None,
            where: Mapping[str, str] | None = None):
    """The picture of a sweep, as a matplotlib Figure, and the output drawn."""
    import matplotlib
    from matplotlib.figure import Figure

    folder = Path(folder)
    sweep = _load(folder)
    if not sweep.outputs:
        raise PlotError(f"{folder}: the sweep recorded no outputs")
    if y is None:
        y = sweep.outputs[0]
    if y not in sweep.outputs:
        raise PlotError(f"--y {y}: not an output of the sweep ({', '.join(sweep.outputs)})")
    frame = _select(sweep, where or {})
    if frame.empty:
        raise PlotError(f"{folder}: the sweep recorded no run yet")
    with matplotlib.rc_context(_style()):
        fig = Figure(figsize=FIGSIZE, dpi=DPI, layout="constrained")
        ax = fig.subplots()
        draw = _draw_time if sweep.over_time else _draw_end
        draw(fig, ax, sweep, frame, x, y, style)
    return fig, y


def _format_of(png: Path, formats: Mapping[str, str]) -> str:
    """The picture format of a file name: its suffix's, PNG without one."""
    suffix = png.suffix.lower()
    if not suffix:
        return "png"
    if suffix[1:] not in formats:
        known = ", ".join("." + s for s in sorted(formats))
        raise PlotError(f"--png {png}: unknown picture format {png.suffix!r}; known: {known}")
    return suffix[1:]


def _file_part(name: str) -> str:
    """A variable name as a part of a file name: its letters (of any script),
    digits, '_' and '.', every other run of signs one '_'."""
    text = re.sub(r"[^\w.]+", "_", name).strip("_.")
    data = text.encode("utf-8")
    if len(data) > NAME_BYTES:
        text = data[:NAME_BYTES].decode("utf-8", errors="ignore")
    return text or "output"


def _identity(x: str, y: str, style: str | None = None,
              where: Mapping[str, str] | None = None) -> str:
    """What a picture draws: its axes, its style and the runs it keeps."""
    return json.dumps({"x": x, "y": y, "style": style, "where": dict(where or {})},
                      ensure_ascii=True, sort_keys=True)


def _identity_of(path: Path) -> str | None:
    """The identity a picture file was written with; None for another file."""
    from PIL import Image

    try:
        # The text entries come before the pixels, which are not decoded.
        with Image.open(path) as image:
            value = image.info.get(IDENTITY_KEY)
    except (OSError, ValueError, Image.DecompressionBombError):
        return None
    return value if isinstance(value, str) else None


def default_file(folder, x: str, y: str, style: str | None = None,
                 where: Mapping[str, str] | None = None) -> Path:
    """The default picture file of ``y`` against ``x`` in a sweep's folder.

    ``<y>-<x>.png`` with the names' letters kept. When that file holds
    another picture (another pair of names that gives the same file name,
    another style, other ``where`` values) or a file that kvcsim did not
    draw, ``<y>-<x>-2.png``, ``-3`` ... : the first that is free or holds
    this same picture.

    Returns
    -------
    pathlib.Path
    """
    folder = Path(folder)
    stem = f"{_file_part(y)}-{_file_part(x)}"
    identity = _identity(x, y, style, where)
    for number in range(1, MAX_NAME_TRIES + 1):
        path = folder / (stem + (f"-{number}" if number > 1 else "") + ".png")
        if not path.exists() and not path.is_symlink():
            return path
        if path.is_file() and _identity_of(path) == identity:
            return path
    raise PlotError(f"{folder}: {stem}.png to {stem}-{MAX_NAME_TRIES}.png are all taken by "
                    "other files; name the picture with --png")


def plot_sweep(folder, x: str, y: str | None = None, png=None, style: str | None = None,
               where: Mapping[str, str] | None = None) -> Path:
    """Draw a sweep's output against a parameter into a picture file.

    Parameters
    ----------
    folder : path
        The sweep's output folder.
    x : str
        The parameter on the x axis (``"time"`` for outputs over time).
    y : str, optional
        The output (default: the first).
    png : path, optional
        The picture; its suffix gives the format (.png, .svg, .pdf, ...; PNG
        without one). Default: ``folder/<y>-<x>.png`` (see
        :func:`default_file`).
    style : "lines", "heatmap" or None
        For a grid of two varying parameters; None: lines for up to ten
        values of the second, a heat map for more.
    where : dict, optional
        ``{name: value}`` keeps the runs with these values.

    Returns
    -------
    pathlib.Path
        The picture written.

    Raises
    ------
    PlotError
        For a picture that cannot be drawn or written as asked.
    """
    import matplotlib
    from matplotlib.backend_bases import FigureCanvasBase

    folder = Path(folder)
    formats = {k: v for k, v in FigureCanvasBase.get_supported_filetypes().items()
               if k not in NO_FORMATS}
    fmt = _format_of(Path(png), formats) if png is not None else "png"
    fig, y = _figure(folder, x, y, style, where)
    path = Path(png) if png is not None else default_file(folder, x, y, style, where)
    metadata = {IDENTITY_KEY: _identity(x, y, style, where)} if fmt == "png" else None
    try:
        # Tick labels and the like are laid out while the picture is drawn.
        with matplotlib.rc_context(_style()):
            fig.savefig(path, format=fmt, metadata=metadata)
    except OSError as exc:
        raise PlotError(f"{path}: cannot write the picture: {exc.strerror or exc}") from None
    return path

