#!/usr/bin/env python3
"""Histograms of the array files that zazavid's random self-checks write.

A file holds one or more records: int32 ndim, ndim int32 extents, then the elements in buffer
order (4 bytes each, little-endian). The element type is not stored: files whose name contains
"randint" hold int32, all others float32, unless --dtype says otherwise.

    zazavid_randplot.py [--outdir DIR] [--dtype auto|float32|int32] FILE...

Writes DIR/<file stem>_<record>.png for every record and prints one summary line per record.
"""
import argparse
import os
import sys

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zazavid_ndarray import read_ndarrays  # noqa: E402


def plot(elements, title, out_png, integer):
    fig, ax = plt.subplots(figsize=(7, 4.5))
    values = elements.ravel()
    if integer:
        lo, hi = int(values.min()), int(values.max())
        ax.hist(values, bins=np.arange(lo, hi + 2) - 0.5, edgecolor="black")
    else:
        ax.hist(values, bins=100)
    ax.set_title(title)
    ax.set_xlabel("value")
    ax.set_ylabel("count")
    fig.tight_layout()
    fig.savefig(out_png, dpi=80)
    plt.close(fig)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--outdir", default=".")
    ap.add_argument("--dtype", default="auto", choices=["auto", "float32", "int32"])
    args = ap.parse_args(argv)
    os.makedirs(args.outdir, exist_ok=True)
    for path in args.files:
        name = os.path.basename(path)
        kind = args.dtype
        if kind == "auto":
            kind = "int32" if "randint" in name else "float32"
        dtype = np.dtype("<i4") if kind == "int32" else np.dtype("<f4")
        stem = os.path.splitext(name)[0]
        for k, elements in enumerate(read_ndarrays(path, dtype)):
            shape = elements.shape
            out_png = os.path.join(args.outdir, "%s_%d.png" % (stem, k))
            if elements.size:
                plot(elements, "%s record %d %s" % (name, k, "x".join(map(str, shape))), out_png,
                     kind == "int32")
                print("%s[%d] shape=%s min=%g max=%g mean=%g -> %s" %
                      (name, k, "x".join(map(str, shape)), float(elements.min()),
                       float(elements.max()), float(elements.mean(dtype=np.float64)), out_png))
            else:
                print("%s[%d] shape=%s empty" % (name, k, "x".join(map(str, shape))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
