"""The command python3 -m kvcsim: kept results, progress, pictures, the README's
commands, and the netCDF file in GNU Octave."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import kvcsim
from kvcsim.sweep import sweep
from sweep_support import CHECKOUT, HANG_S, cli, read_rows


def test_kept_results_hold_every_variable_and_no_working_folder_is_left(tmp_path):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    proc = cli("sweep", "sim-variable-filter", "--set", "stop_time=0.25,0.5",
               "--outputs", "r[5]", "--out", str(tmp_path / "out"), "--workers", "2",
               "--keep-results", tmp=scratch)
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    kept = sorted((tmp_path / "out" / "results").iterdir())
    assert [p.name for p in kept] == ["run000000_res.csv", "run000001_res.csv"]
    result = kvcsim.read_result(kept[1])
    assert len(result.names) == 201                  # time and r[1] ... r[200]
    assert result["r[5]"][-1] == 2.5
    rows = read_rows(tmp_path / "out" / "runs.csv")
    assert [r["r[5]"] for r in rows] == ["1.25", "2.5"]
    assert list(scratch.iterdir()) == []
    # On a pipe the command draws no progress: one summary line only.
    assert err.count("\n") == 1 and "2 runs (2 run now, 0 before), 0 failed" in err


def test_progress_is_drawn_when_asked(tmp_path):
    proc = cli("sweep", "sim-variable-filter", "--set", "stop_time=0.25,0.5,0.75",
               "--out", str(tmp_path / "out"), "--workers", "1", "--progress", tmp=tmp_path)
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    assert "runs 3/3 done, 0 failed" in err


def _on_terminal(columns: int, env: dict[str, str], tmp: Path) -> tuple[int, str]:
    """Run a short sweep with standard error on a terminal of ``columns``
    columns; its status and what it drew there."""
    import fcntl
    import pty
    import struct
    import termios
    import threading

    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    drawn = bytearray()

    def drain() -> None:
        while True:
            try:
                data = os.read(leader, 4096)
            except OSError:          # EIO: the terminal's last user is gone
                return
            if not data:
                return
            drawn.extend(data)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        proc = cli("sweep", "sim-variable-filter", "--set", "stop_time=0.25,0.5,0.75",
                   "--out", str(tmp / "out"), "--workers", "1", "--batch-size", "1",
                   tmp=tmp, stderr=follower, env_extra=env)
        os.close(follower)
        proc.communicate(timeout=HANG_S)
        reader.join(HANG_S)
    finally:
        os.close(leader)
    return proc.returncode, drawn.decode("utf-8", "replace")


# (terminal columns, COLUMNS in the environment, the widest a line may be)
WIDTHS = [(30, None, 29), (200, "30", 29), (20, "not a number", 19), (120, None, 119)]


@pytest.mark.parametrize("columns, variable, widest", WIDTHS)
def test_the_progress_line_fits_the_terminal(tmp_path, columns, variable, widest):
    env = {"COLUMNS": variable} if variable is not None else {}
    status, drawn = _on_terminal(columns, env, tmp_path)
    assert status == 0, drawn
    lines = drawn.replace("\r\n", "\n").replace("\r", "\n").splitlines()
    progress = [line for line in lines if line.strip() and not line.startswith("kvcsim:")]
    assert progress, drawn
    assert max(len(line) for line in progress) <= widest, progress
    # The line is cut at its end, the counts first.
    assert all(line.startswith("runs ") for line in progress), progress
    assert progress[-1].startswith("runs 3/3 done, 0 failed"[:widest]), progress


@pytest.mark.parametrize("extra, style", [([], "lines"), (["--heatmap"], "heatmap")])
def test_plot_draws_a_png_of_a_two_parameter_sweep(tmp_path, extra, style):
    out = tmp_path / "out"
    sweep("sim-step-torque", grid={"step1.height": [0.5, 1.0, 2.0], "spring1.c": [1.0, 4.0]},
          outputs=["inertia1.phi"], out=out, workers=2)
    png = tmp_path / f"{style}.png"
    proc = cli("plot", str(out), "--x", "step1.height", "--png", str(png), *extra, tmp=tmp_path)
    got, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    assert got.strip() == str(png)
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    proc = cli("plot", str(out), "--x", "inertia1.J", tmp=tmp_path)
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 1 and "not a parameter of the sweep" in err


def _readme_blocks(language: str) -> list[str]:
    """The code blocks of one language in the README's sweep subsection."""
    readme = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    start = readme.index("\n### A sweep on this machine or a Dask cluster\n")
    end = readme.index("\n## ", start)
    blocks = readme[start:end].split(f"\n```{language}\n")[1:]
    return [block[:block.index("\n```")] + "\n" for block in blocks]


def _on_two_processors() -> list[str]:
    """A command prefix that lets a program run on two of this test's processors:
    a sweep started without --workers then has two workers."""
    cpus = sorted(os.sched_getaffinity(0))[:2]
    return ["taskset", "-c", ",".join(str(c) for c in cpus)]


def test_the_readme_sweep_commands_and_snippet_do_what_it_says(tmp_path):
    import shlex

    env = dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp_path))
    commands = _readme_blocks("sh")[0].replace("\\\n", " ").splitlines()
    for line in commands:
        argv = shlex.split(line)
        assert argv[:3] == ["python3", "-m", "kvcsim"]
        done = subprocess.run([*_on_two_processors(), sys.executable, *argv[1:]], cwd=tmp_path,
                              env=env, capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stderr
    rows = read_rows(tmp_path / "study" / "runs.csv")
    assert len(rows) == 93 and {r["status"] for r in rows} == {"ok"}
    assert [float(r["spring1.c"]) for r in rows[:4]] == [0.5, 0.5, 0.5, 0.75]
    assert [float(r["inertia1.J"]) for r in rows[:4]] == [0.5, 1.0, 2.0, 0.5]
    assert (tmp_path / "study" / "inertia1.phi-spring1.c.png").read_bytes()[:4] == b"\x89PNG"

    (tmp_path / "snippet.py").write_text(_readme_blocks("python")[0], encoding="utf-8")
    done = subprocess.run([*_on_two_processors(), sys.executable, "snippet.py"], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert "6 0\n" in done.stdout and "(3, 11)" in done.stdout


def test_octave_reads_the_netcdf_file_with_its_netcdf_package(tmp_path):
    import shutil

    import xarray

    octave = shutil.which("octave")
    if octave is None:
        pytest.skip("GNU Octave is not installed")
    env = dict(os.environ, HOME=str(tmp_path))
    probe = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--eval", "pkg load netcdf"],
                           env=env, capture_output=True, text=True, timeout=300)
    if probe.returncode != 0:
        pytest.skip("Octave's netcdf package (Debian octave-netcdf) is not installed")
    # UTF-8 names, one that netCDF takes only with a leading '_', and a text parameter.
    out = tmp_path / "out"
    sweep("sim-japanese-bouncing-ball", grid={"e": [0.5, 0.8], "method": ["euler", "rungekutta"]},
          outputs=["'高さ'", "der('高さ')"], at=[0.0, 0.25, 0.5], out=out, workers=2)
    script = tmp_path / "read.m"
    script.write_text(
        'pkg load netcdf\n'
        'f = "out/outputs.nc";\n'
        'h = ncread(f, "_\'高さ\'");\n'
        'printf("%.17g\\n", h);\n'
        'm = ncread(f, "method");\n'
        'printf("%s\\n", deblank(cellstr(m\')){:});  % zero padded\n'
        'printf("%s\\n", ncreadatt(f, "_\'高さ\'", "kvcsim_name"));\n', encoding="utf-8")
    done = subprocess.run([octave, "--no-gui", "--norc", "--quiet", str(script)], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split()
    with xarray.open_dataset(out / "outputs.nc") as ds:
        height = ds["_'高さ'"].values                  # run x time; Octave gives time x run
        methods = list(ds["method"].values)
    assert [float(v) for v in lines[:12]] == list(height.reshape(-1))
    assert lines[12:16] == methods == ["euler", "rungekutta", "euler", "rungekutta"]
    assert lines[16] == "'高さ'"
