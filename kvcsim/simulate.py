"""One run of a program by variable names: :func:`simulate`."""

from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path
from typing import Any, Mapping, Optional, Union

from .errors import SimulationError, SimulationTimeout, ValueKindError
from .initfile import InitFile
from .programs import default_init_file, file_prefix, find_program, result_file_name
from .results import Result, read_result
from .runner import no_room_for, run_program

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["simulate", "prepare_init_file", "RESULT_FORMATS"]

# The formats that write a result file to read back.
RESULT_FORMATS = ("csv", "mat", "plt")


def prepare_init_file(program: PathLike, start_values: Optional[Mapping[str, Any]] = None,
                      init_file: Optional[PathLike] = None, **experiment: Any) -> InitFile:
    """The init file of a run: the given or default one, with the start
    values set by name and the experiment settings by keyword
    (``start_time``, ``stop_time``, ``step_size``, ``tolerance``,
    ``method``, ``output_format``, ``variable_filter``; None keeps a line).

    Raises
    ------
    UnknownVariableError, ValueKindError, InitFileError
        As :meth:`InitFile.set` and :meth:`InitFile.set_experiment`.
    """
    init = InitFile.read(init_file if init_file is not None else default_init_file(program))
    if start_values:
        init.set_many(dict(start_values))
    init.set_experiment(**experiment)
    return init


def simulate(program: PathLike, start_values: Optional[Mapping[str, Any]] = None,
             stop_time: Optional[float] = None, step_size: Optional[float] = None,
             tolerance: Optional[float] = None, method: Optional[str] = None,
             output_format: Optional[str] = None, variable_filter: Optional[str] = None,
             workdir: Optional[PathLike] = None, timeout: Optional[float] = None,
             init_file: Optional[PathLike] = None, start_time: Optional[float] = None) -> Result:
    """Run a program once with values set by name and read its result.

    The init file is the program's default one (``<prefix>_init.txt`` beside
    the program) or ``init_file``; the lines of the variables named in
    ``start_values`` and of the experiment settings given are set, every
    other line is kept byte for byte. The program runs without arguments in
    a working folder holding that file, as ``<prefix>_init.txt``.

    Parameters
    ----------
    program : str or path-like
        A program name (looked up as :func:`kvcsim.programs.find_program`
        does) or path.
    start_values : mapping of str to value, optional
        Values by the variable names of the init file's ``//`` comments:
        a number for a real line, a whole number for an Integer line, a bool
        for a Boolean line, a str for a String line.
    start_time, stop_time, step_size, tolerance : float, optional
        Experiment settings (lines 1-4); None keeps the file's.
    method, output_format, variable_filter : str, optional
        Lines 5-7; the output format must be csv, mat or plt.
    workdir : str or path-like, optional
        The working folder, created when missing and kept with the init
        file and the result. Without it a temporary folder is used and
        removed after the result has been read.
    timeout : float, optional
        Seconds after which the run is killed (:class:`SimulationTimeout`).
    init_file : str or path-like, optional
        The init file to start from instead of the default one.

    Returns
    -------
    Result
        The result file, read by :func:`read_result`.

    Raises
    ------
    UnknownVariableError
        A name that no line of the init file carries (with the closest
        names); raised before the run.
    ValueKindError
        A value of the wrong kind; raised before the run.
    SimulationError
        The program ended with a status other than 0 (its status, standard
        error and output are in the error), or wrote no result file.
    SimulationTimeout
        The run exceeded ``timeout``.
    OSError
        This machine has no room for the run's files (a full disk or quota,
        a file size limit): its folder, its init file, or its result file,
        which the program could not write.
    """
    exe = find_program(program)
    init = prepare_init_file(exe, start_values, init_file, start_time=start_time,
                             stop_time=stop_time, step_size=step_size, tolerance=tolerance,
                             method=method, output_format=output_format,
                             variable_filter=variable_filter)
    fmt = init.experiment()["output_format"]
    if fmt not in RESULT_FORMATS:
        raise ValueKindError(f"output format {fmt!r}: simulate reads the result file of one of "
                             f"{', '.join(RESULT_FORMATS)}")
    prefix = file_prefix(exe)
    own_folder = workdir is None
    folder = Path(tempfile.mkdtemp(prefix="kvcsim-run-")) if own_folder \
        else Path(os.fspath(workdir))
    try:
        folder.mkdir(parents=True, exist_ok=True)
        init.write(folder / (prefix + "_init.txt"))
        result_path = folder / result_file_name(prefix, fmt)
        if result_path.exists():
            # An older result must not be taken for this run's.
            result_path.unlink()
        outcome = run_program(exe, folder, timeout=timeout)
        if outcome.timed_out:
            raise SimulationTimeout(f"{exe.name}: no end within {timeout} s; the run was killed",
                                    outcome.status, outcome.stderr, str(exe), outcome.stdout)
        no_room = no_room_for(result_path, outcome)
        if no_room is not None:
            # The machine's lack of room, not a failure of the model.
            raise OSError(no_room, os.strerror(no_room), str(result_path))
        if outcome.status != 0:
            raise SimulationError(f"{exe.name} ended with status {outcome.status}", outcome.status,
                                  outcome.stderr, str(exe), outcome.stdout)
        if not result_path.exists():
            raise SimulationError(f"{exe.name} ended with status 0 but wrote no result file "
                                  f"{result_path.name}", outcome.status, outcome.stderr, str(exe),
                                  outcome.stdout)
        return read_result(result_path)
    finally:
        if own_folder:
            shutil.rmtree(folder, ignore_errors=True)
