"""Reads the n-dimensional array files that zazavid's fwrite_ndarray writes.

A file is a sequence of records, each: int32 ndim, then ndim int32 extents (when ndim > 0),
then the elements (when ndim > 0 and no extent is 0 or less), all little-endian. The record
does not say its element type, so the caller names it (float32 or int32, the types the library
writes). Elements are shaped in C order, the extents read in the order they were written.
"""

import sys

import numpy as np

_INT32 = np.dtype("<i4")


def _element_count(dims):
    count = 1
    for d in dims:
        if d <= 0:
            return 0
        count *= int(d)
    return count


def read_ndarrays(path, dtype=np.float32):
    """Returns every record of the file as a list of numpy arrays.

    dtype is one element type for all records, or a sequence with one type per record (the
    last one repeats for further records). A record with ndim 0 or less carries no elements and
    is returned as an empty one-dimensional array; one with a non-positive extent as an empty
    array of its shape (negative extents read as 0).
    """
    types = list(dtype) if isinstance(dtype, (list, tuple)) else [dtype]
    with open(path, "rb") as f:
        raw = f.read()
    arrays = []
    pos = 0
    while pos < len(raw):
        if len(raw) - pos < 4:
            raise ValueError("%s: truncated record header at byte %d" % (path, pos))
        ndim = int(np.frombuffer(raw, _INT32, 1, pos)[0])
        pos += 4
        element = np.dtype(types[min(len(arrays), len(types) - 1)]).newbyteorder("<")
        if element.itemsize != 4:
            raise ValueError("records hold 4-byte elements, not %s" % element)
        if ndim <= 0:
            arrays.append(np.zeros((0,), element.newbyteorder("=")))
            continue
        if len(raw) - pos < 4 * ndim:
            raise ValueError("%s: truncated extents at byte %d" % (path, pos))
        dims = [int(d) for d in np.frombuffer(raw, _INT32, ndim, pos)]
        pos += 4 * ndim
        count = _element_count(dims)
        if len(raw) - pos < 4 * count:
            raise ValueError("%s: truncated elements at byte %d" % (path, pos))
        values = np.frombuffer(raw, element, count, pos).astype(element.newbyteorder("="))
        pos += 4 * count
        arrays.append(values.reshape([max(d, 0) for d in dims]))
    return arrays


def main(argv):
    """Prints the shape and the first values of every record: zazavid_ndarray.py FILE [int32]."""
    if len(argv) < 2:
        print("usage: zazavid_ndarray.py FILE [float32|int32]")
        return 2
    dtype = argv[2] if len(argv) > 2 else "float32"
    for i, a in enumerate(read_ndarrays(argv[1], dtype)):
        print("record %d: shape %s dtype %s %s" % (i, a.shape, a.dtype, a.ravel()[:8]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
