"""Lists the tests of the Python package for CTest, run by the build.

Collects the given test files with pytest (in this process: the interpreter
and the package the tests run with) and writes a CTest file that registers
one test for each test function, so that no CTest test's time limit bounds
the sum of many program runs. A function whose table holds more than
CASES_PER_TEST cases (or the count its mark cases_per_ctest gives) is
registered in parts of at most that many cases. A file that collects no
test (a module skipped because a package is missing) is registered whole:
pytest then ends with status 5, which CTest shows as skipped. Each test runs
in a folder of its own, made here, which holds its pytest and TMPDIR
temporary folders, so that tests run side by side.

A file that cannot be collected fails the listing, and with it the build,
with pytest's report: no test is left out without a word.

    list_tests.py --out FILE --work FOLDER --python PYTHON --timeout SECONDS
                  --labels "L1;L2" [--env NAME=VALUE]... TEST_FILE...
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import re
import sys
from pathlib import Path

import pytest

# A table longer than this is split; a case takes a few seconds at most on
# a quiet machine, so that a part stays well under a minute. A function whose
# cases take longer says how many make a test: @pytest.mark.cases_per_ctest(n).
CASES_PER_TEST = 8


class _Collector:
    """Keeps the items pytest collects and the files it could not collect."""

    def __init__(self) -> None:
        self.items: list = []
        self.failed: list[str] = []

    def pytest_collectreport(self, report) -> None:
        if report.failed:
            self.failed.append(report.nodeid or "(the session)")

    def pytest_collection_finish(self, session) -> None:
        self.items = list(session.items)


def _bracket(text: str) -> str:
    """text as a CMake bracket argument: taken as it stands, one argument,
    with no escape or variable reference."""
    level = 0
    while f"]{'=' * level}]" in text or text.endswith("]" + "=" * level):
        level += 1
    return f"[{'=' * level}[{text}]{'=' * level}]"


def _groups(items: list) -> dict[Path, list[tuple[str, list[str]]]]:
    """The CTest tests of each file: (name within the file, pytest
    arguments that select its cases), in the order pytest collected them."""
    by_function: dict[Path, dict[str, list]] = {}
    for item in items:
        path = Path(item.path).resolve()
        module = item.getparent(pytest.Module)
        # The item's id within its file: Class::function[case] or function[case].
        inner = item.nodeid[len(module.nodeid) + 2:]
        case = getattr(item, "callspec", None)
        function = inner[:-len(case.id) - 2] if case is not None else inner
        by_function.setdefault(path, {}).setdefault(function, []).append((inner, item))

    tests: dict[Path, list[tuple[str, list[str]]]] = {}
    for path, functions in by_function.items():
        for function, cases in functions.items():
            name = function.replace("::", ".")
            mark = cases[0][1].get_closest_marker("cases_per_ctest")
            per_test = int(mark.args[0]) if mark else CASES_PER_TEST
            # A case id holding "::" would not select its case on the command
            # line: such a function is run whole.
            whole = len(cases) <= per_test or any("::" in inner[len(function):]
                                                   for inner, _ in cases)
            if whole:
                tests.setdefault(path, []).append((name, [f"{path}::{function}"]))
                continue
            # Parts of nearly equal size, in the table's order.
            count = -(-len(cases) // per_test)
            size, extra = divmod(len(cases), count)
            bounds = [k * size + min(k, extra) for k in range(count + 1)]
            parts = [cases[bounds[k]:bounds[k + 1]] for k in range(count)]
            for k, part in enumerate(parts, 1):
                # A case alone is named by its id where that is a plain word.
                label = part[0][1].callspec.id if len(part) == 1 else ""
                if not re.fullmatch(r"[A-Za-z0-9_-]+", label):
                    label = f"part{k}"
                tests.setdefault(path, []).append(
                    (f"{name}.{label}", [f"{path}::{inner}" for inner, _ in part]))
    return tests


def _make_font_list() -> None:
    """The tests share one matplotlib folder (MPLCONFIGDIR): its font list is
    made here, once, so that tests started side by side find it instead of
    making it together, each waiting on the others' lock."""
    try:
        from matplotlib import font_manager
    except ImportError:
        return
    font_manager.findfont("DejaVu Sans")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--python", required=True)
    parser.add_argument("--timeout", required=True, type=int)
    parser.add_argument("--labels", required=True)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("files", nargs="+", type=Path)
    args = parser.parse_args()

    collector = _Collector()
    report = io.StringIO()
    with contextlib.redirect_stdout(report):
        status = pytest.main(["--collect-only", "-q", "-p", "no:cacheprovider",
                              *map(str, args.files)], plugins=[collector])
    if collector.failed or status not in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED):
        print(report.getvalue(), file=sys.stderr)
        print(f"list_tests.py: pytest could not collect {', '.join(collector.failed)} "
              f"(status {int(status)}): no test of the Python package is listed",
              file=sys.stderr)
        return 1

    tests = _groups(collector.items)
    _make_font_list()
    lines = [f"# Made by {Path(__file__).name} from {len(args.files)} test files: "
             f"{len(collector.items)} cases; do not edit."]
    count = 0
    for file in args.files:
        path = file.resolve()
        stem = path.stem
        entries = tests.get(path) or [(None, [str(path)])]
        for index, (name, selection) in enumerate(entries, 1):
            test = f"Python.{stem}" + (f".{name}" if name else "")
            if not re.fullmatch(r"[A-Za-z0-9_.-]+", test):
                print(f"list_tests.py: {test!r} is not a test name CTest can take",
                      file=sys.stderr)
                return 1
            # A short folder: the paths below it stay far from the length
            # limits of socket addresses.
            work = args.work / stem / str(index)
            (work / "tmpdir").mkdir(parents=True, exist_ok=True)
            command = [args.python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                       f"--basetemp={work / 'tmp'}", *selection]
            env = args.env + [f"TMPDIR={work / 'tmpdir'}"]
            lines.append(f"add_test({_bracket(test)} {' '.join(map(_bracket, command))})")
            lines.append(f"set_tests_properties({_bracket(test)} PROPERTIES"
                         f" WORKING_DIRECTORY {_bracket(str(work))}"
                         f" LABELS {_bracket(args.labels)} SKIP_RETURN_CODE 5"
                         f" TIMEOUT {args.timeout} ENVIRONMENT {_bracket(';'.join(env))})")
            count += 1
    text = "\n".join(lines) + "\n"
    # Written whole or not at all: CTest never reads half a list.
    temporary = args.out.with_name(args.out.name + ".new")
    temporary.write_text(text, encoding="utf-8")
    os.replace(temporary, args.out)
    print(f"list_tests.py: {count} CTest tests for {len(collector.items)} cases")
    return 0


if __name__ == "__main__":
    sys.exit(main())
