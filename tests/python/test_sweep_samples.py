"""Samples from a file: a path, a DataFrame read exactly and the command's
--samples run the file's numbers bit for bit, runs.csv reads back as the same
numbers, and a faulty file is refused alike by the API and the command."""

from __future__ import annotations

import numpy as np
import pandas
import pytest

from kvcsim.errors import KvcsimError
from kvcsim.sweep import sweep
from sweep_support import cli, one_error_line, read_rows, run_cli, without_cpu


def _values() -> list[float]:
    # Doubles whose shortest text has 16 or 17 digits: pandas' default parser
    # reads some of them one unit in the last place off.
    rng = np.random.default_rng(7)
    return [0.1 + 0.2] + [k / 3 for k in range(1, 30)] + [float(v) for v in rng.uniform(1, 8, 30)]


def test_sample_values_run_as_the_file_writes_them(tmp_path):
    values = _values()
    texts = [repr(v) for v in values]
    path = tmp_path / "samples.csv"
    path.write_text("spring1.c,stop_time\n" + "".join(f"{t},0.1\n" for t in texts))
    # The trap the sweep must not fall into: the default parser is not exact.
    default = pandas.read_csv(path)["spring1.c"].to_numpy()
    assert (default != np.array(values)).any()

    common = dict(outputs=["spring1.c", "inertia1.phi"], workers=2)
    by_path = sweep("sim-step-torque", samples=path, out=tmp_path / "path", **common)
    exact = pandas.read_csv(path, float_precision="round_trip")
    sweep("sim-step-torque", samples=exact, out=tmp_path / "frame", **common)
    proc = cli("sweep", "sim-step-torque", "--samples", str(path), "--outputs",
               "spring1.c,inertia1.phi", "--workers", "2", "--out", str(tmp_path / "cli"),
               tmp=tmp_path)
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err

    rows = read_rows(tmp_path / "path" / "runs.csv")
    assert [r["status"] for r in rows] == ["ok"] * len(values)
    assert [r["spring1.c"] for r in rows] == texts
    # The value each program read from its init file, from its MAT result.
    assert [r["spring1.c@output"] for r in rows] == texts
    for other in ("frame", "cli"):
        assert without_cpu(tmp_path / other / "runs.csv") == \
            without_cpu(tmp_path / "path" / "runs.csv")

    frame = by_path.dataframe()
    for column in ("spring1.c", "spring1.c@output"):
        assert frame[column].to_numpy().tobytes() == np.array(values).tobytes()
    phi = np.array([float(r["inertia1.phi"]) for r in rows])
    assert frame["inertia1.phi"].to_numpy().tobytes() == phi.tobytes()


# A faulty samples file: the API given its path and the command given it with
# --samples say the same, before anything runs.
BAD_FILES = [
    ("missing-field", "spring1.c,stop_time\n1,0.1\n2\n", ["line 3", "stop_time"]),
    ("pandas-index", ",spring1.c\n0,1.5\n1,2.5\n", ["index"]),
    ("unnamed-column", "spring1.c,,stop_time\n1,2,3\n", ["column 2", "no name"]),
    ("name-twice", "spring1.c,spring1.c\n1,2\n", ["spring1.c", "twice"]),
    ("header-only", "spring1.c\n", ["no samples"]),
    ("empty", "", ["no samples"]),
    ("blank-first-line", "\nspring1.c\n1.5\n", ["no samples", "first line"]),
    ("unknown-name", "spring1.cc\n1\n", ["spring1.cc", "'spring1.c'"]),
    ("bad-number", "spring1.c\n1.5\n2,5\n", ["line 3"]),
    ("python-number", "spring1.c\n1.5\n0x1p-2\n1_5\n", ["line 4", "'1_5'"]),
]


@pytest.mark.parametrize("text, words", [c[1:] for c in BAD_FILES], ids=[c[0] for c in BAD_FILES])
def test_a_faulty_samples_file_is_refused_alike(tmp_path, text, words):
    path = tmp_path / "samples.csv"
    path.write_text(text)
    with pytest.raises(KvcsimError) as caught:
        sweep("sim-step-torque", samples=path, out=tmp_path / "api")
    done = run_cli("sweep", "sim-step-torque", "--samples", str(path), "--out",
                   str(tmp_path / "cli"), tmp=tmp_path)
    assert done.returncode == 1
    assert one_error_line(done) == f"kvcsim: error: {caught.value}"
    for word in words:
        assert word in str(caught.value)
    assert not (tmp_path / "api").exists() and not (tmp_path / "cli").exists()


def test_a_dataframe_with_the_index_column_of_a_file_is_refused(tmp_path):
    frame = pandas.DataFrame({"spring1.c": [1.5, 2.5]})
    frame.to_csv(tmp_path / "with_index.csv")          # pandas writes its index by default
    read_back = pandas.read_csv(tmp_path / "with_index.csv")
    with pytest.raises(KvcsimError, match="index"):
        sweep("sim-step-torque", samples=read_back, out=tmp_path / "out")
    # Read with its index as the index, it is the samples it was.
    summary = sweep("sim-step-torque", samples=pandas.read_csv(tmp_path / "with_index.csv",
                                                               index_col=0),
                    grid=None, outputs=["spring1.c"], out=tmp_path / "out", workers=1)
    assert summary.dataframe()["spring1.c"].tolist() == [1.5, 2.5]


@pytest.mark.parametrize("encoding", ["utf-8-sig", "utf-8"])
def test_a_samples_file_with_a_byte_order_mark_runs_as_the_same_file_without(tmp_path, encoding):
    # Excel's "CSV UTF-8" begins the file with a byte-order mark.
    path = tmp_path / "samples.csv"
    path.write_text("spring1.c,stop_time\n1.5,0.1\n2.5,0.1\n", encoding=encoding)
    summary = sweep("sim-step-torque", samples=path, outputs=["spring1.c"],
                    out=tmp_path / "out", workers=1)
    assert summary.dataframe()["spring1.c"].tolist() == [1.5, 2.5]
    assert list(summary.dataframe().columns[:3]) == ["run", "spring1.c", "stop_time"]
