"""simulate on every program: the default run equals the program's own,
start values by name change exactly their lines, wrong names and values are
refused before the run, failing runs raise with the program's status and
messages, and no working folder stays behind."""

from __future__ import annotations

import os
import resource
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest

import kvcsim
from kvcsim import SimulationError, SimulationTimeout, UnknownVariableError, ValueKindError

from conftest import PROGRAMS, RUN_LIMIT_S, bin_dir, default_init_text, plain_run


def lines_that_differ(before: bytes, after: bytes):
    a, b = before.split(b"\n"), after.split(b"\n")
    assert len(a) == len(b)
    return {i + 1: b[i].decode() for i in range(len(a)) if a[i] != b[i]}


@pytest.fixture
def own_tmp(tmp_path, monkeypatch):
    """Temporary folders of the package go to a folder of the test, so that
    a folder left behind would show."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_run_without_settings_equals_the_programs_default_run(program, tmp_path, own_tmp):
    expected = plain_run(program, tmp_path / "plain")
    work = tmp_path / "kvcsim"
    r = kvcsim.simulate(program, workdir=work)
    # Under the package's own names (the program is told them).
    assert (work / ("kvcsim-" + PROGRAMS[program])).read_bytes() == default_init_text(program)
    assert (work / ("kvcsim-" + expected.name)).read_bytes() == expected.read_bytes()
    assert r.path == work / ("kvcsim-" + expected.name)
    assert np.array_equal(r.data, kvcsim.read_result(expected).data)
    # Without a working folder: the same result, and no folder stays.
    again = kvcsim.simulate(program)
    assert np.array_equal(again.data, r.data) and again.names == r.names
    assert list(own_tmp.iterdir()) == []


@pytest.mark.parametrize("program", PROGRAMS)
def test_start_values_by_name_change_exactly_their_lines(program, tmp_path):
    init = kvcsim.InitFile.parse(default_init_text(program))
    # The last real parameter; VariableFilter has none: its first variable.
    real_parameters = [n for n in init.names if init.group(n) == "parameters"]
    name = (real_parameters or init.names)[-1 if real_parameters else 0]
    value = init.get(name) * 1.5 + 0.25
    work = tmp_path / "run"
    r = kvcsim.simulate(program, {name: value}, output_format="mat", stop_time=0.5, workdir=work)
    written = (work / ("kvcsim-" + PROGRAMS[program])).read_bytes()
    comment = init.text().split("\n")[init.line_number(name) - 1].split("//", 1)[1]
    assert lines_that_differ(default_init_text(program), written) == {
        2: "0.5 // stop time", 6: '"mat" // output format',
        init.line_number(name): f"{value!r} //{comment}"}
    # The program read it: the MAT file records the parameters.
    if real_parameters:
        assert r.parameters[name] == value


def test_the_ball_bounces_higher_with_a_larger_coefficient_of_restitution():
    # The first impact is at sqrt(2/g) whatever e; its rebound speed is e
    # times the impact speed sqrt(2 g): the peak after it is e^2 m.
    runs = {e: kvcsim.simulate("sim-japanese-bouncing-ball", {"e": e, "'飛行'": True},
                               stop_time=1.0, output_format="mat") for e in (0.5, 0.9)}
    for e, r in runs.items():
        after = r.time > 0.46
        assert r.parameters["e"] == e
        assert r["'高さ'"][after].max() == pytest.approx(e * e, rel=1e-3)


def test_filter_for_names_keeps_exactly_those_variables_in_the_programs():
    cases = {
        "sim-variable-filter": ["r[1]", "r[10]", "r[200]"],
        "sim-japanese-bouncing-ball": ["der('高さ')", "'飛行'"],
        "sim-shaft": ["inertia6.w", "springDamper1.tau"],
    }
    for program, names in cases.items():
        r = kvcsim.simulate(program, variable_filter=kvcsim.filter_for_names(names),
                            stop_time=0.1, output_format="csv")
        full = kvcsim.simulate(program, stop_time=0.1, output_format="csv")
        assert sorted(r.names) == sorted(["time"] + names)
        for n in ["time"] + names:
            assert np.array_equal(r[n], full[n])


@pytest.mark.parametrize("start_values,error,text", [
    ({"inertia1.j": 2.0}, UnknownVariableError, "'inertia1.J'"),
    ({"inertia1.J": "2"}, ValueKindError, "takes a number"),
    ({"inertia1.initType": 1.5}, ValueKindError, "whole number"),
    ({"inertia1.J": 2.0, "spring1.c": True}, ValueKindError, "takes a number"),
])
def test_wrong_names_and_values_are_refused_before_the_run(start_values, error, text, tmp_path):
    work = tmp_path / "never"
    with pytest.raises(error) as e:
        kvcsim.simulate("sim-sine-torque", start_values, workdir=work)
    assert text in str(e.value)
    assert not work.exists()


@pytest.mark.parametrize("settings,error,text", [
    (dict(step_size=0.0), ValueKindError, "positive"),
    (dict(output_format="empty"), ValueKindError, "empty"),
    (dict(method=1), ValueKindError, "takes a text"),
])
def test_bad_settings_are_refused_before_the_run(settings, error, text, tmp_path):
    work = tmp_path / "never"
    with pytest.raises(error, match=text):
        kvcsim.simulate("sim-weak-axis", workdir=work, **settings)
    assert not work.exists()


def test_a_failing_run_raises_with_status_and_messages(own_tmp):
    # An unknown method: status 1, the message on standard output.
    with pytest.raises(SimulationError) as e:
        kvcsim.simulate("sim-weak-axis", method="rungekuta")
    assert e.value.status == 1 and "Unrecognized solver" in e.value.stdout
    assert "status 1" in str(e.value) and "rungekuta" in str(e.value)
    # An init file of another model: status 255, the sizes on standard error.
    with pytest.raises(SimulationError) as e:
        kvcsim.simulate("sim-weak-axis", init_file=bin_dir() / PROGRAMS["sim-shaft"])
    assert e.value.status == 255
    assert "input data file does not match model" in e.value.stderr
    assert e.value.program.endswith("sim-weak-axis")
    assert list(own_tmp.iterdir()) == []


def test_a_run_past_its_time_limit_is_killed(own_tmp):
    # 1.9 billion output steps: far more than the limit allows on any machine.
    with pytest.raises(SimulationTimeout) as e:
        kvcsim.simulate("sim-variable-filter", stop_time=3e7, variable_filter="a^", timeout=0.5)
    assert e.value.status == -9
    assert list(own_tmp.iterdir()) == []


# A run under a file size limit that its init file fits and its result does
# not: the lack of room is an OSError naming the result file, not a
# SimulationError, which says that the model failed.
NO_ROOM_RUN = """
import errno, kvcsim
try:
    kvcsim.simulate("sim-shaft", output_format="mat")
except OSError as exc:
    print(errno.errorcode[exc.errno], exc.filename.endswith("Shaft_res.mat"))
"""


def _file_size_limit() -> None:
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (8192, resource.RLIM_INFINITY))


def test_no_room_for_the_result_is_an_os_error(tmp_path):
    env = dict(os.environ, TMPDIR=str(tmp_path), PYTHONPATH=str(Path(kvcsim.__file__).parents[1]))
    done = subprocess.run([sys.executable, "-c", NO_ROOM_RUN], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=RUN_LIMIT_S,
                          preexec_fn=_file_size_limit)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "EFBIG True\n"
    assert list(tmp_path.iterdir()) == []


def test_programs_are_found_by_name_path_and_folder(tmp_path, monkeypatch):
    folder = bin_dir()
    exe = folder / "sim-step-torque"
    assert kvcsim.find_program("sim-step-torque") == exe.resolve()
    assert kvcsim.find_program(str(exe)) == exe.resolve()
    assert kvcsim.default_init_file("sim-step-torque").name == PROGRAMS["sim-step-torque"]
    monkeypatch.delenv("KVCSIM_BIN")
    # The folder taken before KVCSIM_BIN went (a sanitizer build's, say).
    assert kvcsim.find_program("sim-step-torque", bin_dir=folder) == exe.resolve()
    with pytest.raises(kvcsim.KvcsimError, match="no program 'sim-nothing'"):
        kvcsim.find_program("sim-nothing")


def test_a_program_outside_the_table_names_its_own_init_file(tmp_path):
    # A copy under another name: the prefix comes from the program itself.
    copy = tmp_path / "bin" / "renamed-model"
    copy.parent.mkdir()
    copy.write_bytes((bin_dir() / "sim-sine-torque-two-inertias").read_bytes())
    copy.chmod(0o755)
    init = PROGRAMS["sim-sine-torque-two-inertias"]
    (copy.parent / init).write_bytes(default_init_text("sim-sine-torque-two-inertias"))
    assert kvcsim.file_prefix(copy) + "_init.txt" == init
    r = kvcsim.simulate(copy, {"springDamper1.d": 0.5}, stop_time=0.2)
    assert r.points == 21


# --- the working folder ----------------------------------------------------

STEP = "sim-step-torque"
# The names simulate writes in its working folder, and the program's own.
OWN_INIT = "kvcsim-" + PROGRAMS[STEP]
OWN_RESULT = OWN_INIT.replace("_init.txt", "_res.mat")
USER_RESULT = PROGRAMS[STEP].replace("_init.txt", "_res.mat")


def _files(folder):
    """Every file below folder with its bytes (a link as its target's name)."""
    return {str(p.relative_to(folder)): (str(p.readlink()) if p.is_symlink() else
                                         p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


def test_the_users_files_in_the_working_folder_are_read_never_written(tmp_path):
    work = tmp_path / "wd"
    work.mkdir()
    mine = work / PROGRAMS[STEP]
    mine.write_bytes(default_init_text(STEP))
    (work / USER_RESULT).write_bytes(b"a result of my own\n")
    # Run twice from the user's file in the folder, each with one value
    # set: the second run has the file's spring1.c (4.0), not the first's.
    first = kvcsim.simulate(STEP, {"spring1.c": 7.5}, init_file=mine, workdir=work,
                            output_format="mat", stop_time=0.1)
    second = kvcsim.simulate(STEP, {"inertia1.J": 3.0}, init_file=mine, workdir=work,
                             output_format="mat", stop_time=0.1)
    assert (first.parameters["spring1.c"], first.parameters["inertia1.J"]) == (7.5, 1.0)
    assert (second.parameters["spring1.c"], second.parameters["inertia1.J"]) == (4.0, 3.0)
    assert mine.read_bytes() == default_init_text(STEP)
    # A file of the program's name edited by hand is neither read nor written.
    mine.write_bytes(default_init_text(STEP).replace(b"4.0 // spring1.c", b"9.0 // spring1.c"))
    edited = mine.read_bytes()
    third = kvcsim.simulate(STEP, workdir=work, output_format="mat", stop_time=0.1)
    assert third.parameters["spring1.c"] == 4.0
    assert mine.read_bytes() == edited
    assert (work / USER_RESULT).read_bytes() == b"a result of my own\n"
    assert third.path == work / OWN_RESULT


def _a_file_of_the_users_name(work):
    (work / OWN_INIT).write_bytes(b"an init file of my own\n")


def _init_file_edited(work):
    kvcsim.simulate(STEP, workdir=work, output_format="mat", stop_time=0.1)
    with open(work / OWN_INIT, "ab") as f:
        f.write(b"// edited\n")


def _result_edited(work):
    kvcsim.simulate(STEP, workdir=work, output_format="mat", stop_time=0.1)
    with open(work / OWN_RESULT, "r+b") as f:
        f.write(b"X")


def _a_link_of_the_users(work):
    (work.parent / "elsewhere.txt").write_bytes(b"mine\n")
    (work / OWN_INIT).symlink_to(work.parent / "elsewhere.txt")


def _a_record_of_the_users(work):
    (work / ".kvcsim-files.json").write_bytes(b'{"files": {}}\n')


def _a_file_as_workdir(work):
    work.rmdir()
    work.write_bytes(b"not a folder\n")


def _below_a_file(work):
    (work / "sub").write_bytes(b"not a folder\n")
    return work / "sub" / "wd"


# (what is in the working folder, words of the error)
TAKEN = [
    (_a_file_of_the_users_name, f"{OWN_INIT}: not a file that kvcsim wrote"),
    (_init_file_edited, f"{OWN_INIT}: not a file that kvcsim wrote (or changed since)"),
    (_result_edited, f"{OWN_RESULT}: not a file that kvcsim wrote (or changed since)"),
    (_a_link_of_the_users, f"{OWN_INIT}: not a file that kvcsim wrote"),
    (_a_record_of_the_users, ".kvcsim-files.json: not the record of the files kvcsim wrote"),
    (_a_file_as_workdir, "wd: not a folder (a file has this name)"),
    (_below_a_file, "wd: cannot be the working folder: Not a directory"),
]


@pytest.mark.parametrize("make, words", TAKEN, ids=[t[0].__name__.strip("_") for t in TAKEN])
def test_a_file_that_simulate_did_not_write_is_kept_and_the_call_refused(tmp_path, make, words):
    work = tmp_path / "wd"
    work.mkdir()
    workdir = make(work) or work
    before = _files(tmp_path)
    with pytest.raises(kvcsim.KvcsimError) as caught:
        kvcsim.simulate(STEP, {"spring1.c": 2.0}, workdir=workdir, output_format="mat",
                        stop_time=0.1)
    assert type(caught.value) is kvcsim.KvcsimError
    assert words in str(caught.value) and "\n" not in str(caught.value)
    assert _files(tmp_path) == before
