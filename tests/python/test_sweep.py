"""Sweeps on this machine through kvcsim.sweep: values against closed forms, the
netCDF file, failed runs, refused names and values.

The programs are those of the build (KVCSIM_BIN). Sweeps use at most two
workers and short runs; nothing here depends on how long anything takes.
"""

from __future__ import annotations

import math
import shutil
import signal

import numpy as np
import pytest

import kvcsim
from kvcsim import store
from kvcsim.errors import SweepError, UnknownVariableError, ValueKindError
from kvcsim.plan import Plan
from kvcsim.plot import plot_sweep
from kvcsim.programs import default_init_file, find_program
from kvcsim.sweep import sweep
from sweep_support import read_rows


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


@pytest.mark.parametrize("outputs", ["inertia1.w", ["inertia1.w"], ("inertia1.w",)])
def test_one_output_may_be_named_by_a_text(tmp_path, outputs):
    summary = sweep("sim-step-torque", grid={"spring1.c": [4.0]}, outputs=outputs,
                    out=tmp_path / "out", workers=1)
    (row,) = read_rows(tmp_path / "out" / "runs.csv")
    assert list(row)[-2:] == ["inertia1.w", "message"] and summary.failed == 0
    # As in the grid test above: good to about 1e-8 against the closed form.
    assert float(row["inertia1.w"]) == pytest.approx(step_response(1.0, 4.0, 1.0, 5.0)[1],
                                                     abs=1e-6)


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
                    samples=[{"method": "euler", "start_time": 0.0, "step_size": 0.015625},
                             {"method": "euler", "start_time": 0.0, "step_size": 1e-300},
                             {"method": "euler", "start_time": 1e16, "step_size": 0.015625},
                             {"method": "rungekutta", "start_time": 0.0, "step_size": 0.015625}],
                    outputs=["r[2]"], out=out, workers=2)
    assert (summary.runs, summary.failed, summary.complete) == (4, 2, True)
    rows = read_rows(out / "runs.csv")
    assert [(r["status"], r["exit_status"]) for r in rows] == [
        ("ok", "0"), ("failed", "255"), ("failed", "255"), ("ok", "0")]
    assert rows[0]["r[2]"] == rows[3]["r[2]"] == "2.0"          # r[2] = 2 t at t = 1
    assert rows[1]["r[2]"] == rows[2]["r[2]"] == "nan"
    assert "1e-300" in rows[1]["message"]                  # the program's own words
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


# A program ended by a signal (killed by the system, or crashed) has a
# negative status: its run failed, though it left no status above 0. The
# stand-in program kills itself with the signal, the way the system would.
@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGSEGV], ids=["SIGKILL", "SIGSEGV"])
def test_a_run_ended_by_a_signal_is_recorded_as_failed(tmp_path, signum):
    real = find_program("sim-step-torque")
    fake = tmp_path / "bin" / "sim-step-torque"
    fake.parent.mkdir()
    fake.write_text(f"#!/bin/sh\necho 'ended by a signal' >&2\nkill -{signum.name[3:]} $$\n")
    fake.chmod(0o755)
    shutil.copy(default_init_file(real), fake.parent)
    out = tmp_path / "out"
    summary = sweep(str(fake), grid={"spring1.c": [1.0, 2.0]}, outputs=["inertia1.phi"],
                    out=out, workers=1)
    assert (summary.runs, summary.failed, summary.complete) == (2, 2, True)
    rows = read_rows(out / "runs.csv")
    assert [(r["status"], r["exit_status"], r["message"]) for r in rows] == \
        [("failed", str(-signum), "ended by a signal")] * 2


@pytest.mark.parametrize("grid, outputs, error, words", [
    ({"spring1.cc": [1.0]}, ["inertia1.phi"], UnknownVariableError, "spring1.c"),
    ({"spring1.c": ["stiff"]}, ["inertia1.phi"], ValueKindError, "stiff"),
    ({"inertia1.initType": [1.5]}, ["inertia1.phi"], ValueKindError, "whole number"),
    ({"stop_time": ["soon"]}, ["inertia1.phi"], ValueKindError, "soon"),
    ({"step_size": [0.1, -0.1]}, ["inertia1.phi"], ValueKindError, "step_size"),
    ({"method": ["euler", "simplex"]}, ["inertia1.phi"], ValueKindError, "not a method"),
    ({"spring1.c": [1.0]}, ["inertia1.phii"], UnknownVariableError, "inertia1.phi"),
])
def test_bad_names_and_values_are_refused_before_any_run(tmp_path, grid, outputs, error, words):
    with pytest.raises(error) as caught:
        sweep("sim-step-torque", grid=grid, outputs=outputs, out=tmp_path / "out", workers=1)
    assert words in str(caught.value)
    assert not (tmp_path / "out" / "runs.csv").exists()


def test_the_runs_of_a_grid_are_counted_exactly():
    # 10**18 runs still fit a sweep's numbering; 10**24 (four ranges of a
    # million values) do not, and used to wrap round to a wrong count.
    assert len(Plan(["a", "b", "c"], ["Real"] * 3, axes=[range(10**6)] * 3)) == 10**18
    with pytest.raises(SweepError, match="makes 1000000000000000000000000 runs"):
        Plan(["a", "b", "c", "d"], ["Real"] * 4, axes=[range(10**6)] * 4)


def _grid_and_samples(tmp_path):
    sweep("sim-step-torque", grid={"spring1.c": [1.0]}, samples=[{"spring1.c": 1.0}],
          outputs=["inertia1.phi"], out=tmp_path / "out", workers=1)


def _output_named_twice(tmp_path):
    sweep("sim-step-torque", grid={"spring1.c": [1.0]}, outputs=["inertia1.phi"] * 2,
          out=tmp_path / "out", workers=1)


def _folder_of_another_sweep(tmp_path):
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "sweep.json").write_text('{"kvcsim_sweep": 1}\n', encoding="utf-8")
    sweep("sim-step-torque", grid={"spring1.c": [1.0]}, outputs=["inertia1.phi"],
          out=tmp_path / "out", workers=1)


def _out_is_a_file(tmp_path):
    (tmp_path / "out").write_text("", encoding="utf-8")
    sweep("sim-step-torque", grid={"spring1.c": [1.0]}, outputs=["inertia1.phi"],
          out=tmp_path / "out", workers=1)


def _plot_without_a_sweep(tmp_path):
    plot_sweep(tmp_path, x="spring1.c")


# Each mistake refused before any run, and the name under which the package
# exports its error (the README's list).
@pytest.mark.parametrize("mistake, name", [
    (_grid_and_samples, "SweepError"),
    (_output_named_twice, "SweepError"),
    (_folder_of_another_sweep, "SweepFolderError"),
    (_out_is_a_file, "SweepFolderError"),
    (_plot_without_a_sweep, "PlotError"),
])
def test_a_sweep_mistake_is_caught_by_the_error_the_package_exports(tmp_path, mistake, name):
    assert name in kvcsim.__all__
    exported = getattr(kvcsim, name)
    assert issubclass(exported, kvcsim.KvcsimError)
    with pytest.raises(exported):
        mistake(tmp_path)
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


# Files of the user's in the folder of a new sweep, under the names the
# sweep writes: (name, content or None for a folder, sweep() arguments).
USERS_FILES = [
    ("runs.csv", b"my,runs\n", {}),
    (".pending.csv", b"my,rows\n", {}),
    ("outputs.nc", b"my data\n", dict(at=[0.25, 0.5])),
    ("results", None, dict(keep_results=True)),
    (".lock", b"my lock\n", {}),
]


@pytest.mark.parametrize("name, content, options", USERS_FILES,
                         ids=[u[0] for u in USERS_FILES])
def test_a_new_sweep_writes_over_no_file_of_the_users(tmp_path, name, content, options):
    out = tmp_path / "out"
    out.mkdir()
    if content is None:
        (out / name).mkdir()
        (out / name / "run000000_res.mat").write_bytes(b"my result\n")
    else:
        (out / name).write_bytes(content)
    before = {str(p.relative_to(out)): p.read_bytes() if p.is_file() else None
              for p in out.rglob("*")}
    with pytest.raises(store.SweepFolderError, match=name) as caught:
        sweep("sim-variable-filter", grid={"stop_time": [0.5]}, outputs=["r[1]"], out=out,
              workers=1, **options)
    assert "\n" not in str(caught.value)
    assert {str(p.relative_to(out)): p.read_bytes() if p.is_file() else None
            for p in out.rglob("*")} == before


def test_the_lock_file_a_killed_sweep_left_is_taken_over(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / ".lock").write_bytes(b"process 4242 on elsewhere\n")
    s = sweep("sim-variable-filter", grid={"stop_time": [0.5]}, outputs=["r[1]"], out=out,
              workers=1)
    assert (s.runs, s.failed) == (1, 0)
    assert not (out / ".lock").exists()
