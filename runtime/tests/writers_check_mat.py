#!/usr/bin/env python3
"""Reads a MAT v4 result file with scipy and the CSV result file of the same
points with Python's csv module, checks that they describe the same run, and
prints what the MAT file holds. Exit status 0 when everything agrees.

usage: writers_check_mat.py result.mat result.csv
"""
import csv
import sys

import scipy.io


def fail(message):
    print("MISMATCH: " + message)
    sys.exit(1)


def texts(chars):
    # A text matrix holds one text per column, zero padded at the bottom.
    return ["".join(chars[:, j]).rstrip("\0") for j in range(chars.shape[1])]


def g16(v):
    return "%.16g" % v


def main():
    mat_path, csv_path = sys.argv[1], sys.argv[2]
    # Text matrices keep their 8-bit bytes; decode them as UTF-8 afterwards.
    m = scipy.io.loadmat(mat_path, chars_as_strings=False, appendmat=False)
    order = [k for k in m.keys() if not k.startswith("__")]
    if order != ["Aclass", "name", "description", "dataInfo", "data_1", "data_2"]:
        fail("matrices " + repr(order))

    def decoded(key):
        raw = ["".join(col).encode("latin-1").decode("utf-8") for col in
               ["".join(m[key][:, j]) for j in range(m[key].shape[1])]]
        return [t.rstrip("\0") for t in raw]

    names = decoded("name")
    descriptions = decoded("description")
    aclass = ["".join(m["Aclass"][i, :]) for i in range(4)]
    if aclass != ["Atrajectory", "1.1        ", "           ", "binTrans   "]:
        fail("Aclass " + repr(aclass))
    info = m["dataInfo"]
    data1 = m["data_1"]
    data2 = m["data_2"]
    if len(descriptions) != len(names) or info.shape != (4, len(names)):
        fail("sizes of name/description/dataInfo")

    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    if header[-1] != "":
        fail("the CSV header should end with a comma")
    columns = header[:-1]
    nvars = len(columns)
    if names[:nvars] != columns:
        fail("names %r vs CSV header %r" % (names[:nvars], columns))
    if data2.shape != (nvars, len(rows) - 1):
        fail("data_2 shape %r for %d columns, %d points" % (data2.shape, nvars, len(rows) - 1))

    for j in range(len(names)):
        kind, row, _, extra = info[:, j]
        if j == 0:
            ok = (kind, row, extra) == (0, 1, -1)
        elif j < nvars:
            ok = (kind, row, extra) == (2, j + 1, -1)
        else:
            ok = (kind, row, extra) == (1, j - nvars + 2, 0)
        if not ok:
            fail("dataInfo column %d: %r" % (j, info[:, j]))
    if data1.shape != (1 + len(names) - nvars, 2):
        fail("data_1 shape %r" % (data1.shape,))

    # "%.16g" keeps 16 significant digits: the text may differ from the
    # binary value by half a unit in the 16th digit, 5e-16 relative.
    for p, line in enumerate(rows[1:]):
        if line[-1] != "":
            fail("CSV line %d should end with a comma" % (p + 2))
        values = [float(x) for x in line[:-1]]
        for k, v in enumerate(values):
            b = data2[k, p]
            if not (v == b or abs(v - b) <= 5e-16 * max(abs(v), abs(b))):
                fail("point %d column %s: CSV %r, MAT %r" % (p, names[k], v, b))

    print("names: " + " ".join(names))
    print("descriptions: " + " | ".join(descriptions))
    print("data_1: " + " ".join(g16(v) for v in data1[:, 0]) + " | " +
          " ".join(g16(v) for v in data1[:, 1]))
    print("points: %d" % data2.shape[1])
    print("OK")


if __name__ == "__main__":
    main()
