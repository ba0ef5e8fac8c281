"""Peak memory of the driver of a 100,000-run sweep (`python3 -m kvcsim sweep`).

One command: /usr/bin/python3 bench/kvcsim/memory.py

The runs are sim-variable-filter runs of one step (a grid of 100,000 start
values); the driver's peak resident size is its VmHWM, read from /proc
until it ends (the worker processes are not counted). Target < 300 MB.
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import load, setup

RUNS = 100_000


def peak_kib(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def main() -> int:
    setup(__doc__.splitlines()[0])
    with tempfile.TemporaryDirectory(prefix="kvcsim-bench-") as tmp:
        out = Path(tmp) / "out"
        start = time.monotonic()
        proc = subprocess.Popen([sys.executable, "-m", "kvcsim", "sweep", "sim-variable-filter",
                                 "--set", f"r[1]=0:{RUNS - 1}:{RUNS}",
                                 "--set", "stop_time=0.015625", "--outputs", "r[2]",
                                 "--out", str(out)])
        peak = 0
        while proc.poll() is None:
            value = peak_kib(proc.pid)
            if value:
                peak = max(peak, value)
            time.sleep(0.2)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            print(f"the sweep failed with status {proc.returncode}")
            return 1
        rows = (out / "runs.csv").read_bytes().count(b"\n") - 1
        print(f"{rows} runs in {wall:.0f} s ({rows / wall:.0f} runs/s); driver peak resident size "
              f"{peak / 1024:.0f} MB (target < 300 MB); runs.csv {(out / 'runs.csv').stat().st_size / 1e6:.1f} MB; "
              f"{load()}")
        return 0 if rows == RUNS else 1


if __name__ == "__main__":
    sys.exit(main())
