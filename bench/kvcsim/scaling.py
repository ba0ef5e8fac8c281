"""Throughput of a sweep of sim-shaft runs with 1 and with 4 worker processes.

One command: /usr/bin/python3 bench/kvcsim/scaling.py

Each run is the default sim-shaft run (10 s of the shaft with Runge-Kutta
at step 0.01) with one spring constant changed; the two sides alternate,
--repeat times, and the ratio is the median over the pairs of the 4-worker
throughput over the 1-worker throughput (target >= 3.2 on 4 free cores).
"""

from __future__ import annotations

import shutil
import sys
import tempfile
import time
from pathlib import Path

from benchlib import load, median, setup

RUNS = 120


def main() -> int:
    args = setup(__doc__.splitlines()[0])
    from kvcsim import sweep

    ratios = []
    with tempfile.TemporaryDirectory(prefix="kvcsim-bench-") as tmp:
        for rep in range(args.repeat):
            rates = {}
            for workers in (1, 4):
                out = Path(tmp) / f"w{workers}"
                start = time.monotonic()
                summary = sweep("sim-shaft", grid={"springDamper3.c": [1 + i / RUNS for i in range(RUNS)]},
                                outputs=["inertia6.phi"], out=out, workers=workers,
                                progress=False)
                wall = time.monotonic() - start
                assert summary.complete and summary.failed == 0
                cpu = summary.dataframe()["cpu_seconds"].sum()
                rates[workers] = RUNS / wall
                print(f"repeat {rep + 1}: {workers} worker(s) {wall:.2f} s, {RUNS / wall:.1f} runs/s, "
                      f"{1000 * cpu / RUNS:.0f} ms processor time a run", flush=True)
                shutil.rmtree(out)
            ratios.append(rates[4] / rates[1])
    print(f"sim-shaft, {RUNS} runs: throughput 4 workers / 1 worker, median of {args.repeat}: "
          f"{median(ratios):.2f} (target >= 3.2); {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
