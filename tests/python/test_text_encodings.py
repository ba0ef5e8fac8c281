"""Text that is not UTF-8 at the package's edges: a runs.csv that a
spreadsheet saved in Latin-1, an init file with a Latin-1 comment, names,
values and paths of bytes that are not UTF-8. Each runs, or is one line
naming the file or the value (a KvcsimError from the API), never a
traceback; a file the package refuses stays byte for byte as it was."""

from __future__ import annotations

import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kvcsim
from kvcsim import plan as plan_module
from kvcsim.sweep import SweepSummary, sweep
from conftest import PROGRAMS, bin_dir
from sweep_support import CHECKOUT, HANG_S, one_error_line, run_cli, without_cpu

STEP = "sim-step-torque"
STEP_ARGS = ["sweep", STEP, "--no-progress", "--set", "spring1.c=1,2,3",
             "--outputs", "inertia1.phi"]


def _spring_line() -> int:
    """The number of the line "4.0 // spring1.c" of the default init file."""
    return (bin_dir() / PROGRAMS[STEP]).read_bytes().split(b"\n").index(b"4.0 // spring1.c") + 1


def _fs(raw: bytes) -> str:
    """A command-line argument or path of these bytes, as Python holds it."""
    return os.fsdecode(raw)


def _latin1_init(tmp: Path, line: int, text: bytes) -> Path:
    """The step torque's default init file with ``text`` put after line
    ``line``'s value (a comment, or the name of a comment)."""
    lines = (bin_dir() / PROGRAMS[STEP]).read_bytes().split(b"\n")
    value = lines[line - 1].split(b"//")[0]
    lines[line - 1] = value + text
    path = tmp / "lat.txt"
    path.write_bytes(b"\n".join(lines))
    return path


@pytest.fixture(scope="module")
def done_sweep(tmp_path_factory) -> Path:
    """A finished sweep of three runs, made once; each test copies it."""
    out = tmp_path_factory.mktemp("done") / "d"
    done = run_cli(*STEP_ARGS, "--out", str(out), tmp=out.parent)
    assert done.returncode == 0, done.stderr
    return out


def _to_latin1(data: bytes) -> bytes:
    """runs.csv as a spreadsheet saves it in Latin-1 with an "é" added to the
    second row's message and the last line without its line end."""
    lines = data.decode("utf-8").split("\n")
    lines[2] += "é"
    return "\n".join(lines).rstrip("\n").encode("latin-1")


def _cut_with_latin1_tail(data: bytes) -> bytes:
    """The last row cut off in the middle, the part left holding Latin-1."""
    return data[:data.rstrip(b"\n").rfind(b"\n") + 1] + b"2,3.0,ok,0,0.1,caf\xe9 au lait"


def _short_row(data: bytes) -> bytes:
    return data.replace(b"\n1,", b"\n1\n1,", 1)[:-3]


def _other_columns(data: bytes) -> bytes:
    return data.replace(b"inertia1.phi", b"inertia1.w", 1)[:-3]


# (id, change of runs.csv, change of .pending.csv or None, words of the line)
DAMAGES = [
    ("latin1", _to_latin1, None, "runs.csv: not the runs of a sweep (not UTF-8 text)"),
    ("latin1-in-the-cut-line", _cut_with_latin1_tail, None, "not UTF-8 text"),
    ("row-without-fields", _short_row, None, "runs.csv: line 3 has 1 fields, the header 7"),
    ("other-columns", _other_columns, None, "are not those of this sweep"),
    ("pending-latin1", lambda data: data[:-3],
     lambda header: header + b"2,3.0,ok,0,0.1,0.3,caf\xe9\n",
     ".pending.csv: not the runs of a sweep (not UTF-8 text)"),
    ("pending-without-run", lambda data: data[:-3],
     lambda header: header + b"x,3.0,ok,0,0.1,0.3,\n", ".pending.csv: line 2 holds no run"),
]


@pytest.mark.parametrize("by", ["command", "api"])
@pytest.mark.parametrize("damage, pending, words", [d[1:] for d in DAMAGES],
                         ids=[d[0] for d in DAMAGES])
def test_a_runs_file_that_is_not_a_sweeps_is_refused_as_it_is(done_sweep, tmp_path, by, damage,
                                                               pending, words):
    out = tmp_path / "d"
    shutil.copytree(done_sweep, out)
    runs = out / "runs.csv"
    runs.write_bytes(damage(runs.read_bytes()))
    if pending is not None:
        header = runs.read_bytes().split(b"\n")[0] + b"\n"
        (out / ".pending.csv").write_bytes(pending(header))
    before = {p.name: p.read_bytes() for p in out.iterdir()}
    if by == "command":
        done = run_cli(*STEP_ARGS, "--out", str(out), tmp=tmp_path)
        assert done.returncode == 1
        assert words in one_error_line(done)
    else:
        with pytest.raises(kvcsim.SweepFolderError) as caught:
            sweep(STEP, grid={"spring1.c": [1, 2, 3]}, outputs=["inertia1.phi"], out=out,
                  progress=False)
        assert words in str(caught.value) and "\n" not in str(caught.value)
    assert {p.name: p.read_bytes() for p in out.iterdir()} == before


def test_a_line_cut_inside_a_character_is_cut_off_and_run_again(tmp_path):
    # A killed driver may stop in the middle of a character of UTF-8: here
    # in the header, whose parameter has a Japanese name.
    args = ["sweep", "sim-japanese-bouncing-ball", "--no-progress", "--set", "'高さ'=1,2",
            "--set", "stop_time=0.5", "--outputs", "e"]
    whole, cut = tmp_path / "whole", tmp_path / "cut"
    assert run_cli(*args, "--out", str(whole), tmp=tmp_path).returncode == 0
    shutil.copytree(whole, cut)
    data = (cut / "runs.csv").read_bytes()
    (cut / "runs.csv").write_bytes(data[:data.index("高".encode()) + 1])
    done = run_cli(*args, "--out", str(cut), tmp=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "2 runs (2 run now, 0 before)" in done.stderr
    assert without_cpu(cut / "runs.csv") == without_cpu(whole / "runs.csv")


# --- init files with bytes that are not UTF-8 ------------------------------

# A program that keeps a copy of the init file it is started with, then is
# the step torque program (which names its init file when it has none).
COPYING = """#!/bin/sh
cp {init} {copy} 2>/dev/null
exec {program} "$@"
"""


@pytest.mark.parametrize("by", ["command", "api"])
def test_a_sweep_runs_an_init_file_with_a_latin1_comment_as_its_bytes(tmp_path, by):
    init = _latin1_init(tmp_path, 1, b" // d\xe9but")
    original = init.read_bytes()
    program = tmp_path / "copying-step-torque"
    copy = tmp_path / "given.txt"
    program.write_text(COPYING.format(init=shlex.quote(PROGRAMS[STEP]),
                                      copy=shlex.quote(str(copy)),
                                      program=shlex.quote(str(bin_dir() / STEP))))
    program.chmod(0o755)
    out = tmp_path / "out"
    if by == "command":
        done = run_cli("sweep", str(program), "--no-progress", "--init-file", str(init),
                       "--set", "spring1.c=2.5", "--outputs", "inertia1.phi", "--out", str(out),
                       tmp=tmp_path)
        assert done.returncode == 0, done.stderr
    else:
        summary = sweep(program, grid={"spring1.c": [2.5]}, outputs=["inertia1.phi"],
                        init_file=init, out=out, progress=False)
        assert (summary.runs, summary.failed) == (1, 0)
    # The program got the file's bytes, but for the lines the sweep sets:
    # the output format and filter, and the value swept.
    given = copy.read_bytes().split(b"\n")
    expected = original.split(b"\n")
    expected[5] = b'"mat" // output format'
    expected[6] = b'"inertia1\\.phi" // variable filter'
    expected[_spring_line() - 1] = b"2.5 // spring1.c"
    assert given == expected
    description = json.loads((out / "sweep.json").read_text(encoding="utf-8"))
    assert description["init_file_sha256"] == hashlib.sha256(original).hexdigest()
    # And the runs are those of the same file in UTF-8.
    utf8 = tmp_path / "utf8.txt"
    utf8.write_bytes(original.replace(b"\xe9", "é".encode()))
    same = sweep(STEP, grid={"spring1.c": [2.5]}, outputs=["inertia1.phi"], init_file=utf8,
                 out=tmp_path / "same", progress=False)
    assert same.failed == 0
    assert without_cpu(out / "runs.csv") == without_cpu(tmp_path / "same" / "runs.csv")


def test_simulate_runs_an_init_file_with_a_latin1_comment_as_its_bytes(tmp_path):
    init = _latin1_init(tmp_path, 1, b" // d\xe9but")
    r = kvcsim.simulate(STEP, {"spring1.c": 2.5}, init_file=init, workdir=tmp_path / "w",
                        output_format="mat")
    assert r.parameters["spring1.c"] == 2.5
    (written,) = (tmp_path / "w").glob("*_init.txt")
    lines = written.read_bytes().split(b"\n")
    assert lines[0] == init.read_bytes().split(b"\n")[0]


# A name of the init file that is not UTF-8 (a Latin-1 comment), given as
# the same bytes on the command line: the sweep's files (UTF-8) cannot hold
# it. (id, arguments, what is named)
NAMES = [
    ("set", ["--set", _fs(b"spr\xe9ng=1,2"), "--outputs", "inertia1.phi"], "spr\\udce9ng"),
    ("outputs", ["--set", "inertia1.J=1", "--outputs", _fs(b"spr\xe9ng")], "spr\\udce9ng"),
    ("outputs-over-time", ["--set", "inertia1.J=1", "--outputs", _fs(b"spr\xe9ng"), "--at",
                           "0:1:3"], "spr\\udce9ng"),
    ("method", ["--set", _fs(b"method=eul\xe9r")], "method"),
    ("scheduler", ["--set", "inertia1.J=1", "--scheduler", _fs(b"tcp://h\xf4te:8786")],
     "the host is not the name"),
]


@pytest.mark.parametrize("args, words", [n[1:] for n in NAMES], ids=[n[0] for n in NAMES])
def test_a_name_or_value_that_is_not_utf8_is_one_line_before_anything_is_written(tmp_path, args,
                                                                                  words):
    init = _latin1_init(tmp_path, _spring_line(), b" // spr\xe9ng")
    out = tmp_path / "out"
    done = run_cli("sweep", STEP, "--init-file", str(init), *args, "--out", str(out),
                   tmp=tmp_path)
    assert done.returncode == 1
    assert words in one_error_line(done)
    assert not out.exists()


def test_a_text_value_that_is_not_utf8_is_refused_by_the_plan():
    # No model of the project has a String parameter: a file of one.
    lines = ["0", "1", "0.1", "1e-6", '"euler"', '"mat"', '".*"', "1", "0", "0", "0", "0", "0",
             "0", "1", "0", "0 // x", "0 // der(x)", '"a" // label']
    init = kvcsim.InitFile.parse("\n".join(lines) + "\n")
    assert plan_module.make_plan(init, {"label": ["b", "é"]}, None).axes == [["b", "é"]]
    with pytest.raises(kvcsim.ValueKindError, match="not UTF-8 text"):
        plan_module.make_plan(init, {"label": ["b", _fs(b"\xe9")]}, None)


def test_an_output_folder_named_in_latin1_runs_or_refuses_the_netcdf_file(tmp_path):
    out = tmp_path / _fs(b"\xe9tude")
    done = run_cli(*STEP_ARGS, "--out", str(out), tmp=tmp_path)
    assert done.returncode == 0, done.stderr
    assert len((out / "runs.csv").read_bytes().splitlines()) == 4
    # Plotted, the picture's name is printed as its bytes, whatever the
    # encoding of standard output.
    env = dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp_path),
               PYTHONIOENCODING="utf-8:strict")
    done = subprocess.run([sys.executable, "-m", "kvcsim", "plot", str(out), "--x", "spring1.c"],
                          env=env, capture_output=True, timeout=HANG_S)
    assert done.returncode == 0, done.stderr
    assert done.stdout == bytes(out / "inertia1.phi-spring1.c.png") + b"\n"
    assert (out / "inertia1.phi-spring1.c.png").is_file()
    # The netCDF library opens no such name: refused before the folder is made.
    over_time = tmp_path / _fs(b"\xe9tude-t")
    done = run_cli(*STEP_ARGS, "--at", "0:1:3", "--out", str(over_time), tmp=tmp_path)
    assert done.returncode == 1
    assert "outputs.nc: the netCDF library opens no file whose name is not UTF-8" in \
        one_error_line(done)
    assert not over_time.exists()
    with pytest.raises(kvcsim.SweepError, match="not UTF-8"):
        sweep(STEP, grid={"spring1.c": [1]}, outputs=["inertia1.phi"], at=[0, 1], out=over_time)
    assert not over_time.exists()


def test_a_program_of_a_latin1_name_runs_and_is_named_readably(tmp_path):
    program = tmp_path / _fs(b"st\xe9p")
    shutil.copy(bin_dir() / STEP, program)
    init = tmp_path / PROGRAMS[STEP]
    shutil.copy(bin_dir() / PROGRAMS[STEP], init)
    out = tmp_path / "out"
    done = run_cli("sweep", str(program), "--no-progress", "--set", "spring1.c=1,2",
                   "--outputs", "inertia1.phi", "--at", "0:1:3", "--out", str(out), tmp=tmp_path)
    assert done.returncode == 0, done.stderr
    assert json.loads((out / "sweep.json").read_text(encoding="utf-8"))["program"] == "st\ufffdp"
    summary = sweep(program, grid={"spring1.c": [1, 2]}, outputs=["inertia1.phi"],
                    at=[0, 0.5, 1], out=out, progress=False)
    assert summary.ran == 0
    with summary.dataset() as data:
        assert data.attrs["program"] == "st\ufffdp"


# (who reads, the file saved with a Latin-1 byte, words of the one line)
READERS = [
    ("sweep", "sweep.json", "sweep.json: not a sweep description (not UTF-8 text)"),
    ("plot", "sweep.json", "sweep.json: not a sweep description (not UTF-8 text)"),
    ("dataframe", "runs.csv", "runs.csv: not the runs of a sweep (not UTF-8 text)"),
]


@pytest.mark.parametrize("reader, name, words", READERS, ids=[r[0] for r in READERS])
def test_every_reader_of_a_sweep_s_files_names_one_that_is_not_utf8(done_sweep, tmp_path, reader,
                                                                    name, words):
    out = tmp_path / "d"
    shutil.copytree(done_sweep, out)
    damaged = out / name
    damaged.write_bytes(damaged.read_bytes().replace(b"inertia1.phi", b"inertia1.\xe9", 1))
    before = {p.name: p.read_bytes() for p in out.iterdir()}
    if reader == "dataframe":
        with pytest.raises(kvcsim.SweepFolderError, match=re.escape(words)):
            SweepSummary(out, 3, 0, 0, True).dataframe()
    else:
        args = [*STEP_ARGS, "--out", str(out)] if reader == "sweep" else \
            ["plot", str(out), "--x", "spring1.c"]
        done = run_cli(*args, tmp=tmp_path)
        assert done.returncode == 1
        assert words in one_error_line(done)
    assert {p.name: p.read_bytes() for p in out.iterdir()} == before
