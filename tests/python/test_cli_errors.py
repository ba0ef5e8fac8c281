"""Mistakes on the command line: each is one line ``kvcsim: error: ...`` on standard
error and a non-zero status, never a traceback, and nothing is written before the
checks; the checks of the API say the same words as the command's."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from kvcsim.errors import KvcsimError
from kvcsim.sweep import sweep
from sweep_support import CHECKOUT, HANG_S, ctrl_c_as_at_a_terminal, one_error_line, run_cli


def _file(tmp: Path) -> str:
    (tmp / "taken").write_text("not a folder\n")
    return str(tmp / "taken")


def _samples(text: str | bytes):
    def make(tmp: Path) -> str:
        path = tmp / "samples.csv"
        path.write_bytes(text if isinstance(text, bytes) else text.encode("utf-8"))
        return str(path)
    return make


# (id, arguments after "sweep PROGRAM" with {out} and {made} filled in, what
# makes {made}, words of the message). The output folder is {out} unless the
# arguments name another.
CASES = [
    ("out-is-a-file", ["--out", "{made}"], _file, ["taken", "not a folder"]),
    ("out-below-a-file", ["--out", "{made}/sub"], _file, ["taken/sub", "Not a directory"]),
    ("range-needs-three-parts", ["--set", "stop_time=1:2"], None, ["'1:2'", "START:STOP:N"]),
    ("range-count-not-whole", ["--set", "stop_time=0:1:2.5"], None, ["START:STOP:N"]),
    ("python-underscore", ["--set", "stop_time=1_000"], None, ["'1_000'", "not a number"]),
    ("non-ascii-digit", ["--set", "stop_time=\u0663"], None, ["not a number"]),
    ("blanks-around", ["--set", "stop_time= 1 "], None, ["' 1 '", "not a number"]),
    ("underscore-in-range", ["--set", "stop_time=1:1_0:3"], None, ["START:STOP:N"]),
    ("range-too-long", ["--set", "stop_time=0:1:2000000000"], None,
     ["'0:1:2000000000'", "at most 1000000 values"]),
    ("times-range-too-long", ["--at", "0:1:1000001"], None, ["at most 1000000 values"]),
    ("underscore-in-times", ["--at", "0.5,1_0"], None, ["'1_0'", "not a number"]),
    ("unknown-method", ["--set", "method=foo"], None,
     ["'foo'", "euler", "rungekutta", "dassl", "dassl2", "dasslold"]),
    ("timeout-zero", ["--timeout", "0"], None, ["timeout", "0"]),
    ("timeout-negative", ["--timeout", "-1"], None, ["timeout", "-1"]),
    ("timeout-python-form", ["--timeout", "1_0"], None, ["'1_0'"]),
    ("workers-zero", ["--workers", "0"], None, ["workers", "at least 1"]),
    ("batch-size-zero", ["--batch-size", "0"], None, ["batch_size", "at least 1"]),
    ("samples-missing-field", ["--samples", "{made}"],
     _samples("stop_time,start_time\n0.5,0\n0.75\n"), ["line 3", "start_time"]),
    ("samples-empty-field", ["--samples", "{made}"],
     _samples("stop_time,start_time\n0.5,0\n0.75,\n"), ["line 3", "start_time", "''"]),
    ("samples-extra-field", ["--samples", "{made}"],
     _samples("stop_time\n0.5\n0.75,1\n"), ["line 3", "2 fields"]),
    ("samples-pandas-index", ["--samples", "{made}"],
     _samples(",stop_time\n0,0.5\n1,0.75\n"), ["index", "index=False"]),
    ("samples-python-number", ["--samples", "{made}"],
     _samples("stop_time\n0.5\n1_0\n"), ["line 3", "'1_0'"]),
    ("samples-missing-file", ["--samples", "{made}/none.csv"], _file, ["none.csv"]),
    ("samples-not-utf8", ["--samples", "{made}"], _samples(b"stop_time\n\xe9\n"), ["UTF-8"]),
    ("no-out", ["--out"], None, ["--out"]),
    ("unknown-flag", ["--outt", "x"], None, ["--outt"]),
    ("out-empty", ["--out", ""], None, ["--out", "empty name"]),
    ("set-twice", ["--set", "stop_time=1", "--set", "stop_time=2"], None,
     ["--set: stop_time is given twice"]),
    ("range-to-infinity", ["--set", "stop_time=0:inf:3"], None, ["'0:inf:3'", "finite"]),
    ("range-from-minus-infinity", ["--set", "stop_time=-inf:1:3"], None, ["'-inf:1:3'", "finite"]),
    ("nan-with-payload", ["--set", "stop_time=-nan(1)"], None, ["nan", "finite"]),
    ("times-nan-with-payload", ["--at=-nan(1)"], None, ["nan", "finite"]),
    ("init-file-binary", ["--init-file", "{made}"], _samples(bytes(range(256)) * 40), ["NUL"]),
    ("scheduler-host-only", ["--scheduler", "localhost"], None, ["scheduler 'localhost'"]),
    ("scheduler-word", ["--scheduler", "foo"], None, ["scheduler 'foo'"]),
    ("scheduler-no-port", ["--scheduler", "tcp://127.0.0.1"], None,
     ["scheduler 'tcp://127.0.0.1'", "tcp://HOST:PORT"]),
    ("scheduler-http", ["--scheduler", "http://127.0.0.1:8786"], None, ["http://"]),
    ("scheduler-empty", ["--scheduler", ""], None, ["scheduler ''"]),
    ("scheduler-port-zero", ["--scheduler", "tcp://127.0.0.1:0"], None, ["1 to 65535"]),
]


@pytest.mark.parametrize("args, make, words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_mistake_is_one_line_and_nothing_is_written(tmp_path, args, make, words):
    out = tmp_path / "out"
    made = make(tmp_path) if make else ""
    argv = [a.format(out=out, made=made) for a in args]
    if "--out" not in argv:
        argv += ["--out", str(out)]
    elif argv[-1] == "--out":
        argv = argv[:-1] + ["--set", "stop_time=0.5"] + argv[-1:]   # --out without a value
    done = run_cli("sweep", "sim-variable-filter", *argv, tmp=tmp_path)
    assert done.returncode in (1, 2)
    line = one_error_line(done)
    assert len(line) < 300, line
    for word in words:
        assert word in line
    assert not out.exists()
    assert not list(Path(tmp_path).rglob("runs.csv"))


# The checks of the API and of the command give the same message: (keyword
# arguments of sweep(), the same given on the command line).
SAME = [
    (dict(grid={"method": ["euler", "foo"]}), ["--set", "method=euler,foo"]),
    (dict(grid={"stop_time": [0.5]}, timeout=0), ["--set", "stop_time=0.5", "--timeout", "0"]),
    (dict(grid={"stop_time": [0.5]}, timeout=-1.0),
     ["--set", "stop_time=0.5", "--timeout", "-1"]),
    (dict(grid={"stop_time": [0.5]}, workers=0), ["--set", "stop_time=0.5", "--workers", "0"]),
    (dict(grid={"stop_time": [0.5]}, batch_size=0),
     ["--set", "stop_time=0.5", "--batch-size", "0"]),
    (dict(grid={"stop_time": [float("nan")]}), ["--set", "stop_time=nan"]),
    (dict(grid={"stop_time": [float("inf")]}), ["--set", "stop_time=inf"]),
    (dict(grid={"stop_time": [0.5]}, scheduler="tcp://127.0.0.1"),
     ["--set", "stop_time=0.5", "--scheduler", "tcp://127.0.0.1"]),
]


@pytest.mark.parametrize("kwargs, args", SAME)
def test_the_api_and_the_command_refuse_alike(tmp_path, kwargs, args):
    with pytest.raises(KvcsimError) as caught:
        sweep("sim-variable-filter", out=tmp_path / "api", **kwargs)
    done = run_cli("sweep", "sim-variable-filter", *args, "--out", str(tmp_path / "cli"),
                   tmp=tmp_path)
    assert done.returncode == 1
    assert one_error_line(done) == f"kvcsim: error: {caught.value}"
    assert not (tmp_path / "api").exists() and not (tmp_path / "cli").exists()


# A Boolean line takes what simulate takes: True or False from Python, true or
# false as text; 1, 0 and "true" from Python are refused by both.
@pytest.mark.parametrize("value", [1, 0, "true", 1.0, None])
def test_a_boolean_line_takes_a_bool_only_as_simulate_does(tmp_path, value):
    import kvcsim

    with pytest.raises(kvcsim.ValueKindError) as by_simulate:
        kvcsim.simulate("sim-sine-accelerate", {"speed1.exact": value}, workdir=tmp_path / "s")
    with pytest.raises(kvcsim.ValueKindError) as by_sweep:
        sweep("sim-sine-accelerate", grid={"speed1.exact": [value]}, out=tmp_path / "w")
    assert str(by_sweep.value).endswith(str(by_simulate.value))
    assert not (tmp_path / "s").exists() and not (tmp_path / "w").exists()


@pytest.mark.parametrize("text, ok", [("true", True), ("false", True), ("1", False),
                                      ("yes", False), (" true", False)])
def test_a_boolean_line_takes_true_or_false_as_text(tmp_path, text, ok):
    done = run_cli("sweep", "sim-sine-accelerate", "--set", f"speed1.exact={text}",
                   "--set", "stop_time=0.1", "--out", str(tmp_path / "out"), tmp=tmp_path)
    if ok:
        assert done.returncode == 0, done.stderr
        assert (tmp_path / "out" / "runs.csv").read_text().splitlines()[1].split(",")[1] == text
    else:
        assert done.returncode == 1
        assert "true or false" in one_error_line(done)


def test_a_folder_that_cannot_be_written_is_one_line(tmp_path):
    folder = tmp_path / "locked"
    folder.mkdir()
    folder.chmod(0o555)
    prefix: tuple[str, ...] = ()
    if os.geteuid() == 0:
        # Root writes anywhere; without the capabilities that let it, root is
        # held to the folder's mode like any user.
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv")
        prefix = (setpriv, "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search",
                  "--")
        if subprocess.run([*prefix, "true"], capture_output=True).returncode != 0 or \
                subprocess.run([*prefix, "touch", str(folder / "probe")],
                               capture_output=True).returncode == 0:
            pytest.skip("the capabilities of root cannot be dropped here")
    try:
        done = run_cli("sweep", "sim-variable-filter", "--set", "stop_time=0.5",
                       "--out", str(folder / "study"), tmp=tmp_path, prefix=prefix)
        assert done.returncode == 1
        line = one_error_line(done)
        assert "Permission denied" in line and "locked" in line
        done = run_cli("sweep", "sim-variable-filter", "--set", "stop_time=0.5",
                       "--out", str(folder), tmp=tmp_path, prefix=prefix)
        assert done.returncode == 1
        assert "Permission denied" in one_error_line(done)
    finally:
        folder.chmod(0o755)


# Starts the command as "python3 -m kvcsim ARGS" does, with an import hook
# that sends SIGINT (as Ctrl-C does) when the module MODULE is first looked
# for: python3 HOOK MODULE ARGS... The command is started with Ctrl-C as at
# a terminal, so that the signal is taken whatever the test's own handling
# of SIGINT (ignored in a background job, the command would run to its end).
CTRL_C_AT_IMPORT = """
import runpy, signal, sys

module = sys.argv[1]


class CtrlC:
    def find_spec(self, name, path=None, target=None):
        if name == module and not hasattr(CtrlC, "sent"):
            CtrlC.sent = True
            signal.raise_signal(signal.SIGINT)
        return None


sys.meta_path.insert(0, CtrlC())
sys.argv = ["-m", *sys.argv[2:]]
runpy._run_module_as_main("kvcsim")
"""

# A stand-in for numpy, found before the real one, that does what numpy does
# with an interrupt during its import (an ImportError), then loads numpy.
NUMPY_LIKE = """
import signal, sys
try:
    signal.raise_signal(signal.SIGINT)
except KeyboardInterrupt as exc:
    raise ImportError("Importing the numpy C-extensions failed.") from exc
sys.path.remove(__file__.rsplit("/numpy/", 1)[0])
del sys.modules["numpy"]
import numpy
sys.modules["numpy"] = numpy
"""

SWEEP_ARGS = ["sweep", "sim-variable-filter", "--set", "stop_time=0.5", "--out", "{out}"]


@pytest.mark.parametrize("module, args", [
    ("kvcsim.errors", SWEEP_ARGS),       # while the package loads, before its __main__
    ("argparse", SWEEP_ARGS),
    ("numpy", SWEEP_ARGS),
    ("datetime", SWEEP_ARGS),            # inside numpy's import
    ("numpy-like", SWEEP_ARGS),
    ("matplotlib", ["plot", "{out}", "--x", "stop_time"]),
])
def test_ctrl_c_while_the_command_loads_is_one_line_and_status_130(tmp_path, module, args):
    out = tmp_path / "out"
    argv = [a.format(out=out) for a in args]
    if args[0] == "plot":
        # A folder that looks like a sweep's, so that plot goes on to load
        # its modules (a folder without sweep.json is refused before).
        out.mkdir()
        (out / "sweep.json").write_text("{}")
        (out / "runs.csv").write_text("")
    if module == "numpy-like":
        fake = tmp_path / "fake" / "numpy"
        fake.mkdir(parents=True)
        (fake / "__init__.py").write_text(NUMPY_LIKE)
        done = run_cli(*argv, tmp=tmp_path, pythonpath=f"{tmp_path / 'fake'}{os.pathsep}{CHECKOUT}",
                       preexec_fn=ctrl_c_as_at_a_terminal)
    else:
        hook = tmp_path / "ctrl_c.py"
        hook.write_text(CTRL_C_AT_IMPORT)
        env = dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp_path))
        done = subprocess.run([sys.executable, str(hook), module, *argv], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=HANG_S,
                              preexec_fn=ctrl_c_as_at_a_terminal)
    assert done.returncode == 130, done.stderr
    assert done.stderr.splitlines() == ["kvcsim: interrupted"]
    if args[0] == "plot":
        assert sorted(p.name for p in out.iterdir()) == ["runs.csv", "sweep.json"]
    else:
        assert not out.exists()


# A command that ends before running anything loads none of these.
HEAVY = ("numpy", "pandas", "xarray", "dask", "distributed", "matplotlib", "netCDF4")
LOADED = """
import atexit, runpy, sys

heavy = sys.argv[1].split(",")
atexit.register(lambda: print(",".join(m for m in heavy if m in sys.modules), file=sys.__stdout__))
sys.argv = ["-m", *sys.argv[2:]]
runpy._run_module_as_main("kvcsim")
"""


@pytest.mark.parametrize("args, status", [
    (["--help"], 0),
    (["sweep", "--help"], 0),
    (["plot", "--help"], 0),
    ([], 2),
    (["sweep", "sim-shaft"], 2),                                     # no --out
    (["sweep", "sim-shaft", "--out", "x", "--outt", "y"], 2),
    (["sweep", "sim-shaft", "--out", ""], 1),
    (["sweep", "sim-shaft", "--out", "x", "--set", "a=1", "--set", "a=2"], 1),
    (["sweep", "sim-shaft", "--out", "x", "--set", "a"], 1),
    (["sweep", "sim-shaft", "--out", "x", "--scheduler", "localhost"], 1),
    (["plot", "x", "--x", "a", "--where", "b=1", "--where", "b=2"], 1),
    (["plot", "x", "--x", "a", "--lines", "--heatmap"], 2),
    # Mistakes in the values, found before the runs' modules load.
    (["sweep", "sim-step-torque", "--out", "x", "--set", "x=abc"], 1),           # unknown name
    (["sweep", "sim-step-torque", "--out", "x", "--set", "spring1.c=abc"], 1),   # not a number
    (["sweep", "sim-step-torque", "--out", "x", "--set", "spring1.c=1:inf:3"], 1),
    (["sweep", "sim-step-torque", "--out", "x", "--set", "spring1.c=0.5:8:3", "--workers", "0"], 1),
    (["sweep", "sim-step-torque", "--out", "x", "--set", "spring1.c=1", "--timeout", "-1"], 1),
    (["sweep", "sim-nosuch", "--out", "x", "--set", "spring1.c=1"], 1),
    (["sweep", "sim-step-torque", "--out", "x", "--init-file", "nosuch.txt"], 1),
    (["sweep", "sim-step-torque", "--out", "x", "--samples", "nosuch.csv"], 1),
    (["plot", "x", "--x", "a"], 1),                                              # no such folder
])
def test_help_and_the_command_s_own_mistakes_load_no_numerical_module(tmp_path, args, status):
    script = tmp_path / "loaded.py"
    script.write_text(LOADED)
    env = dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp_path))
    done = subprocess.run([sys.executable, str(script), ",".join(HEAVY), *args], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=HANG_S)
    assert done.returncode == status, done.stderr
    assert done.stdout.splitlines()[-1] == "", done.stdout
    if status:
        assert len(done.stderr.splitlines()) == 1, done.stderr
    assert not (tmp_path / "x").exists()


def test_a_scheduler_that_cannot_be_reached_leaves_no_folder(tmp_path):
    # A port of loopback that nobody listens on: the connection is refused
    # until the client's time to connect (shortened here) is over.
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        address = "tcp://127.0.0.1:%d" % unused.getsockname()[1]
        env = dict(os.environ, PYTHONPATH=str(CHECKOUT), TMPDIR=str(tmp_path),
                   DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
        done = subprocess.run([sys.executable, "-m", "kvcsim", "sweep", "sim-variable-filter",
                               "--set", "stop_time=0.5", "--scheduler", address, "--out",
                               str(tmp_path / "out")], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=HANG_S)
    assert done.returncode == 1
    assert address in one_error_line(done)
    assert not (tmp_path / "out").exists()


# A library module that cannot be loaded, as under a low limit of virtual
# memory (ulimit -v), where its shared objects cannot be mapped, or whose
# loading runs out of memory: a stand-in found before the real module fails
# as the real one does there. One line and status 1, and a sweep leaves no
# folder behind (it loads what it needs before it makes the folder).
NO_MAP = 'raise ImportError("libicudata.so.72: failed to map segment from shared object")\n'
NO_MEMORY = "raise MemoryError\n"
# A sweep that plot draws.
DRAWN = ["sweep", "sim-variable-filter", "--set", "stop_time=0.5,1", "--outputs", "r[1]",
         "--out", "{out}"]


@pytest.mark.parametrize("module, failure, args, words", [
    ("netCDF4", NO_MAP, SWEEP_ARGS + ["--outputs", "r[1]", "--at", "0,0.5"],
     "a module could not be loaded, perhaps for lack of memory"),
    ("netCDF4", NO_MEMORY, SWEEP_ARGS + ["--outputs", "r[1]", "--at", "0,0.5"],
     "out of memory"),
    ("pandas", NO_MAP, ["plot", "{out}", "--x", "stop_time"],
     "a module could not be loaded, perhaps for lack of memory"),
    ("matplotlib", NO_MEMORY, ["plot", "{out}", "--x", "stop_time"], "out of memory"),
], ids=["sweep-map", "sweep-memory", "plot-map", "plot-memory"])
def test_a_module_that_cannot_be_loaded_is_one_line(tmp_path, module, failure, args, words):
    out = tmp_path / "out"
    if args[0] == "plot":
        done = run_cli(*[a.format(out=out) for a in DRAWN], tmp=tmp_path)
        assert done.returncode == 0, done.stderr
        before = sorted(p.name for p in out.iterdir())
    fake = tmp_path / "fake" / module
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text(failure)
    done = run_cli(*[a.format(out=out) for a in args], tmp=tmp_path,
                   pythonpath=f"{tmp_path / 'fake'}{os.pathsep}{CHECKOUT}")
    assert done.returncode == 1, done.stderr
    assert words in one_error_line(done)
    if args[0] == "plot":
        assert sorted(p.name for p in out.iterdir()) == before
    else:
        assert not out.exists()


def _close(fd: int):
    def close() -> None:
        os.close(fd)
    return close


# A command started with a standard stream closed (>&-, 2>&-): its messages
# go nowhere, never into standard output or a file of the sweep, and its
# status is as with the stream open.
@pytest.mark.parametrize("closed, args, status", [
    (2, ["plot", "{out}", "--x", "nosuch"], 1),
    (2, ["sweep", "sim-variable-filter", "--set", "stop_time=0.5,1", "--out", "{out}2"], 0),
    (1, ["plot", "{out}", "--x", "stop_time"], 0),
    (0, ["plot", "{out}", "--x", "stop_time"], 0),
], ids=["stderr-plot-mistake", "stderr-sweep", "stdout-plot", "stdin-plot"])
def test_a_closed_standard_stream_takes_no_message(tmp_path, closed, args, status):
    out = tmp_path / "out"
    done = run_cli(*[a.format(out=out) for a in DRAWN], tmp=tmp_path)
    assert done.returncode == 0, done.stderr
    done = run_cli(*[a.format(out=out) for a in args], tmp=tmp_path, preexec_fn=_close(closed))
    assert done.returncode == status, done.stderr
    assert "Traceback" not in done.stderr + done.stdout
    if closed == 2:
        assert done.stdout == ""
    if args[0] == "sweep":
        rows = (tmp_path / "out2" / "runs.csv").read_text().splitlines()
        assert [r.split(",")[:3] for r in rows[1:]] == [["0", "0.5", "ok"], ["1", "1.0", "ok"]]
        assert sorted(p.name for p in (tmp_path / "out2").iterdir()) == ["runs.csv", "sweep.json"]
    if args[0] == "plot" and status == 0:
        [picture] = out.glob("*.png")
        assert done.stdout == ("" if closed == 1 else f"{picture}\n")
