#!/usr/bin/env python3
"""Level-set meshing against its peers, on the same fields and grids, 8 threads, CPU mode.

  extraction from a field in memory   zazavid_mesh FILE.npy   vs scikit-image marching_cubes and
                                      VTK vtkFlyingEdges3D (STDThread back end, 8 threads)
                                      sphere 512^3, gyroid 256^3
  function field                      zazavid_mesh mandelbulb (field and meshing together) vs
                                      sampling the same field with numpy on 8 processes, 512^3
  binary STL writing                  zazavid_mesh -o FILE.stl vs numpy-stl's save of the same
                                      triangles (about 3M)

zazavid_mesh's times are those of its own stages (the extraction stages leave out reading the
array file, the mesh check and writing, and a process's one-time set-up of the mesher: its cell
tables and worker threads, a few milliseconds, as flying edges' warm-up extraction keeps its own
one-time set-up out of its first run). zazavid_mesh meshes once per process, so its
extraction includes mapping in the output's memory, while a peer's later runs in one process
reuse memory its earlier runs freed. Each extraction case against flying edges therefore has
three rows: zazavid_mesh against flying edges' best run (as the other peers are timed); the
same against flying edges' first run in a process (after a small warm-up extraction), once
per process on both sides; and the benchmark program zazavid_bench_mesh (bench/mesh.cu),
which repeats the library call in one process with the output mesh passed in again, against
flying edges' best run, repeated on both sides (best of 6; its benchmarks use 8 threads, so
that row appears for --threads 8). Flying edges runs in R processes of R runs each, taking
turns with zazavid_mesh's R processes: its best run is that of the first process, its first
run the best first run of the R. zazavid_bench_mesh also times, apart, what mapping in the
output's fresh memory costs here (vectors of the mesh's size made anew and mapped in on 8
threads, best of 6), which is most of the difference between the once-per-process and the
repeated figures; it is logged and kept in the JSON. Each peer runs in a process of its own,
timed around the call alone; peak memory is that process's peak resident size (ru_maxrss), the
array held in memory included. The peers come from a virtual environment (default
BUILD/bench-venv) made and filled with pip when a module is missing; a peer that cannot be
installed is skipped with a message. Results: a table on standard output and
BUILD/bench/mesh_bench.json.

usage: mesh_bench.py --build BUILD [--threads 8] [--repeat 3] [--small]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

PEERS = [("numpy", "numpy"), ("skimage", "scikit-image"), ("vtk", "vtk"), ("stl", "numpy-stl")]
EXTRACTION_SKIP = {"read", "check", "write", "preview"}


def log(msg):
    sys.stderr.write("mesh_bench: %s\n" % msg)
    sys.stderr.flush()


def run_measured(cmd, cwd=None):
    """Runs cmd; returns (stdout, wall seconds). Raises when it fails."""
    t0 = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, cwd=cwd)
    seconds = time.perf_counter() - t0
    if p.returncode != 0:
        raise RuntimeError("%s failed (status %d): %s" % (" ".join(cmd), p.returncode,
                                                          p.stderr.decode(errors="replace").strip()))
    return p.stdout.decode(), seconds


def ensure_venv(venv):
    """The venv's python and the peers it imports (installing the missing ones with pip)."""
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        log("creating the virtual environment %s" % venv)
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    have = set()
    for module, package in PEERS:
        ok = subprocess.run([python, "-c", "import " + module], capture_output=True).returncode == 0
        if not ok:
            log("installing %s into %s" % (package, venv))
            r = subprocess.run([python, "-m", "pip", "install", "--quiet", package],
                               capture_output=True, text=True)
            ok = r.returncode == 0 and subprocess.run(
                [python, "-c", "import " + module], capture_output=True).returncode == 0
            if not ok:
                log("cannot install %s: its comparisons are skipped (%s)"
                    % (package, (r.stderr or r.stdout).strip().splitlines()[-1:]))
        if ok:
            have.add(module)
    return python, have


def zazavid(binary, args, threads):
    """Runs zazavid_mesh; returns its report as a dict (stages: name -> (seconds, peak bytes))."""
    out, wall = run_measured([binary] + args + ["--threads", str(threads)])
    rep = {"wall": wall, "stages": {}}
    in_stages = False
    for line in out.splitlines():
        if line.startswith("stage "):
            in_stages = True
            continue
        if in_stages and line.startswith("  "):
            name, sec, mib = line.split()
            rep["stages"][name] = (float(sec), float(mib) * 1048576 if mib != "-" else -1)
            continue
        in_stages = False
        w = line.split(None, 1)
        if len(w) == 2:
            rep[w[0]] = w[1]
    rep["triangles"] = int(rep["triangles"])
    rep["extract"] = sum(s for n, (s, _) in rep["stages"].items() if n not in EXTRACTION_SKIP)
    rep["peak"] = max(p for _, p in rep["stages"].values())
    return rep


def repeated_zazavid(build, threads):
    """Runs zazavid_bench_mesh; returns {(benchmark, field name): best seconds}, benchmark
    "repeated" (the extraction) or "fresh" (mapping in the output's fresh memory), field
    sphere512 or gyroid256."""
    binary = os.path.join(build, "bin", "zazavid_bench_mesh")
    if not os.access(binary, os.X_OK):
        log("no %s: the repeated extraction figures are left out" % binary)
        return {}
    out, _ = run_measured([binary, "--benchmark_format=json"], cwd=build)
    found = {}
    for b in json.loads(out).get("benchmarks", []):
        if b.get("error_occurred") or "best_seconds" not in b:
            continue
        kind = {"BM_ExtractionRepeated": "repeated", "BM_OutputMemoryFresh": "fresh"}.get(
            b["name"].split("/")[0])
        stem = b["name"].split("/")[1]
        if kind is not None and int(b["name"].split("/")[2]) == threads:
            found[(kind, stem)] = b["best_seconds"]
    return found


def best_zazavid(binary, args, threads, repeat):
    reps = [zazavid(binary, args, threads) for _ in range(repeat)]
    return min(reps, key=lambda r: r["extract"])


def worker(python, name, *args):
    out, _ = run_measured([python, os.path.abspath(__file__), "--worker", name] + list(args))
    return json.loads(out.strip().splitlines()[-1])


# Workers: run inside the virtual environment, print one JSON line.

def peak_bytes():
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def w_make_field(kind, n, path):
    """The corner values of an n^3-cell grid (shape (n+1,)*3, x fastest) into an .npy file."""
    import numpy as np

    m = int(n) + 1
    a = np.lib.format.open_memmap(path + ".tmp", mode="w+", dtype=np.float32, shape=(m, m, m))
    t = np.linspace(-1.0, 1.0, m, dtype=np.float32)
    y, x = np.meshgrid(t, t, indexing="ij")
    k = np.float32(2 * np.pi)
    for i in range(m):
        z = t[i]
        if kind == "sphere":
            a[i] = np.sqrt(x * x + y * y + z * z) - np.float32(0.8)
        else:
            a[i] = (np.sin(k * x) * np.cos(k * y) + np.sin(k * y) * np.cos(k * z)
                    + np.sin(k * z) * np.cos(k * x))
    a.flush()
    del a
    os.replace(path + ".tmp", path)
    return {}


def w_skimage(path, repeat):
    import numpy as np
    from skimage import measure

    vol = np.load(path)
    best = None
    for _ in range(int(repeat)):
        t0 = time.perf_counter()
        verts, faces, _, _ = measure.marching_cubes(vol, 0.0)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return {"seconds": best, "triangles": int(len(faces)), "peak": peak_bytes()}


def w_vtk(path, threads, repeat):
    import numpy as np
    import vtk
    from vtk.util import numpy_support

    smp = vtk.vtkSMPTools()
    smp.SetBackend("STDThread")
    smp.Initialize(int(threads))

    def image(vol):
        img = vtk.vtkImageData()
        img.SetDimensions(vol.shape[2], vol.shape[1], vol.shape[0])  # x fastest
        img.GetPointData().SetScalars(numpy_support.numpy_to_vtk(vol.reshape(-1), deep=0))
        return img

    def extract(img):
        fe = vtk.vtkFlyingEdges3D()
        fe.SetInputData(img)
        fe.SetValue(0, 0.0)
        # Positions and triangles only, as the other extractors make.
        fe.ComputeNormalsOff()
        fe.ComputeGradientsOff()
        fe.ComputeScalarsOff()
        t0 = time.perf_counter()
        fe.Update()
        return time.perf_counter() - t0, fe.GetOutput().GetNumberOfCells()

    # A small sphere first, so that the thread pool and VTK's first-use work are behind us and
    # the first timed run differs from the later ones only in the memory it maps in.
    g = np.mgrid[-1:1:33j, -1:1:33j, -1:1:33j]
    extract(image(np.ascontiguousarray(((g * g).sum(0) - 0.5).astype(np.float32))))
    img = image(np.load(path))
    runs = [extract(img) for _ in range(int(repeat))]
    return {"first": runs[0][0], "seconds": min(t for t, _ in runs), "triangles": int(runs[0][1]),
            "peak": peak_bytes(), "backend": smp.GetBackend(),
            "threads": smp.GetEstimatedNumberOfThreads()}


def mandelbulb_numpy(x, y, z, iterations=8, offset=0.002):
    """The library's power-8 Mandelbulb distance estimate, vectorised in float32."""
    import numpy as np

    f = np.float32
    px, py, pz = x, y, z
    dr = np.ones_like(x)
    r2 = x * x + y * y + z * z
    for _ in range(iterations):
        live = ~(r2 > 4)
        if not live.any():
            break
        r = np.sqrt(r2)
        dr = np.where(live, f(8) * (r2 * r2 * r2 * r) * dr + f(1), dr)
        x2, y2, z2 = x * x, y * y, z * z
        x4, y4, z4 = x2 * x2, y2 * y2, z2 * z2
        k3 = x2 + z2
        k37 = k3 * k3 * k3 * np.sqrt(k3)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            k2 = np.where(k3 > f(1e-12), f(1) / k37, f(0))
            k1 = x4 + y4 + z4 - f(6) * y2 * z2 - f(6) * x2 * y2 + f(2) * z2 * x2
            k4 = x2 - y2 + z2
            t1 = x4 - f(6) * x2 * z2 + z4
            nx = f(64) * x * y * z * (x2 - z2) * (k4 * t1) * (k1 * k2)
            ny = f(-16) * y2 * k3 * k4 * k4 + k1 * k1
            t2 = x4 * x4 - f(28) * x4 * x2 * z2 + f(70) * x4 * z4 - f(28) * x2 * z2 * z4 + z4 * z4
            nz = f(-8) * y * (k4 * t2) * (k1 * k2)
            x = np.where(live, px + nx, x)
            y = np.where(live, py + ny, y)
            z = np.where(live, pz + nz, z)
            r2 = np.where(live, x * x + y * y + z * z, r2)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        de = f(0.25) * np.log(r2) * np.sqrt(r2) / dr
    return np.where(r2 > 4, de - f(offset), f(-offset)).astype(np.float32)


def _sample_slabs(job):
    import numpy as np
    from multiprocessing import shared_memory

    name, m, lo, hi, k0, k1 = job
    shm = shared_memory.SharedMemory(name=name)
    a = np.ndarray((m, m, m), np.float32, shm.buf)
    t = [np.float32(lo[d]) + (np.float32(hi[d]) - np.float32(lo[d])) *
         (np.arange(m, dtype=np.float32) / np.float32(m - 1)) for d in range(3)]
    y, x = np.meshgrid(t[1], t[0], indexing="ij")
    for k in range(k0, k1):
        a[k] = mandelbulb_numpy(x, y, np.full_like(x, t[2][k]))
    del a
    shm.close()
    return os.getpid(), peak_bytes()


def w_mandelbulb(n, lo, hi, processes):
    import numpy as np
    from multiprocessing import Pool, shared_memory

    m = int(n) + 1
    lo, hi = json.loads(lo), json.loads(hi)
    procs = int(processes)
    t0 = time.perf_counter()
    shm = shared_memory.SharedMemory(create=True, size=m * m * m * 4)
    try:
        step = max(1, m // (procs * 8))
        jobs = [(shm.name, m, lo, hi, k, min(m, k + step)) for k in range(0, m, step)]
        peaks = {}
        with Pool(procs) as pool:
            for pid, peak in pool.imap_unordered(_sample_slabs, jobs):
                peaks[pid] = max(peaks.get(pid, 0), peak)
        dt = time.perf_counter() - t0
        a = np.ndarray((m, m, m), np.float32, shm.buf)
        inside = int((a < 0).sum())
        del a
    finally:
        shm.close()
        shm.unlink()
    # Shared pages count in every process that touched them: an upper bound.
    return {"seconds": dt, "peak": peak_bytes() + sum(peaks.values()), "inside": inside}


def w_numpy_stl(path, out, repeat):
    import numpy as np
    from stl import mesh as stlmesh
    from stl import Mode

    data = np.fromfile(path, dtype=np.uint8)
    count = int(data[80:84].view("<u4")[0])
    m = stlmesh.Mesh(np.zeros(count, dtype=stlmesh.Mesh.dtype))
    m.vectors[:] = np.frombuffer(data[84:].tobytes(), dtype=stlmesh.Mesh.dtype, count=count)[
        "vectors"]
    best = None
    for _ in range(int(repeat)):
        t0 = time.perf_counter()
        m.save(out, mode=Mode.BINARY)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    os.remove(out)
    return {"seconds": best, "triangles": count, "peak": peak_bytes()}


WORKERS = {"make_field": w_make_field, "skimage": w_skimage, "vtk": w_vtk,
           "mandelbulb": w_mandelbulb, "numpy_stl": w_numpy_stl}


def mib(b):
    return "%.0f MiB" % (b / 1048576.0) if b and b > 0 else "-"


def secs(s):
    return "%.3g s" % s if s >= 1 else "%.3g ms" % (s * 1e3)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", help="the build tree (bin/zazavid_mesh, bench/)")
    ap.add_argument("--venv", help="virtual environment for the peers (default BUILD/bench-venv)")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3, help="runs of each timing; the best counts")
    ap.add_argument("--small", action="store_true", help="grids 8x smaller per axis (a smoke run)")
    ap.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.worker:
        print(json.dumps(WORKERS[a.worker[0]](*a.worker[1:])))
        return 0
    if not a.build:
        ap.error("--build is required")
    build = os.path.abspath(a.build)
    binary = os.path.join(build, "bin", "zazavid_mesh")
    if not os.access(binary, os.X_OK):
        log("no %s: build the zazavid_mesh target first" % binary)
        return 2
    work = os.path.join(build, "bench", "mesh")
    os.makedirs(work, exist_ok=True)
    python, have = ensure_venv(os.path.abspath(a.venv or os.path.join(build, "bench-venv")))
    if "numpy" not in have:
        log("numpy is missing from the virtual environment: nothing can be compared")
        return 2
    div = 8 if a.small else 1
    T, R = a.threads, a.repeat
    rows, results = [], {}

    def row(name, ours, peer_name, peer, our_peak, peer_peak):
        ratio = peer / ours if ours > 0 else float("inf")
        rows.append((name, secs(ours), peer_name, secs(peer), ("%.1fx" if ratio >= 1 else "%.2fx") % ratio, mib(our_peak),
                     mib(peer_peak)))
        results[name + " vs " + peer_name] = {
            "zazavid_seconds": ours, "peer_seconds": peer, "ratio": ratio,
            "zazavid_peak_bytes": our_peak, "peer_peak_bytes": peer_peak}

    # Extraction from a field in memory.
    fields = (("sphere", 512 // div), ("gyroid", 256 // div))
    for kind, n in fields:
        path = os.path.join(work, "%s%d.npy" % (kind, n))
        if not os.path.exists(path):
            log("writing %s" % path)
            worker(python, "make_field", kind, str(n), path)
    bench_figures = {} if a.small else repeated_zazavid(build, T)
    for kind, n in fields:
        path = os.path.join(work, "%s%d.npy" % (kind, n))
        # zazavid_mesh and flying edges take turns, one process each, so that both meet the
        # machine in the same states (its speed drifts, and so does the cost of fresh memory).
        ours_runs, fes = [], []
        for _ in range(R):
            ours_runs.append(zazavid(binary, [path], T))
            if "vtk" in have:
                fes.append(worker(python, "vtk", path, str(T), str(R)))
        ours = min(ours_runs, key=lambda r: r["extract"])
        name = "%s %d^3 extraction" % (kind, n)
        log("%s: zazavid_mesh %s, %d triangles, closed %s"
            % (name, secs(ours["extract"]), ours["triangles"], ours["closed"]))
        if "skimage" in have:
            sk = worker(python, "skimage", path, str(R))
            log("  scikit-image %s, %d triangles" % (secs(sk["seconds"]), sk["triangles"]))
            row(name, ours["extract"], "scikit-image", sk["seconds"], ours["peak"], sk["peak"])
        if "vtk" in have:
            # R processes of R runs each: the best of the first process's runs, as before, and
            # the best first run of a process, against zazavid_mesh's once-per-process figure.
            fe = fes[0]
            first = min(f["first"] for f in fes)
            log("  flying edges %s, first run of a process %s, %d triangles (%s, %s threads)"
                % (secs(fe["seconds"]), secs(first), fe["triangles"], fe["backend"],
                   fe["threads"]))
            row(name, ours["extract"], "vtk flying edges", fe["seconds"], ours["peak"],
                fe["peak"])
            row(name + ", once per process", ours["extract"], "vtk flying edges, first run",
                first, ours["peak"], fe["peak"])
            again = bench_figures.get(("repeated", "%s%d" % (kind, n)))
            if again is not None:
                log("  zazavid repeated in one process %s" % secs(again))
                row(name + ", repeated", again, "vtk flying edges", fe["seconds"], -1,
                    fe["peak"])
        fresh = bench_figures.get(("fresh", "%s%d" % (kind, n)))
        if fresh is not None:
            log("  mapping in the output's fresh memory, as a first extraction does: %s"
                % secs(fresh))
            results[name + ", mapping in the output's fresh memory"] = {"zazavid_seconds": fresh}

    # The Mandelbulb function field: field and meshing together vs sampling alone.
    n = 512 // div
    ours = best_zazavid(binary, ["mandelbulb", "--n", str(n)], T, R)
    box = re.findall(r"[-+0-9.eE]+", ours["box"])
    lo, hi = [float(v) for v in box[:3]], [float(v) for v in box[3:6]]
    log("mandelbulb %d^3: zazavid_mesh %s, %d triangles" % (n, secs(ours["extract"]),
                                                           ours["triangles"]))
    mb = worker(python, "mandelbulb", str(n), json.dumps(lo), json.dumps(hi), str(T))
    log("  numpy on %d processes %s" % (T, secs(mb["seconds"])))
    row("mandelbulb %d^3 field+mesh" % n, ours["extract"], "numpy sampling (%d proc)" % T,
        mb["seconds"], ours["peak"], mb["peak"])

    # Binary STL writing of the same triangles (the built-in sphere at 266^3 cells: about 3M).
    if "stl" in have:
        out = os.path.join(work, "write.stl")
        reps = [zazavid(binary, ["sphere", "--n", str(266 // div), "-o", out], T)
                for _ in range(R)]
        ours = min(reps, key=lambda r: r["stages"]["write"][0])
        st = worker(python, "numpy_stl", out, out + ".peer.stl", str(R))
        log("STL writing: %d triangles, zazavid %s, numpy-stl %s"
            % (ours["triangles"], secs(ours["stages"]["write"][0]), secs(st["seconds"])))
        row("binary STL, %.2fM triangles" % (ours["triangles"] / 1e6),
            ours["stages"]["write"][0], "numpy-stl save", st["seconds"],
            ours["stages"]["write"][1], st["peak"])
        os.remove(out)

    head = ("case", "zazavid", "peer", "peer time", "peer/zazavid", "zazavid peak", "peer peak")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    print("  ".join(h.ljust(w) for h, w in zip(head, widths)))
    for r in rows:
        print("  ".join(str(v).ljust(w) for v, w in zip(r, widths)))
    with open(os.path.join(build, "bench", "mesh_bench.json"), "w") as f:
        json.dump({"threads": T, "repeat": R, "small": a.small, "results": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
