#!/usr/bin/env python3
"""Checks that device code rounds as the host does, from its PTX.

The host build never contracts a*b + c into a fused multiply-add and keeps subnormals; a GPU
gives the same bits only if the device code does the same. In PTX that means:
  - no fma or mad on f32/f64 (written or contracted by the front end);
  - no approximate or flush-to-zero float instruction (.approx, .full, .ftz, sin, cos, ex2, lg2);
  - no unrounded mul.f32/f64 whose result reaches an unrounded add/sub (directly or through
    mov): ptxas may fuse such a pair. Instructions with an explicit rounding mode (.rn, .rz,
    .rm, .rp) are never fused.

usage: check_ptx_rounding.py [--expect NAME]... FILE.ptx...
  --expect NAME  a kernel whose mangled name contains NAME must be among the files' entries
Exit status 0 when every file is clean, 1 with one line per fault otherwise.
"""
import re
import sys

FLOAT_TYPES = {"f32", "f64"}
ROUNDING = {"rn", "rz", "rm", "rp"}
# An instruction: optional guard predicate, opcode with its modifiers, operands.
INSTR = re.compile(r"^\s*(?:@!?%\w+\s+)?([a-z][a-z0-9]*)((?:\.[a-z0-9]+)*)\s+([^;]*);")
FUNC = re.compile(r"^\s*(?:\.visible\s+|\.weak\s+|\.extern\s+)*\.(entry|func)\s+(?:\([^)]*\)\s*)?([\w$]+)")


def operands(text):
    return [o.strip() for o in text.split(",")]


def check(path, lines, entries):
    faults = []
    rounded = 0
    products = set()  # registers holding an unrounded product in the current function
    for number, line in enumerate(lines, 1):
        f = FUNC.match(line)
        if f:
            products = set()
            if f.group(1) == "entry":
                entries.append(f.group(2))
            continue
        m = INSTR.match(line)
        if not m:
            continue
        op, mods, args = m.group(1), m.group(2).split(".")[1:], operands(m.group(3))
        types = FLOAT_TYPES.intersection(mods)
        if not types:
            continue
        where = "%s:%d: %s" % (path, number, line.strip())
        if op in ("fma", "mad"):
            faults.append(where + "  (fused multiply-add)")
        elif "approx" in mods or "full" in mods or op in ("sin", "cos", "ex2", "lg2", "tanh"):
            faults.append(where + "  (approximate instruction)")
        elif "ftz" in mods:
            faults.append(where + "  (flushes subnormals to zero)")
        elif op in ("add", "sub", "mul", "div", "sqrt", "rcp"):
            if ROUNDING.intersection(mods):
                rounded += 1
            elif op == "mul":
                products.add(args[0])
            elif op in ("add", "sub") and products.intersection(args[1:]):
                faults.append(where + "  (unrounded product into an unrounded sum: may be fused)")
        elif op == "mov" and len(args) == 2 and args[1] in products:
            products.add(args[0])
    return faults, rounded


def main(argv):
    expect, files = [], []
    it = iter(argv)
    for a in it:
        if a == "--expect":
            expect.append(next(it, ""))
        else:
            files.append(a)
    if not files:
        usage = [line for line in __doc__.splitlines() if line.startswith("usage:")]
        print(usage[0], file=sys.stderr)
        return 2
    faults, entries, rounded = [], [], 0
    for path in files:
        with open(path) as f:
            file_faults, file_rounded = check(path, f.read().splitlines(), entries)
        faults += file_faults
        rounded += file_rounded
        print("%s: %d explicitly rounded float instructions, %d faults"
              % (path, file_rounded, len(file_faults)))
    for name in expect:
        if not any(name in e for e in entries):
            faults.append("no kernel named like %s among %d entries" % (name, len(entries)))
    if rounded == 0:
        faults.append("no explicitly rounded float instruction at all: not the code meant")
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
