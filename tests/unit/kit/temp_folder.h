// A fresh folder below /tmp for one test, removed with everything in it afterwards, and
// whole-file reads and writes on the real disk.
#ifndef STOWKIT_TESTS_KIT_TEMP_FOLDER_H
#define STOWKIT_TESTS_KIT_TEMP_FOLDER_H

#include <dirent.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace testkit {

class TempFolder {
 public:
  TempFolder() {
    char t[] = "/tmp/stowkit-test-XXXXXX";
    if (!mkdtemp(t)) throw std::runtime_error("cannot make a temporary folder");
    path_ = t;
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder itself, without a trailing separator.
  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// false when the file cannot be written in full.
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The names in a folder but "." and "..", sorted.
inline std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testkit

#endif  // STOWKIT_TESTS_KIT_TEMP_FOLDER_H
