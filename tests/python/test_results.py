"""read_result against the result files of the nine programs in csv, plt and
mat, against MAT files of runs killed while they added points, and against
truncated and foreign files."""

from __future__ import annotations

import math
import os
import signal
import struct
import subprocess
import time

import numpy as np
import pytest
import scipy.io

import kvcsim
from kvcsim import ResultFileError, UnknownVariableError

from conftest import FORMATS, PROGRAMS, bin_dir, default_init_text, plain_run

# Programs whose models have events (impacts, a pulse, a step), which add
# points between the output times.
EVENT_PROGRAMS = {"sim-japanese-bouncing-ball", "sim-weak-axis", "sim-step-torque"}

BALL_NAMES = ["time", "'高さ'", "'速度'", "der('高さ')", "der('速度')", "'新しい速度'",
              "'バウンスの数'", "'飛行'", "'影響'"]


def rounded16(values: np.ndarray) -> np.ndarray:
    """Each value as a csv or plt file holds it: printed with 16 significant
    digits and read back."""
    return np.array([float("%.16g" % v) for v in values.ravel()]).reshape(values.shape)


def init_values(program: str) -> kvcsim.InitFile:
    return kvcsim.InitFile.parse(default_init_text(program))


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_three_formats_of_a_run_hold_the_same_values(program, default_results):
    csv, plt, mat = (kvcsim.read_result(default_results(program, f)) for f in FORMATS)
    assert [r.format for r in (csv, plt, mat)] == list(FORMATS)
    assert csv.names == plt.names == mat.names
    assert csv.names[0] == "time" and len(set(csv.names)) == len(csv.names)
    # csv and plt both print 16 significant digits: the same numbers, bit for
    # bit; the MAT file has the exact values, which round to them.
    assert csv.data.shape == mat.data.shape == plt.data.shape
    assert np.array_equal(csv.data, plt.data)
    assert np.array_equal(rounded16(mat.data), csv.data)
    for name in csv.names:
        assert np.array_equal(csv[name], plt[name])


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_mat_file_gives_the_parameters_and_experiment_of_the_init_file(program, default_results):
    mat = kvcsim.read_result(default_results(program, "mat"))
    init = init_values(program)
    experiment = init.experiment()
    assert (mat.start_time, mat.stop_time) == (experiment["start_time"], experiment["stop_time"])
    # Every real, Integer and Boolean parameter, as the init file sets it.
    parameter_names = [n for n in init.names if init.group(n).endswith("parameters")
                       and init.kind(n) != "string"]
    assert list(mat.parameters) == parameter_names
    for name in parameter_names:
        assert mat.parameters[name] == float(init.get(name)), name


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_time_grid_follows_start_stop_and_step(program, default_results):
    r = kvcsim.read_result(default_results(program, "csv"))
    e = init_values(program).experiment()
    steps = round((e["stop_time"] - e["start_time"]) / e["step_size"])
    grid = e["start_time"] + np.arange(steps + 1) * (e["stop_time"] - e["start_time"]) / steps
    t = r.time
    assert t[0] == e["start_time"] and t[-1] == pytest.approx(e["stop_time"], abs=1e-12)
    assert np.all(np.diff(t) >= 0)
    # Every output time is there (events add points between them); the step
    # is summed or multiplied in doubles: a few units in the last place.
    at = np.searchsorted(t, grid - 1e-9)
    assert np.allclose(t[np.minimum(at, len(t) - 1)], grid, rtol=0, atol=1e-9)
    if program not in EVENT_PROGRAMS:
        assert len(t) == steps + 1


@pytest.mark.parametrize("fmt", FORMATS)
def test_variable_filter_model_has_r_i_equal_to_i_times_time(fmt, default_results):
    # r[i] = i * time with time a multiple of 1/64: exact in every format.
    r = kvcsim.read_result(default_results("sim-variable-filter", fmt))
    assert np.array_equal(r.time, np.arange(65) / 64)
    assert r.names == ["time"] + [f"r[{i}]" for i in range(1, 201)]
    for i in (1, 7, 200):
        assert np.array_equal(r[f"r[{i}]"], i * r.time)


@pytest.mark.parametrize("fmt", FORMATS)
def test_bouncing_ball_names_are_utf8_and_its_fall_is_a_parabola(fmt, default_results):
    r = kvcsim.read_result(default_results("sim-japanese-bouncing-ball", fmt))
    assert r.names == BALL_NAMES
    # Before the first impact (t = sqrt(2/9.81) = 0.4515) the ball falls
    # freely from 1 m at rest; Runge-Kutta of fourth order is exact for this
    # quadratic, so only rounding (and 16 digits in csv/plt) remains.
    t = r.time
    free = t < 0.45
    assert np.allclose(r["'高さ'"][free], 1 - 9.81 * t[free] ** 2 / 2, rtol=0, atol=1e-12)
    assert np.allclose(r["'速度'"][free], -9.81 * t[free], rtol=0, atol=1e-12)
    assert np.all(r["'バウンスの数'"][free] == 0) and np.all(r["'飛行'"][free] == 1)
    assert r["'バウンスの数'"][-1] > 10


def test_sine_torque_follows_the_closed_form(default_results):
    # J phi'' = -c phi + sin(2 pi f t), J = 1, c = 4, f = 0.5, at rest at 0:
    # phi = (sin(pi t) - (pi / 2) sin(2 t)) / (4 - pi^2). RK4 with h = 0.01
    # errs by about h^4 = 1e-8 over 5 s.
    r = kvcsim.read_result(default_results("sim-sine-torque", "mat"))
    t = r.time
    phi = (np.sin(np.pi * t) - np.pi / 2 * np.sin(2 * t)) / (4 - np.pi ** 2)
    w = np.pi * (np.cos(np.pi * t) - np.cos(2 * t)) / (4 - np.pi ** 2)
    assert np.allclose(r["inertia1.phi"], phi, rtol=0, atol=1e-6)
    assert np.allclose(r["inertia1.w"], w, rtol=0, atol=1e-6)
    assert r.parameters["spring1.c"] == 4.0


def test_an_unknown_name_lists_the_closest_ones(default_results):
    r = kvcsim.read_result(default_results("sim-japanese-bouncing-ball", "mat"))
    with pytest.raises(UnknownVariableError) as e:
        r["'高さ"]
    assert e.value.close_matches[0] == "'高さ'"
    assert isinstance(e.value, KeyError)
    with pytest.raises(UnknownVariableError, match="parameter"):
        r["g"]
    assert r.parameters["g"] == 9.81


def test_to_dataframe_and_to_xarray_keep_names_and_values(default_results):
    r = kvcsim.read_result(default_results("sim-japanese-bouncing-ball", "mat"))
    df = r.to_dataframe()
    assert list(df.columns) == r.names[1:]
    assert np.array_equal(df.index.to_numpy(), r.time)
    ds = r.to_xarray()
    assert np.array_equal(ds["'速度'"].to_numpy(), r["'速度'"])
    assert float(ds["e"]) == 0.8


# ------------------------------------------------------ MAT files of killed runs

def mat_layout(raw: bytes):
    """Offsets of the matrices of a MAT v4 file: name -> (header offset,
    data offset, mrows, ncols)."""
    out, pos = {}, 0
    while pos + 20 <= len(raw):
        typ, mrows, ncols, imag, namelen = struct.unpack_from("<5i", raw, pos)
        name = raw[pos + 20:pos + 20 + namelen - 1].decode()
        data = pos + 20 + namelen
        out[name] = (pos, data, mrows, ncols)
        pos = data + mrows * ncols * (1 if typ == 51 else 8) * (2 if imag else 1)
    return out


def cover(payload: int) -> bytes:
    """A text matrix "pending" of 1 x payload bytes: its header and name."""
    return struct.pack("<5i", 51, 1, payload, 0, 8) + b"pending\0"


def killed_states(raw: bytes, c: int):
    """The states a MAT file passes through while the writer adds points to
    a file holding c of them, as (label, bytes, points a reader must get):
    the data_2 count moves under an imaginary part, the bytes after the
    points covered by "pending" matrices and empty 20-byte ones."""
    head, data, nvars, total = mat_layout(raw)["data_2"]
    row = nvars * 8
    E = data + c * row                      # end of the c points on the file
    Z = E + c * row                         # end of an imaginary part as long
    p = min(total - c, (Z - E - 28) // row)  # points that fit with a cover after them
    M = E + p * row
    end = E + -(-(Z + 28 - E) // 20) * 20   # zeros added up to here, a multiple of 20 after E
    first = E + (Z - 28 - E) // 20 * 20     # the outer cover, 20-byte aligned before Z

    def declare(buf: bytearray, columns: int, imaginary: int) -> None:
        struct.pack_into("<2i", buf, head + 8, columns, imaginary)

    old = bytearray(raw[:E])
    declare(old, c, 0)
    zeros = old + bytes(end - E)
    yield "zeros after the points", bytes(zeros), c
    covered = bytearray(zeros)
    covered[first:first + 28] = cover(end - first - 28)
    covered[Z:Z + 28] = cover(end - Z - 28)
    yield "pending covers", bytes(covered), c
    imaginary = bytearray(covered)
    declare(imaginary, c, 1)
    yield "imaginary part over the covers", bytes(imaginary), c
    half = bytearray(imaginary)
    half[E:E + (M - E) // 2 - 3] = raw[E:E + (M - E) // 2 - 3]
    yield "new points half written", bytes(half), c
    written = bytearray(imaginary)
    written[E:M] = raw[E:M]
    written[M:M + 28] = cover(Z - M - 28)
    yield "new points written", bytes(written), c
    declared = bytearray(written)
    declare(declared, c + p, 0)
    yield "new points declared", bytes(declared), c + p
    yield "cut after the last point", bytes(declared[:M]), c + p


@pytest.fixture(scope="module")
def complete_mat(default_results):
    path = default_results("sim-variable-filter", "mat")
    return path.read_bytes(), kvcsim.read_result(path)


@pytest.mark.parametrize("c", [1, 20, 40])
def test_a_mat_file_killed_while_adding_points_reads_its_declared_points(c, complete_mat, tmp_path):
    raw, full = complete_mat
    seen = []
    for label, data, points in killed_states(raw, c):
        path = tmp_path / "killed.mat"
        path.write_bytes(data)
        r = kvcsim.read_result(path)
        assert r.names == full.names, label
        assert np.array_equal(r.data, full.data[:, :points]), label
        assert r.parameters == full.parameters
        # The last declared point alone, read without the others.
        last = kvcsim.read_result(path, last_point=True)
        assert np.array_equal(last.data, full.data[:, points - 1:points]), label
        # The same states load in scipy (the real part holds the points):
        # they are MAT files as the writer leaves them, not made up.
        m = scipy.io.loadmat(str(path))
        assert np.array_equal(np.real(m["data_2"]), full.data[:, :points]), label
        seen.append(label)
    assert len(seen) == 7


def test_a_long_run_of_empty_matrices_is_not_read(complete_mat, tmp_path):
    # A killed run may leave zero bytes after the points; here 64 GiB of
    # them (a hole: no disk space). The reader stops after data_2 instead of
    # stepping through 3.4 billion empty matrices.
    raw, full = complete_mat
    path = tmp_path / "zeros.mat"
    path.write_bytes(raw)
    with open(path, "r+b") as f:
        f.truncate(len(raw) + (64 << 30) // 20 * 20)
    before = time.process_time()
    r = kvcsim.read_result(path)
    assert time.process_time() - before < 5.0  # reading the zeros takes minutes
    assert np.array_equal(r.data, full.data)


@pytest.mark.parametrize("threshold", [3 << 20, 9 << 20])
def test_a_run_killed_with_sigkill_leaves_whole_points(threshold, tmp_path):
    # sim-variable-filter writing time and r[1] (= time) for a very long
    # time; killed once its MAT file has grown past the threshold.
    init = kvcsim.InitFile.parse(default_init_text("sim-variable-filter"))
    init.set_experiment(stop_time=3e7, output_format="mat", variable_filter=r"r\[1\]")
    init.write(tmp_path / "VariableFilter_init.txt")
    result = tmp_path / "VariableFilter_res.mat"
    proc = subprocess.Popen([str(bin_dir() / "sim-variable-filter")], cwd=tmp_path,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 300  # only catches a run that never writes
        while (not result.exists() or result.stat().st_size < threshold) and proc.poll() is None:
            assert time.monotonic() < deadline, "the result file did not grow"
            time.sleep(0.01)
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    r = kvcsim.read_result(result)
    assert r.names == ["time", "r[1]"]
    assert r.points > 0
    assert np.array_equal(r.time, np.arange(r.points) / 64)
    assert np.array_equal(r["r[1]"], r.time)


# ------------------------------------------------------ truncated and foreign files

def cut_csv_in_a_line(raw: bytes) -> bytes:
    return raw[:raw.rfind(b"\n", 0, len(raw) - 1) + 5]


def cut_plt_in_a_data_set(raw: bytes) -> bytes:
    return raw[:raw.find(b"DataSet: r[2]") + 40]


def cut_plt_after_its_header(raw: bytes) -> bytes:
    return raw[:raw.find(b"DataSet: time")]


def cut_mat_in_data_2(raw: bytes) -> bytes:
    return raw[:-8]


def cut_mat_in_names(raw: bytes) -> bytes:
    return raw[:mat_layout(raw)["name"][1] + 10]


def cut_mat_in_a_header(raw: bytes) -> bytes:
    return raw[:12]


@pytest.mark.parametrize("fmt,cut,message", [
    ("csv", cut_csv_in_a_line, "truncated csv file: line 66 has no end"),
    ("plt", cut_plt_in_a_data_set, "truncated"),
    ("plt", cut_plt_after_its_header, "without data sets"),
    ("mat", cut_mat_in_data_2, "truncated MAT file: matrix 'data_2'"),
    ("mat", cut_mat_in_names, "truncated MAT file: matrix 'name'"),
    ("mat", cut_mat_in_a_header, "not a result file"),
], ids=lambda v: v.__name__ if callable(v) else None)
def test_a_truncated_file_is_an_error_naming_the_file(fmt, cut, message, default_results, tmp_path):
    raw = default_results("sim-variable-filter", fmt).read_bytes()
    path = tmp_path / f"cut.{fmt}"
    path.write_bytes(cut(raw))
    with pytest.raises(ResultFileError) as e:
        kvcsim.read_result(path)
    assert str(path) in str(e.value) and message in str(e.value)
    assert e.value.path == path


def foreign_scipy_mat(path):
    scipy.io.savemat(str(path), {"x": np.arange(6.0).reshape(2, 3)}, format="4")


def foreign_bytes(data: bytes):
    return lambda path: path.write_bytes(data)


@pytest.mark.parametrize("make,message", [
    (foreign_bytes(b""), "empty file"),
    (foreign_bytes(b"\x89PNG\r\n\x1a\n" + bytes(100)), "not a result file"),
    (foreign_bytes(b"time,x\n0,1\n"), "not a result file"),
    (foreign_bytes(b'"time","x",\n0,1,\n0.5,abc,\n'), "line 3 is not 2 numbers"),
    (foreign_bytes(b'"time","x",\n0,1,\n0.5,2,3,\n'), "line 3 is not 2 numbers"),
    (foreign_bytes(b'"x","time",\n0,1,\n'), "not 'time'"),
    (foreign_bytes(b"#Ptolemy Plot file, generated by someone\n#IntervalSize=2\nTitleText: x\n"
                   b"XLabel: t\n\nDataSet: time\n0, 0\n1, 1\n\nDataSet: x\n0, 5\n2, 6\n\n"),
     "differs from that of the data set 'time'"),
    (foreign_scipy_mat, "no matrix 'name', 'dataInfo', 'data_2'"),
], ids=["empty", "png", "plain-csv", "csv-text-value", "csv-extra-field", "csv-no-time",
        "plt-other-times", "scipy-mat"])
def test_a_foreign_file_is_an_error_naming_the_file(make, message, tmp_path):
    path = tmp_path / "foreign"
    make(path)
    with pytest.raises(ResultFileError) as e:
        kvcsim.read_result(path)
    assert str(path) in str(e.value) and message in str(e.value)


def test_a_missing_file_is_an_error_naming_it(tmp_path):
    with pytest.raises(ResultFileError, match="no-such.csv"):
        kvcsim.read_result(tmp_path / "no-such.csv")


def without_points(fmt: str, raw: bytes, names) -> bytes:
    """The file a run leaves that has written no point yet (csv: its header;
    MAT: the matrices with data_2 of no column), or that a plt run with no
    point writes."""
    if fmt == "csv":
        return raw[:raw.index(b"\n") + 1]
    if fmt == "mat":
        head, data, nvars, _ = mat_layout(raw)["data_2"]
        empty = bytearray(raw[:data])
        struct.pack_into("<i", empty, head + 8, 0)
        return bytes(empty)
    return (b"#Ptolemy Plot file, generated by Kestrova\n#IntervalSize=0\n"
            b"TitleText: Kestrova simulation plot\nXLabel: t\n\n" +
            b"".join(b"DataSet: " + n.encode() + b"\n\n" for n in names))


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_result_without_points_reads_as_empty_columns(fmt, default_results, tmp_path):
    full = kvcsim.read_result(default_results("sim-japanese-bouncing-ball", fmt))
    path = tmp_path / f"empty.{fmt}"
    path.write_bytes(without_points(fmt, full.path.read_bytes(), full.names))
    for r in (kvcsim.read_result(path), kvcsim.read_result(path, last_point=True)):
        assert r.names == full.names and r.points == 0
        assert all(r[n].shape == (0,) for n in r.names)
        assert r.parameters == full.parameters


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_last_point_alone_is_the_last_column_of_the_whole_result(program, default_results):
    for fmt in FORMATS:
        whole = kvcsim.read_result(default_results(program, fmt))
        last = kvcsim.read_result(default_results(program, fmt), last_point=True)
        assert last.names == whole.names and last.points == 1
        assert np.array_equal(last.data, whole.data[:, -1:]), fmt
        assert last.parameters == whole.parameters
        assert (last.start_time, last.stop_time) == (whole.start_time, whole.stop_time)


def test_nan_and_inf_values_read_in_every_text_format(tmp_path):
    csv = tmp_path / "x.csv"
    csv.write_bytes(b'"time","a","b",\n0,nan,-inf,\n1,-nan,inf,\n')
    r = kvcsim.read_result(csv)
    assert np.isnan(r["a"]).all() and list(r["b"]) == [-math.inf, math.inf]
    plt = tmp_path / "x.plt"
    plt.write_bytes(b"#Ptolemy Plot file, generated by Kestrova\n#IntervalSize=2\n"
                    b"TitleText: Kestrova simulation plot\nXLabel: t\n\n"
                    b"DataSet: time\n0, 0\n1, 1\n\nDataSet: a\n0, nan\n1, -inf\n\n")
    r = kvcsim.read_result(plt)
    assert np.isnan(r["a"][0]) and r["a"][1] == -math.inf


def test_a_large_result_reads_whole_in_every_format(tmp_path):
    # 201 columns x 16,385 points: 3.3 million values in each format (the
    # csv file 34 MB, the plt file 69 MB).
    init = kvcsim.InitFile.parse(default_init_text("sim-variable-filter"))
    init.set_experiment(stop_time=256.0)
    for fmt in FORMATS:
        init.set_experiment(output_format=fmt)
        path = plain_run("sim-variable-filter", tmp_path / fmt, init=init.text().encode())
        r = kvcsim.read_result(path)
        assert r.points == 16385
        assert np.array_equal(r.time, np.arange(16385) / 64)
        assert np.array_equal(r["r[200]"], 200 * r.time)
        os.remove(path)
