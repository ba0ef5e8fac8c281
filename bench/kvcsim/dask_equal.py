"""A sweep on a Dask cluster of a scheduler and 2 workers on loopback against the same sweep here.

One command: /usr/bin/python3 bench/kvcsim/dask_equal.py

Starts `dask scheduler` (127.0.0.1, a free port) and two `dask worker`
processes, runs 400 sim-shaft runs with `--scheduler` and with 2 local
workers, and compares the two runs.csv files byte for byte apart from the
processor-time column; prints both wall times.
"""

from __future__ import annotations

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import load, setup

RUNS = 400


def without_cpu(path: Path) -> list[list[str]]:
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    drop = rows[0].index("cpu_seconds")
    return [row[:drop] + row[drop + 1:] for row in rows]


def main() -> int:
    setup(__doc__.splitlines()[0])
    dask = shutil.which("dask", path="/usr/bin:" + os.environ.get("PATH", ""))
    with tempfile.TemporaryDirectory(prefix="kvcsim-bench-") as tmp:
        tmp = Path(tmp)
        file = tmp / "scheduler.json"
        procs = [subprocess.Popen([dask, "scheduler", "--host", "127.0.0.1", "--port", "0",
                                   "--no-dashboard", "--scheduler-file", str(file)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        try:
            while not (file.exists() and file.stat().st_size):
                time.sleep(0.05)
            address = json.loads(file.read_text())["address"]
            for n in range(2):
                procs.append(subprocess.Popen(
                    [dask, "worker", address, "--nthreads", "1", "--host", "127.0.0.1",
                     "--no-dashboard", "--local-directory", str(tmp / f"w{n}")],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            from distributed import Client

            with Client(address) as client:
                client.wait_for_workers(2)
            common = ["sweep", "sim-shaft", "--set", f"springDamper3.d=0.1:0.5:{RUNS // 4}",
                      "--set", "sine1.freqHz=0.25,0.5,1,2", "--outputs", "inertia6.phi,inertia1.w"]
            walls = {}
            for side, extra in (("cluster", ["--scheduler", address]), ("local", ["--workers", "2"])):
                start = time.monotonic()
                subprocess.run([sys.executable, "-m", "kvcsim", *common, *extra,
                                "--out", str(tmp / side)], check=True)
                walls[side] = time.monotonic() - start
        finally:
            for proc in reversed(procs):
                proc.terminate()
            for proc in procs:
                proc.wait()
        same = without_cpu(tmp / "cluster" / "runs.csv") == without_cpu(tmp / "local" / "runs.csv")
        print(f"{RUNS} sim-shaft runs: Dask cluster (scheduler + 2 workers on 127.0.0.1) "
              f"{walls['cluster']:.1f} s, 2 local workers {walls['local']:.1f} s; runs.csv "
              f"{'identical' if same else 'DIFFERENT'} apart from the processor-time column; {load()}")
        return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
