"""Shared bits of the kvcsim benchmarks: where the programs and the package are."""

from __future__ import annotations

import argparse
import os
import statistics
import sys
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]


def setup(description: str) -> argparse.Namespace:
    """Parse --bin (default build/bin of the checkout) and make kvcsim importable."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--bin", default=os.environ.get("KVCSIM_BIN", str(CHECKOUT / "build" / "bin")),
                        help="folder of the programs (default: build/bin)")
    parser.add_argument("--repeat", type=int, default=3, help="measurements of each side")
    args = parser.parse_args()
    args.bin = str(Path(args.bin).resolve())
    os.environ["KVCSIM_BIN"] = args.bin
    if str(CHECKOUT) not in sys.path:
        sys.path.append(str(CHECKOUT))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (os.environ.get("PYTHONPATH"), str(CHECKOUT)) if p)
    return args


def load() -> str:
    """The load average, to print beside the numbers."""
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} processors"


def median(values):
    return statistics.median(values)
