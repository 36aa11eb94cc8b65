#!/usr/bin/env python3
"""Accuracy of zazavid's complex functions, matrices and vectors, measured against mpmath.

Runs the helper program zazavid_accuracy (CMake target of the same name), which evaluates every
complex function of cucomp64 and cucomp128, the determinant and inverse of every matrix type and
the length and unit vector of every vector type on a fixed input set (described at the top of
scripts/zazavid_accuracy.cu), and std::complex on the same complex inputs. The true values are
computed with mpmath at 256 bits. Prints a markdown table: per function and type the largest and
the 99.9th-percentile error in ulps, the count of NaN or infinite results where the true value is
finite, and the input with the largest error; the same for std::complex beside it.

    zazavid_accuracy.py [--helper PATH] [--quick] [--by-region]

--helper   the helper program (default: build/bin/zazavid_accuracy of this checkout)
--quick    three inputs per region only (a check that everything runs, not a measurement)
--by-region  a second table with one row per function, type and input region

The error is |computed - true| in ulps of the true value in the result's precision (below the
normal range, the spacing of the subnormal numbers): complex results part by part, taking the
worse part; the inverse and the unit vector relative to their largest element (normwise). The
"well-scaled" column is the maximum over the grid region (complex functions) or the random region
(matrices, vectors). The library's log, arg
and pow take the argument in [0, 2*pi), std::complex the principal value in (-pi, pi]: each is
compared with the true value of its own definition. Inputs whose true value is not finite in the
type (it overflows, or a matrix is exactly singular) are left out and counted below the table.

Needs mpmath (pip install mpmath, or Debian's python3-mpmath).
"""
import argparse
import os
import struct
import subprocess
import sys

PROG = "zazavid_accuracy.py"

# (bits of precision, smallest normal exponent, largest exponent)
SINGLE = (24, -126, 127)
DOUBLE = (53, -1022, 1023)

COMPLEX_FUNCS = ["exp", "log", "pow", "sin", "cos", "tan", "sinh", "cosh", "tanh", "mul", "div",
                 "abs", "arg", "csgn"]
OTHER_FUNCS = ["det", "inverse", "norm", "normalize"]
TYPES = ["cucomp64", "cucomp128", "cumat2f", "cumat2", "cumat3f", "cumat3", "cumat4f", "cumat4",
         "cuvec2f", "cuvec2", "cuvec3f", "cuvec3", "cuvec4f", "cuvec4"]
# Results compared relative to their largest element.
NORMWISE = {"inverse", "normalize"}


def fail(message, status=2):
    print("%s: %s" % (PROG, message), file=sys.stderr)
    sys.exit(status)


def precision_of(type_name):
    if type_name == "cucomp64" or type_name.endswith("f"):
        return SINGLE
    return DOUBLE


def to_single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def short(x, single):
    """The shortest decimal that reads back as x in the value's own precision."""
    if x != x or x in (float("inf"), float("-inf")):
        return repr(x)
    if not single:
        s = repr(x)
    else:
        for digits in range(1, 10):
            y = float("%.*g" % (digits, x))
            if to_single(y) == x:
                break
        s = repr(y)
    return s[:-2] if s.endswith(".0") else s


def parse_values(field):
    field = field.strip()
    if field == "-":
        return None
    return [float.fromhex(t) for t in field.split()]


def find_helper(path):
    if path:
        if not os.path.isfile(path):
            fail("helper program %s not found" % path)
        return path
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    default = os.path.join(root, "build", "bin", "zazavid_accuracy")
    if not os.path.isfile(default):
        fail("helper program %s not found: build it with "
             "'cmake --build build --target zazavid_accuracy' (or make accuracy), "
             "or pass --helper PATH" % default)
    return default


class Truth:
    """True values at 256 bits, cached: both types and std::complex share many inputs."""

    def __init__(self, mp):
        self.mp = mp
        self.cache = {}

    def arg0(self, z):
        # The library's argument, in [0, 2*pi).
        a = self.mp.arg(z)
        return a + 2 * self.mp.pi if a < 0 else a

    def value(self, fn, branch, inputs, dim):
        key = (fn, branch, tuple(inputs))
        if key not in self.cache:
            self.cache[key] = self.compute(fn, branch, inputs, dim)
        return self.cache[key]

    def compute(self, fn, branch, x, dim):
        """A list of mpf, or None when the true value does not exist."""
        mp = self.mp
        lib = branch == "lib"
        if fn in ("det", "inverse"):
            a = mp.matrix(dim, dim)
            for i in range(dim):
                for j in range(dim):
                    a[i, j] = mp.mpf(x[i + dim * j])
            if fn == "det":
                return [mp.det(a)]
            try:
                r = mp.inverse(a)
            except ZeroDivisionError:
                return None
            return [r[k % dim, k // dim] for k in range(dim * dim)]
        if fn in ("norm", "normalize"):
            v = [mp.mpf(c) for c in x]
            n = mp.sqrt(mp.fsum(c * c for c in v))
            if fn == "norm":
                return [n]
            return [c / n for c in v] if n != 0 else None
        z = mp.mpc(x[0], x[1])
        if fn in ("mul", "div", "pow"):
            b = mp.mpc(x[2], x[3])
            if fn == "mul":
                r = z * b
            elif fn == "div":
                if b == 0:
                    return None
                r = z / b
            else:
                if z == 0:
                    return None
                theta = self.arg0(z) if lib else mp.arg(z)
                r = mp.exp(b * mp.mpc(mp.log(abs(z)), theta))
            return [r.real, r.imag]
        if fn == "abs":
            return [abs(z)]
        if fn == "arg":
            return [self.arg0(z) if lib else mp.arg(z)]
        if fn == "log":
            if z == 0:
                return None
            return [mp.log(abs(z)), self.arg0(z) if lib else mp.arg(z)]
        if fn == "csgn":
            if z == 0:
                return None
            r = z / abs(z)
        else:
            r = getattr(mp, fn)(z)
        return [r.real, r.imag]


class Stat:
    """Errors of one (function, type[, region]) for one implementation."""

    def __init__(self):
        self.errors = []
        self.worst = None
        self.worst_error = None
        self.nonfinite = 0
        self.nonfinite_example = None

    def add(self, error, shown):
        if error is None:
            self.nonfinite += 1
            if self.nonfinite_example is None:
                self.nonfinite_example = shown
            return
        self.errors.append(error)
        if self.worst_error is None or error > self.worst_error:
            self.worst_error = error
            self.worst = shown

    def percentile(self, q):
        if not self.errors:
            return None
        s = sorted(self.errors)
        k = max(0, -(-len(s) * q // 1000) - 1)  # nearest rank of q per mille
        return s[int(k)]


class Measure:
    def __init__(self, mp):
        self.mp = mp
        self.truth = Truth(mp)
        self.rows = {}       # (fn, type) -> [lib Stat, std Stat]
        self.regions = {}    # (fn, type, region) -> [lib Stat, std Stat]
        self.counts = {}     # (fn, type) -> measured inputs
        self.region_counts = {}
        self.left_out = {}   # (fn, type) -> inputs without a finite true value
        self.limits = {}
        self.region_order = []

    def ulp_exponent(self, t, fmt):
        p, emin, _ = fmt
        _, man, exp, bc = t._mpf_
        e = emin if man == 0 else max(exp + bc - 1, emin)
        return e - (p - 1)

    def finite_in(self, t, fmt):
        if fmt not in self.limits:
            p, _, emax = fmt
            # From here on a value rounds to infinity.
            self.limits[fmt] = self.mp.ldexp(2 - self.mp.ldexp(1, -p), emax)
        return self.mp.isfinite(t) and abs(t) < self.limits[fmt]

    def error(self, computed, true, fmt, normwise):
        """Ulps of the worst part or element; None when a computed value is NaN or infinite."""
        mp = self.mp
        for c in computed:
            if c != c or c in (float("inf"), float("-inf")):
                return None
        if normwise:
            scale = max(abs(t) for t in true)
            e = self.ulp_exponent(mp.mpf(scale), fmt)
            return mp.ldexp(max(abs(mp.mpf(c) - t) for c, t in zip(computed, true)), -e)
        return max(mp.ldexp(abs(mp.mpf(c) - t), -self.ulp_exponent(t, fmt))
                   for c, t in zip(computed, true))

    def add_line(self, line):
        fields = line.split(" | ")
        if len(fields) != 4:
            fail("unexpected helper output line: %r" % line[:200], 1)
        fn, type_name, region, tag = fields[0].split()
        inputs = parse_values(fields[1])
        results = {"lib": parse_values(fields[2]), "std": parse_values(fields[3])}
        fmt = precision_of(type_name)
        single = fmt is SINGLE
        dim = int(round(len(inputs) ** 0.5)) if fn in ("det", "inverse") else 0
        if tag != "-":
            shown = tag
        elif fn in ("mul", "div", "pow"):
            shown = "(%s, %s), (%s, %s)" % tuple(short(v, single) for v in inputs)
        else:
            shown = "(%s)" % ", ".join(short(v, single) for v in inputs)
        key = (fn, type_name)
        rkey = (fn, type_name, region)
        if region not in self.region_order:
            self.region_order.append(region)
        measured = False
        for k, impl in enumerate(("lib", "std")):
            computed = results[impl]
            if computed is None:
                continue
            branch = impl if fn in ("log", "arg", "pow") else "lib"
            true = self.truth.value(fn, branch, inputs, dim)
            if true is None or not all(self.finite_in(t, fmt) for t in true):
                if k == 0:
                    self.left_out[key] = self.left_out.get(key, 0) + 1
                continue
            measured = measured or k == 0
            e = self.error(computed, true, fmt, fn in NORMWISE)
            self.rows.setdefault(key, [Stat(), Stat()])[k].add(e, shown)
            self.regions.setdefault(rkey, [Stat(), Stat()])[k].add(e, shown)
        if measured:
            self.counts[key] = self.counts.get(key, 0) + 1
            self.region_counts[rkey] = self.region_counts.get(rkey, 0) + 1


def fmt_ulps(mp, e):
    if e is None:
        return "–"
    f = float(e)
    if f == 0:
        return "0"
    if f < 10:
        return "%.2f" % f
    if f < 1e5:
        return "%.0f" % f
    if f != float("inf"):
        return "%.2g" % f
    return mp.nstr(e, 2)


def cells(mp, s, well):
    """[max on the well-scaled region,] max, 99.9%, NaN/inf count, worst input."""
    lead = [] if well is False else [fmt_ulps(mp, well.worst_error) if well else "–"]
    if s is None or (not s.errors and not s.nonfinite):
        return ["–"] * (4 + len(lead))
    nonfinite = "%d" % s.nonfinite
    if s.nonfinite:
        nonfinite += ", e.g. %s" % s.nonfinite_example
    return lead + [fmt_ulps(mp, s.worst_error), fmt_ulps(mp, s.percentile(999)), nonfinite,
                   s.worst if s.worst is not None else "–"]


def table(mp, keys, stats, counts, well, label_cols):
    """well(key) gives the [lib, std] stats of the key's well-scaled region; None: no column."""
    cols = ["max ulp", "99.9% ulp", "NaN/inf", "worst input"]
    if well:
        cols = ["well-scaled max ulp"] + cols
    head = ["function", "type"] + label_cols + ["inputs"] + cols + ["std " + c for c in cols]
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for key in keys:
        w = (well(key) or [None, None]) if well else [False, False]
        row = list(key) + [str(counts.get(key, 0))]
        for k in range(2):
            row += cells(mp, stats[key][k], w[k])
        out.append("| " + " | ".join(row) + " |")
    return "\n".join(out)


def order(key):
    fn, type_name = key[0], key[1]
    funcs = COMPLEX_FUNCS + OTHER_FUNCS
    return (funcs.index(fn) if fn in funcs else len(funcs),
            TYPES.index(type_name) if type_name in TYPES else len(TYPES))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--helper", help="the zazavid_accuracy program")
    ap.add_argument("--quick", action="store_true", help="three inputs per region")
    ap.add_argument("--by-region", action="store_true", help="also one row per input region")
    args = ap.parse_args(argv)

    try:
        import mpmath
    except ImportError:
        fail("the Python module mpmath is missing: install it with 'pip install mpmath' "
             "(Debian: apt-get install python3-mpmath)")
    mp = mpmath.mp
    mp.prec = 256

    helper = find_helper(args.helper)
    run = subprocess.run([helper] + (["--quick"] if args.quick else []), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    if run.returncode != 0:
        fail("%s exited with status %d: %s" % (helper, run.returncode, run.stderr.strip()), 1)

    m = Measure(mp)
    lines = [line for line in run.stdout.splitlines() if line.strip()]
    if not lines:
        fail("%s printed no results" % helper, 1)
    for line in lines:
        m.add_line(line)

    print("Error in ulps against mpmath %s at %d bits; %d evaluations%s." %
          (mpmath.__version__, mp.prec, len(lines), " (--quick)" if args.quick else ""))
    print()
    keys = sorted(m.rows, key=order)
    print(table(mp, keys, m.rows, m.counts, lambda k: m.regions.get(k + ("grid",)) or
                m.regions.get(k + ("random",)), []))
    if m.left_out:
        print()
        print("Left out, the true value not being finite in the type: " +
              ", ".join("%s %s %d" % (k[0], k[1], n) for k, n in sorted(m.left_out.items(),
                                                                          key=lambda i: order(i[0]))))
    if args.by_region:
        print()
        # Regions in the helper's order.
        rkeys = sorted(m.regions, key=lambda k: order(k) + (m.region_order.index(k[2]),))
        print(table(mp, rkeys, m.regions, m.region_counts, None, ["region"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
