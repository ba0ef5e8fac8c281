"""Throughput of a sweep of sim-shaft runs with 1 and with 4 worker processes.

One command: /usr/bin/python3 bench/kvcsim/scaling.py

Each run is a sim-shaft run of 1000 s (its default run, Runge-Kutta at step
0.01, a hundred times longer: about 50 ms) with one spring constant
changed. The sweep's ratio is its 4-worker throughput over its 1-worker
throughput (target >= 3.2 on 4 free cores). As the comparator, the same
runs from prepared init files (the same MAT file of the one output) are
started by `xargs -P 1` and `xargs -P 4`: their ratio is what the machine
gives four processes at the time of the measurement. The four measurements
alternate, --repeat times; the medians are printed.
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import load, median, setup

RUNS = 120
STOP_TIME = 1000.0


def main() -> int:
    args = setup(__doc__.splitlines()[0])
    from kvcsim import InitFile, default_init_file, filter_for_names, find_program, sweep

    program = find_program("sim-shaft")
    values = [1 + i / RUNS for i in range(RUNS)]
    sweep_ratios, xargs_ratios = [], []
    with tempfile.TemporaryDirectory(prefix="kvcsim-bench-") as tmp:
        tmp = Path(tmp)
        init = InitFile.read(default_init_file(program))
        # The same work as the sweep's runs: a MAT file of the one output.
        init.set_experiment(stop_time=STOP_TIME, output_format="mat",
                            variable_filter=filter_for_names(["inertia6.phi"]))
        lines = []
        for i, value in enumerate(values):
            folder = tmp / "prepared" / f"{i:03d}"
            folder.mkdir(parents=True)
            init.set("springDamper3.c", value)
            init.write(folder / "init.txt")
            lines.append(f"-f {folder}/init.txt -r {folder}/res.mat\n")
        (tmp / "args.txt").write_text("".join(lines))
        for rep in range(args.repeat):
            rates = {}
            for workers in (1, 4):
                out = tmp / f"w{workers}"
                start = time.monotonic()
                summary = sweep(program, grid={"springDamper3.c": values,
                                               "stop_time": [STOP_TIME]},
                                outputs=["inertia6.phi"], out=out, workers=workers,
                                progress=False)
                wall = time.monotonic() - start
                assert summary.complete and summary.failed == 0
                cpu = summary.dataframe()["cpu_seconds"].sum()
                rates[("sweep", workers)] = RUNS / wall
                shutil.rmtree(out)
                start = time.monotonic()
                with open(tmp / "args.txt") as f:
                    subprocess.run(["xargs", "-P", str(workers), "-L", "1", str(program)],
                                   stdin=f, check=True)
                xwall = time.monotonic() - start
                rates[("xargs", workers)] = RUNS / xwall
                print(f"repeat {rep + 1}, {workers} worker(s): sweep {RUNS / wall:.1f} runs/s "
                      f"({1000 * cpu / RUNS:.0f} ms processor time a run), xargs -P {workers} "
                      f"{RUNS / xwall:.1f} runs/s", flush=True)
            sweep_ratios.append(rates[("sweep", 4)] / rates[("sweep", 1)])
            xargs_ratios.append(rates[("xargs", 4)] / rates[("xargs", 1)])
    print(f"sim-shaft, {RUNS} runs, throughput with 4 over 1 worker(s), median of {args.repeat}: "
          f"sweep {median(sweep_ratios):.2f} (target >= 3.2), xargs {median(xargs_ratios):.2f} "
          f"(the machine's own); {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
