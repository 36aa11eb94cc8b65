#!/usr/bin/env python3
"""Pure-numpy reference of zazavid's counter-based random fills.

Regenerates any element or slice of any fill from (key, stream, index), bit for bit: the
Philox4x32-10 blocks with 64-bit numpy arithmetic for the 32 x 32 -> 64-bit products, the
conversions of zazavid/random/counter_fills.hpp, and for the normals the library's own log and
sine/cosine (zazavid/math/portable_math.hpp) in float32 / float64 numpy operations, which round
each step as the library does.

    zazavid_philox.py KIND KEY STREAM FIRST N [LOW HIGH] [--randomgen] [-o FILE]

KIND is randui32, randf, rand, randnf, randn or randint (LOW and HIGH for randint). Writes the N
values from index FIRST as raw little-endian uint32, float32, float64 or int32 to FILE (standard
output by default). --randomgen takes the words from randomgen's Philox(number=4, width=32)
instead of this file's generator (randui32 only). KEY, STREAM, FIRST accept 0x prefixes.
"""

import argparse
import sys

import numpy as np

_M0 = np.uint64(0xD2511F53)
_M1 = np.uint64(0xCD9E8D57)
_W0 = 0x9E3779B9
_W1 = 0xBB67AE85
_MASK = np.uint64(0xFFFFFFFF)
_S32 = np.uint64(32)

def philox4x32_10(ctr, key):
    """Output blocks, uint32 (..., 4), of the counters ctr (..., 4) under key (k0, k1)."""
    ctr = np.asarray(ctr, dtype=np.uint64)
    x0, x1, x2, x3 = (ctr[..., j] for j in range(4))
    k0, k1 = int(key[0]), int(key[1])
    for r in range(10):
        if r:
            k0 = (k0 + _W0) & 0xFFFFFFFF
            k1 = (k1 + _W1) & 0xFFFFFFFF
        p0 = x0 * _M0
        p1 = x2 * _M1
        x0, x1, x2, x3 = ((p1 >> _S32) ^ x1 ^ np.uint64(k0), p1 & _MASK,
                          (p0 >> _S32) ^ x3 ^ np.uint64(k1), p0 & _MASK)
    return np.stack([x0, x1, x2, x3], axis=-1).astype(np.uint32)


def _blocks(key, stream, b0, count):
    """Philox blocks b0 .. b0 + count - 1 of a stream, as uint32 (count, 4)."""
    b = np.arange(count, dtype=np.uint64) + np.uint64(b0)
    ctr = np.empty((count, 4), dtype=np.uint64)
    ctr[:, 0] = b & _MASK
    ctr[:, 1] = b >> _S32
    ctr[:, 2] = stream & 0xFFFFFFFF
    ctr[:, 3] = stream >> 32
    return philox4x32_10(ctr, (key & 0xFFFFFFFF, key >> 32))


def words(key, stream, first, n):
    """Words first .. first + n - 1 of stream `stream` under `key` (uint32)."""
    b0 = first // 4
    b1 = (first + n + 3) // 4
    w = _blocks(key, stream, b0, b1 - b0).reshape(-1)
    return w[first - 4 * b0:first - 4 * b0 + n]


def words_randomgen(key, stream, first, n):
    """The same words from randomgen's Philox: its counter advances before each block."""
    from randomgen import Philox
    b0 = first // 4
    nblocks = (first + n + 3) // 4 - b0
    counter = ((stream << 64) + b0 - 1) % (1 << 128)
    g = Philox(number=4, width=32, key=key, counter=counter)
    w = g.random_raw(4 * nblocks).astype(np.uint32)
    return w[first - 4 * b0:first - 4 * b0 + n]


def _f32(x):
    return np.float32(float.fromhex(x))


def log_f32(x):
    """zazavid::portable::log(float), the same operations in float32."""
    x = np.asarray(x, dtype=np.float32)
    one = np.float32(1)
    sub = x < np.float32(2.0 ** -126)
    xs = np.where(sub, x * np.float32(2.0 ** 23), x).astype(np.float32)
    b = xs.view(np.uint32)
    mant = b & np.uint32(0x007FFFFF)
    big = mant > np.uint32(0x003504F3)
    e = (b >> np.uint32(23)).astype(np.int32) - 127 + big.astype(np.int32) - 23 * sub
    m = (mant | np.where(big, np.uint32(0x3F000000), np.uint32(0x3F800000))).view(np.float32)
    f = m - one
    s = f / (np.float32(2) + f)
    z = s * s
    p = np.float32(2) / np.float32(9)
    for d in (7, 5, 3):
        p = np.float32(2) / np.float32(d) + z * p
    r = z * p
    hfsq = (np.float32(0.5) * f) * f
    ef = e.astype(np.float32)
    tail = s * (hfsq + r) + ef * _f32("0x1.7f7d1cp-20")
    return ef * _f32("0x1.62e4p-1") - ((hfsq - tail) - f)


def log_f64(x):
    """zazavid::portable::log(double) in float64."""
    x = np.asarray(x, dtype=np.float64)
    sub = x < 2.0 ** -1022
    xs = np.where(sub, x * 2.0 ** 54, x)
    b = xs.view(np.uint64)
    mant = b & np.uint64(0x000FFFFFFFFFFFFF)
    big = mant > np.uint64(0x0006A09E667F3BCD)
    e = (b >> np.uint64(52)).astype(np.int64) - 1023 + big.astype(np.int64) - 54 * sub
    m = (mant | np.where(big, np.uint64(0x3FE0000000000000),
                         np.uint64(0x3FF0000000000000))).view(np.float64)
    f = m - 1.0
    s = f / (2.0 + f)
    z = s * s
    p = np.full_like(z, 2.0 / 21.0)
    for d in (19, 17, 15, 13, 11, 9, 7, 5, 3):
        p = 2.0 / d + z * p
    r = z * p
    hfsq = (0.5 * f) * f
    ed = e.astype(np.float64)
    tail = s * (hfsq + r) + ed * float.fromhex("0x1.a39ef35793c76p-33")
    return ed * float.fromhex("0x1.62e42feep-1") - ((hfsq - tail) - f)


_SIN_F = ["0x1.507834p+5", "-0x1.32d2ccp+6", "0x1.466bc6p+6", "-0x1.4abbcep+5", "0x1.921fb6p+2"]
_COS_F = ["-0x1.a6d1f2p+4", "0x1.e1f506p+5", "-0x1.55d3c8p+6", "0x1.03c1f0p+6", "-0x1.3bd3ccp+4"]
_SIN_D = ["0x1.aaec32af93359p-4", "-0x1.6fadb9f155744p-1", "0x1.e8f434d018d63p+1",
          "-0x1.e3074fde8871fp+3", "0x1.50783487ee782p+5", "-0x1.32d2cce62bd86p+6",
          "0x1.466bc6775aae2p+6", "-0x1.4abbce625be53p+5", "0x1.921fb54442d18p+2"]
_COS_D = ["0x1.20c62c2f2d7f5p-2", "-0x1.b6e24f44b128fp+0", "0x1.f9d38a3763cc3p+2",
          "-0x1.a6d1f2a204a8cp+4", "0x1.e1f506891babbp+5", "-0x1.55d3c7e3cbffap+6",
          "0x1.03c1f081b5ac4p+6", "-0x1.3bd3cc9be45dep+4"]


def sincos2pi(u, dtype):
    """zazavid::portable::sincos2pi in float32 or float64: (sin 2 pi u, cos 2 pi u)."""
    u = np.asarray(u, dtype=dtype)
    c = (lambda h: np.float32(float.fromhex(h))) if dtype == np.float32 else float.fromhex
    sin_c, cos_c = (_SIN_F, _COS_F) if dtype == np.float32 else (_SIN_D, _COS_D)
    shifter = dtype(1.5 * 2.0 ** (23 if dtype == np.float32 else 52))
    qf = (u * dtype(4) + shifter) - shifter
    t = u - qf * dtype(0.25)
    z = t * t
    ps = np.full_like(z, c(sin_c[0]))
    for h in sin_c[1:]:
        ps = c(h) + z * ps
    pc = np.full_like(z, c(cos_c[0]))
    for h in cos_c[1:]:
        pc = c(h) + z * pc
    st = t * ps
    ct = dtype(1) + z * pc
    q = qf.astype(np.int32)
    odd = (q & 1) != 0
    sv = np.where(odd, ct, st)
    cv = np.where(odd, st, ct)
    return np.where((q & 2) != 0, -sv, sv), np.where(((q + 1) & 2) != 0, -cv, cv)


def _box_muller(u1, u2, dtype):
    log = log_f32 if dtype == np.float32 else log_f64
    r = np.sqrt(dtype(-2) * log(u1))
    s, c = sincos2pi(u2, dtype)
    out = np.empty(2 * len(u1), dtype=dtype)
    out[0::2] = r * c
    out[1::2] = r * s
    return out


def _unit_f(w, open_interval=False):
    top = (w >> np.uint32(8)) + np.uint32(1 if open_interval else 0)
    return top.astype(np.float32) * np.float32(2.0 ** -24)


def _unit_d(a, b, open_interval=False):
    lo = (b >> np.uint32(6)) + np.uint32(1 if open_interval else 0)
    return (a >> np.uint32(5)).astype(np.float64) * 2.0 ** -27 + lo.astype(np.float64) * 2.0 ** -53


def randui32(key, stream, first, n):
    return words(key, stream, first, n)


def randf(key, stream, first, n):
    return _unit_f(words(key, stream, first, n))


def rand(key, stream, first, n):
    w = words(key, stream, 2 * first, 2 * n)
    return _unit_d(w[0::2], w[1::2])


def randint(low, high, key, stream, first, n):
    if low > high:
        low, high = high, low
    wm1 = np.uint64((high - low) & 0xFFFFFFFF)
    w = words(key, stream, 2 * first, 2 * n).astype(np.uint64)
    a, b = w[0::2], w[1::2]
    lo = b * wm1 + b
    hi = a * wm1 + a + (lo >> _S32)
    r = ((hi >> _S32) + np.uint64(low & 0xFFFFFFFF)) & _MASK
    return r.astype(np.uint32).view(np.int32)


def randnf(key, stream, first, n):
    m0, m1 = first // 2, (first + n + 1) // 2
    u = _unit_f(words(key, stream, 2 * m0, 2 * (m1 - m0)), open_interval=True)
    z = _box_muller(u[0::2], u[1::2], np.float32)
    return z[first - 2 * m0:first - 2 * m0 + n]


def randn(key, stream, first, n):
    m0, m1 = first // 2, (first + n + 1) // 2
    w = words(key, stream, 4 * m0, 4 * (m1 - m0))
    u1 = _unit_d(w[0::4], w[1::4], open_interval=True)
    u2 = _unit_d(w[2::4], w[3::4], open_interval=True)
    z = _box_muller(u1, u2, np.float64)
    return z[first - 2 * m0:first - 2 * m0 + n]


KINDS = {"randui32": randui32, "randf": randf, "rand": rand, "randnf": randnf, "randn": randn}


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("kind", choices=sorted(list(KINDS) + ["randint"]))
    ap.add_argument("key", type=lambda s: int(s, 0))
    ap.add_argument("stream", type=lambda s: int(s, 0))
    ap.add_argument("first", type=lambda s: int(s, 0))
    ap.add_argument("n", type=int)
    ap.add_argument("bounds", type=int, nargs="*", metavar="LOW HIGH")
    ap.add_argument("--randomgen", action="store_true")
    ap.add_argument("-o", "--output")
    a = ap.parse_args(argv)
    if not 0 <= a.key < 2 ** 64 or not 0 <= a.stream < 2 ** 64:
        ap.error("key and stream are 64-bit unsigned values")
    if a.n < 0 or a.first < 0 or a.first + a.n > 2 ** 64:
        ap.error("need n >= 0 and 0 <= first, first + n <= 2^64")
    if (a.kind == "randint") != (len(a.bounds) == 2):
        ap.error("randint takes LOW and HIGH; the other kinds take no bounds")
    if a.randomgen and a.kind != "randui32":
        ap.error("--randomgen gives words: use it with randui32")
    if a.randomgen:
        try:
            values = words_randomgen(a.key, a.stream, a.first, a.n)
        except ImportError:
            ap.error("--randomgen needs randomgen (pip install randomgen)")
    elif a.kind == "randint":
        values = randint(a.bounds[0], a.bounds[1], a.key, a.stream, a.first, a.n)
    else:
        values = KINDS[a.kind](a.key, a.stream, a.first, a.n)
    data = np.ascontiguousarray(values).astype(values.dtype.newbyteorder("<")).tobytes()
    if a.output:
        with open(a.output, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
