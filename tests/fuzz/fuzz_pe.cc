// The PE resource reader and editor on an image from the fuzzer: parse, every query and
// resource load, the version values, edits and a rebuild whose output must parse again with
// exactly the edited resource set and rebuild once more; then the patcher's file operations
// on a copy of the image, whose every committed result must still parse.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pe_resources.h"
#include "pe_image.h"
#include "pe_version.h"
#include "temp_folder.h"

namespace {

using stowkit::pe::Image;
using stowkit::pe::MemoryReader;
using stowkit::pe::ResId;

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz_pe: %s\n", what);
  abort();
}

// (type, name, language) -> bytes; names as UTF-16 with a marker for IDs.
using Key = std::tuple<std::u16string, std::u16string, uint16_t>;
using Contents = std::map<Key, std::vector<uint8_t>>;

std::u16string KeyText(const ResId& id) {
  return id.isId ? std::u16string(1, u'#') + std::u16string(1, char16_t(id.id)) : u"$" + id.name;
}

// Every resource with its bytes; false when one of them cannot be loaded.
bool ReadContents(const Image& image, Contents* out) {
  out->clear();
  bool all = true;
  for (const auto& [type, names] : image.resources()) {
    for (const auto& [name, languages] : names) {
      Require(image.Names(type).size() == names.size(), "Names and the tree disagree");
      Require(image.Languages(type, name).size() == languages.size(),
              "Languages and the tree disagree");
      for (const auto& [language, resource] : languages) {
        Require(image.Find(type, name, language) == &resource, "Find misses a resource");
        uint16_t found = 0;
        Require(image.FindAnyLanguage(type, name, language, &found) != nullptr && found == language,
                "FindAnyLanguage skips the preferred language");
        std::vector<uint8_t> bytes;
        if (!image.Load(resource, &bytes)) {
          all = false;
          continue;
        }
        Require(bytes.size() == resource.size, "a loaded resource has another size");
        (*out)[Key(KeyText(type), KeyText(name), language)] = std::move(bytes);
      }
    }
  }
  return all;
}

void QueryVersion(const std::vector<uint8_t>& info) {
  std::vector<uint8_t> value;
  uint16_t language = 0;
  for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo",
                           "\\StringFileInfo\\040904b0\\FileVersion", "\\stringfileinfo\\\\x"})
    stowkit::pe::QueryVersionValue(info, path, &value);
  stowkit::pe::FirstTranslationLanguage(info, &language);
}

void EditAndRebuild(const uint8_t* data, size_t size) {
  Image image;
  std::string err;
  if (!image.Parse(std::make_shared<MemoryReader>(std::vector<uint8_t>(data, data + size)),
                   &err)) {
    Require(!err.empty(), "a failed parse gives no reason");
    return;
  }
  Contents contents;
  const bool loadable = ReadContents(image, &contents);
  for (const ResId& name : image.Names(ResId::Id(stowkit::kRtVersion))) {
    for (uint16_t language : image.Languages(ResId::Id(stowkit::kRtVersion), name)) {
      std::vector<uint8_t> info;
      if (image.Load(*image.Find(ResId::Id(stowkit::kRtVersion), name, language), &info))
        QueryVersion(info);
    }
  }

  // Edits: the first resource goes, a manifest and a named resource come. (A directory may
  // list no entries: the first resource is the first language found.)
  const ResId* type = nullptr;
  const ResId* name = nullptr;
  uint16_t language = 0;
  for (const auto& [t, names] : image.resources()) {
    for (const auto& [n, languages] : names) {
      if (languages.empty()) continue;
      type = &t;
      name = &n;
      language = languages.begin()->first;
      break;
    }
    if (type) break;
  }
  if (type) {
    const ResId t = *type, n = *name;
    Require(image.Delete(t, n, language), "Delete misses a resource it listed");
    Require(!image.Delete(t, n, language), "a resource is deleted twice");
    contents.erase(Key(KeyText(t), KeyText(n), language));
  }
  const std::vector<uint8_t> manifest = {'<', 'a', '/', '>'};
  image.Put(ResId::Id(stowkit::kRtManifest), ResId::Id(1), 0, manifest);
  contents[Key(KeyText(ResId::Id(stowkit::kRtManifest)), KeyText(ResId::Id(1)), 0)] = manifest;
  image.Put(ResId::Ascii("fuzz"), ResId::Ascii("Name"), 0x409, {1, 2, 3});
  contents[Key(u"$FUZZ", u"$NAME", 0x409)] = {1, 2, 3};

  std::vector<uint8_t> rebuilt;
  if (!image.Rebuild(&rebuilt, &err)) return;
  Require(loadable, "a rebuild succeeds with an unreadable resource");
  Image again;
  Require(again.Parse(std::make_shared<MemoryReader>(rebuilt), &err), "a rebuilt image does not parse");
  Contents after;
  Require(ReadContents(again, &after), "a rebuilt image has unreadable resources");
  Require(after == contents, "a rebuilt image holds other resources");
  std::vector<uint8_t> twice;
  Require(again.Rebuild(&twice, &err), "a rebuilt image cannot be rebuilt");
}

// The patcher works on files: the input is both the source and (a copy of it) the target.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  return testkit::WriteFileBytes(path, std::vector<uint8_t>(data, data + size));
}

void RequireParses(const std::string& path, const char* what) {
  std::vector<uint8_t> bytes;
  Require(stowkit::pe::ReadWholeFile(path, &bytes, 1u << 30), "a patched file cannot be read");
  Image image;
  std::string err;
  Require(image.Parse(std::make_shared<MemoryReader>(std::move(bytes)), &err), what);
}

void Patch(const uint8_t* data, size_t size) {
  static const testkit::TempFolder folder;  // removed when the fuzzer ends
  const std::string source = folder / "source.exe", target = folder / "target.exe";
  Require(WriteFile(source, data, size) && WriteFile(target, data, size), "cannot write inputs");
  if (stowkit::CopyIconGroup(source, target))
    RequireParses(target, "the icon group copy leaves an image that does not parse");
  if (stowkit::CopyVersionInfo(source, target))
    RequireParses(target, "the version copy leaves an image that does not parse");
  static const char kManifest[] = "<assembly/>";
  if (stowkit::SetFileResource(target, stowkit::ResName::Id(stowkit::kRtManifest),
                               stowkit::ResName::Id(1), kManifest, sizeof kManifest - 1))
    RequireParses(target, "setting the manifest leaves an image that does not parse");
  stowkit::GetFileLanguage(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EditAndRebuild(data, size);
  // The version walker reads whatever the image carries: any bytes at all.
  QueryVersion(std::vector<uint8_t>(data, data + size));
  Patch(data, size);
  return 0;
}
