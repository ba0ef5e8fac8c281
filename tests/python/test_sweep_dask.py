"""A sweep on a real Dask cluster: a scheduler and two workers on 127.0.0.1.

The test starts ``dask scheduler`` on a free port (port 0, address read
from its scheduler file) and two ``dask worker`` processes without nanny,
kills one of them with SIGKILL while it holds a batch, and checks that the
sweep still records every run exactly once, as a local sweep does.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from sweep_support import CHECKOUT, HANG_S, wait_for, without_cpu

distributed = pytest.importorskip("distributed")


def _dask_command(tool: str) -> list[str]:
    found = shutil.which("dask", path="/usr/bin:" + os.environ.get("PATH", ""))
    if found:
        return [found, tool]
    module = {"scheduler": "distributed.cli.dask_scheduler",
              "worker": "distributed.cli.dask_worker"}[tool]
    return [sys.executable, "-m", module]


def _env(tmp: Path) -> dict[str, str]:
    env = dict(os.environ)
    env["PYTHONPATH"] = str(CHECKOUT)
    env["TMPDIR"] = str(tmp)
    env["DASK_DISTRIBUTED__WORKER__DAEMON"] = "False"
    return env


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and two one-thread workers; yields (address, {pid: process})."""
    scratch = tmp_path / "dask"
    scratch.mkdir()
    env = _env(scratch)
    file = scratch / "scheduler.json"
    procs = []
    log = open(scratch / "cluster.log", "w")
    try:
        procs.append(subprocess.Popen(
            _dask_command("scheduler") + ["--host", "127.0.0.1", "--port", "0",
                                          "--no-dashboard", "--scheduler-file", str(file)],
            env=env, stdout=log, stderr=subprocess.STDOUT))
        wait_for(lambda: file.exists() and file.stat().st_size > 0, "the scheduler file")
        wait_for(lambda: "address" in json.loads(file.read_text() or "{}"), "the address")
        address = json.loads(file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        workers = {}
        for n in range(2):
            proc = subprocess.Popen(
                _dask_command("worker") + [address, "--no-nanny", "--nthreads", "1",
                                           "--host", "127.0.0.1", "--no-dashboard",
                                           "--local-directory", str(scratch / f"w{n}"),
                                           "--name", f"w{n}"],
                env=env, stdout=log, stderr=subprocess.STDOUT)
            procs.append(proc)
            workers[proc.pid] = proc
        with distributed.Client(address, timeout=HANG_S) as client:
            client.wait_for_workers(2, timeout=HANG_S)
        yield address, workers
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in procs:
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log.close()


def _sweep_args(total: int) -> list[str]:
    return ["sweep", "sim-shaft", "--set", f"springDamper3.d=0.1:0.5:{total // 2}",
            "--set", "sine1.freqHz=0.5,1", "--outputs", "inertia6.phi,inertia1.w",
            "--batch-size", "2"]


def test_a_sweep_survives_a_killed_worker_and_equals_the_local_one(cluster, tmp_path):
    address, workers = cluster
    total = 40
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    out = tmp_path / "cluster"
    proc = subprocess.Popen([sys.executable, "-m", "kvcsim", *_sweep_args(total),
                             "--scheduler", address, "--out", str(out)],
                            env=_env(scratch), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        runs = out / "runs.csv"
        wait_for(lambda: runs.exists() and runs.read_bytes().count(b"\n") >= 3
              or proc.poll() is not None, "the first rows")
        assert proc.poll() is None, proc.communicate()
        # Kill a worker while it runs a batch of this sweep.
        with distributed.Client(address, timeout=HANG_S) as client:
            pids = client.run(os.getpid)
            victim = None

            def busy() -> bool:
                nonlocal victim
                for addr, keys in client.processing().items():
                    if any(str(k).startswith("kvcsim-batch") for k in keys):
                        victim = pids[addr]
                        return True
                return proc.poll() is not None
            wait_for(busy, "a worker holding a batch")
            assert proc.poll() is None and victim in workers
            os.kill(victim, signal.SIGKILL)
            workers[victim].wait()
        _, err = proc.communicate(timeout=HANG_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, err

    local = tmp_path / "local"
    done = subprocess.run([sys.executable, "-m", "kvcsim", *_sweep_args(total),
                           "--workers", "2", "--out", str(local)],
                          env=_env(scratch), capture_output=True, text=True, timeout=HANG_S)
    assert done.returncode == 0, done.stderr
    rows = without_cpu(out / "runs.csv")
    assert [r[0] for r in rows[1:]] == [str(i) for i in range(total)]   # each run once
    assert all(r[rows[0].index("status")] == "ok" for r in rows[1:])
    assert rows == without_cpu(local / "runs.csv")
    assert sorted(p.name for p in out.iterdir()) == ["runs.csv", "sweep.json"]
