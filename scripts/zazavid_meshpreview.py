#!/usr/bin/env python3
"""Draws a triangle mesh shaded into a PNG: zazavid_meshpreview.py MESH PNG [--title T].

MESH is a binary STL file or a binary little-endian PLY file (as zazavid_mesh writes them).
The view is fixed (orthographic, from the front right and above, --up the axis drawn up).
Every triangle is rasterised into a z-buffer (at twice the resolution, averaged down, below
two million triangles), in chunks so that memory stays bounded, and lit by a Lambertian key and
fill light with smooth vertex normals (flat for an STL file of over 1.5M triangles, whose corners
are not merged); back faces are tinted so that open surfaces read. Meshes of millions of
triangles need no decimation: each costs a few array operations, whatever its size on screen.
"""

import argparse
import os
import sys

import numpy as np

STL_RECORD = np.dtype([("normal", "<f4", (3,)), ("v", "<f4", (3, 3)), ("attr", "<u2")])
PLY_TYPES = {
    "char": "i1", "int8": "i1", "uchar": "u1", "uint8": "u1",
    "short": "<i2", "int16": "<i2", "ushort": "<u2", "uint16": "<u2",
    "int": "<i4", "int32": "<i4", "uint": "<u4", "uint32": "<u4",
    "float": "<f4", "float32": "<f4", "double": "<f8", "float64": "<f8",
}


class MeshError(Exception):
    pass


def read_stl(data):
    """Corner positions (F, 3, 3) of a binary STL file."""
    if len(data) < 84:
        raise MeshError("is too short for a binary STL file")
    count = int(np.frombuffer(data, "<u4", 1, 80)[0])
    if len(data) != 84 + 50 * count:
        if data[:5] == b"solid":
            raise MeshError("is ASCII STL; the preview reads binary STL or PLY")
        raise MeshError("is no binary STL file: %d triangles need %d bytes, the file has %d"
                        % (count, 84 + 50 * count, len(data)))
    return np.frombuffer(data, STL_RECORD, count, 84)["v"]


def read_ply(data):
    """Vertices (V, 3) and triangles (F, 3) of a binary little-endian PLY file of triangles."""
    end = data.find(b"end_header\n")
    if end < 0:
        raise MeshError("has no PLY header end")
    lines = data[:end].decode("ascii", "replace").split("\n")
    if "format binary_little_endian 1.0" not in [l.strip() for l in lines]:
        raise MeshError("is not a binary little-endian PLY file")
    elements = []  # [name, count, [(property name, dtype or (count dtype, index dtype))]]
    for line in lines:
        w = line.split()
        if not w:
            continue
        if w[0] == "element":
            elements.append([w[1], int(w[2]), []])
        elif w[0] == "property" and elements:
            if w[1] == "list":
                elements[-1][2].append((w[4], (PLY_TYPES[w[2]], PLY_TYPES[w[3]])))
            else:
                elements[-1][2].append((w[2], PLY_TYPES[w[1]]))
    pos = end + len(b"end_header\n")
    vertices = faces = None
    for name, count, props in elements:
        lists = [p for p in props if isinstance(p[1], tuple)]
        if not lists:
            rec = np.dtype([(p[0], p[1]) for p in props])
            block = np.frombuffer(data, rec, count, pos)
            pos += rec.itemsize * count
            if name == "vertex":
                vertices = np.stack([block["x"], block["y"], block["z"]], axis=1)
            continue
        if len(props) != 1:
            raise MeshError("has a %s element the preview cannot read" % name)
        count_type, index_type = lists[0][1]
        # Triangles only: every list holds three indices, so the records have a fixed size.
        rec = np.dtype([("n", count_type), ("i", index_type, (3,))])
        block = np.frombuffer(data, rec, count, pos)
        if count and not np.all(block["n"] == 3):
            raise MeshError("has faces that are not triangles")
        pos += rec.itemsize * count
        if name == "face":
            faces = block["i"].astype(np.int32)
    if vertices is None or faces is None:
        raise MeshError("has no vertex or face element")
    if faces.size and (faces.min() < 0 or faces.max() >= len(vertices)):
        raise MeshError("has a face index outside its vertices")
    return vertices.astype(np.float64), faces


def index_corners(corners):
    """Vertices and triangles of corner positions (F, 3, 3), equal positions merged."""
    flat = np.ascontiguousarray(corners, dtype=np.float32).reshape(-1, 3)
    key = flat.view(np.dtype((np.void, 12))).reshape(-1)
    uniq, inverse = np.unique(key, return_inverse=True)
    vertices = uniq.view(np.float32).reshape(-1, 3).astype(np.float64)
    return vertices, inverse.reshape(-1, 3).astype(np.int32)


def read_mesh(path):
    """Vertices, triangles and whether corners are shared: an STL file's corners are merged by
    position when there are few enough to do it quickly, else each triangle keeps its own."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        if data[:4] == b"ply\n":
            return read_ply(data) + (True,)
        corners = read_stl(data)
        if len(corners) <= 1500000:
            return index_corners(corners) + (True,)
        faces = np.arange(3 * len(corners), dtype=np.int32).reshape(-1, 3)
        return corners.reshape(-1, 3).astype(np.float64), faces, False
    except (ValueError, KeyError, IndexError) as e:
        raise MeshError("is malformed (%s)" % e)


def view_matrix(azimuth_deg, elevation_deg, up):
    """Rows: screen right, screen up, towards the viewer; `up` is the world axis drawn up."""
    a, e = np.radians(azimuth_deg), np.radians(elevation_deg)
    toward = np.array([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)])
    right = np.cross([0.0, 0.0, 1.0], toward)
    right /= np.linalg.norm(right)
    m = np.stack([right, np.cross(toward, right), toward])
    # The view is set up for z up; for another up axis the world axes are first cycled so that
    # it becomes the third (a rotation: handedness, and so orientation, is kept).
    sel = {"x": [1, 2, 0], "y": [2, 0, 1], "z": [0, 1, 2]}[up]
    return m @ np.eye(3)[sel]


def rasterize_part(sp, faces, width, height):
    """Z-buffer of triangles given in screen space (sp: vertices (V, 3), x right and y down in
    pixels, z towards the viewer): for every pixel centre covered, the nearest triangle and the
    barycentric coordinates there. Returns (pixel index, triangle, b1, b2, depth)."""
    x, y, z = (sp[:, k][faces] for k in range(3))  # (F, 3) each
    x0 = np.maximum(np.ceil(x.min(axis=1) - 0.5), 0).astype(np.int64)
    x1 = np.minimum(np.floor(x.max(axis=1) - 0.5), width - 1).astype(np.int64)
    y0 = np.maximum(np.ceil(y.min(axis=1) - 0.5), 0).astype(np.int64)
    y1 = np.minimum(np.floor(y.max(axis=1) - 0.5), height - 1).astype(np.int64)
    area = (x[:, 1] - x[:, 0]) * (y[:, 2] - y[:, 0]) - (x[:, 2] - x[:, 0]) * (y[:, 1] - y[:, 0])
    live = np.nonzero((x1 >= x0) & (y1 >= y0) & (area != 0))[0]
    x, y, z, area = x[live], y[live], z[live], area[live]
    x0, x1, y0, y1 = x0[live], x1[live], y0[live], y1[live]
    # b1, b2 and the depth are affine in the pixel position: b = a * px + b * py + c, with the
    # pixel centre's half offsets folded into c.
    inv = 1.0 / area
    a1, c1 = (y[:, 2] - y[:, 0]) * inv, (x[:, 2] - x[:, 0]) * inv
    a2, c2 = (y[:, 0] - y[:, 1]) * inv, (x[:, 1] - x[:, 0]) * inv
    k1 = (0.5 - x[:, 0]) * a1 - (0.5 - y[:, 0]) * c1
    k2 = (0.5 - x[:, 0]) * a2 + (0.5 - y[:, 0]) * c2
    dz1, dz2 = z[:, 1] - z[:, 0], z[:, 2] - z[:, 0]
    bw, bh = x1 - x0 + 1, y1 - y0 + 1
    pix, tid, b1s, b2s, depth = [], [], [], [], []
    # Triangles go in groups by the size of their pixel box (exact up to 8 x 8, else the next
    # power of two of its longer side), so that each group tests an (n, w * h) block of candidate
    # pixels at once.
    big = np.maximum(bw, bh) > 8
    group = np.where(big, 100 + np.ceil(np.log2(np.maximum(bw, bh))).astype(np.int64),
                     bw * 10 + bh)
    for g in np.unique(group):
        gw, gh = (1 << int(g - 100),) * 2 if g >= 100 else (int(g) // 10, int(g) % 10)
        members = np.nonzero(group == g)[0]
        dx = np.tile(np.arange(gw), gh)[None, :]
        dy = np.repeat(np.arange(gh), gw)[None, :]
        per_chunk = max(1, (1 << 21) // (gw * gh))
        for k in range(0, len(members), per_chunk):
            t = members[k:k + per_chunk]
            px = x0[t, None] + dx
            py = y0[t, None] + dy
            b1 = a1[t, None] * px - c1[t, None] * py + k1[t, None]
            b2 = a2[t, None] * px + c2[t, None] * py + k2[t, None]
            ok = (b1 >= 0) & (b2 >= 0) & (b1 + b2 <= 1)
            if g >= 100:
                ok &= (px <= x1[t, None]) & (py <= y1[t, None])
            i, j = np.nonzero(ok)
            tt = t[i]
            bb1, bb2 = b1[i, j], b2[i, j]
            pix.append(py[i, j] * width + px[i, j])
            tid.append(tt)
            b1s.append(bb1)
            b2s.append(bb2)
            depth.append(z[tt, 0] + bb1 * dz1[tt] + bb2 * dz2[tt])
    if not pix:
        return (np.zeros(0, np.int64),) * 2 + (np.zeros(0),) * 3
    pix, tid, b1s, b2s, depth = (np.concatenate(v) for v in (pix, tid, b1s, b2s, depth))
    # Nearest first within each pixel (depth ranked into 32 bits below the pixel index); the
    # first sample of every pixel wins.
    dlo, dhi = float(depth.min()), float(depth.max())
    rank = ((dhi - depth) * (4294967295.0 / max(dhi - dlo, 1e-30))).astype(np.int64)
    order = np.argsort((pix << 32) | rank)
    pix = pix[order]
    first = np.r_[True, pix[1:] != pix[:-1]]
    w = order[first]
    return pix[first], live[tid[w]], b1s[w], b2s[w], depth[w]


def rasterize(sp, faces, width, height, chunk=3000000):
    """rasterize_part over the triangles in chunks, merged into one z-buffer, so that memory
    stays bounded for meshes of tens of millions of triangles."""
    best = np.full(width * height, -np.inf)
    tid = np.zeros(width * height, np.int64)
    b1 = np.zeros(width * height)
    b2 = np.zeros(width * height)
    for k in range(0, len(faces), chunk):
        pix, t, c1, c2, depth = rasterize_part(sp, faces[k:k + chunk], width, height)
        nearer = depth > best[pix]
        pix = pix[nearer]
        best[pix], tid[pix], b1[pix], b2[pix] = depth[nearer], t[nearer] + k, c1[nearer], c2[nearer]
    pix = np.nonzero(best > -np.inf)[0]
    return pix, tid[pix], b1[pix], b2[pix]


def render(vertices, faces, smooth, png, title, size, up):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # Supersampling per axis, averaged down for smooth edges; a mesh of millions of triangles
    # has them below a pixel already, and twice the resolution would cost four times the work.
    ss = 2 if len(faces) <= 2000000 else 1
    w = h = size * ss
    background = np.array([0.957, 0.957, 0.949])
    img = np.tile(background, (h * w, 1))
    if len(faces):
        m = view_matrix(35.0, 25.0, up)
        used = np.zeros(len(vertices), bool)
        used[faces.reshape(-1)] = True
        centre = 0.5 * (vertices[used].min(axis=0) + vertices[used].max(axis=0))
        v = (vertices - centre) @ m.T  # screen right, screen up, towards the viewer
        lo, hi = v[used, :2].min(axis=0), v[used, :2].max(axis=0)
        scale = 0.90 * min(w, h) / max(float((hi - lo).max()), 1e-30)
        sp = np.empty_like(v)
        sp[:, 0] = (v[:, 0] - 0.5 * (lo[0] + hi[0])) * scale + 0.5 * w
        sp[:, 1] = (0.5 * (lo[1] + hi[1]) - v[:, 1]) * scale + 0.5 * h
        sp[:, 2] = v[:, 2]
        # Face normals (towards increasing field values); area-weighted vertex normals where
        # the corners are shared, else the face normal throughout.
        fn = np.empty((len(faces), 3), np.float32)
        for k in range(0, len(faces), 2000000):
            f = faces[k:k + 2000000]
            a = v[f[:, 0]]
            fn[k:k + len(f)] = np.cross(v[f[:, 1]] - a, v[f[:, 2]] - a)
        pix, tid, b1, b2 = rasterize(sp, faces, w, h)
        if smooth:
            vn = np.stack([sum(np.bincount(faces[:, c], fn[:, k], len(v)) for c in range(3))
                           for k in range(3)], axis=1)
            vn /= np.maximum(np.linalg.norm(vn, axis=1), 1e-30)[:, None]
            f = faces[tid]
            n = ((1 - b1 - b2)[:, None] * vn[f[:, 0]] + b1[:, None] * vn[f[:, 1]] +
                 b2[:, None] * vn[f[:, 2]])
        else:
            n = fn[tid]
        n /= np.maximum(np.linalg.norm(n, axis=1), 1e-30)[:, None]
        # A back face (its normal away from the viewer) is lit from its other side and tinted,
        # so that the inside of an open surface reads as such.
        front = fn[tid, 2] >= 0
        n = np.where(front[:, None], n, -n)
        key = np.array([-0.45, 0.55, 0.70])
        key /= np.linalg.norm(key)
        fill = np.array([0.6, -0.2, 0.3])
        fill /= np.linalg.norm(fill)
        half = key + np.array([0.0, 0.0, 1.0])
        half /= np.linalg.norm(half)
        diffuse = np.clip(n @ key, 0, 1)
        light = 0.16 + 0.70 * diffuse + 0.22 * np.clip(n @ fill, 0, 1)
        specular = 0.22 * np.clip(n @ half, 0, 1) ** 30
        base = np.where(front[:, None], np.array([0.82, 0.53, 0.26]), np.array([0.36, 0.52, 0.72]))
        img[pix] = np.clip(base * light[:, None] + specular[:, None], 0, 1)
    img = img.reshape(size, ss, size, ss, 3).mean(axis=(1, 3))
    dpi = 100
    fig = plt.figure(figsize=(size / dpi, size / dpi), dpi=dpi)
    fig.figimage(img, 0, 0)
    if len(faces) == 0:
        fig.text(0.5, 0.5, "empty mesh: no triangles", ha="center", va="center", fontsize=14,
                 color="#555555")
    fig.text(0.5, 0.975, title if title else os.path.basename(png), ha="center", va="center",
             fontsize=10, color="#333333")
    # Written beside the target, then renamed: a failed run leaves no PNG behind.
    tmp = png + ".tmp%d.png" % os.getpid()
    try:
        fig.savefig(tmp, dpi=dpi, format="png")
        os.replace(tmp, png)
    finally:
        plt.close(fig)
        if os.path.exists(tmp):
            os.remove(tmp)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mesh", help="binary STL or binary little-endian PLY file")
    ap.add_argument("png", help="the PNG to write")
    ap.add_argument("--title", default="", help="text above the drawing")
    ap.add_argument("--size", type=int, default=900, help="width and height in pixels")
    ap.add_argument("--up", choices=("x", "y", "z"), default="z", help="the axis drawn upwards")
    args = ap.parse_args(argv)
    try:
        vertices, faces, smooth = read_mesh(args.mesh)
        render(vertices, faces, smooth, args.png, args.title, args.size, args.up)
    except MeshError as e:
        sys.stderr.write("zazavid_meshpreview: %s %s\n" % (args.mesh, e))
        return 2
    except OSError as e:
        sys.stderr.write("zazavid_meshpreview: %s\n" % e)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
