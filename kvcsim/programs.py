"""Finding the programs and their default init files.

A program reads ``<prefix>_init.txt`` from its working folder and writes
``<prefix>_res.<format>``, where the prefix is its model's file prefix. The
build copies every model's default init file beside the programs
(``build/bin``). The prefix does not always follow from the program's name
(``sim-sine-torque-two-inertias`` reads
``TestModels.RotationalModels.SpringInertia.SineTorque2intertias_init.txt``),
so the nine programs are in a table; for any other program the program
itself is asked: started without an init file in an empty folder, it names
the file it looked for.
"""

from __future__ import annotations

import os
import re
import shutil
import tempfile
from functools import lru_cache
from pathlib import Path
from typing import Dict, Optional, Union

from .errors import KvcsimError
from .runner import run_program

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["PROGRAM_PREFIXES", "find_program", "file_prefix", "default_init_file", "result_file_name"]

# The programs of this project and the file prefix of each one's model.
PROGRAM_PREFIXES: Dict[str, str] = {
    "sim-variable-filter": "VariableFilter",
    "sim-shaft": "TestModels.RotationalModels.SpringInertia.Shaft",
    "sim-weak-axis": "TestModels.Vestrale.WeakAxis",
    "sim-sine-torque-two-inertias": "TestModels.RotationalModels.SpringInertia.SineTorque2intertias",
    "sim-japanese-bouncing-ball": "JapaneseBouncingBall",
    "sim-sine-accelerate": "TestModels.RotationalModels.SpringInertia.SineAccelerate",
    "sim-sine-speed": "TestModels.RotationalModels.SpringInertia.SineSpeed",
    "sim-sine-torque": "TestModels.RotationalModels.SpringInertia.SineTorque",
    "sim-step-torque": "TestModels.RotationalModels.SpringInertia.StepTorque",
}

_INIT_SUFFIX = "_init.txt"
# What a program says when its init file is missing.
_MISSING_INIT = re.compile(r"Error, can not read file (.*)" + re.escape(_INIT_SUFFIX) +
                           r" as indata to simulation\.")
# Time allowed to a program asked for its prefix (it only looks for a file).
_PROBE_TIMEOUT = 60.0


def _checkout_bin() -> Path:
    return Path(__file__).resolve().parent.parent / "build" / "bin"


def find_program(name_or_path: PathLike, bin_dir: Optional[PathLike] = None) -> Path:
    """The program file of a name or path.

    Parameters
    ----------
    name_or_path : str or path-like
        A path (anything with a ``/``), or a program name looked up in
        ``bin_dir``, then in ``$KVCSIM_BIN``, then in ``build/bin`` of the
        checkout that holds this package, then on ``PATH``.
    bin_dir : str or path-like, optional
        A folder to look in first.

    Raises
    ------
    KvcsimError
        No executable file of that name or path.
    """
    text = os.fspath(name_or_path)
    if os.sep in text or (os.altsep and os.altsep in text):
        p = Path(text)
        if p.is_file() and os.access(p, os.X_OK):
            return p.resolve()
        raise KvcsimError(f"{p}: no such program (not an executable file)")
    folders = [Path(os.fspath(bin_dir))] if bin_dir is not None else []
    if os.environ.get("KVCSIM_BIN"):
        folders.append(Path(os.environ["KVCSIM_BIN"]))
    folders.append(_checkout_bin())
    for folder in folders:
        p = folder / text
        if p.is_file() and os.access(p, os.X_OK):
            return p.resolve()
    found = shutil.which(text)
    if found:
        return Path(found).resolve()
    raise KvcsimError(f"no program {text!r} in " + ", ".join(str(f) for f in folders) +
                      " or on PATH (set KVCSIM_BIN to the build's bin folder, or give a path)")


def file_prefix(program: PathLike) -> str:
    """The file prefix of a program's model: its init file is
    ``<prefix>_init.txt``, its result ``<prefix>_res.<format>``."""
    name = Path(os.fspath(program)).name
    if name in PROGRAM_PREFIXES:
        return PROGRAM_PREFIXES[name]
    return _probe_prefix(str(find_program(program)))


@lru_cache(maxsize=64)
def _probe_prefix(program: str) -> str:
    with tempfile.TemporaryDirectory(prefix="kvcsim-probe-") as folder:
        outcome = run_program(program, folder, timeout=_PROBE_TIMEOUT)
    m = _MISSING_INIT.search(outcome.stderr) or _MISSING_INIT.search(outcome.stdout)
    if not m:
        raise KvcsimError(f"{program}: cannot tell the name of its init file (started without one, "
                          f"it ended with status {outcome.status} without naming it); "
                          "give init_file= explicitly")
    return m.group(1)


def default_init_file(program: PathLike) -> Path:
    """The default init file of a program: ``<prefix>_init.txt`` beside it.

    Raises
    ------
    KvcsimError
        There is no such file beside the program.
    """
    exe = find_program(program)
    p = exe.parent / (file_prefix(exe) + _INIT_SUFFIX)
    if not p.is_file():
        raise KvcsimError(f"no default init file {p.name} beside {exe}; give init_file= explicitly")
    return p


def result_file_name(prefix: str, fmt: str) -> str:
    """The result file a program writes by default: ``<prefix>_res.<fmt>``."""
    return f"{prefix}_res.{fmt}"
