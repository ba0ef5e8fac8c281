"""Sweeps on this machine: values against closed forms, failures, files, resume, pictures.

The programs are those of the build (KVCSIM_BIN). Sweeps use at most two
workers and short runs; nothing here depends on how long anything takes.
"""

from __future__ import annotations

import csv
import math
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import kvcsim
from kvcsim import store
from kvcsim.errors import UnknownVariableError, ValueKindError
from kvcsim.sweep import SweepError, sweep

# The folder that holds the package under test (also for the commands started).
CHECKOUT = Path(kvcsim.__file__).absolute().parents[1]


def read_rows(path: Path) -> list[dict[str, str]]:
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def without_cpu(path: Path) -> list[list[str]]:
    """runs.csv without its processor-time column (the one that may differ)."""
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    drop = rows[0].index("cpu_seconds")
    return [row[:drop] + row[drop + 1:] for row in rows]


def cli(*args: str, tmp: Path, **kwargs) -> subprocess.Popen:
    """Start ``python3 -m kvcsim`` with its temporary folder inside the test's."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(CHECKOUT)
    env["TMPDIR"] = str(tmp)
    return subprocess.Popen([sys.executable, "-m", "kvcsim", *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def step_response(height: float, c: float, j: float, t: float, t0: float = 0.5):
    """Angle and speed of an inertia on a spring after a torque step at t0, from rest."""
    w = math.sqrt(c / j)
    s = max(0.0, t - t0)
    return height / c * (1 - math.cos(w * s)), height / c * w * math.sin(w * s)


def test_grid_end_values_follow_the_closed_form(tmp_path):
    heights = [0.5, 1.0, 2.0]
    springs = [1.0, 4.0]
    summary = sweep("sim-step-torque", grid={"step1.height": heights, "spring1.c": springs},
                    outputs=["inertia1.phi", "inertia1.w"], out=tmp_path / "out", workers=2)
    assert (summary.runs, summary.ran, summary.failed, summary.complete) == (6, 6, 0, True)
    rows = read_rows(tmp_path / "out" / "runs.csv")
    assert [r["run"] for r in rows] == [str(i) for i in range(6)]
    # The last name changes fastest, as in itertools.product.
    combos = [(h, c) for h in heights for c in springs]
    for row, (h, c) in zip(rows, combos):
        assert (float(row["step1.height"]), float(row["spring1.c"])) == (h, c)
        assert row["status"] == "ok" and row["exit_status"] == "0" and row["message"] == ""
        assert float(row["cpu_seconds"]) >= 0
        phi, w = step_response(h, c, 1.0, 5.0)
        # Fourth-order Runge-Kutta at step 0.01 over 4.5 s of a 2 rad/s
        # oscillation is good to about 1e-8; 1e-6 leaves room.
        assert float(row["inertia1.phi"]) == pytest.approx(phi, abs=1e-6)
        assert float(row["inertia1.w"]) == pytest.approx(w, abs=1e-6)
    # The model is linear in the height: the doubled step gives twice the angle.
    by = {(float(r["step1.height"]), float(r["spring1.c"])): float(r["inertia1.phi"])
          for r in rows}
    assert by[(2.0, 4.0)] == pytest.approx(2 * by[(1.0, 4.0)], rel=1e-12)
    # Nothing but the declared files in the output folder.
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["runs.csv", "sweep.json"]


def test_outputs_over_time_go_to_a_netcdf_file_xarray_opens(tmp_path):
    import netCDF4
    import xarray

    # VariableFilter computes r[i] = i * time exactly; a run to 0.5 has no
    # value at the later times.
    times = [0.0, 0.25, 0.5, 0.75, 1.0]
    summary = sweep("sim-variable-filter", grid={"stop_time": [1.0, 0.5]},
                    outputs=["r[3]", "r[1]"], at=times, out=tmp_path / "out", workers=2)
    assert summary.failed == 0
    path = tmp_path / "out" / "outputs.nc"
    with netCDF4.Dataset(path) as nc:
        assert nc.data_model == "NETCDF3_64BIT_OFFSET"
        assert nc.variables["r[3]"].kvcsim_name == "r[3]"
    with xarray.open_dataset(path) as ds:
        assert dict(ds["r[3]"].sizes) == {"run": 2, "time": 5}
        np.testing.assert_array_equal(ds["time"].values, times)
        np.testing.assert_array_equal(ds["stop_time"].values, [1.0, 0.5])
        np.testing.assert_array_equal(ds["r[3]"].values[0], [3 * t for t in times])
        np.testing.assert_array_equal(ds["r[1]"].values[1, :3], times[:3])
        assert np.isnan(ds["r[1]"].values[1, 3:]).all()
    header = (tmp_path / "out" / "runs.csv").read_text().splitlines()[0]
    assert header == "run,stop_time,status,exit_status,cpu_seconds,message"


def test_values_between_output_points_are_interpolated_on_the_straight_line():
    from kvcsim.sweep import values_at

    time = np.array([0.0, 1.0, 1.0, 2.0])      # an event at 1: the point written twice
    series = np.array([0.0, 10.0, 20.0, 40.0])
    got = values_at(time, series, [-0.5, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5])
    np.testing.assert_array_equal(got, [np.nan, 0.0, 5.0, 20.0, 30.0, 40.0, np.nan])


def test_failed_and_timed_out_runs_are_recorded_and_the_sweep_goes_on(tmp_path):
    out = tmp_path / "out"
    summary = sweep("sim-variable-filter",
                    samples=[{"method": "euler", "start_time": 0.0},
                             {"method": "no-such-method", "start_time": 0.0},
                             {"method": "euler", "start_time": 1e16},
                             {"method": "rungekutta", "start_time": 0.0}],
                    outputs=["r[2]"], out=out, workers=2)
    assert (summary.runs, summary.failed, summary.complete) == (4, 2, True)
    rows = read_rows(out / "runs.csv")
    assert [(r["status"], r["exit_status"]) for r in rows] == [
        ("ok", "0"), ("failed", "1"), ("failed", "255"), ("ok", "0")]
    assert rows[0]["r[2]"] == rows[3]["r[2]"] == "2.0"          # r[2] = 2 t at t = 1
    assert rows[1]["r[2]"] == rows[2]["r[2]"] == "nan"
    assert "no-such-method" in rows[1]["message"]          # the program's own words
    assert "line 3" in rows[2]["message"]                  # names the init file's line
    assert "\n" not in rows[2]["message"]

    # A run past its time limit is ended and recorded; the others are not held up.
    summary = sweep("sim-variable-filter",
                    samples=[{"stop_time": 1.0, "step_size": 1.0},
                             {"stop_time": 1e9, "step_size": 1.0}],
                    out=tmp_path / "timeout", workers=2, timeout=2.0)
    rows = read_rows(tmp_path / "timeout" / "runs.csv")
    assert [r["status"] for r in rows] == ["ok", "timeout"]
    assert summary.failed == 1


@pytest.mark.parametrize("grid, outputs, error, words", [
    ({"spring1.cc": [1.0]}, ["inertia1.phi"], UnknownVariableError, "spring1.c"),
    ({"spring1.c": ["stiff"]}, ["inertia1.phi"], ValueKindError, "stiff"),
    ({"inertia1.initType": [1.5]}, ["inertia1.phi"], ValueKindError, "integer"),
    ({"stop_time": ["soon"]}, ["inertia1.phi"], ValueKindError, "soon"),
    ({"step_size": [0.1, -0.1]}, ["inertia1.phi"], ValueKindError, "step_size"),
    ({"spring1.c": [1.0]}, ["inertia1.phii"], UnknownVariableError, "inertia1.phi"),
])
def test_bad_names_and_values_are_refused_before_any_run(tmp_path, grid, outputs, error, words):
    with pytest.raises(error) as caught:
        sweep("sim-step-torque", grid=grid, outputs=outputs, out=tmp_path / "out", workers=1)
    assert words in str(caught.value)
    assert not (tmp_path / "out" / "runs.csv").exists()


def test_a_folder_of_another_sweep_is_refused(tmp_path):
    out = tmp_path / "out"
    sweep("sim-variable-filter", grid={"stop_time": [0.5]}, outputs=["r[1]"], out=out,
          workers=1)
    before = (out / "runs.csv").read_bytes()
    with pytest.raises(store.SweepFolderError, match="another sweep"):
        sweep("sim-variable-filter", grid={"stop_time": [0.25]}, outputs=["r[1]"], out=out,
              workers=1)
    assert (out / "runs.csv").read_bytes() == before
    # The same sweep again finds everything done and runs nothing.
    again = sweep("sim-variable-filter", grid={"stop_time": [0.5]}, outputs=["r[1]"], out=out,
                  workers=1)
    assert (again.ran, again.complete) == (0, True)
    assert (out / "runs.csv").read_bytes() == before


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


def _wait_for_rows(path: Path, count: int, proc: subprocess.Popen) -> None:
    """Wait until runs.csv holds ``count`` rows (an event, not a duration)."""
    deadline = time.monotonic() + 300  # only catches a hang
    while time.monotonic() < deadline:
        if path.exists() and path.read_bytes().count(b"\n") >= count + 1:
            return
        if proc.poll() is not None:
            raise AssertionError("the sweep ended before it could be interrupted: "
                                 + proc.stderr.read())
        time.sleep(0.005)
    raise AssertionError("runs.csv did not grow")


@pytest.mark.parametrize("at", ["end", "0:10:6"])
def test_interrupted_sweep_resumed_runs_only_the_missing_runs(tmp_path, at):
    total = 48
    args = ["sweep", "sim-shaft", "--set", f"inertia1.J=1:4:{total // 4}",
            "--set", "springDamper1.c=2,4,6,8", "--outputs", "inertia1.phi,inertia6.w",
            "--at", at, "--workers", "2", "--batch-size", "1"]
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    out = tmp_path / "out"
    proc = cli(*args, "--out", str(out), tmp=scratch)
    _wait_for_rows(out / "runs.csv", 4, proc)
    # Hold the driver still while the interrupt arrives, so that it records
    # at most the batches its two workers hold now: the sweep is cut short
    # whatever the machine's speed.
    os.kill(proc.pid, signal.SIGSTOP)
    os.kill(proc.pid, signal.SIGINT)
    os.kill(proc.pid, signal.SIGCONT)
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 130, err
    assert "interrupted" in err
    rows = without_cpu(out / "runs.csv")[1:]
    assert [r[0] for r in rows] == [str(i) for i in range(len(rows))]   # a prefix, in order
    pending = out / ".pending.csv"
    early = len(without_cpu(pending)) - 1 if pending.exists() else 0
    recorded = len(rows) + early
    assert 4 <= recorded < total
    assert list(scratch.iterdir()) == []

    proc = cli(*args, "--out", str(out), tmp=scratch)
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err
    assert f"{total} runs ({total - recorded} run now, {recorded} before)" in err
    assert not pending.exists()

    whole = tmp_path / "whole"
    proc = cli(*args, "--out", str(whole), tmp=scratch)
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err
    resumed = without_cpu(out / "runs.csv")
    assert resumed == without_cpu(whole / "runs.csv")
    assert [r[0] for r in resumed[1:]] == [str(i) for i in range(total)]
    assert all(r[resumed[0].index("status")] == "ok" for r in resumed[1:])
    if at != "end":
        assert (out / "outputs.nc").read_bytes() == (whole / "outputs.nc").read_bytes()
    assert (out / "sweep.json").read_bytes() == (whole / "sweep.json").read_bytes()
    assert list(scratch.iterdir()) == []


def test_progress_is_drawn_when_asked(tmp_path):
    proc = cli("sweep", "sim-variable-filter", "--set", "stop_time=0.25,0.5,0.75",
               "--out", str(tmp_path / "out"), "--workers", "1", "--progress", tmp=tmp_path)
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    assert "runs 3/3 done, 0 failed" in err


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


def _children(pid: int) -> list[int]:
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def test_a_local_worker_killed_mid_sweep_costs_only_its_batch(tmp_path):
    total = 40
    args = ["sweep", "sim-shaft", "--set", f"springDamper2.c=2:6:{total}",
            "--outputs", "inertia6.phi", "--workers", "2", "--batch-size", "2"]
    proc = cli(*args, "--out", str(tmp_path / "out"), tmp=tmp_path)
    try:
        _wait_for_rows(tmp_path / "out" / "runs.csv", 2, proc)
        # A worker that is running a program holds a batch: kill it.
        deadline = time.monotonic() + 300
        victim = None
        while victim is None and time.monotonic() < deadline and proc.poll() is None:
            victim = next((w for w in _children(proc.pid) if _children(w)), None)
        assert victim is not None, "no worker seen running a program"
        os.kill(victim, signal.SIGKILL)
        _, err = proc.communicate(timeout=600)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, err
    rows = read_rows(tmp_path / "out" / "runs.csv")
    assert [r["run"] for r in rows] == [str(i) for i in range(total)]
    assert {r["status"] for r in rows} == {"ok"}
    whole = sweep("sim-shaft", grid={"springDamper2.c": np.linspace(2, 6, total)},
                  outputs=["inertia6.phi"], out=tmp_path / "whole", workers=2)
    assert whole.failed == 0
    assert without_cpu(tmp_path / "out" / "runs.csv") == without_cpu(tmp_path / "whole" /
                                                                       "runs.csv")
