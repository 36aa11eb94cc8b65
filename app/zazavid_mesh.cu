// zazavid_mesh: meshes the level set of a built-in field or of an array file into a watertight
// triangle mesh, prints what the mesh check finds and the cost of each stage, and writes the
// mesh (STL or PLY) and a shaded preview (PNG) when asked. See usage_text below.
//
// Every argument and output path is checked before any work starts; bad input gets one message
// on standard error, exit status 2 and no output file.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zazavid/array/ndarray_reader.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

namespace fls = zazavid::fractallevelset;

const char* const usage_text =
    "usage: zazavid_mesh FIELD [--n N | --n NX NY NZ] [--box X0 Y0 Z0 X1 Y1 Z1] [--iso V]\n"
    "                    [-o FILE.stl|FILE.ply] [--ascii] [--threads K] [--preview FILE.png]\n"
    "\n"
    "Meshes the surface where FIELD equals the iso value (values below it are inside; values\n"
    "at or above it and NaN are outside) and prints the cells, triangles and vertices, whether\n"
    "the mesh is closed, its area and enclosed volume, and the time and peak memory of each\n"
    "stage.\n"
    "\n"
    "FIELD is a built-in field (%s)\n"
    "or an array file: a .npy file (3-d, C or Fortran order; float16/32/64, int8 to int64,\n"
    "uint8 to uint64 or bool, read as float32), a .npz archive of numpy's savez or\n"
    "savez_compressed (its first 3-d array) or a file of fwrite_ndarray records (its\n"
    "first 3-d record, float32). An array of shape (Z, Y, X) holds the corner values of\n"
    "(X-1) x (Y-1) x (Z-1) cells, x fastest; its default box has cubic cells and longest\n"
    "side 1: [0, (X-1)/M] x [0, (Y-1)/M] x [0, (Z-1)/M], M the largest of X-1, Y-1, Z-1.\n"
    "When no value of the array lies on each side of the iso value (a 0/1 mask at iso 0),\n"
    "the mesh is empty and a note on standard error gives the values' range.\n"
    "\n"
    "  --n N, --n NX NY NZ      cells per axis of a built-in field (default 128)\n"
    "  --box X0 Y0 Z0 X1 Y1 Z1  the box (default: the field's own, or the one above)\n"
    "  --iso V                  iso value (default: the field's own; 0 for an array file)\n"
    "  -o FILE.stl|FILE.ply     write binary STL or binary PLY (indexed); without -o no mesh\n"
    "                           file is written\n"
    "  --ascii                  write ASCII STL instead (with -o FILE.stl)\n"
    "  --threads K              worker threads for host work (default: every usable CPU);\n"
    "                           with K above 1 and --preview, a binary mesh file is written\n"
    "                           on a thread of its own beside them, while the mesh is\n"
    "                           checked and drawn\n"
    "  --preview FILE.png       draw the mesh shaded into a PNG (900 x 900 pixels, a fixed\n"
    "                           view from the front right and above)\n"
    "  -h, --help               this text\n"
    "\n"
    "Bad input: one message on standard error, exit status 2, no file written.\n";

const int default_cells = 128;

// A refusal of the input: reported on standard error, exit status 2.
struct bad_input {
  std::string message;
};

[[noreturn]] void refuse(const std::string& message) { throw bad_input{message}; }

struct arguments {
  std::string field;
  bool have_n = false;
  long long n[3] = {default_cells, default_cells, default_cells};
  bool have_box = false;
  float box[6] = {0, 0, 0, 0, 0, 0};
  bool have_iso = false;
  float iso = 0.0f;
  std::string output;
  bool ascii = false;
  int threads = 0;
  std::string preview;
};

bool parse_integer(const char* s, long long* v) {
  if (*s == '\0' || std::isspace(static_cast<unsigned char>(*s))) return false;
  char* end = nullptr;
  errno = 0;
  const long long r = std::strtoll(s, &end, 10);
  if (*end != '\0') return false;
  *v = errno == ERANGE ? (r < 0 ? LLONG_MIN : LLONG_MAX) : r;
  return true;
}

// A finite float (a value past the float range is no number the mesher can use).
bool parse_float(const char* s, float* v) {
  if (*s == '\0' || std::isspace(static_cast<unsigned char>(*s))) return false;
  char* end = nullptr;
  const double r = std::strtod(s, &end);
  if (*end != '\0' || !std::isfinite(r) || std::fabs(r) > 3.4028234663852886e38) return false;
  *v = static_cast<float>(r);
  return true;
}

std::string extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string builtin_list() {
  std::string s;
  for (const char* const* n = fls::builtin_field_names(); *n != nullptr; ++n) {
    if (!s.empty()) s += ", ";
    s += *n;
  }
  return s;
}

bool is_builtin(const std::string& name) {
  for (const char* const* n = fls::builtin_field_names(); *n != nullptr; ++n) {
    if (name == *n) return true;
  }
  return false;
}

// Refuses a path the program could not create: a directory, or a missing or closed directory.
void check_writable(const std::string& path, const char* what) {
  if (path.empty()) refuse(std::string(what) + ": empty file name");
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    refuse(std::string("cannot write ") + what + " '" + path + "': it is a directory");
  }
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    refuse(std::string("cannot write ") + what + " '" + path + "': no directory '" + dir + "'");
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    refuse(std::string("cannot write ") + what + " '" + path + "': directory '" + dir +
           "' is not writable");
  }
}

arguments parse(int argc, char** argv) {
  arguments a;
  auto value = [&](int i, const char* option) -> const char* {
    if (i >= argc) refuse(std::string(option) + " needs a value");
    return argv[i];
  };
  auto cells = [&](const char* s) -> long long {
    long long v = 0;
    if (!parse_integer(s, &v)) refuse(std::string("--n: '") + s + "' is not a whole number");
    if (v <= 0) refuse(std::string("--n: the cells per axis must be at least 1, not ") + s);
    if (v > INT_MAX) {
      refuse(std::string("--n: ") + s + " cells per axis is past the limit of " +
             std::to_string(INT_MAX));
    }
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(usage_text, builtin_list().c_str());
      std::exit(0);
    } else if (arg == "--n") {
      a.have_n = true;
      a.n[0] = a.n[1] = a.n[2] = cells(value(i + 1, "--n"));
      long long ignored = 0;
      if (i + 2 < argc && parse_integer(argv[i + 2], &ignored)) {
        // --n NX NY NZ
        if (i + 3 >= argc || !parse_integer(argv[i + 3], &ignored)) {
          refuse("--n takes one value N or three values NX NY NZ");
        }
        a.n[1] = cells(argv[i + 2]);
        a.n[2] = cells(argv[i + 3]);
        i += 2;
      }
      ++i;
    } else if (arg == "--box") {
      for (int k = 0; k < 6; ++k) {
        if (i + 1 + k >= argc) refuse("--box needs six numbers X0 Y0 Z0 X1 Y1 Z1");
        if (!parse_float(argv[i + 1 + k], &a.box[k])) {
          refuse(std::string("--box needs six numbers X0 Y0 Z0 X1 Y1 Z1: '") + argv[i + 1 + k] +
                 "' is not a finite number");
        }
      }
      i += 6;
      a.have_box = true;
      const char axis[] = "xyz";
      for (int k = 0; k < 3; ++k) {
        if (a.box[k] == a.box[k + 3]) {
          refuse(std::string("--box has zero extent along ") + axis[k]);
        }
        if (a.box[k] > a.box[k + 3]) {
          refuse(std::string("--box is inverted along ") + axis[k] + " (" + axis[k] +
                 "1 must be greater than " + axis[k] + "0)");
        }
        if (!std::isfinite(a.box[k + 3] - a.box[k])) {
          refuse(std::string("--box: the extent along ") + axis[k] + " is too large");
        }
      }
    } else if (arg == "--iso") {
      const char* s = value(i + 1, "--iso");
      if (!parse_float(s, &a.iso)) refuse(std::string("--iso: '") + s + "' is not a finite number");
      a.have_iso = true;
      ++i;
    } else if (arg == "-o") {
      a.output = value(i + 1, "-o");
      if (a.output.empty()) refuse("-o needs a file name, not an empty one");
      ++i;
    } else if (arg == "--ascii") {
      a.ascii = true;
    } else if (arg == "--threads") {
      const char* s = value(i + 1, "--threads");
      long long k = 0;
      if (!parse_integer(s, &k))
        refuse(std::string("--threads: '") + s + "' is not a whole number");
      if (k < 1 || k > 4096) refuse(std::string("--threads: ") + s + " is not between 1 and 4096");
      a.threads = static_cast<int>(k);
      ++i;
    } else if (arg == "--preview") {
      a.preview = value(i + 1, "--preview");
      if (a.preview.empty()) refuse("--preview needs a file name, not an empty one");
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      refuse("unknown option '" + arg + "' (see --help)");
    } else if (a.field.empty()) {
      a.field = arg;
    } else {
      refuse("unexpected argument '" + arg + "' (one FIELD only; see --help)");
    }
  }
  if (a.field.empty()) refuse("no FIELD given (see --help)");
  if (!a.output.empty()) {
    const std::string e = extension(a.output);
    if (e.empty()) refuse("-o '" + a.output + "' has no extension (use .stl or .ply)");
    if (e != ".stl" && e != ".ply") {
      refuse("unknown output extension '" + e + "' of '" + a.output + "' (use .stl or .ply)");
    }
    if (a.ascii && e != ".stl") refuse("--ascii applies to STL output only");
    check_writable(a.output, "the mesh");
  } else if (a.ascii) {
    refuse("--ascii needs -o FILE.stl");
  }
  if (!a.preview.empty()) {
    if (extension(a.preview) != ".png") {
      refuse("--preview writes a PNG: '" + a.preview + "' does not end in .png");
    }
    check_writable(a.preview, "the preview");
    if (a.preview == a.output) refuse("-o and --preview name the same file");
  }
  return a;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory of the process (VmHWM), or -1 where /proc does not tell.
long long peak_bytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib < 0 ? -1 : kib * 1024;
}

// The progress bar: drawn on standard error only when it is a terminal, and only once the work
// has run for a second, so short runs and redirected output stay clean.
struct progress_bar {
  bool terminal = false;
  double start = 0;
  int shown = -1;
  const char* label = "meshing";  // the work the bar stands for: "reading", then "meshing"

  static void update(void* user, double fraction) {
    progress_bar* p = static_cast<progress_bar*>(user);
    if (!p->terminal || now() - p->start < 1.0) return;
    const int percent = static_cast<int>(std::fmin(std::fmax(fraction, 0.0), 1.0) * 100.0);
    if (percent == p->shown) return;
    p->shown = percent;
    char bar[41];
    for (int k = 0; k < 40; ++k) bar[k] = k < percent * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", p->label, bar, percent);
    std::fflush(stderr);
  }
  // Names the stage that runs after the meshing (checking, writing, drawing) on the bar's line
  // until clear(), on the same terms as the bar.
  void stage(const std::string& what) {
    if (!terminal || now() - start < 1.0) return;
    std::fprintf(stderr, "\r%-60.60s", (what + " ...").c_str());
    std::fflush(stderr);
    shown = 100;
  }
  void clear() {
    if (shown >= 0) std::fprintf(stderr, "\r%60s\r", "");
    shown = -1;
  }
};

std::string mib(long long bytes) {
  if (bytes < 0) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return s;
}

// Why an array meshed to nothing: its values all lie on one side of iso (NaN counts as
// outside), with their range; empty when the array has values on both sides.
std::string empty_mesh_note(const zazavid::ndarray3f& a, float iso) {
  float lo = HUGE_VALF, hi = -HUGE_VALF;
  bool any_nan = false;
  for (const float v : a.values) {
    if (std::isnan(v)) {
      any_nan = true;
      continue;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  char text[320];
  if (lo > hi) {
    return "the mesh is empty: every value of the array is NaN";
  }
  if (hi < iso) {
    std::snprintf(text, sizeof text,
                  "the mesh is empty: every value of the array (%.7g to %.7g) is below the iso "
                  "value %.7g, so all of it is inside; give --iso between its values",
                  lo, hi, iso);
  } else if (lo >= iso) {
    std::snprintf(text, sizeof text,
                  "the mesh is empty: no value of the array (%.7g to %.7g%s) is below the iso "
                  "value %.7g, so none of it is inside; give --iso between its values",
                  lo, hi, any_nan ? ", and NaN" : "", iso);
  } else {
    return "";
  }
  return text;
}

// A file of the run, written under a name of its own beside its target (beside the target's
// real path when that is a symbolic link) and moved into place only once the whole run has
// succeeded, so that a run that fails leaves no file and whatever was at the target as it was.
// A target that exists and is no regular file (a device, a pipe) is written directly, and
// never removed.
struct run_output {
  std::string target, path;  // path: where the writer writes
  bool direct = false;
  std::string kept;  // a second name of the file that was at the target (keep_old)

  explicit run_output(const std::string& name) : target(name), path(name) {
    if (name.empty()) return;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = realpath(name.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      direct = true;
      path = target;
      return;
    }
    path = unused_name(".part-");
  }
  // target + tag + the process id + a number, a name nothing has yet.
  std::string unused_name(const char* tag) const {
    struct stat st;
    for (int k = 0;; ++k) {
      const std::string name =
          target + tag + std::to_string(static_cast<long long>(getpid())) + "-" + std::to_string(k);
      if (lstat(name.c_str(), &st) != 0) return name;
    }
  }
  // Before a commit that a later step may have to take back: the file at the target, if any,
  // gets a second name (a hard link beside it), so that restore() can put it back. Where no link
  // can be made, restore() can only remove the committed file.
  void keep_old() {
    struct stat st;
    if (direct || path.empty() || lstat(target.c_str(), &st) != 0) return;
    const std::string name = unused_name(".old-");
    if (link(target.c_str(), name.c_str()) == 0) kept = name;
  }
  // Takes a commit back: what keep_old kept returns to the target, or the committed file goes.
  // Should that move fail, the kept file stays under its second name rather than be lost.
  void restore() {
    if (direct || path.empty()) return;
    if (kept.empty()) {
      std::remove(target.c_str());
    } else if (std::rename(kept.c_str(), target.c_str()) == 0) {
      kept.clear();
    }
  }
  // Drops the second name of keep_old once the run has succeeded or its file is back.
  void forget_old() {
    if (!kept.empty()) std::remove(kept.c_str());
    kept.clear();
  }
  // Removes what was written (nothing for a direct target).
  void discard() const {
    if (!direct && !path.empty()) std::remove(path.c_str());
  }
  // Moves the file into place; false when that fails (the file is then removed).
  bool commit() const {
    if (direct || path.empty()) return true;
    if (std::rename(path.c_str(), target.c_str()) == 0) return true;
    discard();
    return false;
  }
};

int run(int argc, char** argv) {
  const arguments a = parse(argc, argv);
  // Every stage's host work, reading an array file included, runs on this many threads.
  if (a.threads > 0) zazavid::exec::set_pool_threads(a.threads);

  std::vector<fls::mesh_stage> stages;
  auto stage_end = [&](const char* name, double start) {
    stages.push_back(fls::mesh_stage{name, now() - start, peak_bytes()});
  };

  fls::mesh_grid g;
  float iso = 0.0f;
  zazavid::ndarray3f array;
  const bool builtin = is_builtin(a.field);
  std::string field_text;
  if (builtin) {
    if (!fls::builtin_field_defaults(a.field.c_str(), &g.lo, &g.hi, &iso)) {
      refuse("no defaults for the built-in field '" + a.field + "'");
    }
    g.nx = static_cast<int>(a.n[0]);
    g.ny = static_cast<int>(a.n[1]);
    g.nz = static_cast<int>(a.n[2]);
    field_text = a.field + " (built-in)";
  } else {
    struct stat st;
    const bool looks_like_path = a.field.find_first_of("./") != std::string::npos;
    if (stat(a.field.c_str(), &st) != 0 && !looks_like_path) {
      refuse("unknown field '" + a.field + "' (built-in fields: " + builtin_list() +
             "; or an .npy, .npz or fwrite_ndarray file)");
    }
    if (a.have_n) refuse("--n applies to built-in fields; an array file's shape sets its grid");
    const double t = now();
    std::string error;
    // A large array, above all a compressed one, takes seconds to read: the bar shows it.
    progress_bar reading;
    reading.terminal = isatty(2) == 1;
    reading.start = t;
    reading.label = "reading";
    const bool read =
        zazavid::read_ndarray3f(a.field, &array, &error, &progress_bar::update, &reading);
    reading.clear();
    if (!read) refuse("cannot read " + error);
    stage_end("read", t);
    const long long* s = array.shape;
    for (int k = 0; k < 3; ++k) {
      if (s[k] < 2) {
        refuse(a.field + ": shape (" + std::to_string(s[0]) + ", " + std::to_string(s[1]) + ", " +
               std::to_string(s[2]) + ") has an extent below 2; a grid needs at least 2 " +
               "corner values per axis");
      }
      if (s[k] - 1 > INT_MAX) refuse(a.field + ": an extent of the array is too large");
    }
    g.nx = static_cast<int>(s[2] - 1);
    g.ny = static_cast<int>(s[1] - 1);
    g.nz = static_cast<int>(s[0] - 1);
    const float m = static_cast<float>(std::max(g.nx, std::max(g.ny, g.nz)));
    g.lo = zazavid::cuvec3f(0, 0, 0);
    g.hi = zazavid::cuvec3f(g.nx / m, g.ny / m, g.nz / m);
    field_text = a.field + " (array of shape (" + std::to_string(s[0]) + ", " +
                 std::to_string(s[1]) + ", " + std::to_string(s[2]) + "))";
  }
  if (a.have_box) {
    g.lo = zazavid::cuvec3f(a.box[0], a.box[1], a.box[2]);
    g.hi = zazavid::cuvec3f(a.box[3], a.box[4], a.box[5]);
  }
  if (a.have_iso) iso = a.iso;

  progress_bar bar;
  bar.terminal = isatty(2) == 1;
  bar.start = now();
  fls::mesh_options opt;
  opt.threads = a.threads;
  opt.progress = &progress_bar::update;
  opt.progress_user = &bar;
  std::vector<fls::mesh_stage> mesher_stages;
  opt.stages = &mesher_stages;
  // The mesh may take the memory free now less what comes after it: checking it takes about a
  // third of its size more, drawing the preview about nine tenths. A mesh that would outgrow
  // that is refused with a message, where it would otherwise end in swapping or the OOM killer.
  const long long available = zazavid::util::available_memory_bytes();
  if (available > 0) {
    opt.max_output_bytes = static_cast<long long>(available / (a.preview.empty() ? 1.4 : 2.0));
  }
  fls::indexed_mesh mesh;
  const fls::mesh_status status =
      builtin ? fls::mesh_builtin_field(a.field.c_str(), g, iso, &mesh, opt)
              : fls::mesh_sampled_field(array.values.data(), false, g, iso, &mesh, opt);
  bar.clear();
  if (status != fls::mesh_ok) {
    // A build for GPUs runs on a machine without one: say so rather than leave the runtime's
    // error (often "out of memory") unexplained.
    int devices = 0;
    const bool no_device = cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0;
    cudaGetLastError();
    std::string why;
    if (status == fls::mesh_no_memory && opt.max_output_bytes > 0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    " (the mesh may take up to %.2f GiB of the %.2f GiB of memory free here; "
                    "a coarser grid needs less)",
                    opt.max_output_bytes / 1073741824.0, available / 1073741824.0);
      why = text;
    } else if (no_device && status != fls::mesh_too_large && status != fls::mesh_bad_grid) {
      why = " (no CUDA device present)";
    }
    refuse(std::string("cannot mesh: ") + fls::mesh_status_text(status) + why);
  }
  stages.insert(stages.end(), mesher_stages.begin(), mesher_stages.end());
  // An array with no value on each side of the iso value meshes to nothing, most often a mask
  // or a CT volume meshed at the default iso value 0: say why, and what its values are.
  if (!builtin && mesh.triangle_count() == 0) {
    const std::string note = empty_mesh_note(array, iso);
    if (!note.empty()) std::fprintf(stderr, "zazavid_mesh: %s\n", note.c_str());
  }
  array = zazavid::ndarray3f();

  // With a preview to draw, the mesh file is written while the pool checks the mesh and draws
  // it, on a thread of its own whose jobs run on it alone (on_caller_only), so they never wait
  // for the pool's: writing a binary mesh is mostly the kernel's work, its formatting light.
  // Without one there is too little to overlap for the formatting on one thread to pay, and the
  // ASCII STL, whose formatting is the work, and a run on one thread write in turn too, after
  // the check.
  run_output mesh_file(a.output), preview_file(a.preview);
  const auto write_mesh = [&] {
    const char* path = mesh_file.path.c_str();
    return a.ascii                         ? fls::write_ascii_stl(mesh, path)
           : extension(a.output) == ".ply" ? fls::write_ply(mesh, path)
                                           : fls::write_binary_stl(mesh, path);
  };
  struct background_write {
    std::thread thread;
    int status = zazavid::veroz_failure;
    double seconds = 0;
    long long peak = -1;
    void wait() {
      if (thread.joinable()) thread.join();
    }
    ~background_write() { wait(); }
  } beside;
  if (!a.output.empty() && !a.preview.empty() && !a.ascii && zazavid::exec::pool_threads() > 1) {
    try {
      beside.thread = std::thread([&] {
        zazavid::exec::on_caller_only alone;
        const double start = now();
        beside.status = write_mesh();
        beside.seconds = now() - start;
        beside.peak = peak_bytes();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the mesh is written in turn below.
    }
  }
  const bool writing_beside = beside.thread.joinable();
  // A run that fails from here on waits for the write and removes what it wrote.
  const auto fail = [&](const std::string& message) {
    bar.clear();
    beside.wait();
    mesh_file.discard();
    preview_file.discard();
    refuse(message);
  };

  double t = now();
  bar.stage("checking the mesh");
  fls::mesh_report r;
  try {
    r = fls::mesh_check(mesh);
  } catch (const std::bad_alloc&) {
    fail("cannot check the mesh: out of memory");
  }
  bar.clear();
  stage_end("check", t);

  std::printf("%-11s %s\n", "field", field_text.c_str());
  std::printf("%-11s [%.7g, %.7g, %.7g] to [%.7g, %.7g, %.7g]\n", "box", g.lo.x, g.lo.y, g.lo.z,
              g.hi.x, g.hi.y, g.hi.z);
  std::printf("%-11s %.7g\n", "iso", iso);
  std::printf("%-11s %d x %d x %d = %lld\n", "cells", g.nx, g.ny, g.nz,
              static_cast<long long>(g.nx) * g.ny * g.nz);
  std::printf("%-11s %lld\n", "triangles", mesh.triangle_count());
  std::printf("%-11s %lld\n", "vertices", mesh.vertex_count());
  std::printf("%-11s %s\n", "closed", r.closed ? "yes" : "no");
  std::printf("%-11s %lld\n", "euler", r.euler);
  std::printf("%-11s %lld\n", "components", r.components);
  std::printf("%-11s %.9g\n", "area", r.area);
  std::printf("%-11s %.9g\n", "volume", r.volume);

  const std::string cannot_write = "cannot write the mesh to '" + a.output + "'";
  const size_t write_stage = stages.size();  // where the write's line goes: after the check
  if (!a.output.empty() && !writing_beside) {
    t = now();
    bar.stage("writing " + a.output);
    const int w = write_mesh();
    bar.clear();
    if (w != zazavid::veroz_success) fail(cannot_write);
    stage_end("write", t);
  }
  if (!a.preview.empty()) {
    t = now();
    fls::mesh_preview_options view;
    char title[160];
    std::snprintf(title, sizeof title, "%s  %d x %d x %d cells  %lld triangles",
                  builtin ? a.field.c_str() : "array", g.nx, g.ny, g.nz, mesh.triangle_count());
    view.title = title;
    // The Mandelbulb's axis of symmetry is y: draw it upright.
    if (builtin && a.field == "mandelbulb") view.up = 1;
    bar.stage("drawing " + a.preview);
    const int drawn = fls::write_mesh_preview(mesh, preview_file.path.c_str(), view);
    bar.clear();
    if (drawn != zazavid::veroz_success) fail("cannot write the preview to '" + a.preview + "'");
    stage_end("preview", t);
  }
  if (writing_beside) {
    bar.stage("writing " + a.output);
    beside.wait();
    bar.clear();
    if (beside.status != zazavid::veroz_success) fail(cannot_write);
    stages.insert(stages.begin() + static_cast<long>(write_stage),
                  fls::mesh_stage{"write", beside.seconds, beside.peak});
  }
  // Both files are complete: into place, the mesh first, keeping the file it replaces until
  // the preview is in place too, to put it back if that fails.
  if (!a.preview.empty()) mesh_file.keep_old();
  if (!mesh_file.commit()) {
    mesh_file.forget_old();
    fail(cannot_write);
  }
  if (!preview_file.commit()) {
    mesh_file.restore();
    fail("cannot write the preview to '" + a.preview + "'");
  }
  mesh_file.forget_old();

  std::printf("%-11s %9s %10s\n", "stage", "seconds", "peak MiB");
  for (const fls::mesh_stage& s : stages) {
    std::printf("  %-9s %9.3f %10s\n", s.name, s.seconds, mib(s.peak_bytes).c_str());
  }
  if (!a.output.empty()) {
    std::printf("%-11s %s (%s)\n", "wrote", a.output.c_str(),
                a.ascii                         ? "ASCII STL"
                : extension(a.output) == ".ply" ? "binary PLY"
                                                : "binary STL");
  }
  if (!a.preview.empty()) std::printf("%-11s %s\n", "preview", a.preview.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const bad_input& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zazavid_mesh: %s\n", e.message.c_str());
    return 2;
  }
}
