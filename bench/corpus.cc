// bench_corpus: writes the benchmark's mixed corpus into a fresh folder.
//
//   bench_corpus OUT_DIR SCALE [SEED]
//   bench_corpus OUT_DIR small [SEED]
//
// SCALE 1.0 gives about 240 MB; 0.12 gives the ~30 MB quick corpus. "small" gives 30,000
// files of 0 to 2 KiB instead: 15,000 in one folder and 15,000 in 12 folders below a second
// one (about 30 MB), the tree where the time goes into opening, reading and writing rather
// than compressing. Everything except the
// copies of system binaries comes from one seeded generator, so the same seed on the same
// machine gives the same bytes. Kinds of data, each in its own top-level folder:
//   src/    source-code-like text       docs/   prose-like text
//   small/  thousands of small files    bin/    system executables and object-code-like data
//   packed/ gzip output and random data big/    a few files above 20 MiB
// All names are lower-case ASCII and unique per folder regardless of case. Every file gets
// a fixed modification time so that tar and the installers see the same tree each time.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
  double Unit() { return double(Next() >> 11) / double(1ull << 53); }
  // Roughly Zipf-distributed index below n: small indices are much more frequent.
  uint32_t Skewed(uint32_t n) {
    double u = Unit();
    return std::min(n - 1, uint32_t(std::pow(double(n), u) - 1.0));
  }
  // Log-uniform size between lo and hi.
  size_t Size(size_t lo, size_t hi) {
    double l = std::log(double(lo)), h = std::log(double(hi));
    return size_t(std::exp(l + (h - l) * Unit()));
  }
};

struct Totals {
  uint64_t files = 0, folders = 0, bytes = 0;
};

std::string g_root;
Totals g_totals;
uint32_t g_fileIndex = 0;

void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void MakeFolder(const std::string& rel) {
  std::string path = g_root + "/" + rel;
  if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
  g_totals.folders++;
}

void EnsureFolder(const std::string& rel) {
  struct stat st;
  if (stat((g_root + "/" + rel).c_str(), &st) != 0) MakeFolder(rel);
}

void WriteFile(const std::string& rel, const std::string& data) {
  std::string path = g_root + "/" + rel;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("create " + path);
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size())
    Fail("write " + path);
  if (std::fclose(f) != 0) Fail("close " + path);
  // 2024-01-01 00:00:00 UTC plus two seconds per file: even, so DOS times keep it exactly.
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = 1704067200 + 2 * g_fileIndex++;
  tv[0].tv_usec = tv[1].tv_usec = 0;
  utimes(path.c_str(), tv);
  g_totals.files++;
  g_totals.bytes += data.size();
}

// ---- vocabularies ---------------------------------------------------------------------------
std::vector<std::string> MakeWords(Rng& r, size_t n, int minSyl, int maxSyl) {
  static const char* kSyl[] = {"ka", "to", "re", "in", "an", "es", "ion", "ter", "st", "or",
                               "al", "en", "ma", "ri", "co", "de", "li", "ne", "pro", "ver",
                               "con", "sa", "mi", "tu", "lo", "ha", "be", "un", "ex", "qu",
                               "ch", "th", "ow", "ell", "ing", "ad", "fi", "gr", "pl", "se"};
  std::vector<std::string> words;
  for (size_t i = 0; i < n; i++) {
    std::string w;
    int syl = minSyl + int(r.Below(uint32_t(maxSyl - minSyl + 1)));
    for (int k = 0; k < syl; k++) w += kSyl[r.Below(sizeof(kSyl) / sizeof(kSyl[0]))];
    words.push_back(w);
  }
  return words;
}

struct Vocab {
  std::vector<std::string> words, idents, types;
};

Vocab MakeVocab(Rng& r) {
  Vocab v;
  v.words = MakeWords(r, 6000, 1, 4);
  std::vector<std::string> parts = MakeWords(r, 900, 1, 3);
  for (int i = 0; i < 2500; i++) {
    std::string a = parts[r.Skewed(900)], b = parts[r.Below(900)];
    switch (r.Below(3)) {
      case 0: v.idents.push_back(a + "_" + b); break;
      case 1: b[0] = char(std::toupper(b[0])); v.idents.push_back(a + b); break;
      default: v.idents.push_back(a); break;
    }
  }
  static const char* kTypes[] = {"int", "uint32_t", "size_t", "bool", "char*", "double",
                                 "std::string", "const Node&", "int64_t", "void*"};
  for (const char* t : kTypes) v.types.push_back(t);
  for (int i = 0; i < 60; i++) {
    std::string t = parts[r.Below(900)];
    t[0] = char(std::toupper(t[0]));
    v.types.push_back(t);
  }
  return v;
}

// ---- text generators ------------------------------------------------------------------------
std::string SourceText(Rng& r, const Vocab& v, size_t size) {
  std::string out;
  out.reserve(size + 256);
  out += "// " + v.words[r.Below(6000)] + " " + v.words[r.Below(6000)] + ": generated module\n";
  out += "#include \"" + v.idents[r.Skewed(2500)] + ".h\"\n#include <vector>\n\n";
  int depth = 0;
  auto id = [&]() -> const std::string& { return v.idents[r.Skewed(2500)]; };
  while (out.size() < size) {
    std::string ind(size_t(depth) * 2, ' ');
    uint32_t k = r.Below(100);
    if (depth == 0) {
      out += "\n" + v.types[r.Skewed(70)] + " " + id() + "(" + v.types[r.Skewed(70)] + " " +
             id() + ", " + v.types[r.Skewed(70)] + " " + id() + ") {\n";
      depth = 1;
    } else if (k < 30) {
      out += ind + v.types[r.Skewed(70)] + " " + id() + " = " + id() + "(" + id() + ", " +
             std::to_string(r.Skewed(4096)) + ");\n";
    } else if (k < 45) {
      out += ind + "if (" + id() + " " + (r.Below(2) ? "==" : "<") + " " + id() + ") {\n";
      depth++;
    } else if (k < 52) {
      out += ind + "for (size_t i = 0; i < " + id() + ".size(); i++) {\n";
      depth++;
    } else if (k < 68 && depth > 1) {
      depth--;
      out += std::string(size_t(depth) * 2, ' ') + "}\n";
    } else if (k < 76) {
      out += ind + "// " + v.words[r.Skewed(6000)] + " " + v.words[r.Skewed(6000)] + " " +
             v.words[r.Skewed(6000)] + " " + v.words[r.Skewed(6000)] + ".\n";
    } else if (k < 80) {
      out += ind + "return " + id() + ";\n";
      if (depth == 1) { out += "}\n"; depth = 0; }
    } else {
      out += ind + id() + "." + id() + "(" + id() + "[" + std::to_string(r.Below(64)) + "]);\n";
    }
  }
  return out;
}

std::string ProseText(Rng& r, const Vocab& v, size_t size) {
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    int sentences = 2 + int(r.Below(6));
    for (int s = 0; s < sentences; s++) {
      int words = 4 + int(r.Below(18));
      for (int w = 0; w < words; w++) {
        std::string word = v.words[r.Skewed(6000)];
        if (w == 0) word[0] = char(std::toupper(word[0]));
        out += word;
        out += (w + 1 == words) ? ". " : (r.Below(12) == 0 ? ", " : " ");
      }
    }
    out += "\n\n";
  }
  return out;
}

std::string LogText(Rng& r, const Vocab& v, size_t size) {
  static const char* kLevel[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  std::string out;
  out.reserve(size + 256);
  uint64_t t = 1700000000000ull;
  char line[512];
  while (out.size() < size) {
    t += r.Skewed(5000);
    std::snprintf(line, sizeof line, "%llu.%03llu [%s] %s: %s %s %u (%s) took %u ms\n",
                  (unsigned long long)(t / 1000), (unsigned long long)(t % 1000),
                  kLevel[r.Below(6)], v.idents[r.Skewed(2500)].c_str(),
                  v.words[r.Skewed(6000)].c_str(), v.words[r.Skewed(6000)].c_str(),
                  unsigned(r.Skewed(100000)), v.idents[r.Skewed(2500)].c_str(),
                  unsigned(r.Skewed(2000)));
    out += line;
  }
  return out;
}

// ---- binary generators ------------------------------------------------------------------------
std::string RandomBytes(Rng& r, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t x = r.Next();
    std::memcpy(&out[i], &x, std::min<size_t>(8, size - i));
  }
  return out;
}

// Machine-code-like bytes: common opcodes with small immediates, relative calls, and
// interleaved symbol tables and string tables, as object files have them.
std::string ObjectCode(Rng& r, const Vocab& v, size_t size) {
  // Instruction-like byte sequences of 1 to 7 bytes, made once; code is a skewed choice of
  // them with varying operands, as compiled functions reuse a few hundred instruction forms.
  static const std::vector<std::string> kForms = [] {
    Rng fr(77);
    std::vector<std::string> forms;
    for (int i = 0; i < 400; i++) {
      std::string f;
      size_t len = 1 + fr.Below(7);
      for (size_t k = 0; k < len; k++) f += char(fr.Below(256));
      forms.push_back(f);
    }
    return forms;
  }();
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    uint32_t block = r.Below(10);
    if (block < 7) {  // code
      for (int i = 0; i < 400; i++) {
        out += kForms[r.Skewed(400)];
        uint32_t k = r.Below(8);
        if (k == 0) {  // a call with a 32-bit displacement
          uint32_t rel = r.Next() & 0xFFFFF;
          out += char(0xE8);
          out.append(reinterpret_cast<const char*>(&rel), 4);
        } else if (k < 4) {  // a register or small displacement byte
          out += char(r.Below(256));
        }
      }
    } else if (block < 9) {  // symbol table: fixed-size records
      for (int i = 0; i < 100; i++) {
        uint32_t rec[4] = {r.Skewed(1u << 16), 0x12, uint32_t(out.size() & ~15u),
                           r.Skewed(4096)};
        out.append(reinterpret_cast<const char*>(rec), sizeof rec);
      }
    } else {  // string table
      for (int i = 0; i < 200; i++) {
        out += "_ZN" + v.idents[r.Skewed(2500)] + std::to_string(r.Below(9));
        out += '\0';
      }
    }
  }
  out.resize(size);
  return out;
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
  std::string out(deflateBound(&zs, uLong(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = uInt(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) Fail("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Regular files of a system folder, sorted by name, without symbolic links.
std::vector<std::string> SystemFiles(const std::string& dir, size_t maxSize) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4096 &&
        size_t(st.st_size) <= maxSize)
      names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int SmallFiles(uint64_t seed) {
  if (mkdir(g_root.c_str(), 0755) != 0) Fail("mkdir " + g_root);
  Rng r(seed);
  Vocab v = MakeVocab(r);
  MakeFolder("flat");
  MakeFolder("tree");
  char name[64];
  for (size_t i = 0; i < 30000; i++) {
    std::string dir = "flat";
    if (i >= 15000) {
      dir = "tree/t" + std::to_string((i - 15000) / 1250);
      if ((i - 15000) % 1250 == 0) MakeFolder(dir);
    }
    const size_t size = r.Below(2049);
    const uint32_t kind = r.Below(4);
    std::snprintf(name, sizeof name, "/%s_%zu.%s", Lower(v.words[r.Below(6000)]).c_str(), i,
                  kind == 3 ? "dat" : "txt");
    std::string data = kind == 3   ? ObjectCode(r, v, size)
                       : kind == 2 ? SourceText(r, v, size)
                                   : ProseText(r, v, size);
    data.resize(size);
    WriteFile(dir + name, data);
  }
  std::printf("files %llu folders %llu bytes %llu\n", (unsigned long long)g_totals.files,
              (unsigned long long)g_totals.folders, (unsigned long long)g_totals.bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_corpus OUT_DIR SCALE|small [SEED]\n");
    return 2;
  }
  g_root = argv[1];
  uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 20240101;
  if (std::strcmp(argv[2], "small") == 0) return SmallFiles(seed);
  double scale = std::atof(argv[2]);
  if (scale <= 0) {
    std::fprintf(stderr, "bench_corpus: SCALE must be positive\n");
    return 2;
  }
  if (mkdir(g_root.c_str(), 0755) != 0) Fail("mkdir " + g_root);
  Rng r(seed);
  Vocab v = MakeVocab(r);
  auto count = [&](double n) { return std::max<size_t>(1, size_t(n * scale + 0.5)); };
  char name[64];

  // Source trees: a few projects with nested modules.
  MakeFolder("src");
  size_t srcFiles = count(700);
  for (size_t i = 0; i < srcFiles; i++) {
    std::string dir = "src/p" + std::to_string(i % 6);
    EnsureFolder(dir);
    dir += "/m" + std::to_string((i / 6) % 12);
    EnsureFolder(dir);
    std::snprintf(name, sizeof name, "/%s_%zu.%s", Lower(v.idents[r.Below(2500)]).c_str(), i,
                  r.Below(4) ? "cc" : "h");
    WriteFile(dir + name, SourceText(r, v, r.Size(1500, 300000)));
  }

  // Documents.
  MakeFolder("docs");
  MakeFolder("docs/manual");
  MakeFolder("docs/notes");
  size_t docFiles = count(260);
  for (size_t i = 0; i < docFiles; i++) {
    std::snprintf(name, sizeof name, "docs/%s/%s_%zu.txt", i % 3 ? "notes" : "manual",
                  v.words[r.Below(6000)].c_str(), i);
    WriteFile(name, ProseText(r, v, r.Size(3000, 500000)));
  }
  WriteFile("docs/empty.txt", "");

  // Many small files: configuration-like text and little binary blobs, 40 per folder.
  MakeFolder("small");
  size_t smallFiles = count(4500);
  for (size_t i = 0; i < smallFiles; i++) {
    if (i % 400 == 0) MakeFolder("small/g" + std::to_string(i / 400));
    if (i % 40 == 0)
      MakeFolder("small/g" + std::to_string(i / 400) + "/d" + std::to_string(i / 40));
    std::string dir = "small/g" + std::to_string(i / 400) + "/d" + std::to_string(i / 40);
    size_t size = r.Size(40, 8000);
    uint32_t kind = r.Below(4);
    std::snprintf(name, sizeof name, "/f%zu.%s", i, kind == 3 ? "dat" : "cfg");
    WriteFile(dir + name, kind == 3 ? ObjectCode(r, v, size) : (kind == 2 ? SourceText(r, v, size)
                                                                           : ProseText(r, v, size)));
  }
  WriteFile("small/zero.dat", "");

  // Binaries: copies of the machine's own executables and libraries, then synthetic objects.
  MakeFolder("bin");
  MakeFolder("bin/lib");
  MakeFolder("bin/tools");
  MakeFolder("bin/obj");
  size_t copyBudget = size_t(40e6 * scale), copied = 0;
  const char* kSystemDirs[] = {"/usr/lib/x86_64-linux-gnu", "/usr/bin"};
  for (int d = 0; d < 2; d++) {
    std::vector<std::string> names = SystemFiles(kSystemDirs[d], 6u << 20);
    // Every k-th file, so the copies spread over the whole folder rather than its first letters.
    size_t step = std::max<size_t>(1, names.size() / 150);
    std::string data;
    for (size_t i = 0; i < names.size() && copied < copyBudget / 2 * (d + 1); i += step) {
      if (!ReadWhole(std::string(kSystemDirs[d]) + "/" + names[i], &data)) continue;
      WriteFile(std::string(d ? "bin/tools/" : "bin/lib/") + Lower(names[i]) + "_" +
                    std::to_string(i),
                data);
      copied += data.size();
    }
  }
  size_t objFiles = count(120);
  for (size_t i = 0; i < objFiles; i++) {
    std::snprintf(name, sizeof name, "bin/obj/%s_%zu.o", Lower(v.idents[r.Below(2500)]).c_str(),
                  i);
    WriteFile(name, ObjectCode(r, v, r.Size(4000, 600000)));
  }
  if (copied < copyBudget) {  // a machine without system binaries: make up the difference
    WriteFile("bin/obj/filler.o", ObjectCode(r, v, copyBudget - copied));
  }

  // Already compressed data.
  MakeFolder("packed");
  size_t packedFiles = count(60);
  for (size_t i = 0; i < packedFiles; i++) {
    bool gz = i % 2 == 0;
    std::snprintf(name, sizeof name, "packed/a%zu.%s", i, gz ? "gz" : "bin");
    size_t size = r.Size(20000, 1200000);
    WriteFile(name, gz ? Gzip(i % 4 ? ProseText(r, v, size * 3) : SourceText(r, v, size * 3))
                       : RandomBytes(r, size));
  }

  // A few large files: above 20 MiB in the full corpus, above one chunk in the quick one.
  MakeFolder("big");
  size_t mib = 1u << 20;
  if (scale >= 0.5) {
    WriteFile("big/build.log", LogText(r, v, 24 * mib + 12345));
    std::string pak;
    while (pak.size() < 28 * mib) {
      pak += ObjectCode(r, v, 2 * mib);
      pak += RandomBytes(r, mib);
      pak += ProseText(r, v, mib);
    }
    WriteFile("big/assets.pak", pak);
    WriteFile("big/media.bin", RandomBytes(r, 21 * mib + 777));
  } else {
    WriteFile("big/build.log", LogText(r, v, 9 * mib + 4321));
    WriteFile("big/media.bin", RandomBytes(r, 3 * mib));
  }

  std::printf("files %llu folders %llu bytes %llu\n", (unsigned long long)g_totals.files,
              (unsigned long long)g_totals.folders, (unsigned long long)g_totals.bytes);
  return 0;
}
