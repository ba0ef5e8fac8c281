"""Nothing lost, nothing repeated: a sweep interrupted by Ctrl-C and started
again, and a local worker killed in the middle of a sweep.

Interruptions are placed by events (rows in runs.csv, a worker running a
program), never by pauses.
"""

from __future__ import annotations

import os
import signal

import numpy as np
import pytest

from kvcsim.sweep import sweep
from sweep_support import children, cli, read_rows, wait_for, wait_for_rows, without_cpu


@pytest.mark.parametrize("at", ["end", "0:10:6"])
def test_interrupted_sweep_resumed_runs_only_the_missing_runs(tmp_path, at):
    total = 32
    args = ["sweep", "sim-shaft", "--set", f"inertia1.J=1:4:{total // 4}",
            "--set", "springDamper1.c=2,4,6,8", "--outputs", "inertia1.phi,inertia6.w",
            "--at", at, "--workers", "2", "--batch-size", "1"]
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    out = tmp_path / "out"
    proc = cli(*args, "--out", str(out), tmp=scratch)
    wait_for_rows(out / "runs.csv", 4, proc)
    # Hold the driver still while the interrupt arrives, so that it records
    # at most the batches its two workers hold now: the sweep is cut short
    # whatever the machine's speed.
    os.kill(proc.pid, signal.SIGSTOP)
    os.kill(proc.pid, signal.SIGINT)
    os.kill(proc.pid, signal.SIGCONT)
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 130, err
    assert "interrupted" in err
    rows = without_cpu(out / "runs.csv")[1:]
    assert [r[0] for r in rows] == [str(i) for i in range(len(rows))]   # a prefix, in order
    pending = out / ".pending.csv"
    early = len(without_cpu(pending)) - 1 if pending.exists() else 0
    recorded = len(rows) + early
    assert 4 <= recorded < total
    assert list(scratch.iterdir()) == []

    proc = cli(*args, "--out", str(out), tmp=scratch)
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err
    assert f"{total} runs ({total - recorded} run now, {recorded} before)" in err
    assert not pending.exists()

    whole = tmp_path / "whole"
    proc = cli(*args, "--out", str(whole), tmp=scratch)
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err
    resumed = without_cpu(out / "runs.csv")
    assert resumed == without_cpu(whole / "runs.csv")
    assert [r[0] for r in resumed[1:]] == [str(i) for i in range(total)]
    assert all(r[resumed[0].index("status")] == "ok" for r in resumed[1:])
    if at != "end":
        assert (out / "outputs.nc").read_bytes() == (whole / "outputs.nc").read_bytes()
    assert (out / "sweep.json").read_bytes() == (whole / "sweep.json").read_bytes()
    assert list(scratch.iterdir()) == []


def test_a_local_worker_killed_mid_sweep_costs_only_its_batch(tmp_path):
    total = 24
    args = ["sweep", "sim-shaft", "--set", f"springDamper2.c=2:6:{total}",
            "--outputs", "inertia6.phi", "--workers", "2", "--batch-size", "2"]
    proc = cli(*args, "--out", str(tmp_path / "out"), tmp=tmp_path)
    try:
        wait_for_rows(tmp_path / "out" / "runs.csv", 2, proc)
        # A worker that is running a program holds a batch: kill it.
        victims = []

        def running() -> bool:
            victims.extend(w for w in children(proc.pid) if children(w))
            return bool(victims) or proc.poll() is not None
        wait_for(running, "a worker running a program")
        assert victims, "the sweep ended before a worker was seen running a program"
        os.kill(victims[0], signal.SIGKILL)
        _, err = proc.communicate(timeout=600)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, err
    rows = read_rows(tmp_path / "out" / "runs.csv")
    assert [r["run"] for r in rows] == [str(i) for i in range(total)]
    assert {r["status"] for r in rows} == {"ok"}
    whole = sweep("sim-shaft", grid={"springDamper2.c": np.linspace(2, 6, total)},
                  outputs=["inertia6.phi"], out=tmp_path / "whole", workers=2)
    assert whole.failed == 0
    assert without_cpu(tmp_path / "out" / "runs.csv") == without_cpu(tmp_path / "whole" /
                                                                       "runs.csv")
