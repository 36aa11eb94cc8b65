#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "zazavid/array/inflate.hpp"
#include "zazavid/array/ndarray_reader.hpp"
#include "zazavid/util/veroz_crc32.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace zazavid {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the reader takes little-endian file data as it is in memory");

// The element type of an array file: IEEE floats of 2, 4 or 8 bytes, signed and unsigned
// integers of 1 to 8 bytes, or bool, in either byte order. fwrite_ndarray records are float32.
struct element_type {
  char kind = 'f';       // 'f' float, 'i' signed, 'u' unsigned, 'b' bool
  int width = 4;         // bytes per element
  bool swapped = false;  // big-endian in the file
  bool plain_float() const { return kind == 'f' && width == 4 && !swapped; }
};

// A .npy dtype string: byte order ('<', '>', '|' for single bytes, '=' native), kind, width.
bool parse_dtype(const std::string& d, element_type* t) {
  if (d.size() != 3) return false;
  const char order = d[0], kind = d[1];
  const int width = d[2] - '0';
  if (order != '<' && order != '>' && order != '|' && order != '=') return false;
  if (order == '|' && width != 1) return false;
  const bool ok = kind == 'f' ? width == 2 || width == 4 || width == 8
                  : kind == 'i' || kind == 'u'
                      ? width == 1 || width == 2 || width == 4 || width == 8
                  : kind == 'b' ? width == 1
                                : false;
  if (!ok) return false;
  t->kind = kind;
  t->width = width;
  t->swapped = order == '>' && width > 1;
  return true;
}

// IEEE binary16 to float, exactly (every half value is a float).
float half_to_float(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1fu, m = h & 0x3ffu;
  uint32_t bits;
  if (e == 0) {
    const float v = std::ldexp(static_cast<float>(m), -24);  // zero or subnormal
    std::memcpy(&bits, &v, 4);
    bits |= sign;
  } else if (e == 31) {
    bits = sign | 0x7f800000u | (m << 13);  // infinity or NaN (payload kept)
  } else {
    bits = sign | ((e + 112) << 23) | (m << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Element i of raw file bytes as U (an unsigned type of the element's width), byte-swapped
// when the file is big-endian.
template <typename U>
U load_bits(const unsigned char* src, long long i, bool swapped) {
  U u;
  std::memcpy(&u, src + i * static_cast<long long>(sizeof(U)), sizeof(U));
  if (swapped) {
    if constexpr (sizeof(U) == 2) u = __builtin_bswap16(u);
    if constexpr (sizeof(U) == 4) u = __builtin_bswap32(u);
    if constexpr (sizeof(U) == 8) u = __builtin_bswap64(u);
  }
  return u;
}

// n elements of type V (stored as the bits U) to float: rounded to nearest for float64 and for
// integers past 2^24 in magnitude, exact otherwise.
template <typename V, typename U>
void convert_run(const unsigned char* src, float* dst, long long n, bool swapped) {
  for (long long i = 0; i < n; ++i) {
    const U u = load_bits<U>(src, i, swapped);
    V v;
    std::memcpy(&v, &u, sizeof(V));
    dst[i] = static_cast<float>(v);
  }
}

// n elements of type t from raw file bytes to float. Bools are 0 or 1.
void convert_elements(const unsigned char* src, element_type t, float* dst, long long n) {
  const bool s = t.swapped;
  switch (t.kind) {
    case 'f':
      if (t.width == 2) {
        for (long long i = 0; i < n; ++i) dst[i] = half_to_float(load_bits<uint16_t>(src, i, s));
      } else if (t.width == 4) {
        convert_run<float, uint32_t>(src, dst, n, s);
      } else {
        convert_run<double, uint64_t>(src, dst, n, s);
      }
      return;
    case 'i':
      if (t.width == 1) convert_run<int8_t, uint8_t>(src, dst, n, s);
      if (t.width == 2) convert_run<int16_t, uint16_t>(src, dst, n, s);
      if (t.width == 4) convert_run<int32_t, uint32_t>(src, dst, n, s);
      if (t.width == 8) convert_run<int64_t, uint64_t>(src, dst, n, s);
      return;
    case 'u':
      if (t.width == 1) convert_run<uint8_t, uint8_t>(src, dst, n, s);
      if (t.width == 2) convert_run<uint16_t, uint16_t>(src, dst, n, s);
      if (t.width == 4) convert_run<uint32_t, uint32_t>(src, dst, n, s);
      if (t.width == 8) convert_run<uint64_t, uint64_t>(src, dst, n, s);
      return;
    default:
      for (long long i = 0; i < n; ++i) dst[i] = src[i] != 0 ? 1.0f : 0.0f;
      return;
  }
}

// An open file with its length; every read is checked against what is left.
// The caller's progress callback: called from the thread that called the reader only, with
// the fraction of the elements (or of a compressed member's bytes) read so far.
struct read_progress {
  void (*fn)(void*, double) = nullptr;
  void* user = nullptr;
  std::thread::id caller = std::this_thread::get_id();
  // From any thread: reported when it is the caller's.
  void report(double fraction) const {
    if (fn != nullptr && std::this_thread::get_id() == caller) fn(user, fraction);
  }
};

class in_file {
 public:
  read_progress progress;
  ~in_file() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  // Empty on success, otherwise why the file cannot be read.
  std::string open(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return "no such file";
      return std::string("cannot open: ") + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "is a directory, not an array file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    fp_ = std::fopen(path.c_str(), "rb");
    if (fp_ == nullptr) return std::string("cannot open: ") + std::strerror(errno);
    size_ = full_ = static_cast<long long>(st.st_size);
    return std::string();
  }
  long long size() const { return size_; }
  long long length() const { return full_; }  // the file's, whatever the window
  long long left() const { return size_ - pos_; }
  long long pos() const { return pos_; }
  // Reads n bytes; false when the file ends first or the read fails.
  bool read(void* dst, long long n) {
    if (n > left()) return false;
    const size_t got = std::fread(dst, 1, static_cast<size_t>(n), fp_);
    pos_ += static_cast<long long>(got);
    return got == static_cast<size_t>(n);
  }
  // Reads count elements of type t into dst as float, in blocks on the host worker pool: each
  // block reads its own part of the file at its offset (pread), so the copy out of the page
  // cache (and the conversion) runs on every worker thread. float32 goes straight into dst.
  // With crc given, the CRC-32 of the elements' bytes is taken on as they are read (each block's
  // own, joined in order at the end).
  bool read_floats(float* dst, element_type t, long long count, unsigned* crc = nullptr) {
    const int width = t.width;
    if (count > left() / width) return false;
    std::atomic<bool> ok{true};
    const int fd = fileno(fp_);
    const long long at = pos_;
    const long long blocks = (count + block_elements - 1) / block_elements;
    std::vector<unsigned> block_crc(crc != nullptr ? static_cast<size_t>(blocks) : 0);
    std::atomic<long long> done_blocks{0};
    const bool ran = exec::run_blocks_of(blocks, [&](unsigned long long b) {
      const long long lo = static_cast<long long>(b) * block_elements;
      const long long n = count - lo < block_elements ? count - lo : block_elements;
      bool good = true;
      unsigned c = 0;
      if (t.plain_float()) {
        good = read_at(fd, dst + lo, n * 4, at + lo * 4);
        if (good && crc != nullptr) {
          c = crc32_update(0, reinterpret_cast<const unsigned char*>(dst + lo),
                           static_cast<size_t>(n) * 4);
        }
      } else {
        unsigned char chunk[32768];
        const long long per = static_cast<long long>(sizeof chunk) / width;
        for (long long done = 0; good && done < n; done += per) {
          const long long k = n - done < per ? n - done : per;
          good = read_at(fd, chunk, k * width, at + (lo + done) * width);
          if (good) convert_elements(chunk, t, dst + lo + done, k);
          if (good && crc != nullptr) c = crc32_update(c, chunk, static_cast<size_t>(k * width));
        }
      }
      if (crc != nullptr) block_crc[b] = c;
      if (!good) ok.store(false);
      progress.report(static_cast<double>(done_blocks.fetch_add(1) + 1) / blocks);
    });
    for (long long b = 0; b < static_cast<long long>(block_crc.size()); ++b) {
      const long long n =
          count - b * block_elements < block_elements ? count - b * block_elements : block_elements;
      *crc = crc32_combine(*crc, block_crc[b], static_cast<unsigned long long>(n * width));
    }
    // The stream goes on after the elements (its buffer is dropped by the seek).
    pos_ += count * width;
    return ran && ok.load() && fseeko(fp_, static_cast<off_t>(pos_), SEEK_SET) == 0;
  }
  // Reads the s[0] * s[1] * s[2] elements of an array stored in Fortran order (element (i, j, k)
  // at i + s[0] (j + s[1] k), i fastest) into dst in C order (k fastest), as float. The file is
  // read in pieces of up to 16 planes of k by a range of j (by a range of i when the i axis alone
  // is that long), each into a buffer of its worker and transposed from there, so no second copy
  // of the array is held: the buffers take at most a few MiB per worker thread. 16 values of k,
  // a cache line of float, are written to each row of dst at a time. With crc given, the CRC-32
  // of the elements' bytes is taken on: each run of the file read gets its own, and the runs'
  // are joined in file order at the end.
  bool read_floats_fortran_order(float* dst, element_type t, const long long s[3],
                                 unsigned* crc = nullptr) {
    const long long count = s[0] * s[1] * s[2];
    const int width = t.width;
    if (count > left() / width) return false;
    if (count == 0) return true;
    constexpr long long planes = 16, piece_elements = 1 << 18, max_run = 1 << 14;
    const long long ni = s[0] < max_run ? s[0] : max_run;
    long long nj = 1;
    if (ni == s[0]) {
      nj = piece_elements / (ni * planes);
      nj = nj < 1 ? 1 : nj > s[1] ? s[1] : nj;
    }
    const long long bi = (s[0] + ni - 1) / ni, bj = (s[1] + nj - 1) / nj;
    const long long pieces = bi * bj * ((s[2] + planes - 1) / planes);
    const size_t buffer = static_cast<size_t>(ni * nj * planes);
    std::atomic<long long> next{0};
    std::atomic<bool> ok{true};
    const int fd = fileno(fp_);
    const long long at = pos_;
    const long long workers = exec::pool_threads() < pieces ? exec::pool_threads() : pieces;
    struct run_crc {
      long long first = 0, bytes = 0;
      unsigned crc = 0;
    };
    std::vector<run_crc> runs(crc != nullptr ? static_cast<size_t>(pieces * planes) : 0);
    std::atomic<long long> done_pieces{0};
    // One block per worker, each taking pieces in turn, so each allocates its buffers once.
    const bool ran =
        exec::run_blocks_of(static_cast<unsigned long long>(workers), [&](unsigned long long) {
          std::vector<float> values(buffer);
          std::vector<unsigned char> bytes(t.plain_float() ? 0 : buffer * width);
          for (long long p = next.fetch_add(1); p < pieces && ok.load(); p = next.fetch_add(1)) {
            const long long i0 = p % bi * ni, j0 = p / bi % bj * nj, k0 = p / (bi * bj) * planes;
            const long long ci = s[0] - i0 < ni ? s[0] - i0 : ni;
            const long long cj = s[1] - j0 < nj ? s[1] - j0 : nj;
            const long long ck = s[2] - k0 < planes ? s[2] - k0 : planes;
            // values[(kk cj + jj) ci + ii] = element (i0 + ii, j0 + jj, k0 + kk). A piece spans
            // the whole i axis or one row of j, so its part of each plane is one run of the file.
            bool good = true;
            for (long long kk = 0; good && kk < ck; ++kk) {
              const long long first = i0 + s[0] * (j0 + s[1] * (k0 + kk)), into = kk * cj * ci;
              unsigned char* raw = t.plain_float()
                                       ? reinterpret_cast<unsigned char*>(values.data() + into)
                                       : bytes.data() + into * width;
              good = read_at(fd, raw, ci * cj * width, at + first * width);
              if (good && crc != nullptr) {
                runs[static_cast<size_t>(p * planes + kk)] = {
                    first, ci * cj * width,
                    crc32_update(0, raw, static_cast<size_t>(ci * cj * width))};
              }
            }
            if (!good) {
              ok.store(false);
              break;
            }
            if (!t.plain_float()) convert_elements(bytes.data(), t, values.data(), ci * cj * ck);
            // In tiles of 16 values of i by the ck values of k: the tile's 16 runs of i are read
            // into a local tile, whose columns then go into 16 rows of dst.
            for (long long ii0 = 0; ii0 < ci; ii0 += 16) {
              const long long ti = ci - ii0 < 16 ? ci - ii0 : 16;
              for (long long jj = 0; jj < cj; ++jj) {
                float tile[planes][16];
                for (long long kk = 0; kk < ck; ++kk) {
                  const float* src = values.data() + (kk * cj + jj) * ci + ii0;
                  for (long long ii = 0; ii < ti; ++ii) tile[kk][ii] = src[ii];
                }
                float* row = dst + ((i0 + ii0) * s[1] + j0 + jj) * s[2] + k0;
                for (long long ii = 0; ii < ti; ++ii, row += s[1] * s[2]) {
                  for (long long kk = 0; kk < ck; ++kk) row[kk] = tile[kk][ii];
                }
              }
            }
            progress.report(static_cast<double>(done_pieces.fetch_add(1) + 1) / pieces);
          }
        });
    if (crc != nullptr && ran && ok.load()) {
      // Pieces of fewer than 16 planes (at the end of k) leave entries unused, with no bytes.
      std::sort(runs.begin(), runs.end(),
                [](const run_crc& a, const run_crc& b) { return a.first < b.first; });
      for (const run_crc& r : runs) {
        if (r.bytes > 0) {
          *crc = crc32_combine(*crc, r.crc, static_cast<unsigned long long>(r.bytes));
        }
      }
    }
    pos_ += count * width;
    return ran && ok.load() && fseeko(fp_, static_cast<off_t>(pos_), SEEK_SET) == 0;
  }
  // Reads n bytes at offset at, leaving the position as it is; false past the end or on an
  // error.
  bool read_at(void* dst, long long n, long long at) {
    if (at < 0 || n < 0 || at > full_ || n > full_ - at) return false;
    return read_at(fileno(fp_), dst, n, at);
  }
  // Moves to offset at and ends the file at end (at <= end <= the file's length): what follows
  // is read as if the file were the bytes up to end (a member of an archive).
  bool window(long long at, long long end) {
    if (at < 0 || at > end || end > full_) return false;
    if (fseeko(fp_, static_cast<off_t>(at), SEEK_SET) != 0) return false;
    pos_ = at;
    size_ = end;
    return true;
  }
  bool skip(long long n) {
    if (n > left()) return false;
    if (fseeko(fp_, static_cast<off_t>(pos_ + n), SEEK_SET) != 0) return false;
    pos_ += n;
    return true;
  }

 private:
  // Elements a block of read_floats reads: 1 MiB of float32.
  static constexpr long long block_elements = 1 << 18;
  // Reads n bytes at offset at of fd into dst; false on an error or an early end of file.
  static bool read_at(int fd, void* dst, long long n, long long at) {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
      const ssize_t got = pread(fd, p, static_cast<size_t>(n), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      at += got;
      n -= got;
    }
    return true;
  }
  FILE* fp_ = nullptr;
  long long size_ = 0;  // the end of what is read (the file's length, or a window's end)
  long long full_ = 0;  // the file's length
  long long pos_ = 0;
};

// Largest element count accepted: its bytes as float64 must fit a signed size.
constexpr long long max_elements = INT64_MAX / 8;

// The element count of a shape, or -1 when the product of its non-zero extents is past
// max_elements (as numpy refuses such a shape even with an extent of 0, so that callers may
// multiply the extents of any shape the reader gives).
long long checked_count(const long long* dims, int ndim) {
  long long n = 1;
  bool empty = false;
  for (int i = 0; i < ndim; ++i) {
    if (dims[i] == 0) {
      empty = true;
      continue;
    }
    if (__builtin_mul_overflow(n, dims[i], &n) || n > max_elements) return -1;
  }
  return empty ? 0 : n;
}

std::string shape_text(const long long* dims, int ndim) {
  std::string s = "(";
  for (int i = 0; i < ndim; ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(dims[i]);
  }
  return s + (ndim == 1 ? ",)" : ")");
}

bool allocate(ndarray3f* out, long long count, std::string* why) {
  // An array larger than the memory free now would end with the OOM killer (a deflated member
  // can hold gigabytes of zeros in a small file): refused with both figures. A small one is
  // let through unasked.
  const double bytes = static_cast<double>(sizeof(float)) * static_cast<double>(count);
  long long avail = -1;
  if (bytes > 32.0 * 1048576.0 && !util::room_for(bytes, &avail)) {
    char text[160];
    std::snprintf(text, sizeof text, " (%.2f GiB as float32, %.2f GiB of memory free)",
                  bytes / 1073741824.0, static_cast<double>(avail) / 1073741824.0);
    *why = "not enough memory for its " + std::to_string(count) + " elements" + text;
    return false;
  }
  try {
    // Sized without being written (values is default-initialised), then its pages mapped in
    // on the worker pool: the reads that fill it copy into memory that is there already.
    out->values.resize(static_cast<size_t>(count));
    util::prefault_for_writing(out->values.data(), sizeof(float) * static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    *why = "not enough memory for its " + std::to_string(count) + " elements";
    return false;
  }
  return true;
}

// Reads count elements of type t into out->values as float (taking their bytes' CRC-32 on into
// *crc when crc is given).
bool read_elements(in_file* f, element_type t, long long count, ndarray3f* out, std::string* why,
                   unsigned* crc) {
  if (!allocate(out, count, why)) return false;
  const bool ok = f->read_floats(out->values.data(), t, count, crc);
  if (!ok) *why = "read failed";
  return ok;
}

// The parts of a .npy header dictionary the reader needs.
struct npy_header {
  std::string descr;
  bool descr_is_string = false;
  bool fortran_order = false;
  std::vector<long long> shape;
  bool has_descr = false, has_order = false, has_shape = false;
};

// A parser of the Python literal dictionary of a .npy header: string keys; values that are
// strings, True/False or tuples of non-negative integers (anything else is skipped as text).
class header_parser {
 public:
  explicit header_parser(const std::string& s) : s_(s) {}

  bool parse(npy_header* h, std::string* why) {
    space();
    if (!take('{')) return fail(why, "does not start with '{'");
    for (;;) {
      space();
      if (take('}')) return true;
      std::string key;
      if (!string(&key)) return fail(why, "has a key that is not a string");
      space();
      if (!take(':')) return fail(why, "misses ':' after '" + key + "'");
      space();
      if (key == "descr") {
        h->has_descr = true;
        h->descr_is_string = string(&h->descr);
        if (!h->descr_is_string && !skip_value()) return fail(why, "has an unreadable 'descr'");
      } else if (key == "fortran_order") {
        h->has_order = true;
        if (word("True")) {
          h->fortran_order = true;
        } else if (!word("False")) {
          return fail(why, "has a 'fortran_order' that is neither True nor False");
        }
      } else if (key == "shape") {
        h->has_shape = true;
        if (!tuple(&h->shape)) return fail(why, "has a 'shape' that is not a tuple of sizes");
      } else if (!skip_value()) {
        return fail(why, "has an unreadable value for '" + key + "'");
      }
      space();
      if (take(',')) continue;
      space();
      if (take('}')) return true;
      return fail(why, "misses ',' or '}' after '" + key + "'");
    }
  }

 private:
  bool fail(std::string* why, const std::string& what) {
    *why = "has a malformed .npy header: it " + what;
    return false;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    const size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool string(std::string* out) {
    if (i_ >= s_.size() || (s_[i_] != '\'' && s_[i_] != '"')) return false;
    const char q = s_[i_++];
    const size_t end = s_.find(q, i_);
    if (end == std::string::npos) return false;
    *out = s_.substr(i_, end - i_);
    i_ = end + 1;
    return true;
  }
  bool tuple(std::vector<long long>* out) {
    if (!take('(')) return false;
    for (;;) {
      space();
      if (take(')')) return true;
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
      long long v = 0;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        // A size past 2^63 saturates: it is refused as too large later.
        if (__builtin_mul_overflow(v, 10LL, &v) || __builtin_add_overflow(v, s_[i_] - '0', &v)) {
          v = INT64_MAX;
        }
        ++i_;
      }
      // Python 2 wrote long integers with a trailing L.
      take('L');
      out->push_back(v);
      space();
      if (take(')')) return true;
      if (!take(',')) return false;
    }
  }
  // Skips a value of a key the reader does not use, up to the next ',' or '}' at its level.
  bool skip_value() {
    int depth = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\'' || c == '"') {
        std::string ignored;
        if (!string(&ignored)) return false;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') {
        if (depth == 0) return true;
        --depth;
      }
      if (c == ',' && depth == 0) return true;
      ++i_;
    }
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// The array a .npy header describes: its dictionary parsed and checked (keys, dtype, a 3-d
// shape whose size is in range). When the array has another number of dimensions, *other_ndim
// (when not null) is set besides the message.
bool npy_layout(const std::string& text, npy_header* h, element_type* type, long long* count,
                std::string* why, bool* other_ndim) {
  if (!header_parser(text).parse(h, why)) return false;
  if (!h->has_descr || !h->has_order || !h->has_shape) {
    *why = "has a malformed .npy header: 'descr', 'fortran_order' or 'shape' is missing";
    return false;
  }
  if (!h->descr_is_string || !parse_dtype(h->descr, type)) {
    *why = "has dtype " +
           (h->descr_is_string ? "'" + h->descr + "'" : std::string("(structured)")) +
           "; a float (16, 32 or 64 bits), integer (8 to 64 bits) or bool dtype is needed";
    return false;
  }
  const int ndim = static_cast<int>(h->shape.size());
  if (ndim != 3) {
    *why = "holds a " + std::to_string(ndim) + "-d array of shape " +
           shape_text(h->shape.data(), ndim) + "; a 3-d array is needed";
    if (other_ndim != nullptr) *other_ndim = true;
    return false;
  }
  *count = checked_count(h->shape.data(), 3);
  if (*count < 0) {
    *why = "has shape " + shape_text(h->shape.data(), 3) + ", too large to read";
    return false;
  }
  return true;
}

// The length of a .npy header from the preamble's first n bytes (the magic string already
// checked): the header's length and the preamble's (10 or 12 bytes), 0 when more bytes are
// needed, -1 (why set) for a version that is not read.
long long npy_header_length(const unsigned char* pre, size_t n, long long* prefix,
                            std::string* why) {
  if (n < 8) return 0;
  const int major = pre[6], minor = pre[7];
  if (major == 1) {
    if (n < 10) return 0;
    *prefix = 10;
    return pre[8] | (pre[9] << 8);
  }
  if (major == 2 || major == 3) {
    if (n < 12) return 0;
    *prefix = 12;
    return static_cast<long long>(pre[8]) | (static_cast<long long>(pre[9]) << 8) |
           (static_cast<long long>(pre[10]) << 16) | (static_cast<long long>(pre[11]) << 24);
  }
  *why = "has .npy format version " + std::to_string(major) + "." + std::to_string(minor) +
         " (versions 1, 2 and 3 are read)";
  return -1;
}

// With crc given (a stored member of an archive), the CRC-32 of every byte up to the end of
// the file or window is left in *crc.
bool read_npy(in_file* f, ndarray3f* out, std::string* why, bool* other_ndim = nullptr,
              unsigned* crc = nullptr) {
  unsigned char pre[12];
  long long prefix = 0;
  if (!f->read(pre, 8)) {
    *why = "is truncated: it ends inside the .npy preamble";
    return false;
  }
  if (npy_header_length(pre, 8, &prefix, why) < 0) return false;
  const size_t full = pre[6] == 1 ? 10 : 12;
  if (!f->read(pre + 8, static_cast<long long>(full - 8))) {
    *why = "is truncated: it ends inside the .npy preamble";
    return false;
  }
  const long long header_len = npy_header_length(pre, full, &prefix, why);
  if (header_len > f->left()) {
    *why = "is truncated: its .npy header is " + std::to_string(header_len) +
           " bytes long, the file holds " + std::to_string(f->left()) + " more";
    return false;
  }
  std::string text(static_cast<size_t>(header_len), '\0');
  if (header_len > 0 && !f->read(&text[0], header_len)) {
    *why = "read failed";
    return false;
  }
  npy_header h;
  element_type type;
  long long count = 0;
  if (!npy_layout(text, &h, &type, &count, why, other_ndim)) return false;
  const int width = type.width;
  if (count > f->left() / width) {
    *why = "is truncated: shape " + shape_text(h.shape.data(), 3) + " needs " +
           std::to_string(count) + " elements of " + std::to_string(width) +
           " bytes, the file holds " + std::to_string(f->left()) + " bytes of data";
    return false;
  }
  for (int i = 0; i < 3; ++i) out->shape[i] = h.shape[i];
  if (crc != nullptr) {
    *crc = crc32_update(0, pre, full);
    *crc = crc32_update(*crc, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  if (!h.fortran_order) {
    if (!read_elements(f, type, count, out, why, crc)) return false;
  } else {
    // Fortran order (numpy saves a transposed array so): the file holds the array with its
    // first axis fastest; it is transposed into C order as it is read.
    if (!allocate(out, count, why)) return false;
    if (!f->read_floats_fortran_order(out->values.data(), type, out->shape, crc)) {
      *why = "read failed";
      return false;
    }
  }
  // Bytes after the elements (none in numpy's files) count towards the CRC too.
  if (crc != nullptr) {
    unsigned char rest[65536];
    while (f->left() > 0) {
      const long long n = f->left() < static_cast<long long>(sizeof rest) ? f->left() : sizeof rest;
      if (!f->read(rest, n)) {
        *why = "read failed";
        return false;
      }
      *crc = crc32_update(*crc, rest, static_cast<size_t>(n));
    }
  }
  return true;
}

// .npz archives (numpy's savez and savez_compressed): zip archives of .npy members, stored or
// deflated, with ZIP64 records for large members. The first member that holds a 3-d array is
// read.

uint64_t le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

struct zip_member {
  std::string name;
  unsigned flags = 0, method = 0;
  uint32_t crc = 0;
  long long compressed = 0, size = 0, local = 0;
};

// The members of the zip archive f, from its central directory.
bool zip_directory(in_file* f, std::vector<zip_member>* members, std::string* why) {
  // The end-of-central-directory record: 22 bytes and a comment of up to 65535 at the end.
  const long long n = f->length();
  const long long tail_len = n < 65557 ? n : 65557;
  std::vector<unsigned char> tail(static_cast<size_t>(tail_len));
  if (!f->read_at(tail.data(), tail_len, n - tail_len)) {
    *why = "read failed";
    return false;
  }
  long long eocd = -1;
  for (long long k = tail_len - 22; k >= 0; --k) {
    const unsigned char* p = tail.data() + k;
    if (le(p, 4) == 0x06054b50u && k + 22 + static_cast<long long>(le(p + 20, 2)) == tail_len) {
      eocd = k;
      break;
    }
  }
  if (eocd < 0) {
    *why = "is not a readable zip archive: its end record is missing (truncated?)";
    return false;
  }
  const unsigned char* e = tail.data() + eocd;
  if (le(e + 4, 2) != 0 || le(e + 6, 2) != 0) {
    *why = "is a zip archive split over several files, which is not read";
    return false;
  }
  uint64_t entries = le(e + 10, 2), cd_size = le(e + 12, 4), cd_offset = le(e + 16, 4);
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
    // ZIP64: a locator just before the end record gives the ZIP64 end record.
    unsigned char loc[20], z[56];
    const long long at = n - tail_len + eocd - 20;
    if (at < 0 || !f->read_at(loc, 20, at) || le(loc, 4) != 0x07064b50u ||
        !f->read_at(z, 56,
                    le(loc + 8, 8) > INT64_MAX ? -1LL : static_cast<long long>(le(loc + 8, 8))) ||
        le(z, 4) != 0x06064b50u) {
      *why = "is not a readable zip archive: its ZIP64 end record is missing or damaged";
      return false;
    }
    entries = le(z + 32, 8);
    cd_size = le(z + 40, 8);
    cd_offset = le(z + 48, 8);
  }
  if (cd_offset > static_cast<uint64_t>(n) || cd_size > static_cast<uint64_t>(n) - cd_offset ||
      entries > cd_size / 46) {
    *why = "is not a readable zip archive: its central directory lies outside the file";
    return false;
  }
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (!f->read_at(cd.data(), static_cast<long long>(cd_size), static_cast<long long>(cd_offset))) {
    *why = "read failed";
    return false;
  }
  size_t at = 0;
  for (uint64_t k = 0; k < entries; ++k) {
    const unsigned char* p = cd.data() + at;
    if (cd.size() - at < 46 || le(p, 4) != 0x02014b50u) {
      *why = "is not a readable zip archive: its central directory is damaged";
      return false;
    }
    const size_t name_len = le(p + 28, 2), extra_len = le(p + 30, 2), comment_len = le(p + 32, 2);
    if (cd.size() - at - 46 < name_len + extra_len + comment_len) {
      *why = "is not a readable zip archive: its central directory is damaged";
      return false;
    }
    zip_member m;
    m.flags = static_cast<unsigned>(le(p + 8, 2));
    m.method = static_cast<unsigned>(le(p + 10, 2));
    m.crc = static_cast<uint32_t>(le(p + 16, 4));
    uint64_t compressed = le(p + 20, 4), size = le(p + 24, 4), local = le(p + 42, 4);
    m.name.assign(reinterpret_cast<const char*>(p + 46), name_len);
    // The ZIP64 extra field holds, in this order, the values saturated above.
    const unsigned char* x = p + 46 + name_len;
    for (size_t q = 0; q + 4 <= extra_len;) {
      const size_t id = le(x + q, 2), len = le(x + q + 2, 2);
      if (q + 4 + len > extra_len) break;
      if (id == 1) {
        const unsigned char* v = x + q + 4;
        size_t used = 0;
        for (uint64_t* field : {&size, &compressed, &local}) {
          if (*field != 0xFFFFFFFFu) continue;
          if (used + 8 > len) break;
          *field = le(v + used, 8);
          used += 8;
        }
      }
      q += 4 + len;
    }
    if (compressed > static_cast<uint64_t>(n) || local > static_cast<uint64_t>(n) ||
        size > static_cast<uint64_t>(INT64_MAX)) {
      *why = "is not a readable zip archive: member '" + m.name + "' lies outside the file";
      return false;
    }
    m.compressed = static_cast<long long>(compressed);
    m.size = static_cast<long long>(size);
    m.local = static_cast<long long>(local);
    members->push_back(m);
    at += 46 + name_len + extra_len + comment_len;
  }
  return true;
}

// Where member m's data starts (after its local header), or -1.
long long member_data(in_file* f, const zip_member& m) {
  unsigned char h[30];
  if (!f->read_at(h, 30, m.local) || le(h, 4) != 0x04034b50u) return -1;
  const long long at = m.local + 30 + static_cast<long long>(le(h + 26, 2) + le(h + 28, 2));
  return at <= f->length() && m.compressed <= f->length() - at ? at : -1;
}

// A deflated .npy member, decoded as it is read: its header parsed from the first bytes out,
// its elements converted (and for Fortran order transposed) into out as they come, its CRC-32
// checked at the end.
bool read_deflated_npy(in_file* f, const zip_member& m, long long data, ndarray3f* out,
                       std::string* why, bool* other_ndim) {
  long long read_pos = data;
  const long long read_end = data + m.compressed;
  const auto source = [&](unsigned char* buf, long long max) -> long long {
    const long long n = read_end - read_pos < max ? read_end - read_pos : max;
    if (n > 0 && !f->read_at(buf, n, read_pos)) return -1;
    read_pos += n;
    if (m.compressed > 0) f->progress.report(static_cast<double>(read_pos - data) / m.compressed);
    return n;
  };
  std::string head;  // the preamble and header, until parsed
  bool parsed = false;
  npy_header h;
  element_type type;
  long long count = 0, next = 0, header_bytes = 0;
  unsigned char carry[8];
  int carried = 0;
  std::vector<float> scratch;
  uint32_t crc = 0;
  unsigned long long total = 0;
  bool failed = false;
  // Elements next .. next + k of the array (file order) from k complete elements at src.
  const auto take = [&](const unsigned char* src, long long k) {
    if (!h.fortran_order) {
      convert_elements(src, type, out->values.data() + next, k);
    } else {
      scratch.resize(static_cast<size_t>(k));
      convert_elements(src, type, scratch.data(), k);
      const long long s0 = out->shape[0], s1 = out->shape[1], s2 = out->shape[2];
      long long i = next % s0, j = next / s0 % s1, kk = next / (s0 * s1);
      for (long long e = 0; e < k; ++e) {
        out->values[static_cast<size_t>((i * s1 + j) * s2 + kk)] = scratch[static_cast<size_t>(e)];
        if (++i == s0) {
          i = 0;
          if (++j == s1) {
            j = 0;
            ++kk;
          }
        }
      }
    }
    next += k;
  };
  const auto sink = [&](const unsigned char* p, size_t n) -> bool {
    crc = crc32_update(crc, p, n);
    total += n;
    if (total > static_cast<unsigned long long>(m.size)) {
      *why = "is damaged: member '" + m.name + "' decodes to more than its recorded size";
      failed = true;
      return false;
    }
    if (!parsed) {
      const size_t want = 12 + (size_t(1) << 20);  // headers of up to 1 MiB are read
      const size_t k = n < want - head.size() ? n : want - head.size();
      head.append(reinterpret_cast<const char*>(p), k);
      long long prefix = 0;
      const unsigned char* u = reinterpret_cast<const unsigned char*>(head.data());
      if (head.size() >= 6 && std::memcmp(u, "\x93NUMPY", 6) != 0) {
        *why = "has member '" + m.name + "' that is not a .npy file";
        failed = true;
        return false;
      }
      const long long len = npy_header_length(u, head.size(), &prefix, why);
      if (len < 0) {
        *why = "has member '" + m.name + "' that " + *why;
        failed = true;
        return false;
      }
      if (len == 0 || static_cast<long long>(head.size()) < prefix + len) {
        if (head.size() < want) return true;  // more to come
        *why = "has member '" + m.name + "' whose .npy header is longer than 1 MiB";
        failed = true;
        return false;
      }
      header_bytes = prefix + len;
      if (!npy_layout(head.substr(static_cast<size_t>(prefix), static_cast<size_t>(len)), &h, &type,
                      &count, why, other_ndim)) {
        *why = "has member '" + m.name + "' that " + *why;
        failed = true;
        return false;
      }
      // The member's recorded size must be the header and the elements, which also bounds
      // what is allocated by what the archive says it holds.
      if (m.size - header_bytes != count * type.width) {
        *why = "is damaged: member '" + m.name + "' records " + std::to_string(m.size) +
               " bytes, its header and shape " + shape_text(h.shape.data(), 3) + " make " +
               std::to_string(header_bytes + count * type.width);
        failed = true;
        return false;
      }
      for (int a = 0; a < 3; ++a) out->shape[a] = h.shape[a];
      if (!allocate(out, count, why)) {
        failed = true;
        return false;
      }
      parsed = true;
      // The part of this piece after the header is element data.
      const size_t used = static_cast<size_t>(header_bytes) - (head.size() - k);
      p += used;
      n -= used;
      head.clear();
    }
    const int w = type.width;
    if (carried > 0) {
      const size_t k = n < static_cast<size_t>(w - carried) ? n : static_cast<size_t>(w - carried);
      std::memcpy(carry + carried, p, k);
      carried += static_cast<int>(k);
      p += k;
      n -= k;
      if (carried < w) return true;
      take(carry, 1);
      carried = 0;
    }
    const long long whole = static_cast<long long>(n) / w;
    if (whole > 0) take(p, whole);
    carried = static_cast<int>(n - static_cast<size_t>(whole) * w);
    std::memcpy(carry, p + whole * w, static_cast<size_t>(carried));
    return true;
  };
  const inflate_result r = inflate_raw(source, sink);
  if (failed) return false;
  if (r != inflate_ok) {
    *why = r == inflate_read_error
               ? std::string("read failed")
               : "is damaged: member '" + m.name + "' is not a valid " + "deflate stream" +
                     (r == inflate_truncated ? " (it ends too soon)" : "");
    return false;
  }
  if (!parsed || total != static_cast<unsigned long long>(m.size) || next != count) {
    *why = "is damaged: member '" + m.name + "' decodes to " + std::to_string(total) +
           " bytes, its record says " + std::to_string(m.size);
    return false;
  }
  if (crc != m.crc) {
    *why = "is damaged: member '" + m.name + "' fails its CRC-32 check";
    return false;
  }
  return true;
}

bool read_npz(in_file* f, ndarray3f* out, std::string* why) {
  std::vector<zip_member> members;
  if (!zip_directory(f, &members, why)) return false;
  int arrays = 0;
  for (const zip_member& m : members) {
    if (m.name.size() < 4 || m.name.compare(m.name.size() - 4, 4, ".npy") != 0) continue;
    ++arrays;
    if (m.flags & 1u) {
      *why = "has member '" + m.name + "' encrypted, which is not read";
      return false;
    }
    if (m.method != 0 && m.method != 8) {
      *why = "has member '" + m.name + "' compressed with method " + std::to_string(m.method) +
             " (stored and deflated members are read)";
      return false;
    }
    const long long data = member_data(f, m);
    if (data < 0) {
      *why = "is not a readable zip archive: member '" + m.name + "' lies outside the file";
      return false;
    }
    bool other_ndim = false;
    *out = ndarray3f();
    bool ok = false;
    if (m.method == 0) {
      if (m.compressed != m.size) {
        *why = "is damaged: stored member '" + m.name + "' records two sizes";
        return false;
      }
      if (!f->window(data, data + m.size)) {
        *why = "read failed";
        return false;
      }
      unsigned char magic[6];
      if (!f->read(magic, 6) || std::memcmp(magic, "\x93NUMPY", 6) != 0) {
        *why = "has member '" + m.name + "' that is not a .npy file";
        return false;
      }
      unsigned crc = 0;
      ok = f->window(data, data + m.size) && read_npy(f, out, why, &other_ndim, &crc);
      if (!ok && !other_ndim) *why = "has member '" + m.name + "' that " + *why;
      if (ok && crc != m.crc) {
        *why = "is damaged: member '" + m.name + "' fails its CRC-32 check";
        *out = ndarray3f();
        return false;
      }
    } else {
      ok = read_deflated_npy(f, m, data, out, why, &other_ndim);
    }
    if (ok) return true;
    if (!other_ndim) return false;
  }
  *why = arrays == 0 ? std::string("is a zip archive with no .npy member")
                     : "holds no 3-d array (" + std::to_string(arrays) +
                           (arrays == 1 ? " array" : " arrays") + " of other dimensions)";
  return false;
}

bool read_records(in_file* f, ndarray3f* out, std::string* why) {
  for (int record = 1;; ++record) {
    const std::string name = "record " + std::to_string(record);
    if (f->left() == 0) {
      *why = record == 1 ? std::string("is empty")
                         : "holds no 3-d record (" + std::to_string(record - 1) +
                               " records of other dimensions; elements are read as float32)";
      return false;
    }
    int32_t ndim = 0;
    if (!f->read(&ndim, 4)) {
      *why = "is truncated: it ends inside the header of " + name;
      return false;
    }
    // No writer makes records of more dimensions than numpy allows (64): such a count means the
    // file is something else.
    if (ndim < 0 || ndim > 64) {
      *why = "is neither a .npy file nor a file of fwrite_ndarray records (" + name + " claims " +
             std::to_string(ndim) + " dimensions)";
      return false;
    }
    if (static_cast<long long>(ndim) * 4 > f->left()) {
      *why = "is truncated: " + name + " claims " + std::to_string(ndim) +
             " dimensions, the file ends first";
      return false;
    }
    std::vector<long long> dims(static_cast<size_t>(ndim));
    bool negative = false, zero = false;
    for (int i = 0; i < ndim; ++i) {
      int32_t d = 0;
      if (!f->read(&d, 4)) {
        *why = "read failed";
        return false;
      }
      dims[i] = d;
      negative = negative || d < 0;
      zero = zero || d == 0;
    }
    // The writer's rule: a record of no dimensions holds no elements; a negative extent or an
    // extent of 0 stands for an empty record, whatever the other extents are (the 3-d record
    // read has int32 extents, whose products cannot overflow).
    long long count = 0;
    if (ndim > 0 && !negative && !zero) {
      count = checked_count(dims.data(), ndim);
      if (count < 0) {
        *why = name + " has shape " + shape_text(dims.data(), ndim) + ", too large to read";
        return false;
      }
    }
    if (count > f->left() / 4) {
      *why = "is truncated: " + name + " of shape " + shape_text(dims.data(), ndim) + " needs " +
             std::to_string(count * 4) + " bytes, the file holds " + std::to_string(f->left()) +
             " more";
      return false;
    }
    if (ndim != 3) {
      if (!f->skip(count * 4)) {
        *why = "read failed";
        return false;
      }
      continue;
    }
    if (negative) {
      *why = name + " has shape " + shape_text(dims.data(), 3) + " with a negative extent";
      return false;
    }
    for (int i = 0; i < 3; ++i) out->shape[i] = dims[i];
    return read_elements(f, element_type(), count, out, why, nullptr);
  }
}

}  // namespace

bool read_ndarray3f(const std::string& path, ndarray3f* out, std::string* error) {
  return read_ndarray3f(path, out, error, nullptr, nullptr);
}

bool read_ndarray3f(const std::string& path, ndarray3f* out, std::string* error,
                    void (*progress)(void* user, double fraction), void* user) {
  *out = ndarray3f();
  std::string why;
  in_file f;
  f.progress.fn = progress;
  f.progress.user = user;
  why = f.open(path);
  bool ok = why.empty();
  if (ok) {
    char magic[6] = {0};
    const bool got = f.size() >= 6 && f.read(magic, 6);
    const bool npy = got && std::memcmp(magic, "\x93NUMPY", 6) == 0;
    const bool zip = got && (std::memcmp(magic, "PK\x03\x04", 4) == 0 ||
                             std::memcmp(magic, "PK\x05\x06", 4) == 0);
    if (!f.skip(-f.pos())) {
      ok = false;
      why = "read failed";
    } else {
      ok = npy   ? read_npy(&f, out, &why)
           : zip ? read_npz(&f, out, &why)
                 : read_records(&f, out, &why);
    }
  }
  if (!ok) {
    *out = ndarray3f();
    *error = path + ": " + why;
  } else {
    f.progress.report(1.0);
  }
  return ok;
}

}  // namespace zazavid
