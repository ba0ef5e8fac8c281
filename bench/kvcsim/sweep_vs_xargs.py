"""2,000 runs of sim-variable-filter: `python3 -m kvcsim sweep` against `xargs -P $(nproc)`.

One command: /usr/bin/python3 bench/kvcsim/sweep_vs_xargs.py

The comparator runs the same 2,000 runs from init files prepared beforehand
(one folder each, the grid's start value set, default output: CSV of every
variable) with `xargs -P $(nproc) -L 1 sim-variable-filter -f ... -r ...`;
the sweep sets the start value by name, writes a MAT file of the one output
and records its end value in runs.csv. Both sides alternate, --repeat times;
the ratio is the median of the pairs' ratios of wall time (the sweep's
whole command: interpreter start, imports, workers, writing runs.csv).
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import load, median, setup

RUNS = 2000


def main() -> int:
    args = setup(__doc__.splitlines()[0])
    from kvcsim.initfile import InitFile

    program = Path(args.bin) / "sim-variable-filter"
    init = InitFile.read(Path(args.bin) / "VariableFilter_init.txt")
    nproc = os.cpu_count() or 1
    ratios = []
    with tempfile.TemporaryDirectory(prefix="kvcsim-bench-") as tmp:
        tmp = Path(tmp)
        lines = []
        for i in range(RUNS):
            folder = tmp / "prepared" / f"{i:04d}"
            folder.mkdir(parents=True)
            init.set("r[1]", float(i))
            init.write(folder / "VariableFilter_init.txt")
            lines.append(f"-f {folder}/VariableFilter_init.txt -r {folder}/VariableFilter_res.csv\n")
        arg_file = tmp / "args.txt"
        arg_file.write_text("".join(lines))
        for rep in range(args.repeat):
            start = time.monotonic()
            with open(arg_file) as f:
                subprocess.run(["xargs", "-P", str(nproc), "-L", "1", str(program)], stdin=f,
                               check=True)
            xargs_s = time.monotonic() - start
            out = tmp / f"sweep{rep}"
            start = time.monotonic()
            subprocess.run([sys.executable, "-m", "kvcsim", "sweep", str(program),
                            "--set", f"r[1]=0:{RUNS - 1}:{RUNS}", "--outputs", "r[200]",
                            "--out", str(out)], check=True)
            sweep_s = time.monotonic() - start
            rows = (out / "runs.csv").read_text().count("\n") - 1
            assert rows == RUNS, rows
            ratios.append(sweep_s / xargs_s)
            print(f"repeat {rep + 1}: xargs -P {nproc} {xargs_s:.2f} s, kvcsim sweep "
                  f"{sweep_s:.2f} s, ratio {sweep_s / xargs_s:.2f}", flush=True)
            shutil.rmtree(out)
    print(f"{RUNS} runs of sim-variable-filter: sweep / xargs wall time, median of "
          f"{args.repeat}: {median(ratios):.2f} (target <= 1.0); {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
