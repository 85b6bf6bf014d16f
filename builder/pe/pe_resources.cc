// Icon, version information and manifest patching on the portable PE resource editor.
//
// Each operation is one ResourceUpdate: the target is read, edited in memory and, only
// when every step succeeded, rewritten in one replace. Any failure returns false before
// the commit, so the file stays byte for byte as it was.
#include "pe_resources.h"

#include <algorithm>
#include <vector>

#include "pe_image.h"
#include "pe_version.h"
#include "u_shared.h"

namespace stowkit {
namespace {

using pe::Image;
using pe::ResId;

constexpr uint32_t kGroupHeaderSize = 6;
constexpr uint32_t kGroupEntrySize = 14;
constexpr uint32_t kGroupEntryIdOffset = 12;

ResId ToResId(const ResName& n) { return n.isId ? ResId::Id(n.id) : ResId::Ascii(n.name); }

bool OpenSource(const std::string& path, Image* image) {
  auto reader = std::make_shared<pe::FileReader>();
  if (!reader->Open(path)) return false;
  std::string err;
  return image->Parse(reader, &err);
}

// The IDs of the RT_ICON images a group directory lists; false for a directory that
// is shorter than its entry count says.
bool GroupImageIds(const std::vector<uint8_t>& group, std::vector<uint16_t>* ids) {
  if (group.size() < kGroupHeaderSize) return false;
  uint32_t count = Get16(&group[4]);
  if ((group.size() - kGroupHeaderSize) / kGroupEntrySize < count) return false;
  ids->clear();
  for (uint32_t i = 0; i < count; ++i)
    ids->push_back(Get16(&group[kGroupHeaderSize + i * kGroupEntrySize + kGroupEntryIdOffset]));
  return true;
}

// The version resource a version query reads: ID 1 (VS_VERSION_INFO) if present, else
// the first name; in the neutral language, else the lowest language present.
bool ReadVersionInfo(const Image& image, std::vector<uint8_t>* info) {
  const ResId type = ResId::Id(kRtVersion);
  std::vector<ResId> names = image.Names(type);
  if (names.empty()) return false;
  ResId name = names.front();
  for (const ResId& n : names)
    if (n.isId && n.id == 1) name = n;
  const pe::Resource* r = image.FindAnyLanguage(type, name, 0);
  return r && image.Load(*r, info);
}

uint16_t LanguageOf(const Image& image) {
  std::vector<uint8_t> info;
  uint16_t language = 0;
  if (!ReadVersionInfo(image, &info) || !pe::FirstTranslationLanguage(info, &language)) return 0;
  return language;
}

}  // namespace

bool CopyIconGroup(const std::string& source, const std::string& target) {
  pe::ResourceUpdate update;
  if (!update.Begin(target)) return false;
  Image& out = update.image();
  const ResId groupType = ResId::Id(kRtGroupIcon);
  const ResId iconType = ResId::Id(kRtIcon);

  // Remove the target's first group and the images it lists, in every language. An
  // image that is already missing is simply not there to delete.
  std::vector<ResId> targetGroups = out.Names(groupType);
  for (size_t g = 0; g < std::min<size_t>(targetGroups.size(), 1); ++g) {
    const ResId& name = targetGroups[g];
    for (uint16_t lang : out.Languages(groupType, name)) {
      std::vector<uint8_t> dir;
      std::vector<uint16_t> ids;
      if (!out.Load(*out.Find(groupType, name, lang), &dir) || !GroupImageIds(dir, &ids))
        return false;
      for (uint16_t id : ids) out.Delete(iconType, ResId::Id(id), lang);
      out.Delete(groupType, name, lang);
    }
  }

  Image src;
  if (!OpenSource(source, &src)) return false;
  std::vector<ResId> sourceGroups = src.Names(groupType);
  if (sourceGroups.empty()) return false;
  const ResId& sourceName = sourceGroups.front();
  const ResId groupName = targetGroups.empty() ? sourceName : targetGroups.front();

  for (uint16_t lang : src.Languages(groupType, sourceName)) {
    std::vector<uint8_t> dir;
    std::vector<uint16_t> ids;
    if (!src.Load(*src.Find(groupType, sourceName, lang), &dir) || !GroupImageIds(dir, &ids))
      return false;
    for (uint16_t id : ids) {
      // The image in the group's language, else neutral, else the lowest language.
      const pe::Resource* icon = src.FindAnyLanguage(iconType, ResId::Id(id), lang);
      std::vector<uint8_t> bytes;
      if (!icon || !src.Load(*icon, &bytes)) return false;
      out.Put(iconType, ResId::Id(id), lang, std::move(bytes));
    }
    out.Put(groupType, groupName, lang, std::move(dir));
  }
  src = Image();  // the source is released before the update is committed
  return update.Commit();
}

bool CopyVersionInfo(const std::string& source, const std::string& target) {
  pe::ResourceUpdate update;
  if (!update.Begin(target)) return false;
  Image& out = update.image();
  const ResId type = ResId::Id(kRtVersion);
  for (const ResId& name : out.Names(type))
    for (uint16_t lang : out.Languages(type, name)) out.Delete(type, name, lang);

  Image src;
  if (!OpenSource(source, &src)) return false;
  std::vector<ResId> names = src.Names(type);
  if (names.empty()) return false;
  for (const ResId& name : names) {
    for (uint16_t lang : src.Languages(type, name)) {
      std::vector<uint8_t> bytes;
      if (!src.Load(*src.Find(type, name, lang), &bytes)) return false;
      out.Put(type, name, lang, std::move(bytes));
    }
  }
  src = Image();  // the source is released before the update is committed
  return update.Commit();
}

bool SetFileResource(const std::string& file, const ResName& type, const ResName& name,
                     const void* data, size_t size) {
  pe::ResourceUpdate update;
  if (!update.Begin(file)) return false;
  Image& out = update.image();
  const ResId t = ToResId(type);
  const ResId n = ToResId(name);
  uint16_t lang = LanguageOf(out);
  // The file keeps one resource under this name: a copy in another language would leave
  // it to the loader's language search which one counts (for a manifest, which execution
  // level applies).
  for (uint16_t other : out.Languages(t, n)) out.Delete(t, n, other);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.Put(t, n, lang, std::vector<uint8_t>(p, p + size));
  return update.Commit();
}

bool HasResourceOfType(const std::string& file, uint16_t type) {
  Image image;
  return OpenSource(file, &image) && !image.Names(ResId::Id(type)).empty();
}

uint16_t GetFileLanguage(const std::string& file) {
  Image image;
  if (!OpenSource(file, &image)) return 0;
  return LanguageOf(image);
}

}  // namespace stowkit
