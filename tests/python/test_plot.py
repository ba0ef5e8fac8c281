"""Pictures of a sweep (python3 -m kvcsim plot): file names, Japanese names,
samples, outputs over time and the mistakes a user makes."""

from __future__ import annotations

import os
import random
import shutil
import warnings

import numpy as np
import pytest

from kvcsim import plot
from kvcsim.sweep import sweep
from sweep_support import HANG_S, cli, read_rows

HEIGHT = "'高さ'"
BOUNCES = "'バウンスの数'"
# Times of the outputs over time; the ball starts at rest, so its height
# at time 0 is the start value the run was given.
TIMES = [0.05 * k for k in range(41)]


@pytest.fixture(scope="module")
def ball_end(tmp_path_factory):
    """Japanese outputs at the end, over a grid of the restitution e."""
    out = tmp_path_factory.mktemp("ball-end") / "study"
    sweep("sim-japanese-bouncing-ball", grid={"e": [0.5, 0.7, 0.9]},
          outputs=[HEIGHT, BOUNCES], out=out, workers=2, progress=False)
    return out


@pytest.fixture(scope="module")
def ball_time(tmp_path_factory):
    """Japanese outputs over time; the start height is swept and recorded
    too (the output is '_'高さ'@output' in outputs.nc)."""
    out = tmp_path_factory.mktemp("ball-time") / "study"
    sweep("sim-japanese-bouncing-ball", grid={HEIGHT: [1.0, 2.0], "e": [0.5, 0.8]},
          outputs=[HEIGHT, BOUNCES], at=TIMES, out=out, workers=2, progress=False)
    return out


@pytest.fixture(scope="module")
def samples_study(tmp_path_factory):
    """A Monte Carlo study: 150 random points of two parameters."""
    out = tmp_path_factory.mktemp("samples") / "study"
    rng = random.Random(37)
    samples = [{"spring1.c": rng.uniform(0.5, 8.0), "inertia1.J": rng.uniform(0.5, 2.0)}
               for _ in range(150)]
    sweep("sim-step-torque", samples=samples, outputs=["inertia1.phi"], out=out,
          workers=2, progress=False)
    return out


def _colorbar_labels(fig) -> list[str]:
    return [ax.get_ylabel() for ax in fig.axes[1:]]


# --- default file names -----------------------------------------------------

def test_default_names_keep_japanese_names_apart(ball_end):
    first = plot.plot_sweep(ball_end, x="e", y=HEIGHT)
    kept = first.read_bytes()
    second = plot.plot_sweep(ball_end, x="e", y=BOUNCES)
    assert (first.name, second.name) == ("高さ-e.png", "バウンスの数-e.png")
    assert first.read_bytes() == kept
    assert second.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("occupant", ["another picture", "a file of the user's"])
def test_a_default_name_taken_by_something_else_is_kept(ball_end, tmp_path, occupant):
    folder = tmp_path / "study"
    shutil.copytree(ball_end, folder, ignore=shutil.ignore_patterns("*.png"))
    target = plot.default_file(folder, "e", BOUNCES)
    if occupant == "another picture":
        # As if two names gave one file name: a picture of another output
        # lies where this output's picture would go.
        plot.plot_sweep(folder, x="e", y=HEIGHT).rename(target)
    else:
        target.write_bytes(b"my notes, not a picture\n")
    before = target.read_bytes()
    drawn = plot.plot_sweep(folder, x="e", y=BOUNCES)
    assert drawn == folder / "バウンスの数-e-2.png"
    assert target.read_bytes() == before
    # The same picture again replaces its own file and takes no third name.
    assert plot.plot_sweep(folder, x="e", y=BOUNCES) == drawn
    assert sorted(p.name for p in folder.glob("*.png")) == ["バウンスの数-e-2.png",
                                                             "バウンスの数-e.png"]


# --- Japanese glyphs --------------------------------------------------------

@pytest.mark.parametrize("study, x, y", [("ball_end", "e", BOUNCES),
                                         ("ball_time", "time", HEIGHT)])
def test_japanese_names_draw_without_missing_glyphs(request, tmp_path, study, x, y):
    if plot.japanese_font() is None:
        pytest.skip("no font with Japanese glyphs installed: scripts/setup-debian.sh "
                    "installs fonts-ipafont-gothic")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        plot.plot_sweep(request.getfixturevalue(study), x=x, y=y, png=tmp_path / "p.png")
    glyphs = [str(w.message) for w in caught if "Glyph" in str(w.message)]
    assert glyphs == []


def test_a_font_list_cached_before_the_font_was_installed_still_finds_it(monkeypatch):
    from matplotlib import font_manager

    family, path = plot.JAPANESE_FONTS[0]
    if not os.path.isfile(path):
        pytest.skip(f"{path} is not installed: scripts/setup-debian.sh installs "
                    "fonts-ipafont-gothic")
    stale = [e for e in font_manager.fontManager.ttflist if e.name != family]
    monkeypatch.setattr(font_manager.fontManager, "ttflist", stale)
    assert plot.japanese_font() == family
    assert any(e.name == family for e in font_manager.fontManager.ttflist)


# --- samples ----------------------------------------------------------------

def test_samples_are_a_scatter_coloured_by_the_other_parameter(samples_study):
    fig, _ = plot._figure(samples_study, x="spring1.c", y="inertia1.phi")
    ax = fig.axes[0]
    rows = read_rows(samples_study / "runs.csv")
    assert {r["status"] for r in rows} == {"ok"}
    (points,) = ax.collections
    expected = np.array([[float(r["spring1.c"]), float(r["inertia1.phi"])] for r in rows])
    assert np.array_equal(points.get_offsets(), expected)
    assert ax.get_lines() == [] and ax.get_legend() is None
    assert _colorbar_labels(fig) == ["inertia1.J"]


@pytest.mark.parametrize("style", ["lines", "heatmap"])
def test_samples_refuse_the_styles_of_a_grid(samples_study, style):
    with pytest.raises(plot.PlotError, match="samples, not a grid"):
        plot._figure(samples_study, x="spring1.c", style=style)


# --- outputs over time ------------------------------------------------------

def test_every_run_over_time_is_drawn_and_labelled_by_its_values(ball_time):
    fig, _ = plot._figure(ball_time, x="time", y=HEIGHT)
    ax = fig.axes[0]
    assert ax.get_title() == "sim-japanese-bouncing-ball: '高さ' over time, 4 runs"
    labels = [line.get_label() for line in ax.get_lines()]
    assert labels == ["'高さ' = 1, e = 0.5", "'高さ' = 1, e = 0.8",
                      "'高さ' = 2, e = 0.5", "'高さ' = 2, e = 0.8"]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == labels
    for line, start in zip(ax.get_lines(), [1.0, 1.0, 2.0, 2.0]):
        time, height = line.get_data()
        assert np.array_equal(time, TIMES)
        # The output, not the parameter: at rest at time 0, then falling
        # freely (g = 9.81) until the first impact at sqrt(2 h / g).
        assert height[0] == start
        t = TIMES[4]
        assert t < np.sqrt(2 * start / 9.81)
        assert height[4] == pytest.approx(start - 9.81 * t * t / 2, rel=1e-6)


def test_many_runs_over_time_are_coloured_by_value_and_a_cut_is_said(ball_time, monkeypatch):
    monkeypatch.setattr(plot, "MAX_LEGEND", 1)
    fig, _ = plot._figure(ball_time, x="time", y=BOUNCES)
    (lines,) = fig.axes[0].collections
    assert len(lines.get_segments()) == 4
    assert _colorbar_labels(fig) == ["'高さ'  (e vary too)"]

    monkeypatch.setattr(plot, "MAX_TIME_RUNS", 3)
    fig, _ = plot._figure(ball_time, x="time", y=BOUNCES)
    (lines,) = fig.axes[0].collections
    assert len(lines.get_segments()) == 2
    assert "one run in 2 drawn: 2 of 4" in fig.axes[0].get_title()


# --- mistakes ---------------------------------------------------------------

MISTAKES = [
    # (study, arguments, words of the message)
    ("ball_end", ["--x", "e", "--where", "e=abc"], "e holds numbers and 'abc' is not one"),
    # numbers in the C form of the init file, as --set reads them
    ("ball_end", ["--x", "e", "--where", "e=0_5"], "e holds numbers and '0_5' is not one"),
    ("ball_end", ["--x", "e", "--png", "/nonexistent/x.png"], "cannot write the picture"),
    ("ball_end", ["--x", "e", "--png", "{tmp}/x.jpgg"], "unknown picture format '.jpgg'; known:"),
    ("ball_end", ["--x", "time"], "recorded its outputs at the end"),
    ("ball_end", ["--x", "e", "--y", "'高さ"], "not an output of the sweep"),
    ("ball_time", ["--x", "e"], "draw them with --x time"),
    ("samples_study", ["--x", "spring1.c", "--lines"], "samples, not a grid"),
    ("file", ["--x", "e"], "cannot read the sweep"),
    ("ball_end", ["--x", "e", "--where", "e=0.5", "--where", "e=0.7"], "--where: e is given twice"),
    # runs.csv damaged: the state a killed driver leaves, an emptied file, bytes
    ("runs.csv:cut", ["--x", "e"], "runs.csv: line 4 is cut off"),
    ("runs.csv:empty", ["--x", "e"], "runs.csv: empty"),
    ("runs.csv:bytes", ["--x", "e"], "runs.csv: not the runs of a sweep"),
    ("runs.csv:fields", ["--x", "e"], "runs.csv: line 3 has 2 fields"),
]

# Damages of the runs.csv of a copy of ball_end, by the bytes of the file.
DAMAGES = {
    "cut": lambda data: data[:-7],
    "empty": lambda data: b"",
    "bytes": lambda data: bytes(random.Random(5).randrange(256) for _ in range(3000)),
    "fields": lambda data: data.replace(b"\n1,", b"\n1,\n", 1),
}


@pytest.mark.parametrize("study, arguments, words", MISTAKES)
def test_mistakes_are_one_line_and_status_1(request, tmp_path, study, arguments, words):
    if study == "file":
        folder = tmp_path / "runs.csv"
        folder.write_text("not a folder\n")
    elif study.startswith("runs.csv:"):
        folder = tmp_path / "study"
        shutil.copytree(request.getfixturevalue("ball_end"), folder)
        runs = folder / "runs.csv"
        runs.write_bytes(DAMAGES[study.split(":")[1]](runs.read_bytes()))
    else:
        folder = request.getfixturevalue(study)
    before = sorted(p.name for p in folder.parent.rglob("*"))
    proc = cli("plot", str(folder), *[a.format(tmp=tmp_path) for a in arguments],
               tmp=tmp_path)
    out, err = proc.communicate(timeout=HANG_S)
    assert proc.returncode == 1
    assert err.startswith("kvcsim: error: ") and err.count("\n") == 1, err
    assert words in err
    assert out == ""
    assert sorted(p.name for p in folder.parent.rglob("*")) == before


@pytest.mark.parametrize("name, magic", [("picture", b"\x89PNG\r\n\x1a\n"),
                                         ("picture.svg", b"<?xml"),
                                         ("picture.PDF", b"%PDF")])
def test_the_suffix_gives_the_format_and_the_file_is_the_one_named(ball_end, tmp_path,
                                                                    name, magic):
    pictures = tmp_path / "pictures"
    pictures.mkdir()
    proc = cli("plot", str(ball_end), "--x", "e", "--png", str(pictures / name), tmp=tmp_path)
    out, err = proc.communicate(timeout=HANG_S)
    assert proc.returncode == 0, err
    assert out == f"{pictures / name}\n"
    assert [p.name for p in pictures.iterdir()] == [name]
    assert (pictures / name).read_bytes().startswith(magic)


def test_a_closed_standard_output_after_the_picture_is_no_error(ball_end, tmp_path):
    # As "plot ... | true": the reader is gone before the name is printed.
    read, write = os.pipe()
    os.close(read)
    try:
        proc = cli("plot", str(ball_end), "--x", "e", "--png", str(tmp_path / "p.png"),
                   tmp=tmp_path, stdout=write)
    finally:
        os.close(write)
    _, err = proc.communicate(timeout=HANG_S)
    assert (proc.returncode, err) == (0, "")
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def spring_grid(tmp_path_factory):
    """A grid of two parameters, three values each: lines or a heat map."""
    out = tmp_path_factory.mktemp("grid") / "study"
    sweep("sim-step-torque", grid={"spring1.c": [0.5, 1.0, 2.0], "inertia1.J": [0.5, 1.0, 2.0]},
          outputs=["inertia1.phi"], out=out, workers=2, progress=False)
    return out


# Pictures of the same output against the same parameter that differ in what
# they draw: each keeps its own default file.
PICTURES = [
    dict(),
    dict(where={"inertia1.J": "1"}),
    dict(where={"inertia1.J": "2"}),
    dict(style="heatmap"),
    dict(where={"spring1.c": "1"}),
]


def test_a_default_name_is_never_reused_for_another_picture(spring_grid, tmp_path):
    folder = tmp_path / "study"
    shutil.copytree(spring_grid, folder)
    drawn = []
    for options in PICTURES:
        x = "inertia1.J" if "spring1.c" in options.get("where", {}) else "spring1.c"
        path = plot.plot_sweep(folder, x=x, y="inertia1.phi", **options)
        drawn.append((path, path.read_bytes()))
        assert len({p for p, _ in drawn}) == len(drawn), path
    for path, data in drawn:
        assert path.read_bytes() == data
    # The same picture again takes its own file.
    assert plot.plot_sweep(folder, x="spring1.c", y="inertia1.phi",
                           where={"inertia1.J": "2"}) == drawn[2][0]
