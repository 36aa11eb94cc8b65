// The mesh check and the file writers of the level-set mesher (host only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "zazavid/array/png_writer.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace zazavid {
namespace fractallevelset {

namespace {

// A counting sort's offsets: counts[c * nbuckets + q] holds what chunk c puts in bucket q and
// becomes where that chunk's share of bucket q starts (buckets in order, chunks in order within
// a bucket); first[q] gets where bucket q starts and first[nbuckets] the total, also returned.
long long bucket_offsets(long long* counts, long long nchunks, long long nbuckets,
                         long long* first) {
  long long total = 0;
  for (long long q = 0; q < nbuckets; ++q) {
    first[q] = total;
    for (long long c = 0; c < nchunks; ++c) {
      const long long n = counts[c * nbuckets + q];
      counts[c * nbuckets + q] = total;
      total += n;
    }
  }
  first[nbuckets] = total;
  return total;
}

// Runs fn(chunk, begin, end) over [0, n) in chunks of `chunk` on the worker pool. Work split by
// fixed chunks, so results combined per chunk in order never depend on the pool size.
template <typename Fn>
bool for_chunks(long long n, long long chunk, const Fn& fn) {
  if (n <= 0) return true;
  const unsigned long long blocks = static_cast<unsigned long long>((n + chunk - 1) / chunk);
  return exec::run_blocks_of(blocks, [&](unsigned long long b) {
    const long long begin = static_cast<long long>(b) * chunk;
    const long long end = begin + chunk < n ? begin + chunk : n;
    fn(static_cast<long long>(b), begin, end);
  });
}

// A pass of mesh_check: when a chunk's work could not run (a task out of memory), the check
// throws std::bad_alloc, as its own allocations do, rather than report on part of the mesh.
template <typename Fn>
void check_pass(long long n, long long chunk, const Fn& fn) {
  if (!for_chunks(n, chunk, fn)) throw std::bad_alloc();
}

// Triangles gathered by the ranges of vertices their corners fall in: ranges of 2^shift
// vertices, at most 256 of them (one below 4096 vertices), so that a corner's range is a shift
// rather than a division. Each range lists every kept triangle with a corner in it once, in
// triangle order (gathered over fixed chunks), so that a range can then work alone and still
// visit its vertices' triangles in the order of the mesh.
struct vertex_ranges {
  int shift = 0;
  long long count = 1;
  std::vector<long long> first;  // range q's triangles: tris[first[q]] to tris[first[q + 1] - 1]
  mesh_ints tris;
  long long begin(long long q) const { return q << shift; }
  long long end(long long q, long long V) const {
    return (q + 1) << shift < V ? (q + 1) << shift : V;
  }
};

// The ranges for V vertices: their shift and number.
void plan_vertex_ranges(long long V, vertex_ranges* r) {
  int shift = 0;
  while ((V >> shift) > (V < 4096 ? 0 : 255)) ++shift;
  r->shift = shift;
  r->count = V > 0 ? ((V - 1) >> shift) + 1 : 1;
}

// Counts triangle t (corners t[0..2]) once in each distinct range of its corners.
inline void count_vertex_ranges(const int* t, int shift, long long* cnt) {
  const int q0 = t[0] >> shift, q1 = t[1] >> shift, q2 = t[2] >> shift;
  ++cnt[q0];
  if (q1 != q0) ++cnt[q1];
  if (q2 != q0 && q2 != q1) ++cnt[q2];
}

// Lists the kept triangles by range, from counts[c * r->count + q]: the kept triangles of
// chunk c (kRangeChunk triangles each) with a corner in range q, as count_vertex_ranges counts
// them.
constexpr long long kRangeChunk = 1 << 15;
template <typename Keep>
void place_by_vertex_range(const int* tri, long long T, const Keep& keep,
                           std::vector<long long>* counts, vertex_ranges* r) {
  const long long nranges = r->count, nchunks = (T + kRangeChunk - 1) / kRangeChunk;
  const int shift = r->shift;
  r->first.assign(static_cast<size_t>(nranges) + 1, 0);
  r->tris.resize(
      static_cast<size_t>(bucket_offsets(counts->data(), nchunks, nranges, r->first.data())));
  util::prefault_for_writing(r->tris.data(), sizeof(int) * r->tris.size());
  check_pass(T, kRangeChunk, [&](long long c, long long begin, long long end) {
    long long* at = counts->data() + c * nranges;
    for (long long t = begin; t < end; ++t) {
      if (!keep(t)) continue;
      const int q0 = tri[3 * t] >> shift, q1 = tri[3 * t + 1] >> shift,
                q2 = tri[3 * t + 2] >> shift;
      r->tris[at[q0]++] = static_cast<int>(t);
      if (q1 != q0) r->tris[at[q1]++] = static_cast<int>(t);
      if (q2 != q0 && q2 != q1) r->tris[at[q2]++] = static_cast<int>(t);
    }
  });
}

template <typename Keep>
void gather_by_vertex_range(const int* tri, long long T, long long V, const Keep& keep,
                            vertex_ranges* r) {
  plan_vertex_ranges(V, r);
  const long long nranges = r->count, nchunks = (T + kRangeChunk - 1) / kRangeChunk;
  std::vector<long long> counts(static_cast<size_t>(nchunks * nranges), 0);
  check_pass(T, kRangeChunk, [&](long long c, long long begin, long long end) {
    long long* cnt = counts.data() + c * nranges;
    for (long long t = begin; t < end; ++t) {
      if (keep(t)) count_vertex_ranges(tri + 3 * t, r->shift, cnt);
    }
  });
  place_by_vertex_range(tri, T, keep, &counts, r);
}

struct tri_partial {
  double area = 0, volume = 0;
  long long degenerate = 0, bad = 0, repeated = 0;
};

struct edge_partial {
  long long edges = 0, boundary = 0, nonmanifold = 0;
  bool oriented = true;
};

// Union-find over vertices shared by the pool's threads: a root is linked only under a smaller
// root (by a compare-and-swap that fails when it has stopped being a root meanwhile), so no
// cycle can form and every order of unions ends with the same sets. Triangle indices are ints,
// so 32-bit parents hold every vertex a triangle can name.
int find_root(std::atomic<int>* parent, int v) {
  while (true) {
    const int p = parent[v].load(std::memory_order_relaxed);
    if (p == v) return v;
    const int g = parent[p].load(std::memory_order_relaxed);
    // Path halving: v moves up to its grandparent, still an ancestor. A plain store will do:
    // v is no root, so nothing links it, and every pointer leads to an ancestor (a smaller
    // index), so a store that undoes another thread's shortcut only lengthens a path.
    if (g != p) parent[v].store(g, std::memory_order_relaxed);
    v = g;
  }
}

void unite(std::atomic<int>* parent, int a, int b) {
  while (true) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a == b) return;
    int hi = a > b ? a : b;
    const int lo = a > b ? b : a;
    if (parent[hi].compare_exchange_strong(hi, lo)) return;
  }
}

inline unsigned long long mix64(unsigned long long z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline unsigned position_bits(float v) {
  v = v + 0.0f;  // -0 and +0 are one position
  unsigned u;
  std::memcpy(&u, &v, sizeof(u));
  return u;
}

// The vertices of a bucket of n keys ({x, y, z, h}, h where the table probes first) that share
// a position with another: an open-addressing table of 2n slots or more, each 0 (empty) or the
// place of the first key with its position, plus one, with the top bit set once a second key
// has come. Slot is an unsigned type wide enough for n places and that bit.
template <typename Slot, typename Key>
long long count_duplicates(const Key* keys, long long n) {
  constexpr Slot more = Slot(1) << (8 * sizeof(Slot) - 1);
  size_t cap = 1;
  while (cap < static_cast<size_t>(2 * n)) cap <<= 1;
  std::vector<Slot> table(cap, 0);
  long long d = 0;
  for (long long x = 0; x < n; ++x) {
    const Key& k = keys[x];
    size_t h = static_cast<size_t>(k.h) & (cap - 1);
    while (true) {
      Slot& sl = table[h];
      if (sl == 0) {
        sl = static_cast<Slot>(x + 1);
        break;
      }
      const Key& o = keys[(sl & ~more) - 1];
      if (o.x == k.x && o.y == k.y && o.z == k.z) {
        d += (sl & more) != 0 ? 1 : 2;
        sl |= more;
        break;
      }
      h = (h + 1) & (cap - 1);
    }
  }
  return d;
}

}  // namespace

mesh_report mesh_check(const indexed_mesh& m) {
  mesh_report r;
  const long long V = m.vertex_count();
  const long long T = m.triangle_count();
  r.vertices = V;
  r.triangles = T;
  const float* pos = m.vertices.data();
  const int* tri = m.triangles.data();
  constexpr long long kChunk = kRangeChunk;

  // Per triangle: index range, repeated indices, area and signed volume; and the good
  // triangles (the ones that make edges) counted by the ranges of vertices their corners fall
  // in, for the edge pass below. Each chunk goes in batches: the corners are loaded first, then
  // the areas and volumes worked out in a loop without branches (which the compiler turns into
  // vector instructions, sqrt and division included), then the batch summed in triangle order,
  // so the sums are those of one triangle after another.
  const long long nchunks = (T + kChunk - 1) / kChunk;
  std::vector<tri_partial> tp(static_cast<size_t>(nchunks));
  vertex_ranges ranges;
  plan_vertex_ranges(V, &ranges);
  const long long nranges = ranges.count;
  std::vector<long long> range_counts(static_cast<size_t>(nchunks * nranges), 0);
  // The large working arrays are left unset when made: the parallel passes write them first.
  // The largest have their pages mapped in ahead, on the pool (util::prefault_for_writing).
  std::vector<unsigned char, util::default_init_allocator<unsigned char>> good(
      static_cast<size_t>(T));
  check_pass(T, kChunk, [&](long long c, long long begin, long long end) {
    constexpr int kBatch = 64;
    static const float zero3[3] = {0, 0, 0};  // the corners of a triangle out of range
    tri_partial p;
    long long* cnt = range_counts.data() + c * nranges;
    double ax[kBatch], ay[kBatch], az[kBatch], ux[kBatch], uy[kBatch], uz[kBatch], vx[kBatch],
        vy[kBatch], vz[kBatch], half[kBatch], len[kBatch], vol[kBatch];
    bool in[kBatch];
    for (long long t0 = begin; t0 < end; t0 += kBatch) {
      const int n = static_cast<int>(end - t0 < kBatch ? end - t0 : kBatch);
      for (int i = 0; i < n; ++i) {
        const int* t = tri + 3 * (t0 + i);
        const int a = t[0], b = t[1], d = t[2];
        in[i] = a >= 0 && b >= 0 && d >= 0 && a < V && b < V && d < V;
        const float* pa = in[i] ? pos + 3 * static_cast<long long>(a) : zero3;
        const float* pb = in[i] ? pos + 3 * static_cast<long long>(b) : zero3;
        const float* pc = in[i] ? pos + 3 * static_cast<long long>(d) : zero3;
        ax[i] = pa[0];
        ay[i] = pa[1];
        az[i] = pa[2];
        ux[i] = static_cast<double>(pb[0]) - pa[0];
        uy[i] = static_cast<double>(pb[1]) - pa[1];
        uz[i] = static_cast<double>(pb[2]) - pa[2];
        vx[i] = static_cast<double>(pc[0]) - pa[0];
        vy[i] = static_cast<double>(pc[1]) - pa[1];
        vz[i] = static_cast<double>(pc[2]) - pa[2];
      }
      for (int i = 0; i < n; ++i) {
        const double cx = uy[i] * vz[i] - uz[i] * vy[i], cy = uz[i] * vx[i] - ux[i] * vz[i],
                     cz = ux[i] * vy[i] - uy[i] * vx[i];
        len[i] = std::sqrt(cx * cx + cy * cy + cz * cz);
        half[i] = 0.5 * len[i];
        // The tetrahedron (origin, a, b, c): a . (b x c) / 6 = a . (u x v) / 6.
        vol[i] = (ax[i] * cx + ay[i] * cy + az[i] * cz) / 6.0;
      }
      for (int i = 0; i < n; ++i) {
        const long long t = t0 + i;
        if (!in[i]) {
          ++p.bad;
          good[t] = 0;
          continue;
        }
        const int* c3 = tri + 3 * t;
        p.area += half[i];
        p.volume += vol[i];
        const bool repeated = c3[0] == c3[1] || c3[1] == c3[2] || c3[0] == c3[2];
        if (repeated || len[i] == 0.0) ++p.degenerate;
        if (repeated) ++p.repeated;
        good[t] = repeated ? 0 : 1;
        if (!repeated) count_vertex_ranges(c3, ranges.shift, cnt);
      }
    }
    tp[c] = p;
  });
  long long repeated = 0;
  for (const tri_partial& p : tp) {
    r.area += p.area;
    r.volume += p.volume;
    r.degenerate += p.degenerate;
    r.bad_indices += p.bad;
    repeated += p.repeated;
  }

  const long long faces = T - r.bad_indices - repeated;  // the good triangles
  // Edges {v, w}, w > v, are counted at v from the directed uses v -> w and w -> v. The
  // vertices are cut into ranges; each range gathers the good triangles with a corner in it and
  // then works alone.
  place_by_vertex_range(
      tri, T, [&](long long t) { return good[t] != 0; }, &range_counts, &ranges);
  decltype(range_counts)().swap(range_counts);
  decltype(good)().swap(good);  // its memory is free for the passes below
  // Components of triangles through shared vertices: the two ends of every edge united in the
  // edge pass below, then the roots among the vertices used counted. Vertices from 2^31 on are
  // no triangle's corner: they are never used, never roots counted.
  const long long VI = V < (1LL << 31) ? V : (1LL << 31);
  std::unique_ptr<std::atomic<int>[]> parent(new std::atomic<int>[VI > 0 ? VI : 1]);
  util::prefault_for_writing(parent.get(), sizeof(std::atomic<int>) * static_cast<size_t>(VI));
  check_pass(VI, kChunk, [&](long long, long long begin, long long end) {
    for (long long v = begin; v < end; ++v)
      parent[v].store(static_cast<int>(v), std::memory_order_relaxed);
  });
  std::vector<edge_partial> ep(static_cast<size_t>(nranges));
  std::vector<long long> unused(static_cast<size_t>(nranges), 0);
  std::vector<unsigned char, util::default_init_allocator<unsigned char>> used(
      static_cast<size_t>(V));  // a corner of a good triangle
  check_pass(V, kChunk, [&](long long, long long begin, long long end) {
    std::memset(used.data() + begin, 0, static_cast<size_t>(end - begin));
  });
  check_pass(nranges, 1, [&](long long q, long long, long long) {
    const long long v0 = ranges.begin(q), v1 = ranges.end(q, V);
    edge_partial p;
    const long long nv = v1 - v0;
    // Each corner v of the range's triangles gives its two edges, kept when the other end w is
    // above v: 2 w for the use v -> w, 2 w + 1 for w -> v (w < 2^31, so 32 bits hold it).
    // They are counted per vertex, then gathered by vertex, so that each vertex's edges are
    // read in one place.
    // start[v - v0] is where vertex v's entries begin; each vertex has one slot more than its
    // entries so that the fill below can write without a branch (a slot not kept is written
    // again by the next entry of that vertex, or is the spare one).
    std::vector<long long> start(static_cast<size_t>(nv > 0 ? nv : 0) + 1, 0);
    const int* list = ranges.tris.data() + ranges.first[q];
    const long long nlist = ranges.first[q + 1] - ranges.first[q];
    for (long long x = 0; x < nlist; ++x) {
      const int* t = tri + 3 * static_cast<long long>(list[x]);
      const long long c0 = t[0], c1 = t[1], c2 = t[2];
      if (c0 >= v0 && c0 < v1) {
        used[c0] = 1;
        start[c0 - v0 + 1] += (c1 > c0) + (c2 > c0);
      }
      if (c1 >= v0 && c1 < v1) {
        used[c1] = 1;
        start[c1 - v0 + 1] += (c2 > c1) + (c0 > c1);
      }
      if (c2 >= v0 && c2 < v1) {
        used[c2] = 1;
        start[c2 - v0 + 1] += (c0 > c2) + (c1 > c2);
      }
    }
    for (long long v = 0; v < nv; ++v) start[v + 1] += start[v] + 1;
    std::vector<unsigned, util::default_init_allocator<unsigned>> nb(
        static_cast<size_t>(start[nv > 0 ? nv : 0]));
    std::vector<long long, util::default_init_allocator<long long>> fill(start.begin(),
                                                                         start.end() - 1);
    // Corner v with the corner after it (the use v -> next) and the one before (prev -> v).
    const auto put = [&](long long v, unsigned next, unsigned prev) {
      if (v < v0 || v >= v1) return;
      long long& at = fill[v - v0];
      long long k = at;
      nb[k] = 2 * next;
      k += next > v;
      nb[k] = 2 * prev + 1;
      k += prev > v;
      at = k;
    };
    for (long long x = 0; x < nlist; ++x) {
      const int* t = tri + 3 * static_cast<long long>(list[x]);
      const unsigned c0 = static_cast<unsigned>(t[0]), c1 = static_cast<unsigned>(t[1]),
                     c2 = static_cast<unsigned>(t[2]);
      put(c0, c1, c2);
      put(c1, c2, c0);
      put(c2, c0, c1);
    }
    for (long long v = v0; v < v1; ++v) {
      if (!used[v]) ++unused[q];
      unsigned* const b0 = nb.data() + start[v - v0];
      unsigned* const b1 = nb.data() + fill[v - v0];
      std::sort(b0, b1);
      for (const unsigned* a = b0; a < b1;) {
        // Most edges of a closed, oriented mesh: one use each way, 2 w then 2 w + 1.
        if (a + 1 < b1 && (a[0] & 1) == 0 && a[1] == a[0] + 1 &&
            (a + 2 == b1 || a[2] / 2 != a[0] / 2)) {
          ++p.edges;
          unite(parent.get(), static_cast<int>(v), static_cast<int>(*a / 2));
          a += 2;
          continue;
        }
        const unsigned* b = a;
        long long out = 0, in = 0;
        while (b < b1 && *b / 2 == *a / 2) {
          if (*b & 1) {
            ++in;
          } else {
            ++out;
          }
          ++b;
        }
        ++p.edges;
        unite(parent.get(), static_cast<int>(v), static_cast<int>(*a / 2));
        if (out + in == 1) ++p.boundary;
        if (out + in > 2) ++p.nonmanifold;
        if (out > 1 || in > 1) p.oriented = false;
        a = b;
      }
    }
    ep[q] = p;
  });
  r.oriented = true;
  for (long long q = 0; q < nranges; ++q) {
    const edge_partial& p = ep[q];
    r.edges += p.edges;
    r.boundary_edges += p.boundary;
    r.nonmanifold_edges += p.nonmanifold;
    r.oriented = r.oriented && p.oriented;
    r.unused_vertices += unused[q];
  }
  r.closed =
      r.boundary_edges == 0 && r.nonmanifold_edges == 0 && r.bad_indices == 0 && repeated == 0;
  r.euler = V - r.edges + faces;
  mesh_ints().swap(ranges.tris);  // its memory is free for the passes below

  {
    const long long vch = (VI + kChunk - 1) / kChunk;
    std::vector<long long> roots(static_cast<size_t>(vch), 0);
    check_pass(VI, kChunk, [&](long long c, long long begin, long long end) {
      for (long long v = begin; v < end; ++v) {
        if (used[v] && parent[v].load() == v) ++roots[c];
      }
    });
    for (long long n : roots) r.components += n;
    parent.reset();
    decltype(used)().swap(used);
  }

  // Duplicate positions: the vertices' positions (their bits, -0 as +0) cut into buckets by a
  // hash (over fixed chunks, in index order) and copied there with the hash's low half, so that
  // each bucket is then checked alone, from memory of its own, with an open-addressing table of
  // its own that holds only where in the bucket each position is.
  if (V > 1) {
    struct key3 {
      unsigned x, y, z;
      unsigned h;  // the low 32 bits of hash(), where a table probes first
    };
    const auto hash = [](unsigned x, unsigned y, unsigned z) {
      return mix64((static_cast<unsigned long long>(x) << 32 | y) ^ mix64(z + 1ull));
    };
    const auto key_of = [&](long long v) {
      const unsigned x = position_bits(pos[3 * v]), y = position_bits(pos[3 * v + 1]),
                     z = position_bits(pos[3 * v + 2]);
      const unsigned long long h = hash(x, y, z);
      return std::make_pair(key3{x, y, z, static_cast<unsigned>(h)}, h);
    };
    // About 2048 positions a bucket, up to 256 buckets, so that the copy into them writes to
    // few places at a time.
    long long nb = 1;
    while (nb < 256 && nb * 2048 < V) nb *= 2;
    const long long vch = (V + kChunk - 1) / kChunk;
    std::vector<long long> counts(static_cast<size_t>(vch * nb), 0);
    const auto bucket = [&](unsigned long long h) {
      return static_cast<long long>((h >> 32) * static_cast<unsigned long long>(nb) >> 32);
    };
    check_pass(V, kChunk, [&](long long c, long long begin, long long end) {
      for (long long v = begin; v < end; ++v) ++counts[c * nb + bucket(key_of(v).second)];
    });
    std::vector<long long> first(static_cast<size_t>(nb) + 1, 0);
    bucket_offsets(counts.data(), vch, nb, first.data());
    std::vector<key3, util::default_init_allocator<key3>> keys(static_cast<size_t>(V));
    util::prefault_for_writing(keys.data(), sizeof(key3) * keys.size());
    check_pass(V, kChunk, [&](long long c, long long begin, long long end) {
      long long* at = counts.data() + c * nb;
      for (long long v = begin; v < end; ++v) {
        const auto k = key_of(v);
        keys[at[bucket(k.second)]++] = k.first;
      }
    });
    std::vector<long long> dups(static_cast<size_t>(nb), 0);
    check_pass(nb, 1, [&](long long q, long long, long long) {
      const key3* const bk = keys.data() + first[q];
      const long long n = first[q + 1] - first[q];
      dups[q] = n < (1LL << 31) ? count_duplicates<unsigned>(bk, n)
                                : count_duplicates<unsigned long long>(bk, n);
    });
    for (long long d : dups) r.duplicate_positions += d;
  }
  return r;
}

namespace {

// A file written under a temporary name beside the target and renamed onto it when complete;
// an existing non-regular target (a device, a pipe) is written directly.
struct staged_file {
  std::string target, tmp;
  FILE* fp = nullptr;
  bool direct = false;

  // Reserves the temporary name (or opens the direct target); false when that fails.
  bool reserve(const char* path, bool keep_open) {
    if (path == nullptr || *path == '\0') return false;
    target = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = realpath(path, nullptr)) {
        target = real;
        std::free(real);
      }
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) return false;
      direct = true;
      if (!keep_open) return true;
      fp = std::fopen(target.c_str(), "wb");
      return fp != nullptr;
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
      tmp = target + ".tmp-" + std::to_string(static_cast<long long>(getpid())) + "-" +
            std::to_string(counter.fetch_add(1));
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      if (!keep_open) {
        if (::close(fd) != 0) {
          ::unlink(tmp.c_str());
          return false;
        }
        return true;
      }
      fp = ::fdopen(fd, "wb");
      if (fp == nullptr) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
      }
      return true;
    }
    return false;
  }

  // The name to write to.
  const std::string& name() const { return direct ? target : tmp; }

  // Closes the stream (when open) and moves the file into place when everything succeeded;
  // otherwise removes the temporary file.
  int finish(bool ok) {
    if (fp != nullptr) {
      if (std::fclose(fp) != 0) ok = false;
      fp = nullptr;
    }
    if (direct) return ok ? veroz_success : veroz_failure;
    if (ok && std::rename(tmp.c_str(), target.c_str()) == 0) return veroz_success;
    ::unlink(tmp.c_str());
    return veroz_failure;
  }
};

inline void put_u32(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void put_f32(unsigned char* p, float f) {
  unsigned u;
  std::memcpy(&u, &f, sizeof(u));
  put_u32(p, u);
}

// n floats, little endian: one copy where the host is little endian.
inline void put_f32s(unsigned char* p, const float* f, int n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, f, sizeof(float) * static_cast<size_t>(n));
#else
  for (int k = 0; k < n; ++k) put_f32(p + 4 * k, f[k]);
#endif
}

// True when the mesh is whole: complete triples and every index a vertex.
bool valid_mesh(const indexed_mesh& m) {
  if (m.vertices.size() % 3 != 0 || m.triangles.size() % 3 != 0) return false;
  const long long V = m.vertex_count();
  const int* idx = m.triangles.data();
  std::atomic<bool> ok{true};
  const bool ran = for_chunks(static_cast<long long>(m.triangles.size()), 1 << 18,
                              [&](long long, long long b, long long e) {
                                bool good = true;
                                for (long long k = b; k < e; ++k) {
                                  good &= (idx[k] >= 0) & (idx[k] < V);
                                }
                                if (!good) ok.store(false);
                              });
  return ran && ok.load();
}

// Writes `count` records of `size` bytes formatted by fmt(index, out) in order after what the
// stream holds so far. A regular file gets rounds of records in two buffers: the worker pool
// formats a round into one, in fixed chunks, while a thread of the writer's own writes the round
// before from the other, at its offset (pwrite). The kernel copies buffered writes into one file
// one at a time, so a single writer loses nothing; and with the writing off the pool, the pool
// is free between rounds for other jobs, and a writer whose jobs run on its own thread alone
// (exec::on_caller_only) still formats while the file is written. With one round, or where no
// thread can be had, each round is written after it is formatted. Anything else (a device, a
// pipe) gets batches of them in order through the stream.
template <typename Fmt>
bool write_records(FILE* fp, bool regular, long long count, size_t size, const Fmt& fmt) {
  constexpr long long kChunk = 1 << 14;
  if (regular) {
    if (std::fflush(fp) != 0) return false;
    const int fd = fileno(fp);
    const off_t base = lseek(fd, 0, SEEK_CUR);
    if (base < 0) return false;
    constexpr long long kRound = 16;  // chunks per round
    const long long chunks = (count + kChunk - 1) / kChunk;
    const long long rounds = (chunks + kRound - 1) / kRound;
    const long long per_round = (chunks < kRound ? chunks : kRound) * kChunk;
    std::unique_ptr<unsigned char[]> buf[2];
    for (int k = 0; k < 2 && k < rounds; ++k) {
      buf[k].reset(new (std::nothrow) unsigned char[static_cast<size_t>(per_round) * size]);
      if (!buf[k]) return false;
    }
    std::atomic<bool> ok{true};
    // Records [begin, end) from round r's buffer to their place in the file.
    const auto put = [&](long long r) {
      const long long begin = r * kRound * kChunk;
      const long long end = begin + per_round < count ? begin + per_round : count;
      const unsigned char* from = buf[r & 1].get();
      const size_t bytes = static_cast<size_t>(end - begin) * size;
      const off_t at = base + static_cast<off_t>(begin) * static_cast<off_t>(size);
      for (size_t done = 0; done < bytes;) {
        const ssize_t n = pwrite(fd, from + done, bytes - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = false;
          return;
        }
        done += static_cast<size_t>(n);
      }
    };
    // Round r's chunks into its buffer, on the pool.
    const auto format = [&](long long r) {
      const long long first = r * kRound;
      const long long formats = chunks - first < kRound ? chunks - first : kRound;
      return exec::run_blocks_of(
          static_cast<unsigned long long>(formats), [&](unsigned long long b) {
            const long long c = first + static_cast<long long>(b);
            const long long begin = c * kChunk;
            const long long end = begin + kChunk < count ? begin + kChunk : count;
            unsigned char* out = buf[r & 1].get() + static_cast<size_t>(b * kChunk) * size;
            for (long long i = begin; i < end; ++i)
              fmt(i, out + static_cast<size_t>(i - begin) * size);
          });
    };
    // The writing thread takes round r once `formatted` passes r; the formatting waits for
    // `written` to reach r - 1 before it fills round r's buffer, the one round r - 2 used.
    std::mutex m;
    std::condition_variable cv;
    long long formatted = 0, written = 0;
    bool stop = false;
    std::thread io;
    if (rounds > 1) {
      try {
        io = std::thread([&] {
          for (long long r = 0; r < rounds; ++r) {
            {
              std::unique_lock<std::mutex> lock(m);
              cv.wait(lock, [&] { return formatted > r || stop; });
              if (formatted <= r) return;
            }
            put(r);
            std::lock_guard<std::mutex> lock(m);
            written = r + 1;
            cv.notify_all();
            if (!ok) return;
          }
        });
      } catch (const std::system_error&) {
        // No thread: each round is written after it is formatted, below.
      }
    }
    if (io.joinable()) {
      bool ran = true;
      for (long long r = 0; r < rounds && ran && ok; ++r) {
        {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return written >= r - 1 || !ok; });
        }
        if (!ok) break;
        ran = format(r);
        std::lock_guard<std::mutex> lock(m);
        if (ran) formatted = r + 1;
        cv.notify_all();
      }
      {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
        cv.notify_all();
      }
      io.join();
      if (!ran || !ok || written != rounds) return false;
    } else {
      // One round, or no thread to be had: each round formatted, then written.
      for (long long r = 0; r < rounds && ok; ++r) {
        if (!format(r)) return false;
        put(r);
      }
      if (!ok) return false;
    }
    return lseek(fd, base + static_cast<off_t>(count) * static_cast<off_t>(size), SEEK_SET) >= 0;
  }
  const long long batch = kChunk * 32;
  std::unique_ptr<unsigned char[]> buf(
      new (std::nothrow) unsigned char[static_cast<size_t>(batch) * size]);
  if (!buf) return false;
  for (long long first = 0; first < count; first += batch) {
    const long long n = count - first < batch ? count - first : batch;
    unsigned char* base = buf.get();
    for_chunks(n, kChunk, [&](long long, long long begin, long long end) {
      for (long long i = begin; i < end; ++i) fmt(first + i, base + static_cast<size_t>(i) * size);
    });
    const size_t bytes = static_cast<size_t>(n) * size;
    if (std::fwrite(base, 1, bytes, fp) != bytes) return false;
  }
  return true;
}

}  // namespace

int write_binary_stl(const indexed_mesh& m, const char* path) {
  if (!valid_mesh(m)) return veroz_failure;
  staged_file f;
  if (!f.reserve(path, true)) return veroz_failure;
  const long long T = m.triangle_count();
  unsigned char head[84];
  std::memset(head, ' ', 80);
  static const char kTitle[] = "binary STL from the zazavid level-set mesher";
  std::memcpy(head, kTitle, sizeof(kTitle) - 1);
  put_u32(head + 80, static_cast<unsigned>(T));
  bool ok = std::fwrite(head, 1, sizeof(head), f.fp) == sizeof(head);
  const float* pos = m.vertices.data();
  const int* tri = m.triangles.data();
  ok = ok && write_records(f.fp, !f.direct, T, 50, [&](long long t, unsigned char* o) {
         // The record is put together in floats and stored at once: stores through the byte
         // pointer could alias the positions, so interleaved with their loads they would be
         // stored a byte at a time.
         float r[12];
         for (int k = 0; k < 3; ++k) {
           const float* p = pos + 3 * static_cast<long long>(tri[3 * t + k]);
           r[3 + 3 * k] = p[0];
           r[4 + 3 * k] = p[1];
           r[5 + 3 * k] = p[2];
         }
         const float ux = r[6] - r[3], uy = r[7] - r[4], uz = r[8] - r[5];
         const float vx = r[9] - r[3], vy = r[10] - r[4], vz = r[11] - r[5];
         float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
         const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
         if (len > 0.0f) {
           nx /= len;
           ny /= len;
           nz /= len;
         } else {
           nx = ny = nz = 0.0f;
         }
         r[0] = nx;
         r[1] = ny;
         r[2] = nz;
         put_f32s(o, r, 12);
         o[48] = 0;
         o[49] = 0;
       });
  return f.finish(ok);
}

int write_ply(const indexed_mesh& m, const char* path) {
  if (!valid_mesh(m)) return veroz_failure;
  staged_file f;
  if (!f.reserve(path, true)) return veroz_failure;
  const long long V = m.vertex_count(), T = m.triangle_count();
  const std::string head =
      "ply\nformat binary_little_endian 1.0\n"
      "comment zazavid level-set mesher\n"
      "element vertex " +
      std::to_string(V) +
      "\nproperty float x\nproperty float y\nproperty float z\n"
      "element face " +
      std::to_string(T) + "\nproperty list uchar int vertex_indices\nend_header\n";
  bool ok = std::fwrite(head.data(), 1, head.size(), f.fp) == head.size();
  const float* pos = m.vertices.data();
  const int* tri = m.triangles.data();
  // Each record loaded whole before it is stored (see write_binary_stl).
  ok = ok && write_records(f.fp, !f.direct, V, 12, [&](long long v, unsigned char* o) {
         const float r[3] = {pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]};
         put_f32s(o, r, 3);
       });
  ok = ok && write_records(f.fp, !f.direct, T, 13, [&](long long t, unsigned char* o) {
         const unsigned c[3] = {static_cast<unsigned>(tri[3 * t]),
                                static_cast<unsigned>(tri[3 * t + 1]),
                                static_cast<unsigned>(tri[3 * t + 2])};
         o[0] = 3;
         for (int k = 0; k < 3; ++k) put_u32(o + 1 + 4 * k, c[k]);
       });
  return f.finish(ok);
}

int write_ascii_stl(const indexed_mesh& m, const char* path) {
  if (!valid_mesh(m)) return veroz_failure;
  staged_file f;
  if (!f.reserve(path, false)) return veroz_failure;
  // The facets' corners are read from the indexed mesh as they are formatted, not copied into a
  // bag of triangles first.
  const auto corners = [](const void* source, long long t, float* out) {
    const indexed_mesh& mesh = *static_cast<const indexed_mesh*>(source);
    for (int k = 0; k < 3; ++k) {
      const float* p = mesh.vertices.data() + 3 * static_cast<long long>(mesh.triangles[3 * t + k]);
      std::memcpy(out + 3 * k, p, 3 * sizeof(float));
    }
  };
  return f.finish(detail::save_ascii_stl(f.name().c_str(), m.triangle_count(), corners, &m) ==
                  veroz_success);
}

// The preview: an orthographic view, rasterised into a z-buffer at twice the resolution and
// averaged down, lit per sample with smooth vertex normals.
namespace {

struct view3 {
  double m[3][3];  // rows: screen right, screen up, towards the viewer (world axes cycled)
};

// From the front right (azimuth 35 degrees) and above (elevation 25 degrees), with world axis
// `up` drawn upwards: the axes are first cycled so that it becomes the third (a rotation, so
// orientation is kept).
view3 make_view(int up) {
  const double pi = 3.14159265358979323846;
  const double a = 35.0 * pi / 180.0, e = 25.0 * pi / 180.0;
  const double toward[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
  double right[3] = {-toward[1], toward[0], 0.0};  // (0, 0, 1) x toward
  const double rn = std::sqrt(right[0] * right[0] + right[1] * right[1]);
  right[0] /= rn;
  right[1] /= rn;
  const double upv[3] = {toward[1] * right[2] - toward[2] * right[1],
                         toward[2] * right[0] - toward[0] * right[2],
                         toward[0] * right[1] - toward[1] * right[0]};
  const double* rows[3] = {right, upv, toward};
  // World coordinate sel[k] plays the part of coordinate k of the z-up view.
  const int sel[3][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
  view3 v{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) v.m[r][sel[up][k]] = rows[r][k];
  }
  return v;
}

struct vec3d {
  double x, y, z;
};

inline vec3d normalised(vec3d v) {
  const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return n > 0 ? vec3d{v.x / n, v.y / n, v.z / n} : v;
}

// A triangle's barycentric coordinates b1, b2 (of its second and third corner) at a point.
struct tri_screen {
  double x0, y0, ex1, ey1, ex2, ey2, inv_area;
  void at(double X, double Y, double* b1, double* b2) const {
    const double dx = X - x0, dy = Y - y0;
    *b1 = (dx * ey2 - dy * ex2) * inv_area;
    *b2 = (dy * ex1 - dx * ey1) * inv_area;
  }
};

// A 5 x 7 pixel font for the captions, with two rows below for descenders: lower-case letters,
// digits and a little punctuation; other characters are left blank. Row bits from the left,
// bit 4 first.
const char glyph_chars[] = "abcdefghijklmnopqrstuvwxyz0123456789.,:-_/()";
const unsigned char glyph_rows[][9] = {
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00, 0x00},  // a
    {0x10, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x00, 0x00},  // b
    {0x00, 0x00, 0x0F, 0x10, 0x10, 0x10, 0x0F, 0x00, 0x00},  // c
    {0x01, 0x01, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x00, 0x00},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00, 0x00},  // e
    {0x06, 0x08, 0x1E, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00},  // f
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00, 0x00},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x15, 0x15, 0x00, 0x00},  // m
    {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00, 0x00},  // r
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E, 0x00, 0x00},  // s
    {0x08, 0x08, 0x1E, 0x08, 0x08, 0x09, 0x06, 0x00, 0x00},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00, 0x00},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00, 0x00},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00, 0x00},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00, 0x00},  // x
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00},  // z
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00, 0x00},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00},  // 2
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E, 0x00, 0x00},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00, 0x00},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00, 0x00},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00, 0x00},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00, 0x00},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00, 0x00},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00, 0x00},  // 9
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00, 0x00},  // .
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08, 0x00},  // ,
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00, 0x00},  // :
    {0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00},  // _
    {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10, 0x00, 0x00},  // /
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00, 0x00},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00, 0x00},  // )
};

// Writes text into an RGB image of `size` pixels square, centred on (cx, cy), each font pixel
// as a scale x scale square; what falls outside the image is cut off.
void draw_text(std::vector<unsigned char>& img, int size, const std::string& text, int cx, int cy,
               int scale) {
  const unsigned char ink[3] = {51, 51, 51};
  const int advance = 6 * scale;
  const int x0 = cx - (static_cast<int>(text.size()) * advance - scale) / 2, y0 = cy - 7 * scale / 2;
  for (size_t k = 0; k < text.size(); ++k) {
    const char* at = std::strchr(glyph_chars, text[k]);
    if (text[k] == '\0' || at == nullptr) continue;
    const unsigned char* rows = glyph_rows[at - glyph_chars];
    for (int r = 0; r < 9 * scale; ++r) {
      for (int c = 0; c < 5 * scale; ++c) {
        if (((rows[r / scale] >> (4 - c / scale)) & 1u) == 0) continue;
        const int x = x0 + static_cast<int>(k) * advance + c, y = y0 + r;
        if (x < 0 || y < 0 || x >= size || y >= size) continue;
        std::memcpy(img.data() + 3 * (static_cast<size_t>(y) * size + x), ink, 3);
      }
    }
  }
}

// Bounds lo[a], hi[a] of the corners of the T triangles tri along the first `dims` coordinates
// of pts (three floats per vertex), over fixed chunks on the worker pool; false when one of those
// coordinates is not finite.
bool corner_bounds(const int* tri, long long T, const float* pts, int dims, double* lo,
                   double* hi) {
  const long long chunk = 1 << 16, nchunks = (T + chunk - 1) / chunk;
  std::vector<double> box(static_cast<size_t>(nchunks) * 6);
  std::vector<char> finite(static_cast<size_t>(nchunks), 1);
  for_chunks(T, chunk, [&](long long c, long long b, long long e) {
    // Kept in locals and stored once: the chunks' boxes share cache lines.
    float l[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, h[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    bool all_finite = true;
    for (long long t = b; t < e; ++t) {
      for (int k = 0; k < 3; ++k) {
        const float* p = pts + 3 * static_cast<long long>(tri[3 * t + k]);
        for (int a = 0; a < dims; ++a) {
          all_finite = all_finite && std::isfinite(p[a]);
          l[a] = std::min(l[a], p[a]);
          h[a] = std::max(h[a], p[a]);
        }
      }
    }
    for (int a = 0; a < dims; ++a) {
      box[6 * c + a] = l[a];
      box[6 * c + 3 + a] = h[a];
    }
    finite[c] = all_finite;
  });
  for (int a = 0; a < dims; ++a) {
    lo[a] = HUGE_VAL;
    hi[a] = -HUGE_VAL;
    for (long long c = 0; c < nchunks; ++c) {
      lo[a] = std::min(lo[a], box[6 * c + a]);
      hi[a] = std::max(hi[a], box[6 * c + 3 + a]);
    }
  }
  for (char f : finite) {
    if (!f) return false;
  }
  return true;
}

}  // namespace

std::vector<unsigned char> render_mesh_preview(const indexed_mesh& m,
                                               const mesh_preview_options& opt) {
  if (!valid_mesh(m) || opt.size < 16 || opt.size > 8192 || opt.up < 0 || opt.up > 2) return {};
  if (m.triangle_count() > INT_MAX) return {};  // the z-buffer keeps triangle numbers as int
  const int size = opt.size, ss = 2, W = size * ss, H = size * ss;
  const float background[3] = {0.957f, 0.957f, 0.949f};
  std::vector<unsigned char> image(static_cast<size_t>(size) * size * 3);
  for (size_t p = 0; p < image.size(); ++p) {
    image[p] = static_cast<unsigned char>(background[p % 3] * 255.0f + 0.5f);
  }
  const long long T = m.triangle_count(), V = m.vertex_count();
  // Captions at twice the font's size: the title at the top, and a note on an empty mesh.
  const int font = size >= 400 ? 2 : 1;
  if (T == 0) {
    draw_text(image, size, "empty mesh: no triangles", size / 2, size / 2, font);
    draw_text(image, size, opt.title, size / 2, size / 40 + 4 * font, font);
    return image;
  }
  const float* pv = m.vertices.data();
  const int* tri = m.triangles.data();
  const long long chunk = 1 << 16;
  const long long nchunks = (T + chunk - 1) / chunk;

  // The box of the triangles' corners, centred; then every vertex into view coordinates, in
  // units of the box's largest extent, so that they stay far inside float's range whatever the
  // mesh's own coordinates are (corners near the largest float would overflow the rotation).
  double lo[3], hi[3];
  if (!corner_bounds(tri, T, pv, 3, lo, hi)) return {};  // a corner that is not finite
  const double centre[3] = {0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), 0.5 * (lo[2] + hi[2])};
  double unit = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  if (!(unit > 0)) unit = 1;  // all corners at one point
  const view3 view = make_view(opt.up);
  // View coordinates, then screen ones; every element is written by the pass below.
  std::vector<float, util::default_init_allocator<float>> vs(static_cast<size_t>(V) * 3);
  util::prefault_for_writing(vs.data(), sizeof(float) * vs.size());
  for_chunks(V, chunk, [&](long long, long long b, long long e) {
    for (long long i = b; i < e; ++i) {
      const double d[3] = {(pv[3 * i] - centre[0]) / unit, (pv[3 * i + 1] - centre[1]) / unit,
                           (pv[3 * i + 2] - centre[2]) / unit};
      for (int r = 0; r < 3; ++r) {
        vs[3 * i + r] = static_cast<float>(view.m[r][0] * d[0] + view.m[r][1] * d[1] +
                                           view.m[r][2] * d[2]);
      }
    }
  });
  // The drawing fills 90% of the image along its longer side.
  corner_bounds(tri, T, vs.data(), 2, lo, hi);
  const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  const double scale = 0.90 * W / std::max(extent, 1e-30);
  const double mx = 0.5 * (lo[0] + hi[0]), my = 0.5 * (lo[1] + hi[1]);

  // Area-weighted vertex normals (the sum of the incident triangles' cross products, in view
  // coordinates). Each range of vertices sums its own from its triangles, in triangle order, so
  // that the sums do not depend on the pool size.
  const auto face_normal = [&](long long t) {
    const float* a = vs.data() + 3 * static_cast<long long>(tri[3 * t]);
    const float* b = vs.data() + 3 * static_cast<long long>(tri[3 * t + 1]);
    const float* c = vs.data() + 3 * static_cast<long long>(tri[3 * t + 2]);
    const vec3d u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const vec3d w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return vec3d{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
  };
  std::vector<float, util::default_init_allocator<float>> vn(static_cast<size_t>(V) * 3);
  {
    vertex_ranges ranges;
    gather_by_vertex_range(
        tri, T, V, [](long long) { return true; }, &ranges);
    for_chunks(ranges.count, 1, [&](long long q, long long, long long) {
      const long long v0 = ranges.begin(q), v1 = ranges.end(q, V);
      std::fill(vn.begin() + 3 * v0, vn.begin() + 3 * v1, 0.0f);
      for (long long x = ranges.first[q]; x < ranges.first[q + 1]; ++x) {
        const long long t = ranges.tris[x];
        const vec3d n = face_normal(t);
        for (int k = 0; k < 3; ++k) {
          const long long v = tri[3 * t + k];
          if (v < v0 || v >= v1) continue;
          float* to = vn.data() + 3 * v;
          to[0] += static_cast<float>(n.x);
          to[1] += static_cast<float>(n.y);
          to[2] += static_cast<float>(n.z);
        }
      }
    });
  }
  // Screen coordinates: x right and y down in samples, z towards the viewer.
  for_chunks(V, chunk, [&](long long, long long b, long long e) {
    for (long long i = b; i < e; ++i) {
      vs[3 * i] = static_cast<float>((vs[3 * i] - mx) * scale + 0.5 * W);
      vs[3 * i + 1] = static_cast<float>((my - vs[3 * i + 1]) * scale + 0.5 * H);
    }
  });
  const auto screen = [&](long long t, tri_screen* s, double z[3]) {
    const float* a = vs.data() + 3 * static_cast<long long>(tri[3 * t]);
    const float* b = vs.data() + 3 * static_cast<long long>(tri[3 * t + 1]);
    const float* c = vs.data() + 3 * static_cast<long long>(tri[3 * t + 2]);
    s->x0 = a[0];
    s->y0 = a[1];
    s->ex1 = static_cast<double>(b[0]) - a[0];
    s->ey1 = static_cast<double>(b[1]) - a[1];
    s->ex2 = static_cast<double>(c[0]) - a[0];
    s->ey2 = static_cast<double>(c[1]) - a[1];
    const double area = s->ex1 * s->ey2 - s->ex2 * s->ey1;
    s->inv_area = area != 0 ? 1.0 / area : 0.0;
    z[0] = a[2];
    z[1] = b[2];
    z[2] = c[2];
    return area != 0;
  };
  // The rows of sample centres (y + 0.5) a triangle covers, clipped to the image.
  const auto row_range = [&](long long t, int* y0, int* y1) {
    float ylo = HUGE_VALF, yhi = -HUGE_VALF;
    for (int k = 0; k < 3; ++k) {
      const float y = vs[3 * static_cast<long long>(tri[3 * t + k]) + 1];
      ylo = std::min(ylo, y);
      yhi = std::max(yhi, y);
    }
    *y0 = static_cast<int>(std::max(std::ceil(ylo - 0.5f), 0.0f));
    *y1 = static_cast<int>(std::min(std::floor(yhi - 0.5f), static_cast<float>(H - 1)));
  };

  // Triangles into bands of rows (a counting sort in triangle order), then each band drawn by
  // one task into its rows of the z-buffer.
  const int band = 32, nbands = (H + band - 1) / band;
  std::vector<long long> counts(static_cast<size_t>(nchunks) * nbands, 0), first(nbands + 1);
  for_chunks(T, chunk, [&](long long c, long long b, long long e) {
    long long* cnt = counts.data() + c * nbands;
    for (long long t = b; t < e; ++t) {
      int y0, y1;
      row_range(t, &y0, &y1);
      for (int q = y0 / band; y0 <= y1 && q <= y1 / band; ++q) ++cnt[q];
    }
  });
  const long long entries = bucket_offsets(counts.data(), nchunks, nbands, first.data());
  std::vector<int> binned(static_cast<size_t>(entries));
  for_chunks(T, chunk, [&](long long c, long long b, long long e) {
    long long* at = counts.data() + c * nbands;
    for (long long t = b; t < e; ++t) {
      int y0, y1;
      row_range(t, &y0, &y1);
      for (int q = y0 / band; y0 <= y1 && q <= y1 / band; ++q) binned[at[q]++] = static_cast<int>(t);
    }
  });
  std::vector<float> depth(static_cast<size_t>(W) * H, -HUGE_VALF);
  std::vector<int> owner(static_cast<size_t>(W) * H, -1);
  for_chunks(nbands, 1, [&](long long q, long long, long long) {
    const int r0 = static_cast<int>(q) * band, r1 = std::min(r0 + band, H) - 1;
    for (long long k = first[q]; k < first[q + 1]; ++k) {
      const long long t = binned[k];
      float xlo = HUGE_VALF, xhi = -HUGE_VALF;
      int y0, y1;
      row_range(t, &y0, &y1);
      for (int c = 0; c < 3; ++c) {
        const float x = vs[3 * static_cast<long long>(tri[3 * t + c])];
        xlo = std::min(xlo, x);
        xhi = std::max(xhi, x);
      }
      const int x0 = static_cast<int>(std::max(std::ceil(xlo - 0.5f), 0.0f));
      const int x1 = static_cast<int>(std::min(std::floor(xhi - 0.5f), static_cast<float>(W - 1)));
      y0 = std::max(y0, r0);
      y1 = std::min(y1, r1);
      // Most triangles of a fine mesh hold no sample centre: they end here.
      if (x0 > x1 || y0 > y1) continue;
      tri_screen s;
      double z[3];
      if (!screen(t, &s, z)) continue;  // seen edge on
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          double b1, b2;
          s.at(x + 0.5, y + 0.5, &b1, &b2);
          if (b1 < 0 || b2 < 0 || b1 + b2 > 1) continue;
          const float d = static_cast<float>(z[0] + b1 * (z[1] - z[0]) + b2 * (z[2] - z[0]));
          const size_t p = static_cast<size_t>(y) * W + x;
          if (d > depth[p]) {  // nearer; on a tie the earlier triangle stays
            depth[p] = d;
            owner[p] = static_cast<int>(t);
          }
        }
      }
    }
  });

  // Lighting per sample: a key and a fill light and a highlight on the front (normals towards
  // increasing field values, facing the viewer); a back face is lit from its other side and
  // tinted blue, so that the inside of an open surface reads as such.
  const vec3d key = normalised({-0.45, 0.55, 0.70}), fill = normalised({0.6, -0.2, 0.3});
  const vec3d half = normalised({key.x, key.y, key.z + 1.0});
  const double front_colour[3] = {0.82, 0.53, 0.26}, back_colour[3] = {0.36, 0.52, 0.72};
  const auto shade = [&](size_t p, int x, int y, double out[3]) {
    const long long t = owner[p];
    if (t < 0) {
      for (int a = 0; a < 3; ++a) out[a] = background[a];
      return;
    }
    tri_screen s;
    double z[3];
    screen(t, &s, z);
    double b1, b2;
    s.at(x + 0.5, y + 0.5, &b1, &b2);
    const double w[3] = {1.0 - b1 - b2, b1, b2};
    // The face normal from screen coordinates, back in view space: screen x is view x times
    // the scale, screen y view y times minus the scale.
    const vec3d sn = face_normal(t);
    const vec3d fn{-sn.x / scale, sn.y / scale, -sn.z / (scale * scale)};
    vec3d n{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const float* q = vn.data() + 3 * static_cast<long long>(tri[3 * t + k]);
      const vec3d u = normalised({q[0], q[1], q[2]});
      n = {n.x + w[k] * u.x, n.y + w[k] * u.y, n.z + w[k] * u.z};
    }
    n = normalised(n);
    if (!(n.x * n.x + n.y * n.y + n.z * n.z > 0.5)) n = normalised(fn);
    const bool front = fn.z >= 0;
    if (!front) n = {-n.x, -n.y, -n.z};
    const auto dot = [](vec3d a, vec3d b) {
      return std::min(std::max(a.x * b.x + a.y * b.y + a.z * b.z, 0.0), 1.0);
    };
    const double light = 0.16 + 0.70 * dot(n, key) + 0.22 * dot(n, fill);
    const double specular = 0.22 * std::pow(dot(n, half), 30.0);
    const double* base = front ? front_colour : back_colour;
    for (int a = 0; a < 3; ++a) out[a] = std::min(std::max(base[a] * light + specular, 0.0), 1.0);
  };
  for_chunks(size, 8, [&](long long, long long b, long long e) {
    for (long long py = b; py < e; ++py) {
      for (int px = 0; px < size; ++px) {
        double sum[3] = {0, 0, 0};
        for (int dy = 0; dy < ss; ++dy) {
          for (int dx = 0; dx < ss; ++dx) {
            const int x = px * ss + dx, y = static_cast<int>(py) * ss + dy;
            double c[3];
            shade(static_cast<size_t>(y) * W + x, x, y, c);
            for (int a = 0; a < 3; ++a) sum[a] += c[a];
          }
        }
        unsigned char* o = image.data() + 3 * (static_cast<size_t>(py) * size + px);
        for (int a = 0; a < 3; ++a) {
          o[a] = static_cast<unsigned char>(sum[a] / (ss * ss) * 255.0 + 0.5);
        }
      }
    }
  });
  draw_text(image, size, opt.title, size / 2, size / 40 + 4 * font, font);
  return image;
}

int write_mesh_preview(const indexed_mesh& m, const char* path, const mesh_preview_options& opt) {
  std::vector<unsigned char> png;
  try {
    const std::vector<unsigned char> rgb = render_mesh_preview(m, opt);
    if (rgb.empty()) return veroz_failure;
    png = png_encode_rgb(rgb.data(), opt.size, opt.size);
  } catch (const std::bad_alloc&) {
    return veroz_failure;
  }
  staged_file f;
  if (!f.reserve(path, true)) return veroz_failure;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f.fp) == png.size();
  return f.finish(ok);
}

}  // namespace fractallevelset
}  // namespace zazavid
