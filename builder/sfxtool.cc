#include "sfxtool.h"

#include <cstdio>
#include <memory>

#include "pe_image.h"
#include "sfxhead_logic.h"

namespace stowkit {

namespace {

std::string FieldText(const uint8_t* block, uint32_t offset, uint32_t width) {
  uint32_t n = 0;
  while (n < width && block[offset + n]) ++n;
  return std::string(reinterpret_cast<const char*>(block + offset), n);
}

// Remembers the first read that failed, as the head does: a read beyond the end of the
// file means the file was cut short.
class RecordingSource : public ByteSource {
 public:
  explicit RecordingSource(ByteSource& inner) : inner_(inner) {}
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    if (inner_.ReadAt(pos, buffer, n)) return true;
    if (!failed) failed = true;
    return false;
  }
  int64_t Size() override { return inner_.Size(); }
  bool failed = false;

 private:
  ByteSource& inner_;
};

bool LeadByte932(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool LeadByteDbcs(uint8_t c) { return c >= 0x81 && c <= 0xFE; }

// The double-byte lead bytes of the code pages that have them.
sfxhead::LeadBytePredicate LeadBytesOf(int codePage) {
  switch (codePage) {
    case 932: return LeadByte932;
    case 936:
    case 949:
    case 950: return LeadByteDbcs;
    default: return nullptr;
  }
}

struct WalkState {
  ByteSource* file;
  bool compression;
  sfxhead::LeadBytePredicate isLead;
  SfxListing* listing;
  std::string* problem;
};

bool VisitEntry(void* context, const FileRecordHeader& h, int64_t headerPos) {
  WalkState& s = *static_cast<WalkState*>(context);
  ListedEntry e;
  e.header = h;
  e.offset = headerPos;
  const int64_t namePos = headerPos + kRecordHeaderSize;
  if (h.nameLength <= 0 || h.nameLength > sfxhead::kMaxEntryName ||
      namePos + h.nameLength > s.file->Size()) {
    *s.problem = "entry at offset " + std::to_string(headerPos) + ": name length " +
                 std::to_string(h.nameLength) + " does not fit";
    return false;
  }
  e.name.resize(size_t(h.nameLength));
  if (!s.file->ReadAt(namePos, e.name.data(), uint32_t(h.nameLength))) {
    *s.problem = "entry at offset " + std::to_string(headerPos) + ": name cut short";
    return false;
  }
  // Chunk count and stream bytes, for the listing only (the walk itself checks framing).
  int64_t pos = namePos + h.nameLength;
  if (!h.IsFolder()) {
    if (!s.compression) {
      e.compressedBytes = h.size;
    } else {
      int64_t sum = 0;
      while (sum < h.size && pos + int64_t(kChunkHeaderSize) <= s.file->Size()) {
        uint8_t chunk[kChunkHeaderSize];
        if (!s.file->ReadAt(pos, chunk, kChunkHeaderSize)) break;
        sum += int32_t(Get32(chunk));
        e.compressedBytes += int32_t(Get32(chunk + 4));
        ++e.chunks;
        pos += kChunkHeaderSize + int64_t(int32_t(Get32(chunk + 4)));
      }
    }
  }
  s.listing->entries.push_back(e);
  if (!sfxhead::IsSafeEntryName(e.name.data(), e.name.size(), s.isLead)) {
    *s.problem = "entry at offset " + std::to_string(headerPos) +
                 ": the name would leave the extraction folder or is no file name";
    return false;
  }
  return true;
}

uint8_t ElevationOfImage(ByteSource& file, uint32_t imageSize) {
  std::vector<uint8_t> bytes(imageSize);
  if (!file.ReadAt(0, bytes.data(), imageSize)) return UacNone;
  pe::Image image;
  std::string err;
  if (!image.Parse(std::make_shared<pe::MemoryReader>(std::move(bytes)), &err)) return UacNone;
  const pe::Resource* r = image.FindAnyLanguage(pe::ResId::Id(24), pe::ResId::Id(1), 0);
  std::vector<uint8_t> manifest;
  if (!r || !image.Load(*r, &manifest)) return UacNone;
  const std::string text(manifest.begin(), manifest.end());
  if (text.find("requireAdministrator") != std::string::npos) return UacAdministrator;
  if (text.find("highestAvailable") != std::string::npos) return UacHighest;
  return UacNone;
}

}  // namespace

SfxSettings DecodeSettings(const uint8_t b[kSettingsBlockSize]) {
  SfxSettings s;
  s.extractionMode = b[kOffExtractionMode];
  s.extractionFolder = b[kOffExtractionFolder];
  s.cmdParameters = FieldText(b, kOffCmdParameters, kCmdParametersField);
  s.customFolder = FieldText(b, kOffCustomFolder, kCustomFolderField);
  s.instanceId = FieldText(b, kOffInstanceId, kInstanceIdField);
  s.openFolder = b[kOffOpenFolder];
  s.compression = b[kOffCompression];
  s.oneInstance = b[kOffOneInstance];
  s.silentMode = b[kOffSilentMode];
  s.selfDeleteMode = b[kOffSelfDeleteMode];
  s.deleteMode = b[kOffDeleteMode];
  s.workingDirectory = b[kOffWorkingDirectory];
  s.overwriteMode = b[kOffOverwriteMode];
  return s;
}

int ReadListing(ByteSource& input, int codePage, SfxListing* listing, std::string* problem) {
  RecordingSource file(input);
  listing->fileSize = file.Size();
  listing->payloadStart = FindPayloadStart(file);
  if (listing->payloadStart == 0) {
    *problem = "not an SFX file (no Windows executable image)";
    return kCodeNotSfx;
  }
  if (listing->fileSize <= int64_t(listing->payloadStart) + kSettingsBlockSize) {
    *problem = "no payload behind the image at offset " + std::to_string(listing->payloadStart);
    return kCodeCutShort;
  }
  uint8_t block[kSettingsBlockSize];
  if (!file.ReadAt(listing->payloadStart, block, kSettingsBlockSize)) {
    *problem = "the settings block cannot be read";
    return kCodeCutShort;
  }
  listing->settings = DecodeSettings(block);
  listing->haveSettings = true;
  listing->elevation = ElevationOfImage(file, listing->payloadStart);

  WalkState state{&file, listing->settings.compression != 0, LeadBytesOf(codePage), listing,
                  problem};
  file.failed = false;
  const PayloadScan scan =
      ScanPayload(file, listing->payloadStart, state.compression, VisitEntry, &state);
  listing->complete = scan.ok;
  if (scan.ok) return 0;
  if (file.failed) {
    if (problem->empty()) *problem = "the file ends inside an entry";
    return kCodeCutShort;
  }
  if (problem->empty()) {
    if (!scan.endRecordSeen) *problem = "the entry list runs off the end of the file";
    else if (scan.totalBytes == 0) *problem = "the payload holds no file data";
    else *problem = "the entry list is damaged";
  }
  return kCodeDamagedData;
}

ListTotals Totals(const SfxListing& listing) {
  ListTotals t;
  for (const ListedEntry& e : listing.entries) {
    if (e.header.IsFolder()) {
      ++t.folders;
    } else {
      ++t.files;
      t.bytes += e.header.size;
      t.compressedBytes += e.compressedBytes;
    }
  }
  return t;
}

std::string DosTimeText(uint32_t v, char separator) {
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  const unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", year, month, day, separator,
                hour, minute, second);
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    } else if (c < 0x80) {
      out += char(c);
      ++i;
    } else {
      // A complete, shortest-form UTF-8 sequence is copied; anything else is U+FFFD.
      size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      bool valid = n != 0 && i + n <= s.size();
      uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      for (size_t k = 1; valid && k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t >> 6) != 2) valid = false;
        cp = (cp << 6) | (t & 0x3F);
      }
      if (valid && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
                    cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
        valid = false;
      if (valid) {
        out.append(s, i, n);
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  return out + "\"";
}

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A stored text in UTF-8 for people; bytes that are no text of the code page as \xNN.
std::string Readable(const std::string& stored, const TextDecoder& decode) {
  std::string utf8;
  if (decode(stored, &utf8)) return utf8;
  std::string out;
  for (unsigned char c : stored) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

// Names of the stored values; a value outside its set reads "unknown-N".
std::string Named(uint8_t value, std::initializer_list<const char*> names) {
  if (value < names.size()) return names.begin()[value];
  return "unknown-" + std::to_string(value);
}

std::string ModeName(uint8_t v) { return Named(v, {"extract", "run"}); }
std::string FolderName(uint8_t v) {
  return Named(v, {"temp", "desktop", "documents", "current", "select", "custom"});
}
std::string DeleteName(uint8_t v) { return Named(v, {"immediately", "on_reboot", "never"}); }
std::string WorkingName(uint8_t v) { return Named(v, {"extraction", "sfx_folder", "inherited"}); }
std::string ElevationName(uint8_t v) { return Named(v, {"none", "highest", "administrator"}); }
std::string OverwriteName(uint8_t v) { return Named(v, {"prompt", "all", "skip"}); }
std::string KindName(uint8_t v) { return Named(v, {"ordinary", "executable", "helper"}); }

struct AttributeName {
  uint32_t bit;
  char letter;
  const char* name;
};
constexpr AttributeName kAttributes[] = {
    {0x01, 'R', "readonly"}, {0x02, 'H', "hidden"}, {0x04, 'S', "system"},
    {0x10, 'D', "directory"}, {0x20, 'A', "archive"},
};

std::string AttributeLetters(uint32_t a) {
  std::string out;
  for (const AttributeName& n : kAttributes) out += (a & n.bit) ? n.letter : '.';
  const uint32_t known = 0x01 | 0x02 | 0x04 | 0x10 | 0x20;
  if (a & ~known) {
    char extra[16];
    std::snprintf(extra, sizeof extra, "+%X", a & ~known);
    out += extra;
  }
  return out;
}

const ListedEntry* ExecutableEntry(const SfxListing& listing) {
  const ListedEntry* found = nullptr;
  for (const ListedEntry& e : listing.entries)
    if (e.header.kind == EntryExecutable && !e.header.IsFolder()) found = &e;  // the last wins
  return found;
}

std::string Words(const char* const table[], size_t count, uint8_t value) {
  if (value < count) return table[value];
  return "unknown value " + std::to_string(value);
}

}  // namespace

std::string FormatListing(const SfxListing& l, const std::string& path, const TextDecoder& decode) {
  static const char* const kModes[] = {"extract and leave the files", "extract, then run the executable"};
  static const char* const kFolders[] = {"a new folder in the temporary folder", "the desktop",
                                         "the documents folder", "the current folder",
                                         "a folder the user picks", "custom folder"};
  static const char* const kDelete[] = {"as soon as the executable has ended",
                                        "at the next restart of Windows", "never"};
  static const char* const kWorking[] = {"the extraction folder", "the folder of the SFX file",
                                         "the current folder of the SFX file"};
  static const char* const kElevation[] = {"none", "highest available rights", "administrator"};
  static const char* const kOverwrite[] = {"ask for each existing file", "overwrite existing files",
                                           "skip existing files"};
  const SfxSettings& s = l.settings;
  std::string out;
  auto line = [&](const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-19s", label);
    out += head + value + "\n";
  };
  line("SFX file", path + " (" + std::to_string(l.fileSize) + " bytes, payload at offset " +
                       std::to_string(l.payloadStart) + ")");
  line("mode", Words(kModes, 2, s.extractionMode));
  std::string folder = Words(kFolders, 6, s.extractionFolder);
  if (s.extractionFolder == FolderCustom) folder += ": " + Readable(s.customFolder, decode);
  line("folder", folder);
  if (s.extractionFolder != FolderCustom && !s.customFolder.empty())
    line("custom folder", Readable(s.customFolder, decode) + " (not used)");
  const ListedEntry* exe = ExecutableEntry(l);
  line("executable", exe ? Readable(exe->name, decode) : std::string("none"));
  line("parameters", s.cmdParameters.empty() ? std::string("none") : Readable(s.cmdParameters, decode));
  std::string flags;
  auto flag = [&](uint8_t v, const char* name) {
    if (!v) return;
    if (!flags.empty()) flags += ", ";
    flags += name;
    if (v != 1) flags += " (" + std::to_string(v) + ")";
  };
  flag(s.openFolder, "open the folder afterwards");
  flag(s.compression, "compressed");
  flag(s.oneInstance, "one instance");
  flag(s.silentMode, "silent");
  flag(s.selfDeleteMode, "deletes itself");
  line("flags", flags.empty() ? std::string("none") : flags);
  line("delete files", Words(kDelete, 3, s.deleteMode));
  line("working directory", Words(kWorking, 3, s.workingDirectory));
  line("elevation", Words(kElevation, 3, l.elevation));
  line("overwrite", Words(kOverwrite, 3, s.overwriteMode));
  line("InstanceId", Readable(s.instanceId, decode));
  char header[96];
  std::snprintf(header, sizeof header, "\n%-7s %-11s %11s %-20s %s\n", "kind", "attributes", "size",
                "last write", "name");
  out += header;
  for (const ListedEntry& e : l.entries) {
    const char* kind = e.header.IsFolder() ? "folder"
                       : e.header.kind == EntryExecutable ? "run"
                       : e.header.kind == EntrySelfDeleteHelper ? "helper"
                       : e.header.kind == EntryOrdinary ? "file" : "file?";
    std::string time = DosTimeText(e.header.dosDateTime, ' ');
    if (time.empty()) time = "-";
    char row[96];
    std::snprintf(row, sizeof row, "%-7s %-11s %11d %-20s ", kind,
                  AttributeLetters(e.header.attributes).c_str(), e.header.size, time.c_str());
    out += row + Readable(e.name, decode) + "\n";
  }
  const ListTotals t = Totals(l);
  out += "\n" + std::to_string(t.folders) + (t.folders == 1 ? " folder, " : " folders, ") +
         std::to_string(t.files) + (t.files == 1 ? " file, " : " files, ") +
         std::to_string(t.bytes) + " bytes (" + std::to_string(t.compressedBytes) +
         " bytes stored)\n";
  return out;
}

std::string FormatListingJson(const SfxListing& l, const std::string& path, int codePage,
                              const TextDecoder& decode) {
  const SfxSettings& s = l.settings;
  auto text = [&](const std::string& stored) {
    std::string utf8;
    return decode(stored, &utf8) ? JsonString(utf8) : std::string("null");
  };
  auto boolean = [](uint8_t v) { return std::string(v ? "true" : "false"); };
  const ListedEntry* exe = ExecutableEntry(l);
  std::string o = "{\n";
  o += "  \"format\": \"stowkit-list\",\n  \"format_version\": 1,\n";
  o += "  \"file\": " + JsonString(path) + ",\n";
  o += "  \"file_size\": " + std::to_string(l.fileSize) + ",\n";
  o += "  \"payload_start\": " + std::to_string(l.payloadStart) + ",\n";
  o += "  \"code_page\": " + std::to_string(codePage) + ",\n";
  o += "  \"complete\": " + std::string(l.complete ? "true" : "false") + ",\n";
  o += "  \"settings\": {\n";
  o += "    \"extraction_mode\": " + JsonString(ModeName(s.extractionMode)) + ",\n";
  o += "    \"extraction_folder\": " + JsonString(FolderName(s.extractionFolder)) + ",\n";
  o += "    \"custom_folder\": " + text(s.customFolder) + ",\n";
  o += "    \"executable\": " + (exe ? text(exe->name) : std::string("null")) + ",\n";
  o += "    \"parameters\": " + text(s.cmdParameters) + ",\n";
  o += "    \"open_folder\": " + boolean(s.openFolder) + ",\n";
  o += "    \"compression\": " + boolean(s.compression) + ",\n";
  o += "    \"one_instance\": " + boolean(s.oneInstance) + ",\n";
  o += "    \"silent\": " + boolean(s.silentMode) + ",\n";
  o += "    \"self_delete\": " + boolean(s.selfDeleteMode) + ",\n";
  o += "    \"delete_mode\": " + JsonString(DeleteName(s.deleteMode)) + ",\n";
  o += "    \"working_directory\": " + JsonString(WorkingName(s.workingDirectory)) + ",\n";
  o += "    \"elevation\": " + JsonString(ElevationName(l.elevation)) + ",\n";
  o += "    \"overwrite\": " + JsonString(OverwriteName(s.overwriteMode)) + ",\n";
  o += "    \"instance_id\": " + JsonString(s.instanceId) + "\n";
  o += "  },\n  \"entries\": [";
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const ListedEntry& e = l.entries[i];
    const std::string time = DosTimeText(e.header.dosDateTime, 'T');
    std::string attributes;
    for (const AttributeName& n : kAttributes) {
      if (!(e.header.attributes & n.bit)) continue;
      if (!attributes.empty()) attributes += ", ";
      attributes += std::string("\"") + n.name + "\"";
    }
    o += i ? ",\n    {" : "\n    {";
    o += "\"kind\": " + JsonString(KindName(e.header.kind));
    o += ", \"folder\": " + boolean(e.header.IsFolder());
    o += ", \"name\": " + text(e.name);
    o += ", \"name_bytes\": \"" + Hex(e.name) + "\"";
    o += ", \"size\": " + std::to_string(e.header.size);
    o += ", \"time\": " + (time.empty() ? std::string("null") : JsonString(time));
    o += ", \"dos_date_time\": " + std::to_string(e.header.dosDateTime);
    o += ", \"attributes\": " + std::to_string(e.header.attributes);
    o += ", \"attribute_names\": [" + attributes + "]";
    o += ", \"chunks\": " + std::to_string(e.chunks);
    o += ", \"stored_size\": " + std::to_string(e.compressedBytes);
    o += ", \"offset\": " + std::to_string(e.offset) + "}";
  }
  o += l.entries.empty() ? "],\n" : "\n  ],\n";
  const ListTotals t = Totals(l);
  o += "  \"totals\": {\"folders\": " + std::to_string(t.folders) +
       ", \"files\": " + std::to_string(t.files) + ", \"bytes\": " + std::to_string(t.bytes) +
       ", \"stored_bytes\": " + std::to_string(t.compressedBytes) + "}\n}\n";
  return o;
}

}  // namespace stowkit
