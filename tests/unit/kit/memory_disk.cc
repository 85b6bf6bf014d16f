/*
 * Keeps a tree of folders and files in maps and serves it through the stowkit disk interface, with
 * failures that a test can switch on. Paths pass through Key before a map is searched, so
 * different spellings of one path reach the same entry. An opened reader holds the file object it
 * was given, while an opened writer holds a key and goes back to the disk for each write. Writes
 * replace a shared file object with a copy first, which leaves open readers on the old bytes. Map
 * access in these methods happens under one non-recursive mutex, so a helper called with the lock
 * held must not take it again.
 */
#include "memory_disk.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "temp_files.h"
#include "u_messages.h"

namespace testkit {

using stowkit::BuildError;

// The system's descriptions, as the memory disk gives them.
const char kNoSpace[] = "No space left on device";
const char kNotFound[] = "No such file or directory";
const char kAccessDenied[] = "Permission denied";

// Reads from the file object found at opening, without taking the disk's lock. The fault is copied
// too, so a later FailReadAfter affects only readers opened after it.
class MemoryInput : public stowkit::InputFile {
 public:
  MemoryInput(std::shared_ptr<const MemoryDisk::File> file, std::string path,
              const MemoryDisk::ReadFault* fault)
      : file_(std::move(file)), path_(std::move(path)) {
    if (fault) fault_ = *fault;
  }
  void ReadExact(void* buffer, size_t n) override {
    // The whole request is checked before anything is copied. With a limit of 10 and position 8,
    // reading 2 bytes succeeds, but reading 3 throws and leaves the position at 8. UINT64_MAX
    // stands for no fault.
    if (fault_.after != UINT64_MAX && position_ + n > fault_.after)
      throw BuildError(fault_.text, path_);
    // position_ never passes the size, so the subtraction cannot wrap, whereas position_ + n
    // could. A caller that trusts a size enlarged by ReportSize ends here: 5 bytes held and 9
    // asked for throws.
    if (n > file_->data.size() - position_) throw stowkit::SourceShrankError(path_);
    if (n) std::memcpy(buffer, file_->data.data() + position_, n);
    position_ += n;
  }

 private:
  std::shared_ptr<const MemoryDisk::File> file_;  // kept even if the file is replaced
  std::string path_;
  MemoryDisk::ReadFault fault_{UINT64_MAX, {}};
  uint64_t position_ = 0;
};

// Holds a reference to the disk, which must outlive it. Bytes reach the file during Write itself,
// so Close has nothing to flush.
class MemoryOutput : public stowkit::OutputFile {
 public:
  MemoryOutput(MemoryDisk& disk, std::string key, std::string path, int64_t position)
      : disk_(disk), key_(std::move(key)), path_(std::move(path)), position_(position) {}
  void Write(const void* data, size_t n) override {
    if (!disk_.Append(key_, data, n))
      throw stowkit::FileError(stowkit::FileOperation::kTargetFull, path_, kNoSpace);
    // Reached only after a complete write. When space runs out, the part that fitted is stored but
    // the position stays where it was.
    position_ += int64_t(n);
  }
  int64_t Position() override { return position_; }
  void WriteAt(int64_t position, const void* data, size_t n) override {
    if (!disk_.Overwrite(key_, uint64_t(position), data, n))
      throw stowkit::FileError(stowkit::FileOperation::kWriteTarget, path_, kNotFound);
  }
  void Close() override {}

 private:
  MemoryDisk& disk_;
  std::string key_;
  std::string path_;
  int64_t position_;
};

// Splits at each "/" and rebuilds the path from the parts that remain, so "src//./a/../b.txt"
// becomes "/src/b.txt". A ".." at the root is dropped, and an empty path gives "/".
std::string MemoryDisk::Key(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string key;
  for (const std::string& p : parts) key += "/" + p;
  return key.empty() ? "/" : key;
}

std::string MemoryDisk::FullPath(const std::string& path) {
  std::string full = Key(path);
  // Key drops a trailing separator, so it is put back here: "src/" gives "/src/", while the root
  // stays "/".
  if (full != "/" && !path.empty() && path.back() == '/') full += '/';
  return full;
}

// The caller must hold mutex_ and pass a path already normalised by Key.
void MemoryDisk::AddFolderLocked(const std::string& key, uint32_t attributes) {
  // The search starts at 1 to skip the root's own separator. For "/a/b/c" it adds "/a" and "/a/b";
  // emplace leaves the attributes of parents that already exist untouched.
  for (size_t cut = key.find('/', 1); cut != std::string::npos; cut = key.find('/', cut + 1))
    folders_.emplace(key.substr(0, cut), stowkit::kAttributeDirectory);
  folders_[key] = attributes;
}

void MemoryDisk::AddFolder(const std::string& path, uint32_t attributes) {
  std::lock_guard<std::mutex> lock(mutex_);
  AddFolderLocked(Key(path), attributes);
}

void MemoryDisk::AddFile(const std::string& path, std::string data, uint32_t attributes,
                         uint32_t dosDateTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Key(path);
  const size_t cut = key.rfind('/');
  // A cut of 0 means the parent is the root, which is there from construction.
  if (cut > 0) {
    const std::string parent = key.substr(0, cut);
    // Tested first because AddFolderLocked would overwrite the attributes of an existing parent.
    if (!folders_.count(parent)) AddFolderLocked(parent, stowkit::kAttributeDirectory);
  }
  // A new object replaces the map entry, so readers opened earlier keep the former contents.
  auto file = std::make_shared<File>();
  file->data = std::move(data);
  file->attributes = attributes;
  file->dosDateTime = dosDateTime;
  files_[key] = std::move(file);
}

std::vector<uint8_t> MemoryDisk::Bytes(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(path));
  if (it == files_.end()) throw std::runtime_error("no file " + path);
  return std::vector<uint8_t>(it->second->data.begin(), it->second->data.end());
}

void MemoryDisk::FailReadAfter(const std::string& path, uint64_t bytes, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  readFaults_[Key(path)] = ReadFault{bytes, text};
}

void MemoryDisk::ReportSize(const std::string& path, uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  reportedSizes_[Key(path)] = size;
}

void MemoryDisk::RefuseListing(const std::string& folder, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedListings_[Key(folder)] = reason;
}

void MemoryDisk::LimitFreeSpace(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A separate flag lets a limit of 0 mean a disk that is already full. Calling again replaces
  // what was left of the earlier limit.
  limited_ = true;
  freeSpace_ = bytes;
}

bool MemoryDisk::Append(const std::string& key, const void* data, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(key);
  if (it == files_.end()) return false;  // deleted while open: the bytes go nowhere
  size_t fits = n;
  // With 10 bytes free, a 16-byte write stores 10, leaves 0 free and returns false.
  if (limited_) fits = size_t(std::min<uint64_t>(n, freeSpace_));
  // The file is copied when an open reader still holds its old bytes.
  if (it->second.use_count() > 1) it->second = std::make_shared<File>(*it->second);
  it->second->data.append(static_cast<const char*>(data), fits);
  // Only appended bytes are charged. Overwriting costs nothing, and deleting or truncating a file
  // gives no space back.
  if (limited_) freeSpace_ -= fits;
  return fits == n;
}

bool MemoryDisk::Overwrite(const std::string& key, uint64_t at, const void* data, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(key);
  // The range must lie within the present data, so overwriting never lengthens a file.
  if (it == files_.end() || at + n > it->second->data.size()) return false;
  if (it->second.use_count() > 1) it->second = std::make_shared<File>(*it->second);
  it->second->data.replace(size_t(at), n, static_cast<const char*>(data), n);
  return true;
}

bool MemoryDisk::FolderExists(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Key turns an empty path into "/", so without the first test an empty path would count as the
  // root folder.
  return !path.empty() && folders_.count(Key(path)) != 0;
}

bool MemoryDisk::FileExists(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !path.empty() && files_.count(Key(path)) != 0;
}

bool MemoryDisk::PathStartsWith(const std::string& path, const std::string& prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool MemoryDisk::ListFolder(const std::string& folder, std::vector<stowkit::DirEntry>* entries,
                            std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries->clear();
  const std::string key = Key(folder);
  // A refusal is looked up before the folder itself, so it also applies to a folder that does not
  // exist. The entry list is already empty on either failure.
  auto refused = refusedListings_.find(key);
  if (refused != refusedListings_.end()) {
    *error = refused->second;
    return false;
  }
  if (!folders_.count(key)) {
    *error = "No such file or directory";
    return false;
  }
  // The closing separator keeps "/src2/a" out of the listing of "/src".
  const std::string prefix = key == "/" ? "/" : key + "/";
  // Accepts direct children only. For the prefix "/src/", "/src/a.txt" passes, "/src/x/b.txt"
  // fails on its further separator, and the size test keeps the root out of its own listing.
  auto child = [&](const std::string& k) {
    return k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0 &&
           k.find('/', prefix.size()) == std::string::npos;
  };
  for (const auto& [k, attributes] : folders_) {
    if (!child(k)) continue;
    stowkit::DirEntry e;
    e.name = e.storedName = k.substr(prefix.size());
    e.attributes = attributes;
    e.dosDateTime = kDefaultTime;
    entries->push_back(e);
  }
  for (const auto& [k, file] : files_) {
    if (!child(k)) continue;
    stowkit::DirEntry e;
    e.name = e.storedName = k.substr(prefix.size());
    e.attributes = file->attributes;
    auto reported = reportedSizes_.find(k);
    e.size = reported != reportedSizes_.end() ? reported->second : file->data.size();
    e.dosDateTime = file->dosDateTime;
    entries->push_back(e);
  }
  auto upper = [](std::string s) {
    // Only ASCII letters change; other bytes compare as they are.
    for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
  };
  // Mixes folders and files in one order, so "b.txt", "A" and "c" come out as "A", "b.txt", "c".
  std::sort(entries->begin(), entries->end(),
            [&](const stowkit::DirEntry& a, const stowkit::DirEntry& b) {
              return upper(a.name) < upper(b.name);
            });
  return true;
}

void MemoryDisk::CreateFolders(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Key(folder);
  // An existing folder is left alone so that it keeps its attributes.
  if (key != "/" && !folders_.count(key)) AddFolderLocked(key, stowkit::kAttributeDirectory);
}

std::unique_ptr<stowkit::InputFile> MemoryDisk::OpenRead(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end())
    throw stowkit::FileError(stowkit::FileOperation::kOpenSource, path, kNotFound);
  auto fault = readFaults_.find(key);
  return std::make_unique<MemoryInput>(it->second, path,
                                       fault == readFaults_.end() ? nullptr : &fault->second);
}

std::unique_ptr<stowkit::OutputFile> MemoryDisk::OpenWrite(const std::string& path,
                                                           bool truncate) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (truncate) {
    const size_t cut = key.rfind('/');
    // Refuses a path that is itself a folder, or one whose parent is missing: parents are not
    // created here. For "/a.txt" the cut is 0 and the parent is "/".
    if (folders_.count(key) || !folders_.count(cut == 0 ? "/" : key.substr(0, cut)))
      throw stowkit::FileError(stowkit::FileOperation::kWriteTarget, path, kNotFound);
    if (it != files_.end() && (it->second->attributes & 0x01))
      throw stowkit::FileError(stowkit::FileOperation::kWriteTarget, path, kAccessDenied);
    // Truncating swaps in an empty object with default attributes and time instead of clearing the
    // old one, which a reader may still hold.
    auto file = std::make_shared<File>();
    files_[key] = file;
    return std::make_unique<MemoryOutput>(*this, key, path, 0);
  }
  if (it == files_.end())
    throw stowkit::FileError(stowkit::FileOperation::kWriteTarget, path, kNotFound);
  // The shift changes only the reported position. A 100-byte file shifted by 1000 starts at 1100,
  // yet Append still adds at byte 100.
  return std::make_unique<MemoryOutput>(*this, key, path,
                                        int64_t(it->second->data.size()) + appendShift_);
}

void MemoryDisk::ForceDeleteFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(Key(path));
}

std::unique_ptr<stowkit::OutputFile> MemoryDisk::CreateBeside(const std::string& target,
                                                             std::string* path) {
  const std::string key = Key(target);
  const size_t cut = key.rfind('/');
  const std::string folder = cut == 0 ? "/" : key.substr(0, cut);
  // Held from the folder check until the new entry is stored, so two threads cannot claim the same
  // candidate name.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!folders_.count(folder))
    throw stowkit::FileError(stowkit::FileOperation::kCreateBeside, folder, kNotFound);
  for (int n = 0; n < stowkit::kTemporaryNameTries; ++n) {
    const std::string candidate = stowkit::TemporaryNameBeside(key, cut + 1, n);
    // An empty candidate ends the search early and leads to the same error as running out of
    // tries.
    if (candidate.empty()) break;
    if (files_.count(candidate) || folders_.count(candidate)) continue;
    files_[candidate] = std::make_shared<File>();
    *path = candidate;
    return std::make_unique<MemoryOutput>(*this, candidate, candidate, 0);
  }
  throw stowkit::FileError(stowkit::FileOperation::kCreateBeside, folder, kAccessDenied);
}

void MemoryDisk::PutInPlace(const std::string& from, const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(from));
  if (it == files_.end())
    throw stowkit::FileError(stowkit::FileOperation::kReplaceTarget, target, kNotFound);
  // The target takes over the file object with its attributes and time, and readers of the
  // replaced file keep theirs. Faults and reported sizes are stored by path, so they do not move
  // with it.
  files_[Key(target)] = it->second;
  files_.erase(it);
}

bool MemoryDisk::IsLink(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return links_.count(Key(path)) != 0;
}

bool MemoryDisk::IsReadOnly(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(path));
  // A missing file counts as not read-only.
  return it != files_.end() && (it->second->attributes & 0x01);
}

void MemoryDisk::AddLink(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Links are kept apart from files_, so a link alone does not make FileExists true or appear in a
  // listing.
  links_.insert(Key(path));
}

std::vector<std::string> MemoryDisk::FilePaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // The map's order makes the result sorted by byte value, unlike the upper-cased order of
  // ListFolder.
  for (const auto& f : files_) out.push_back(f.first);
  return out;
}

}  // namespace testkit
