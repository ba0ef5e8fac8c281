#!/usr/bin/env python3
"""Loads with scipy each MAT v4 file named on the command line: states that a
test recorded of one result file while the writer added its points. Each must
hold the six matrices of a result file, possibly followed by matrices that
cover bytes not yet declared ("pending", or empty ones without a name),
and "data_2" must hold whole points k = 0 .. n-1 of the test's model: the
time k / 4, then 2k + 1, then -k (all exact in binary). While points are
being added, "data_2" may have an imaginary part; its real part is then the
points. Prints n for each file, one a line. Exit status 0 when all hold.

usage: mat_states_check.py file...
"""
import sys

import numpy as np
import scipy.io

EXPECTED = ["Aclass", "name", "description", "dataInfo", "data_1", "data_2"]


def points_of(path):
    m = scipy.io.loadmat(path, appendmat=False)
    names = [k for k in m.keys() if not k.startswith("__")]
    if names[:6] != EXPECTED or any(n not in ("pending", "") for n in names[6:]):
        return "matrices " + repr(names)
    d = m["data_2"]
    if np.iscomplexobj(d):
        d = d.real
    if d.shape[0] != 3:
        return "rows %d" % d.shape[0]
    k = np.arange(d.shape[1], dtype=float)
    if not np.array_equal(d, np.vstack([k / 4, 2 * k + 1, -k])):
        return "wrong values in %d points" % d.shape[1]
    return d.shape[1]


def main():
    for path in sys.argv[1:]:
        try:
            n = points_of(path)
        except Exception as e:  # a file that does not load
            n = "%s: %s" % (type(e).__name__, e)
        if isinstance(n, str):
            print("MISMATCH %s: %s" % (path, n))
            return 1
        print(n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
