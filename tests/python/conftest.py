"""Shared pieces of the kvcsim tests: the programs of the build under test
(KVCSIM_BIN, set by CTest) and plain runs of them, made without kvcsim."""

from __future__ import annotations

import collections
import os
import subprocess
from pathlib import Path
from typing import Optional

import pytest

CHECKOUT = Path(__file__).resolve().parents[2]

# The nine programs and their default init files (as the build copies them
# beside the programs); the tests keep their own table, not the package's.
PROGRAMS = {
    "sim-variable-filter": "VariableFilter_init.txt",
    "sim-shaft": "TestModels.RotationalModels.SpringInertia.Shaft_init.txt",
    "sim-weak-axis": "TestModels.Vestrale.WeakAxis_init.txt",
    "sim-sine-torque-two-inertias":
        "TestModels.RotationalModels.SpringInertia.SineTorque2intertias_init.txt",
    "sim-japanese-bouncing-ball": "JapaneseBouncingBall_init.txt",
    "sim-sine-accelerate": "TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt",
    "sim-sine-speed": "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt",
    "sim-sine-torque": "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt",
    "sim-step-torque": "TestModels.RotationalModels.SpringInertia.StepTorque_init.txt",
}

FORMATS = ("csv", "plt", "mat")

# A plain run must end; far more than any of the nine needs on a loaded machine.
RUN_LIMIT_S = 300


def pytest_configure(config) -> None:
    config.addinivalue_line(
        "markers", "cases_per_ctest(n): the function's cases are CTest tests of at most n "
        "cases each (for cases that take more than a few seconds; the default is "
        "eight a test, see list_tests.py)")


# CTest runs one test function (or part of its table) at a time and shows a
# run that ends with the status in KVCSIM_SKIPPED_STATUS as skipped: a run
# whose every case was skipped (a tool or a font not installed) ends with it
# instead of passing.
_outcomes: collections.Counter = collections.Counter()


def pytest_runtest_logreport(report) -> None:
    if report.skipped and not hasattr(report, "wasxfail"):
        _outcomes["skipped"] += 1
    elif report.when == "call" or report.failed:
        _outcomes["run"] += 1


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus) -> None:
    status = os.environ.get("KVCSIM_SKIPPED_STATUS")
    if status and exitstatus == pytest.ExitCode.OK and _outcomes["skipped"] \
            and not _outcomes["run"]:
        session.exitstatus = int(status)


def bin_dir() -> Path:
    folder = Path(os.environ.get("KVCSIM_BIN") or CHECKOUT / "build" / "bin")
    if not (folder / "sim-variable-filter").is_file():
        pytest.fail(f"no built programs in {folder}: build first, or set KVCSIM_BIN")
    return folder


def default_init_text(program: str) -> bytes:
    return (bin_dir() / PROGRAMS[program]).read_bytes()


def with_format(init: bytes, fmt: str) -> bytes:
    """The init file with its sixth line (output format) set to fmt."""
    lines = init.split(b"\n")
    value_end = lines[5].rfind(b'"') + 1
    lines[5] = b'"' + fmt.encode() + b'"' + lines[5][value_end:]
    return b"\n".join(lines)


def plain_run(program: str, folder: Path, init: Optional[bytes] = None,
              fmt: Optional[str] = None) -> Path:
    """Run a program as a user does: its init file (the default one, or the
    given text, with the format line set when fmt is given) copied into
    folder, the program started there without arguments. Returns the result
    file."""
    folder.mkdir(parents=True, exist_ok=True)
    text = default_init_text(program) if init is None else init
    if fmt is not None:
        text = with_format(text, fmt)
    init_name = PROGRAMS[program]
    (folder / init_name).write_bytes(text)
    done = subprocess.run([str(bin_dir() / program)], cwd=folder, capture_output=True,
                          timeout=RUN_LIMIT_S)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    results = [p for p in folder.iterdir() if p.name != init_name]
    assert len(results) == 1, results
    return results[0]


@pytest.fixture(scope="session")
def default_results(tmp_path_factory):
    """The result file of every program in every format, made once: a dict
    (program, format) -> path."""
    base = tmp_path_factory.mktemp("defaults")
    cache = {}

    def get(program: str, fmt: str) -> Path:
        key = (program, fmt)
        if key not in cache:
            cache[key] = plain_run(program, base / f"{program}-{fmt}", fmt=fmt)
        return cache[key]

    return get
