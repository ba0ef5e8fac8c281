#!/usr/bin/env python3
"""Loads a MAT v4 result file of the reference model with scipy and checks its
points: the time of point k is k * step (exact: the step is a power of two),
and row j of "data_2" after the time holds factor_j * time (the model's
r[i] = i * time). Prints "points N". Exit status 0 when everything holds.

usage: check_mat_points.py result.mat step factors [--allow-pending]
  factors: comma-separated, e.g. 10,11,12
  --allow-pending: the file of a run killed while it added points: after
  "data_2" may follow matrices "pending" and empty matrices without a
  name (they cover bytes not declared yet), and "data_2" may have an
  imaginary part (its real part holds the points).
"""
import sys

import numpy as np
import scipy.io


def main():
    path, step = sys.argv[1], float(sys.argv[2])
    factors = [float(f) for f in sys.argv[3].split(",")]
    allow_pending = "--allow-pending" in sys.argv[4:]
    m = scipy.io.loadmat(path, appendmat=False)
    names = [k for k in m.keys() if not k.startswith("__")]
    expected = ["Aclass", "name", "description", "dataInfo", "data_1", "data_2"]
    covers = all(n in ("pending", "") for n in names[6:])
    if names != expected and not (allow_pending and names[:6] == expected and covers):
        print("MISMATCH: matrices " + repr(names))
        return 1
    d = m["data_2"]
    if allow_pending and np.iscomplexobj(d):
        d = d.real
    if d.shape[0] != 1 + len(factors):
        print("MISMATCH: rows %d" % d.shape[0])
        return 1
    n = d.shape[1]
    t = d[0, :]
    if not np.array_equal(t, np.arange(n) * step):
        bad = int(np.argmax(t != np.arange(n) * step))
        print("MISMATCH: time of point %d is %r" % (bad, t[bad]))
        return 1
    for j, f in enumerate(factors):
        if not np.array_equal(d[1 + j, :], f * t):
            print("MISMATCH: row %d is not %g * time" % (1 + j, f))
            return 1
    print("points %d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
