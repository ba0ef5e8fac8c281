"""One run of a program by variable names: :func:`simulate`."""

from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path
from typing import Any, Mapping, Optional, Union

from .errors import KvcsimError, SimulationError, SimulationTimeout, ValueKindError
from .folder import reason
from .initfile import InitFile
from .ownfiles import OwnFiles
from .programs import default_init_file, file_prefix, find_program, result_file_name
from .results import Result, read_result
from .runner import no_room_for, run_program

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["simulate", "prepare_init_file", "RESULT_FORMATS"]

# The formats that write a result file to read back.
RESULT_FORMATS = ("csv", "mat", "plt")

# The start of the names of the files simulate writes in its working folder
# (the init file, and the result that the program writes there): names of
# the package's own, which no program reads or writes by default, so that
# a working folder may hold the init file and the result of a run of the
# user's own.
OWN_PREFIX = "kvcsim-"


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
    other line is kept byte for byte. The program runs in a working folder
    holding that file as ``kvcsim-<prefix>_init.txt`` and writes its result
    there as ``kvcsim-<prefix>_res.<format>`` (flags ``-f`` and ``-r``):
    names of the package's own, so that the files of the program's default
    names in that folder are neither read nor written.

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
        removed after the result has been read. A file there is written
        over only when simulate left it there as it is now (its file
        ``.kvcsim-files.json`` records them, see :mod:`kvcsim.ownfiles`);
        any other file of one of its names ends the call before anything
        is written.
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
    KvcsimError
        ``workdir`` is a file or cannot be made, or a file of one of the
        names simulate writes there was not written by it (or was changed
        since); raised before the run, with nothing written.
    OSError
        This machine has no room for the run's files (a full disk or quota,
        a file size limit): its temporary folder, its init file, or its
        result file, which the program could not write.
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
    init_name = OWN_PREFIX + prefix + "_init.txt"
    result_name = OWN_PREFIX + result_file_name(prefix, fmt)
    own_folder = workdir is None
    if own_folder:
        folder = Path(tempfile.mkdtemp(prefix="kvcsim-run-"))
    else:
        folder = _working_folder(Path(os.fspath(workdir)))
    try:
        files = OwnFiles(folder)
        # Both names are checked before either file changes.
        files.check(result_name)
        files.write(init_name, init.text().encode("utf-8", errors="surrogateescape"))
        # An older result must not be taken for this run's.
        files.remove(result_name)
        try:
            outcome = run_program(exe, folder, ["-f", init_name, "-r", result_name],
                                  timeout=timeout)
        finally:
            if not own_folder:
                files.adopt(result_name)
        if outcome.timed_out:
            raise SimulationTimeout(f"{exe.name}: no end within {timeout} s; the run was killed",
                                    outcome.status, outcome.stderr, str(exe), outcome.stdout)
        result_path = folder / result_name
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


def _working_folder(folder: Path) -> Path:
    """The working folder that the caller names, made when missing.

    Raises
    ------
    KvcsimError
        A file has that name, or the folder cannot be made.
    """
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except FileExistsError:
        raise KvcsimError(f"{folder}: not a folder (a file has this name); workdir is the "
                          "folder that simulate writes its files in") from None
    except OSError as exc:
        raise KvcsimError(f"{folder}: cannot be the working folder: {reason(exc)}") from None
    return folder
