"""Mistakes on the command line: each is one line ``kvcsim: error: ...`` on standard
error and a non-zero status, never a traceback, and nothing is written before the
checks; the checks of the API say the same words as the command's."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from kvcsim.errors import KvcsimError
from kvcsim.sweep import sweep
from sweep_support import CHECKOUT, one_error_line, run_cli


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


def test_ctrl_c_while_the_package_imports_is_one_line_and_status_130(tmp_path):
    # A stand-in for numpy, found before the real one, that interrupts the
    # process as Ctrl-C does, in the middle of the package's imports.
    fake = tmp_path / "fake" / "numpy"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text(
        "import signal\n"
        "signal.raise_signal(signal.SIGINT)\n"
        "for _ in range(10 ** 8):\n"
        "    pass\n"
        "raise SystemExit('SIGINT was not delivered')\n")
    done = run_cli("sweep", "sim-variable-filter", "--set", "stop_time=0.5", "--out",
                   str(tmp_path / "out"), tmp=tmp_path,
                   pythonpath=f"{tmp_path / 'fake'}{os.pathsep}{CHECKOUT}")
    assert done.returncode == 130, done.stderr
    assert "Traceback" not in done.stderr
    assert done.stderr.splitlines() == ["kvcsim: interrupted"]
    assert not (tmp_path / "out").exists()
