"""A sweep on a real Dask cluster: a scheduler and two workers on 127.0.0.1.

The tests start ``dask scheduler`` on a free port (port 0, address read
from its scheduler file) and two ``dask worker`` processes without nanny.
One kills a worker with SIGKILL while it holds a batch, and checks that the
sweep still records every run exactly once, as a local sweep does; one kills
the scheduler, which ends the sweep with one line, and the same command then
completes it. A LocalCluster of two worker processes shows the executor
waiting for a batch whose worker died after it finished.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PROGRAMS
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
    """A scheduler and two one-thread workers; yields (address, {pid: worker
    process}, scheduler process)."""
    with _cluster(tmp_path, 2) as started:
        yield started


def _limit_file_size(limit: int | None):
    """What a worker runs before it starts: files no larger than ``limit``
    bytes (a write beyond fails with EFBIG), or nothing for None."""
    if limit is None:
        return None

    def limit_it() -> None:
        import resource

        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    return limit_it


@contextlib.contextmanager
def _cluster(tmp_path: Path, count: int, file_size: int | None = None):
    """A scheduler and ``count`` one-thread workers (their files at most
    ``file_size`` bytes); gives (address, {pid: worker process}, scheduler
    process)."""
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
        for n in range(count):
            proc = subprocess.Popen(
                _dask_command("worker") + [address, "--no-nanny", "--nthreads", "1",
                                           "--host", "127.0.0.1", "--no-dashboard",
                                           "--local-directory", str(scratch / f"w{n}"),
                                           "--name", f"w{n}"],
                env=env, stdout=log, stderr=subprocess.STDOUT,
                preexec_fn=_limit_file_size(file_size))
            procs.append(proc)
            workers[proc.pid] = proc
        with distributed.Client(address, timeout=HANG_S) as client:
            client.wait_for_workers(count, timeout=HANG_S)
        yield address, workers, procs[0]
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


def _local_sweep(total: int, out: Path, scratch: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "kvcsim", *_sweep_args(total),
                           "--workers", "2", "--out", str(out)],
                          env=_env(scratch), capture_output=True, text=True, timeout=HANG_S)


def _start_cluster_sweep(address: str, total: int, scratch: Path, out: Path) -> subprocess.Popen:
    """The command's sweep of ``total`` runs on the cluster at ``address``, started."""
    return subprocess.Popen([sys.executable, "-m", "kvcsim", *_sweep_args(total),
                             "--scheduler", address, "--out", str(out)],
                            env=_env(scratch), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def _cluster_sweep_under_way(address: str, total: int,
                             tmp_path: Path) -> tuple[Path, Path, subprocess.Popen]:
    """The scratch folder, the output folder and the command of a cluster
    sweep of ``total`` runs that has written its first rows (the command is
    killed when it ends or hangs before that)."""
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    out = tmp_path / "cluster"
    proc = _start_cluster_sweep(address, total, scratch, out)
    try:
        _wait_for_first_rows(out / "runs.csv", proc)
    except BaseException:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        raise
    return scratch, out, proc


def _wait_for_first_rows(runs: Path, proc: subprocess.Popen) -> None:
    wait_for(lambda: runs.exists() and runs.read_bytes().count(b"\n") >= 3
             or proc.poll() is not None, "the first rows")
    assert proc.poll() is None, proc.communicate()


def test_a_sweep_survives_a_killed_worker_and_equals_the_local_one(cluster, tmp_path):
    address, workers, _ = cluster
    total = 40
    scratch, out, proc = _cluster_sweep_under_way(address, total, tmp_path)
    try:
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
    done = _local_sweep(total, local, scratch)
    assert done.returncode == 0, done.stderr
    rows = without_cpu(out / "runs.csv")
    assert [r[0] for r in rows[1:]] == [str(i) for i in range(total)]   # each run once
    assert all(r[rows[0].index("status")] == "ok" for r in rows[1:])
    assert rows == without_cpu(local / "runs.csv")
    assert sorted(p.name for p in out.iterdir()) == ["runs.csv", "sweep.json"]


def test_a_lost_scheduler_ends_the_sweep_with_one_line_and_the_rerun_completes_it(cluster,
                                                                                   tmp_path):
    address, _, scheduler = cluster
    total = 40
    scratch, out, proc = _cluster_sweep_under_way(address, total, tmp_path)
    try:
        scheduler.kill()
        scheduler.wait()
        _, err = proc.communicate(timeout=HANG_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1, err
    assert err.startswith(f"kvcsim: error: lost the Dask scheduler {address}"), err
    assert err.count("\n") == 1, err
    rows = without_cpu(out / "runs.csv")
    assert 2 <= len(rows) - 1 < total

    done = _local_sweep(total, out, scratch)
    assert done.returncode == 0, done.stderr
    local = tmp_path / "local"
    done = _local_sweep(total, local, scratch)
    assert done.returncode == 0, done.stderr
    assert without_cpu(out / "runs.csv") == without_cpu(local / "runs.csv")


def test_a_batch_whose_worker_died_after_it_finished_is_computed_again(tmp_path, monkeypatch):
    """The worker holding a finished batch's records is killed between the
    wait that saw it finish and the executor's look at it: the scheduler
    computes the batch again, and the executor waits for it."""
    from kvcsim import InitFile, filter_for_names, simulate
    from kvcsim.batches import BatchJob
    from kvcsim.executors import DaskExecutor
    from kvcsim.programs import find_program

    program = find_program("sim-shaft")
    init = InitFile.read(program.parent / PROGRAMS["sim-shaft"])
    init.set_experiment(output_format="mat", variable_filter=filter_for_names(["inertia6.phi"]))
    job = BatchJob(program=str(program), init_name=PROGRAMS["sim-shaft"],
                   result_name="TestModels.RotationalModels.SpringInertia.Shaft_res.mat",
                   init_text=init.text(), names=("springDamper3.d",),
                   runs=((0, (0.2,)), (1, (0.4,))), outputs=("inertia6.phi",), times=None,
                   timeout=None, keep_results=False)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    real_wait = distributed.wait
    killed = []

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1",
                                  local_directory=str(tmp_path)) as local, \
            distributed.Client(local, timeout=HANG_S) as client:
        def wait_then_kill(futures, **kwargs):
            found = real_wait(futures, **kwargs)
            for future in found.done:
                if killed or future.status != "finished":
                    continue
                holder = client.who_has(future)[future.key][0]
                pid = client.run(os.getpid, workers=[holder])[holder]
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
                wait_for(lambda: future.status != "finished", "the result to be lost")
            return found

        monkeypatch.setattr(distributed, "wait", wait_then_kill)
        executor = DaskExecutor(client)
        executor.submit(0, job)
        got = []
        wait_for(lambda: got.extend(executor.wait(0.2)) or got, "the batch")
        executor.close()
    assert killed, "no worker was killed"
    [(batch_id, result)] = got
    assert batch_id == 0
    expected = [simulate("sim-shaft", start_values={"springDamper3.d": d}, output_format="mat")
                ["inertia6.phi"][-1] for d in (0.2, 0.4)]
    assert [(r.index, r.status) for r in result.records] == [(0, "ok"), (1, "ok")]
    assert [float(r.values[0]) for r in result.records] == expected


@pytest.mark.parametrize("exception, reported", [(TimeoutError("Timeout"), False),
                                                 (ValueError("a fault"), True)])
def test_a_timeout_nobody_awaited_is_not_reported_and_other_faults_are(caplog, exception,
                                                                       reported):
    import asyncio
    import gc

    from kvcsim.sweep import drop_lost_timeouts

    loop = asyncio.new_event_loop()
    try:
        drop_lost_timeouts(loop)
        future = loop.create_future()
        future.set_exception(exception)
        del future
        gc.collect()
    finally:
        loop.close()
    logged = [r.getMessage() for r in caplog.records if r.name == "asyncio"]
    assert bool([m for m in logged if "never retrieved" in m]) == reported, logged


def test_a_worker_without_room_for_a_result_ends_the_sweep_and_the_rerun_runs_it(tmp_path):
    # The worker's files may not grow beyond 8 KiB: the init file of a run
    # fits, its result (27 KiB) does not. No run is recorded as failed, and
    # the same command on this machine runs them all.
    with _cluster(tmp_path, 1, file_size=8192) as (address, _, _):
        scratch = tmp_path / "tmp"
        scratch.mkdir()
        out = tmp_path / "out"
        done = _start_cluster_sweep(address, 4, scratch, out)
        _, err = done.communicate(timeout=HANG_S)
    assert done.returncode == 1, err
    assert len(err.splitlines()) == 1 and err.startswith("kvcsim: error: "), err
    assert "Shaft_res.mat: cannot be written: File too large" in err
    assert (out / "runs.csv").read_text().count("\n") == 1          # the header alone
    again = _local_sweep(4, out, scratch)
    assert again.returncode == 0, again.stderr
    assert "(4 run now, 0 before), 0 failed" in again.stderr
