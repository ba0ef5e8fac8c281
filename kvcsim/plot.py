"""Pictures of a sweep: an output against a parameter, into a PNG file.

One parameter varying: one line. Two: a line per value of the second, or
a heat map over both. More: the others are fixed with ``where``. Outputs
over time (outputs.nc) are drawn against time, a line per run.
"""

from __future__ import annotations

import math
import re
from pathlib import Path
from typing import Mapping

import numpy as np

from . import store
from .errors import KvcsimError

# More values of the second parameter than this make a heat map by default.
MAX_LINES = 10
# Outputs over time: at most this many runs are drawn.
MAX_TIME_LINES = 40


class PlotError(KvcsimError):
    """A picture that cannot be drawn from the sweep's folder as asked."""


def _safe(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9._-]+", "_", text).strip("_") or "output"


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _load(folder: Path):
    import pandas

    description = store.read_sweep_file(folder)
    if description is None:
        raise PlotError(f"{folder}: no {store.SWEEP_FILE}; not the folder of a sweep")
    params = [p["name"] for p in description["parameters"]]
    kinds = [p["kind"] for p in description["parameters"]]
    outputs = list(description["outputs"])
    param_cols, output_cols = store.unique_columns(params, outputs)
    try:
        frame = pandas.read_csv(folder / store.RUNS_FILE, dtype=str, keep_default_na=False)
    except FileNotFoundError:
        raise PlotError(f"{folder}: no {store.RUNS_FILE}") from None
    for column, kind in zip(param_cols, kinds):
        if kind in ("real", "integer"):
            frame[column] = frame[column].astype(float)
    if description.get("at") == "end":
        for column in output_cols:
            frame[column] = frame[column].astype(float)
    return description, params, param_cols, outputs, output_cols, kinds, frame


def _select(frame, params, param_cols, kinds, where: Mapping[str, str]):
    for name, text in where.items():
        if name not in params:
            raise PlotError(f"--where {name}: not a parameter of the sweep ({', '.join(params)})")
        column = param_cols[params.index(name)]
        kind = kinds[params.index(name)]
        if kind in ("real", "integer"):
            value = float(text)
            keep = np.isclose(frame[column].to_numpy(), value, rtol=1e-12, atol=0.0)
        else:
            keep = (frame[column] == text).to_numpy()
        if not keep.any():
            raise PlotError(f"--where {name}={text}: no run has this value")
        frame = frame[keep]
    return frame


def plot_sweep(folder, x: str, y: str | None = None, png=None, style: str | None = None,
               where: Mapping[str, str] | None = None) -> Path:
    """Draw a sweep's output against a parameter into a PNG file.

    Parameters
    ----------
    folder : path
        The sweep's output folder.
    x : str
        The parameter on the x axis (``"time"`` for outputs over time).
    y : str, optional
        The output (default: the first).
    png : path, optional
        The picture (default: ``folder/<y>-<x>.png``).
    style : "lines", "heatmap" or None
        For two varying parameters; None: lines for up to ten values of the
        second, a heat map for more.
    where : dict, optional
        ``{name: value}`` keeps the runs with these values.

    Returns
    -------
    pathlib.Path
        The picture written.
    """
    folder = Path(folder)
    description, params, param_cols, outputs, output_cols, kinds, frame = _load(folder)
    if not outputs:
        raise PlotError(f"{folder}: the sweep recorded no outputs")
    if y is None:
        y = outputs[0]
    if y not in outputs:
        raise PlotError(f"--y {y}: not an output of the sweep ({', '.join(outputs)})")
    frame = _select(frame, params, param_cols, kinds, where or {})
    png = Path(png) if png is not None else folder / f"{_safe(y)}-{_safe(x)}.png"
    if description.get("at") != "end":
        if x != "time":
            raise PlotError("the sweep recorded outputs over time: draw them with --x time")
        return _plot_time(folder, frame, params, param_cols, y, png)
    if x not in params:
        raise PlotError(f"--x {x}: not a parameter of the sweep ({', '.join(params)})")
    xcol = param_cols[params.index(x)]
    ycol = output_cols[outputs.index(y)]
    if kinds[params.index(x)] not in ("real", "integer"):
        raise PlotError(f"--x {x}: a parameter of numbers is needed on the x axis")
    others = [(n, c) for n, c in zip(params, param_cols)
              if n != x and frame[c].nunique() > 1]
    if len(others) > 1:
        raise PlotError("more than two parameters vary: fix all but one beside --x with "
                        "--where NAME=VALUE (" + ", ".join(n for n, _ in others) + ")")
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=100)
    try:
        grid = "grid" in description
        use_map = False
        if not others:
            part = frame.sort_values(xcol)
            ax.plot(part[xcol], part[ycol], marker="o" if len(part) <= 30 else None,
                    linestyle="-" if grid else "none")
            ax.set_ylabel(y)
        else:
            other, ocol = others[0]
            levels = list(dict.fromkeys(frame[ocol]))
            use_map = style == "heatmap" or (style is None and len(levels) > MAX_LINES)
            if use_map:
                if kinds[params.index(other)] not in ("real", "integer"):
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
        ax.set_xlabel(x)
        failed = int((frame["status"] != "ok").sum())
        title = f"{description['program']}: {y} at the end"
        if failed:
            title += f" ({failed} failed runs left out)"
        ax.set_title(title)
        if not (others and use_map):
            ax.grid(True, alpha=0.3)
        fig.tight_layout()
        fig.savefig(png)
    finally:
        plt.close(fig)
    return png


def _plot_time(folder: Path, frame, params, param_cols, y: str, png: Path) -> Path:
    import netCDF4

    plt = _pyplot()
    runs = frame["run"].astype(int).to_numpy()[:MAX_TIME_LINES]
    varying = [(n, c) for n, c in zip(params, param_cols) if frame[c].nunique() > 1]
    with netCDF4.Dataset(folder / store.NETCDF_FILE) as ds:
        ds.set_auto_mask(False)
        _, output_vars = store.netcdf_names(params, _outputs(folder))
        var = output_vars[_outputs(folder).index(y)]
        time = ds.variables["time"][:]
        fig, ax = plt.subplots(figsize=(7, 4.5), dpi=100)
        try:
            for run in runs:
                row = frame[frame["run"].astype(int) == run].iloc[0]
                label = ", ".join(f"{n} = {_text(row[c])}" for n, c in varying) or f"run {run}"
                ax.plot(time, ds.variables[var][run, :], label=label)
            if len(runs) <= 12:
                ax.legend(fontsize="small")
            ax.set_xlabel("time")
            ax.set_ylabel(y)
            ax.grid(True, alpha=0.3)
            fig.tight_layout()
            fig.savefig(png)
        finally:
            plt.close(fig)
    return png


def _outputs(folder: Path) -> list[str]:
    return list((store.read_sweep_file(folder) or {}).get("outputs", []))


def _text(value) -> str:
    if isinstance(value, float) and not math.isnan(value):
        return f"{value:g}"
    return str(value)
