/*
 * Reads a self-extracting file without running it and turns what it holds into a text listing, a
 * JSON listing or a verification result. ReadListing drives the sfxengine walk, whose callbacks
 * fill an SfxListing with blocks and entries; when the walk stops early, the place behind the last
 * accepted entry is read again to word the problem. The formatters work from that listing and read
 * no file data. VerifyFile starts from the same listing, splits the data into independent pieces
 * or blocks, lets several threads compute checksums through a shared atomic index, and compares
 * the sums in entry order on the calling thread.
 */
#include "sfxtool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "pe_image.h"
#include "terminal_posix.h"
#include "u_entry_names.h"
#include "u_inflate.h"

namespace stowkit {

namespace {

// The gap between the two ranges matters: code page 932 uses bytes there, such as half-width
// katakana, as whole characters, so they must not swallow the byte that follows.
bool LeadByte932(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool LeadByteDbcs(uint8_t c) { return c >= 0x81 && c <= 0xFE; }

// The entries the validation walk accepted, with where each one ends.
struct Collect {
  const sfxengine::Payload* payload;
  SfxListing* listing;
};

// Recomputes the extent of an entry from its parts: record header, name, a body that depends on
// the form, checksum. A raw file of 100 bytes with a 5-byte name ends at headerPos +
// kRecordHeaderSize + 5 + 100 + kChecksumSize. In the solid form these positions count within the
// decoded entry list, not within the file.
bool CollectEntry(void* context, const sfxengine::Entry& e) {
  Collect& c = *static_cast<Collect*>(context);
  ByteSource& file = *c.payload->file;
  ListedEntry l;
  l.header = e.header;
  l.offset = e.headerPos;
  l.name.assign(e.name, e.nameLength);
  int64_t pos = e.headerPos + kRecordHeaderSize + e.nameLength;
  if (e.header.reference) {
    // A reference carries a small record in place of data, so storedBytes is not raised and the
    // shared data are counted once, at the entry that owns them.
    l.copyOf = e.target;
    pos += kReferenceRecordSize;
  } else if (!e.header.IsFolder()) {
    if (c.listing->solid) {
      // The data lies in the blocks; the entry holds its data record.
      l.streamOffset = e.streamOffset;
      pos += kDataRecordSize;
    } else if (c.payload->settings.compression == 0) {
      l.storedBytes = e.header.size;
      pos += e.header.size;
    } else {
      // The walk has checked this framing already.
      for (int64_t sum = 0; sum < e.header.size; ++l.chunks) {
        uint8_t chunk[kChunkHeaderSize];
        if (!file.ReadAt(pos, chunk, kChunkHeaderSize)) return false;
        sum += Get32(chunk);
        l.storedBytes += Get32(chunk + 4);
        pos += kChunkHeaderSize + int64_t(Get32(chunk + 4));
      }
    }
  }
  // The end includes the trailing checksum. It is therefore both the place of the next entry
  // header and, less kChecksumSize, the place where verification reads the stored checksum.
  l.end = pos + kChecksumSize;
  c.listing->entries.push_back(std::move(l));
  return true;
}

// Parses the image part of the file from memory and searches its manifest (type 24, name 1) as
// plain text, not as XML. Each step that fails gives UacNone, so a missing manifest and an
// unreadable one look the same to the caller.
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
  // The stronger level is tested first, so it wins when both words occur in the manifest.
  if (text.find("requireAdministrator") != std::string::npos) return UacAdministrator;
  if (text.find("highestAvailable") != std::string::npos) return UacHighest;
  return UacNone;
}

std::string At(int64_t offset) { return "offset " + std::to_string(offset); }

// The order of arrival matters: CheckBlocks later takes the index in this vector as the place of
// the block in the stream.
bool CollectBlock(void* context, const sfxengine::Block& b) {
  static_cast<SfxListing*>(context)->blocks.push_back(b);
  return true;
}

// What is wrong with the blocks of a solid payload, read once more after the walk of
// their headers stopped.
std::string DescribeBlockDamage(ByteSource& file, const SfxListing& l) {
  // The checks run in file order and the first that fails gives the text. Later ones rely on the
  // earlier ones, for example the block size is known to be within its limits before any block is
  // measured against it.
  const int64_t headerPos = int64_t(l.payloadStart) + kSettingsBlockSize;
  uint8_t raw[kSolidHeaderSize];
  if (headerPos + int64_t(kSolidHeaderSize) > file.Size() || !file.ReadAt(headerPos, raw, sizeof raw))
    return "the file ends inside the solid header at " + At(headerPos);
  const SolidHeader h = DecodeSolidHeader(raw);
  if (!IsValidSolidHeader(h))
    return "the solid header at " + At(headerPos) + " states a block size of " +
           std::to_string(h.blockSize) + " and dictionary property " +
           std::to_string(h.dictionaryProperty) + ", outside the limits";
  // This is the first header the walk did not accept: behind the stored bytes of the last
  // collected block, or right behind the solid header when there is none.
  const int64_t pos = l.blocks.empty() ? headerPos + int64_t(kSolidHeaderSize)
                                       : l.blocks.back().headerPos + kBlockHeaderSize +
                                             int64_t(l.blocks.back().stored);
  const std::string where = "block " + std::to_string(l.blocks.size() + 1) + " at " + At(pos);
  uint8_t b[kBlockHeaderSize];
  if (pos + int64_t(kBlockHeaderSize) > file.Size() || !file.ReadAt(pos, b, sizeof b))
    return "the blocks have no end (the file ends at " + At(pos) + ")";
  const uint32_t length = Get32(b), stored = Get32(b + 4);
  // Two zero words end the blocks. A header with just one of them zero is no end mark and is
  // reported further down as a block with impossible sizes.
  if (length == 0 && stored == 0) {
    // The blocks end here: what follows is the list header.
    const int64_t at = pos + int64_t(kBlockHeaderSize);
    uint8_t lh[kListHeaderSize];
    if (at + int64_t(kListHeaderSize) > file.Size() || !file.ReadAt(at, lh, sizeof lh))
      return "the file ends inside the list header at " + At(at);
    const uint32_t listLength = Get32(lh), listStored = Get32(lh + 4);
    if (listLength < kRecordHeaderSize || listLength > kMaxListLength || listStored == 0 ||
        listStored > MaxStoredBlock(listLength))
      return "the list header at " + At(at) + " states a list of " + std::to_string(listLength) +
             " bytes in " + std::to_string(listStored) + " stored bytes";
    // The sizes in the list header are within their limits, so a list that runs past the end of
    // the file is the explanation left.
    return "the entry list at " + At(at) + " is cut by the end of the file";
  }
  // Another block header follows here, so the previous block was not the last and had to be full.
  // With a block size of 100, lengths of 100 and 60 followed by a third block blame block 2.
  // CheckBlocks depends on this rule when it multiplies the block index by the block size.
  if (!l.blocks.empty() && l.blocks.back().length < h.blockSize)
    return "block " + std::to_string(l.blocks.size()) + " is shorter than the block size of " +
           std::to_string(h.blockSize) + " but is not the last one";
  if (length == 0 || length > h.blockSize || stored == 0 || stored > MaxStoredBlock(length))
    return where + " states " + std::to_string(length) + " bytes in " + std::to_string(stored) +
           " stored bytes (block size " + std::to_string(h.blockSize) + ")";
  return where + " is cut by the end of the file";
}


// What is wrong at `pos`, where the walk stopped with `code`: the entry there is read once
// more to say which of the head's rules it breaks.
std::string DescribeDamage(ByteSource& file, const sfxengine::Payload& payload, int64_t pos,
                           uint32_t code, const TextDecoder& decode, const SfxListing& listing) {
  // Each test assumes that the ones before it passed: the header lies within the file before it is
  // decoded, and the name length is in range before a string of that size is made. Moving a test
  // up can break this.
  if (!IsValidInstanceId(payload.settings))
    return "the InstanceId is not ten upper-case hexadecimal digits";
  // For a solid payload the caller passes a ListBytes, so this size and the positions below are
  // those of the decoded list.
  const int64_t size = file.Size();
  if (pos + int64_t(kRecordHeaderSize) > size) {
    if (code == sfxengine::kErrHandleEof) return "the file ends inside the entry header at " + At(pos);
    return "the entry list has no end record (it runs off the end of the file at " + At(pos) + ")";
  }
  uint8_t raw[kRecordHeaderSize];
  if (!file.ReadAt(pos, raw, kRecordHeaderSize)) return "the entry at " + At(pos) + " cannot be read";
  const FileRecordHeader h = DecodeRecordHeader(raw);
  // An end record is well formed in itself, so the walk can only have objected to what came before
  // it. In the solid form ReadListing replaces this text when the listed files do have bytes.
  if (h.IsEndRecord()) return "the payload holds no file data";
  const std::string where = "the entry at " + At(pos);
  if (h.nameLength <= 0 || h.nameLength > kMaxEntryName)
    return where + " has a name length of " + std::to_string(h.nameLength);
  if (h.size < 0) return where + " has a size of " + std::to_string(h.size);
  if (pos + kRecordHeaderSize + int64_t(h.nameLength) > size)
    return where + ": its name is cut by the end of the file";
  std::string name(size_t(h.nameLength), '\0');
  file.ReadAt(pos + kRecordHeaderSize, name.data(), uint32_t(h.nameLength));
  const std::string shown = "\"" + Readable(name, decode) + "\"";
  if (h.IsFolder() && h.size != 0)
    return "folder " + shown + " at " + At(pos) + " has a size of " + std::to_string(h.size);
  if (!IsSafeEntryName(name.data(), name.size(), payload.isLead))
    return "the name " + shown + " at " + At(pos) +
           " would leave the extraction folder or is no file name on Windows";
  if (h.kind == EntrySelfDeleteHelper)
    return "the self-delete helper entry " + shown + " at " + At(pos) + " is not the one allowed";
  if (code == sfxengine::kErrInvalidData) {
    // The earlier names once more, to see whether this one clashes with one of them.
    sfxengine::NameSet names;
    // The error code alone does not prove a name clash, so the set of names is built again. If an
    // earlier name already fails to go in, the set says nothing about this one, and the checks
    // below decide instead.
    bool earlierOk = true;
    for (const ListedEntry& e : listing.entries)
      if (e.header.kind != EntrySelfDeleteHelper &&
          names.Add(e.name.data(), uint32_t(e.name.size()), e.header.IsFolder(), payload) != 0)
        earlierOk = false;
    if (earlierOk && names.Add(name.data(), uint32_t(name.size()), h.IsFolder(), payload) != 0)
      return "the name " + shown + " at " + At(pos) +
             " is one Windows takes for an earlier entry (the same name ignoring case, a file "
             "and a folder of one name, or a name below a file)";
  }
  // The first three tests cover the kind of entry and the form of its record. Once they pass, the
  // target itself must be the cause, so the last message is reached by elimination.
  if (h.reference) {
    const int64_t record = pos + kRecordHeaderSize + h.nameLength;
    uint8_t raw[kReferenceRecordSize];
    uint32_t target = 0;
    if (h.IsFolder() || h.size <= 0)
      return shown + " at " + At(pos) + " refers to another entry's data but is no file with data";
    if (record + int64_t(kReferenceRecordSize) > size || !file.ReadAt(record, raw, sizeof raw))
      return "the file ends inside the reference of " + shown + " at " + At(pos);
    if (!DecodeReference(raw, &target))
      return "the reference of " + shown + " at " + At(pos) + " lacks its marker";
    return "file " + shown + " at " + At(pos) + " refers to entry " + std::to_string(target) +
           ", which is not an earlier file with data of its size (" + std::to_string(h.size) +
           " bytes)";
  }
  // In the solid form a file has just a data record in the list. When that record is present and
  // of the known kind, the cause left is a file whose bytes reach past the end of the blocks.
  if (payload.settings.compression == kCompressionSolid) {
    uint8_t record[kDataRecordSize];
    const int64_t at = pos + kRecordHeaderSize + h.nameLength;
    if (!h.IsFolder() && (at + int64_t(kDataRecordSize) > size || !file.ReadAt(at, record, sizeof record)))
      return "the file ends inside " + shown + " at " + At(pos);
    // The record was read for files only, so the folder test has to come first here as well; for a
    // folder these bytes were never filled.
    if (!h.IsFolder() && Get32(record) != kSourceBlocks)
      return "file " + shown + " at " + At(pos) + " has the data record " +
             std::to_string(Get32(record)) + ", which no head reads";
    return "the files from " + shown + " at " + At(pos) + " on need more data than the blocks hold";
  }
  if (code == sfxengine::kErrNotEnoughMemory)
    return "file " + shown + " at " + At(pos) + " has a compressed chunk above 10 MiB";
  if (code == sfxengine::kErrHandleEof) return "the file ends inside " + shown + " at " + At(pos);
  return "the chunks of " + shown + " at " + At(pos) + " do not match its size of " +
         std::to_string(h.size) + " bytes";
}

// Gives the place where the walk stopped. With no accepted entry that is the start of the decoded
// list, or in the file the byte behind the settings block. The result may lie beyond the end,
// because CollectEntry adds up sizes as the entry states them.
int64_t NextEntryPos(const SfxListing& l) {
  if (!l.entries.empty()) return l.entries.back().end;
  return l.solid ? 0 : int64_t(l.payloadStart) + kSettingsBlockSize;
}

}  // namespace

// Pages 936, 949 and 950 share one lead-byte range. The result is null for a code page that has no
// lead-byte test here, such as 1252.
LeadBytePredicate LeadBytesOf(int codePage) {
  switch (codePage) {
    case 932: return LeadByte932;
    case 936:
    case 949:
    case 950: return LeadByteDbcs;
    default: return nullptr;
  }
}

// Lets the same code read entries of both forms: from the decoded list in memory when the payload
// is solid, else from the file. A read is all or nothing: in a list of 100 bytes, 4 bytes at 96
// succeed, while 4 bytes at 97 fail and leave the buffer untouched.
bool ListBytes::ReadAt(int64_t pos, void* buffer, uint32_t n) {
  if (!listing_.solid) return file_.ReadAt(pos, buffer, n);
  if (pos < 0 || pos + int64_t(n) > int64_t(listing_.list.size())) return false;
  std::copy_n(listing_.list.data() + pos, n, static_cast<char*>(buffer));
  return true;
}

int64_t ListBytes::Size() { return listing_.solid ? int64_t(listing_.list.size()) : file_.Size(); }

namespace {

// Appending in call order rebuilds the list however many pieces the decoder delivers it in.
void AppendListBytes(void* context, const uint8_t* data, uint32_t n) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), n);
}

}  // namespace

// Returns 0, kCodeNotSfx or the engine's error code, and sets *problem for each result but 0. On
// failure the listing keeps what was gathered up to that point, so a partial one can still be
// shown; complete becomes true only when the whole walk has passed.
int ReadListing(ByteSource& file, LeadBytePredicate isLead, const TextDecoder& decode,
                SfxListing* listing, std::string* problem, CaseMapper upper) {
  listing->fileSize = file.Size();
  listing->payloadStart = FindPayloadStart(file);
  if (listing->payloadStart == 0) {
    *problem = "not an SFX file (no Windows executable image)";
    return kCodeNotSfx;
  }
  sfxengine::Payload payload;
  uint32_t code = sfxengine::OpenPayload(file, isLead, &payload, upper);
  // The file size separates the two causes: a file that ends at or before the end of the settings
  // block has nothing behind it that could be a payload.
  if (code) {
    *problem = listing->fileSize <= int64_t(listing->payloadStart) + kSettingsBlockSize
                   ? "no payload behind the image (it ends at " + At(listing->payloadStart) +
                         ", the file at " + std::to_string(listing->fileSize) + ")"
                   : "the settings block cannot be read";
    return int(code);
  }
  listing->settings = payload.settings;
  // Set before the steps that can still fail, so a damaged payload is listed with its settings.
  listing->haveSettings = true;
  listing->elevation = ElevationOfImage(file, listing->payloadStart);
  if (payload.settings.compression == kCompressionSolid) {
    // This must be set before the entries are walked, because CollectEntry, NextEntryPos and
    // ListBytes all choose their positions by it.
    listing->solid = true;
    // On failure the blocks accepted so far remain in the listing, and DescribeBlockDamage needs
    // them to find where the reading stopped.
    code = sfxengine::ReadSolidLayout(payload, &listing->layout, CollectBlock, listing);
    if (code) {
      *problem = DescribeBlockDamage(file, *listing);
      return int(code);
    }
    // ValidatePayload below is given the payload alone. This decoded copy is the one ListBytes
    // reads, for the messages here and for the stored checksums in VerifySolid.
    code = sfxengine::DecodeList(payload, listing->layout, sfxengine::DefaultAllocator(),
                                 AppendListBytes, &listing->list);
    if (code) {
      const std::string where = "the entry list at " + At(listing->layout.listStart);
      *problem = code == sfxengine::kErrBadArguments ? where + " does not decode"
                 : code == sfxengine::kErrInvalidData
                     ? where + " does not give the " + std::to_string(listing->layout.listLength) +
                           " bytes it states"
                 : code == sfxengine::kErrNotEnoughMemory ? where + ": out of memory"
                                                          : where + " cannot be read";
      // A partly decoded list is dropped so that nothing later takes it for the whole one.
      listing->list.clear();
      return int(code);
    }
  } else if (payload.settings.compression > kCompressionSolid) {
    *problem = "the settings block names payload form " +
               std::to_string(payload.settings.compression) + ", which no head reads";
    return int(sfxengine::kErrInvalidData);
  }
  Collect collect{&payload, listing};
  code = sfxengine::ValidatePayload(payload, nullptr, nullptr, CollectEntry, &collect);
  listing->complete = code == 0;
  if (code) {
    // Three causes are told apart from here on: the last accepted entry reaches past the end, a
    // solid list goes on behind its end record, or the entry at pos itself is wrong.
    const int64_t pos = NextEntryPos(*listing);
    ListBytes list(file, *listing);
    const int64_t listSize = list.Size();
    if (pos > listSize && !listing->entries.empty()) {
      // The last entry the walk stepped over does not fit into the file (or the list).
      const ListedEntry& last = listing->entries.back();
      *problem = "the " + std::string(listing->solid ? "list" : "file") + " ends inside \"" +
                 Readable(last.name, decode) + "\" at " + At(last.offset) + ": the entry needs " +
                 std::to_string(last.end - last.offset) + " bytes, the " +
                 (listing->solid ? "list" : "file") + " holds " +
                 std::to_string(listSize - last.offset);
    } else if (listing->solid && pos < listSize && pos + int64_t(kRecordHeaderSize) <= listSize &&
               [&] {
                 // The lambda gives the condition a buffer of its own and runs only after the
                 // tests before it have shown that a record header fits at pos. It is true for an
                 // end record that is not the last thing in the list.
                 uint8_t raw[kRecordHeaderSize];
                 return list.ReadAt(pos, raw, kRecordHeaderSize) &&
                        DecodeRecordHeader(raw).IsEndRecord() &&
                        pos + int64_t(kRecordHeaderSize) != listSize;
               }()) {
      *problem = "the entry list holds " + std::to_string(listSize - pos - kRecordHeaderSize) +
                 " bytes behind its end record at " + At(pos);
    } else {
      *problem = DescribeDamage(list, payload, pos, code, decode, *listing);
      // DescribeDamage reports an end record as a payload without file data. When files with bytes
      // were listed that cannot be the reason, so the text is replaced by the two totals.
      uint8_t raw[kRecordHeaderSize];
      int64_t filesBytes = 0;
      for (const ListedEntry& e : listing->entries) filesBytes += e.header.IsFolder() ? 0 : e.header.size;
      if (listing->solid && filesBytes > 0 && list.ReadAt(pos, raw, kRecordHeaderSize) &&
          DecodeRecordHeader(raw).IsEndRecord())
        *problem = "the files hold " + std::to_string(filesBytes) + " bytes, the blocks " +
                   std::to_string(listing->layout.dataBytes);
    }
  }
  return int(code);
}

// A copy counts in files, in bytes and in copies, but adds nothing to the stored bytes: a 100-byte
// file and one copy of it give 2 files, 1 copy and 200 bytes. For a solid payload the stored size
// comes from the layout, since its entries have no stored size of their own.
ListTotals Totals(const SfxListing& listing) {
  ListTotals t;
  if (listing.solid) t.storedBytes = listing.layout.storedBytes;
  for (const ListedEntry& e : listing.entries) {
    if (e.header.IsFolder()) {
      ++t.folders;
    } else {
      ++t.files;
      t.bytes += e.header.size;
      t.storedBytes += e.storedBytes;
      if (e.copyOf >= 0) ++t.copies;
    }
  }
  return t;
}

// The upper half holds the date as 7 bits of years since 1980, 4 of month and 5 of day; the lower
// half holds 5 bits of hour, 6 of minute and 5 of seconds halved. So 0x5A2163C5 is 2025-01-01
// 12:30:10.
bool IsDosDateTime(uint32_t v) {
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  const unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  // The bit fields can hold more than a clock shows: a seconds field of 30 already means 60. The
  // value 0 fails here too, because its month is 0.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The century rule counts within the DOS range, which ends in 2107: 2100 is no leap year, so its
  // 29 February is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Gives an empty string for a value that is no real date, which the text listing turns into a dash
// and the JSON into null.
std::string DosTimeText(uint32_t v, char separator) {
  if (!IsDosDateTime(v)) return "";
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  const unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", year, month, day, separator,
                hour, minute, second);
  return text;
}

// Accepts any bytes and returns a quoted JSON string that is valid UTF-8. A byte that starts no
// valid sequence is replaced on its own: 41 FF 42 becomes A, U+FFFD, B.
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
      // The length test keeps the loop below from reading past the end when the string stops in
      // the middle of a character.
      bool valid = n != 0 && i + n <= s.size();
      // Keeps the value bits of the lead byte; each following byte adds six more. E2 82 AC gives
      // 2, then 0x82, then 0x20AC. When n is 0 the value is meaningless, but valid is already
      // false.
      uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      for (size_t k = 1; valid && k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t >> 6) != 2) valid = false;
        cp = (cp << 6) | (t & 0x3F);
      }
      // Refuses overlong forms, surrogates and values above U+10FFFF. C0 AF, for instance, would
      // decode to 0x2F, which has a one-byte form.
      if (valid && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
                    cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
        valid = false;
      if (valid) {
        out.append(s, i, n);
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        // Moves on by one byte rather than n, so a good character behind a broken lead byte
        // survives: E2 41 gives U+FFFD and then A.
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

}  // namespace

// Makes a stored name fit for a terminal. When the bytes do not decode, each one outside printable
// ASCII is written as an escape, so 41 FF reads A\xFF. The result is for display and cannot be
// turned back into the bytes.
std::string Readable(const std::string& stored, const TextDecoder& decode) {
  std::string utf8;
  if (decode(stored, &utf8)) return TerminalText(utf8);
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

namespace {

// Names of the stored values; a value outside its set reads "unknown-N".
std::string Named(uint8_t value, std::initializer_list<const char*> names) {
  if (value < names.size()) return names.begin()[value];
  return "unknown-" + std::to_string(value);
}

// In each of these lists the position of a word is the stored value it names, and the words go
// into the JSON output. Reordering a list would therefore rename existing values.
std::string ModeName(uint8_t v) { return Named(v, {"extract", "run"}); }
std::string FolderName(uint8_t v) {
  return Named(v, {"temp", "desktop", "documents", "current", "select", "custom"});
}
std::string DeleteName(uint8_t v) { return Named(v, {"immediately", "on_reboot", "never"}); }
std::string WorkingName(uint8_t v) { return Named(v, {"extraction", "sfx_folder", "inherited"}); }
std::string ElevationName(uint8_t v) { return Named(v, {"none", "highest", "administrator"}); }
std::string OverwriteName(uint8_t v) { return Named(v, {"prompt", "all", "skip"}); }
std::string KindName(uint8_t v) { return Named(v, {"ordinary", "executable", "helper"}); }
std::string FormName(uint8_t v) { return Named(v, {"raw", "chunks", "solid"}); }

struct AttributeName {
  uint32_t bit;
  char letter;
  const char* name;
};
// The order of the rows fixes the letter columns of the text listing and the order of the names in
// the JSON.
constexpr AttributeName kAttributes[] = {
    {0x01, 'R', "readonly"}, {0x02, 'H', "hidden"}, {0x04, 'S', "system"},
    {0x10, 'D', "directory"}, {0x20, 'A', "archive"},
};

// Each known bit keeps its own column, and bits outside the table follow as one hexadecimal
// number: 0x21 gives R...A and 0x821 gives R...A+800. The mask must cover the same bits as the
// table.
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

// The pointer leads into listing.entries, so it holds only while that vector is unchanged. It is
// null when no file is marked as the executable.
const ListedEntry* ExecutableEntry(const SfxListing& listing) {
  const ListedEntry* found = nullptr;
  for (const ListedEntry& e : listing.entries)
    if (e.header.kind == EntryExecutable && !e.header.IsFolder()) found = &e;  // the last wins
  return found;
}

// The count is passed by hand and must match the table, or a stored value could index past its
// end. Larger values are printed as a number.
std::string Words(const char* const table[], size_t count, uint8_t value) {
  if (value < count) return table[value];
  return "unknown value " + std::to_string(value);
}

}  // namespace

// Text from the file passes through Readable, and the path through TerminalText, before it reaches
// the output. Neither haveSettings nor complete is looked at here, so it is up to the caller
// whether a partial listing gets printed.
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
  const SfxSettingsBlock& s = l.settings;
  const std::string customFolder = s.customFolder, cmdParameters = s.cmdParameters,
                    instanceId = s.instanceId;
  std::string out;
  // Labels are padded to 19 columns. The block rows below pass an empty label and so line up under
  // the value above them.
  auto line = [&](const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-19s", label);
    out += head + value + "\n";
  };
  line("SFX file", TerminalText(path) + " (" + std::to_string(l.fileSize) + " bytes, payload at offset " +
                       std::to_string(l.payloadStart) + ")");
  line("mode", Words(kModes, 2, s.extractionMode));
  std::string folder = Words(kFolders, 6, s.extractionFolder);
  if (s.extractionFolder == FolderCustom) folder += ": " + Readable(customFolder, decode);
  line("folder", folder);
  // A custom path that is stored although another folder is selected is still shown, with a note
  // that it has no effect.
  if (s.extractionFolder != FolderCustom && !customFolder.empty())
    line("custom folder", Readable(customFolder, decode) + " (not used)");
  const ListedEntry* exe = ExecutableEntry(l);
  line("executable", exe ? Readable(exe->name, decode) : std::string("none"));
  line("parameters", cmdParameters.empty() ? std::string("none") : Readable(cmdParameters, decode));
  std::string flags;
  // A flag is on for every value but 0. A value other than 1 is added in brackets, so a
  // compression value of 2 reads "compressed (2)".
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
  line("InstanceId", Readable(instanceId, decode));
  if (l.solid) {
    const SolidHeader& h = l.layout.header;
    line("form", "solid LZMA2: " + std::to_string(l.layout.blocks) +
                     (l.layout.blocks == 1 ? " block" : " blocks") + " of at most " +
                     std::to_string(h.blockSize) + " bytes, dictionary " +
                     std::to_string(DictionarySize(h.dictionaryProperty)) + " bytes, " +
                     std::to_string(l.layout.storedBytes) + " bytes stored");
    for (const sfxengine::Block& b : l.blocks) {
      char row[128];
      // Block indexes start at 0 but are shown from 1, as the damage messages count them too.
      std::snprintf(row, sizeof row, "block %u at offset %lld: %u bytes in %u", b.index + 1,
                    (long long)b.headerPos, b.length, b.stored);
      line("", row);
    }
    char row[128];
    std::snprintf(row, sizeof row, "entry list at offset %lld: %u bytes in %u",
                  (long long)l.layout.listStart, l.layout.listLength, l.layout.listStored);
    line("", row);
  } else {
    line("form", s.compression == kCompressionRaw ? "raw data per file" : "zlib chunks per file");
  }
  char header[96];
  // The column widths 7, 11, 11 and 20 must be kept equal to those in the row format below, or the
  // headings no longer stand over their columns.
  std::snprintf(header, sizeof header, "\n%-7s %-11s %11s %-20s %s\n", "kind", "attributes", "size",
                "last write", "name");
  out += header;
  for (const ListedEntry& e : l.entries) {
    // The folder test comes first because a folder is shown as one whatever its kind value says.
    // The question mark stands for a file whose kind is none of the known ones.
    const char* kind = e.header.IsFolder() ? "folder"
                       : e.header.kind == EntryExecutable ? "run"
                       : e.header.kind == EntrySelfDeleteHelper ? "helper"
                       : e.header.kind == EntryOrdinary ? "file" : "file?";
    std::string time = DosTimeText(e.header.dosDateTime, ' ');
    if (time.empty()) time = "-";
    char row[96];
    std::snprintf(row, sizeof row, "%-7s %-11s %11d %-20s ", kind,
                  AttributeLetters(e.header.attributes).c_str(), e.header.size, time.c_str());
    // The name is appended to the string instead of being formatted into row, so its length is not
    // limited by the 96-byte buffer.
    out += row + Readable(e.name, decode);
    // The bound keeps an index outside the entries from being followed.
    if (e.copyOf >= 0 && size_t(e.copyOf) < l.entries.size())
      out += "  (same data as " + Readable(l.entries[size_t(e.copyOf)].name, decode) + ")";
    out += "\n";
  }
  const ListTotals t = Totals(l);
  out += "\n" + std::to_string(t.folders) + (t.folders == 1 ? " folder, " : " folders, ") +
         std::to_string(t.files) + (t.files == 1 ? " file, " : " files, ") +
         std::to_string(t.bytes) + " bytes (" + std::to_string(t.storedBytes) +
         " bytes stored" +
         (t.copies ? ", " + std::to_string(t.copies) +
                         (t.copies == 1 ? " file stored as a copy" : " files stored as copies")
                   : std::string()) +
         ")\n";
  return out;
}

// Builds the JSON by hand, so the member names and their order are fixed right here. It also
// serves partial listings: error is written when there is a message, and settings become null when
// they could not be read.
std::string FormatListingJson(const SfxListing& l, const std::string& path, int codePage,
                              const TextDecoder& decode, const std::string& error) {
  const SfxSettingsBlock& s = l.settings;
  // Null means that the bytes do not decode in the code page, which keeps such a text apart from
  // an empty one.
  auto text = [&](const std::string& stored) {
    std::string utf8;
    return decode(stored, &utf8) ? JsonString(utf8) : std::string("null");
  };
  auto boolean = [](uint8_t v) { return std::string(v ? "true" : "false"); };
  const ListedEntry* exe = ExecutableEntry(l);
  // The totals are written last and unconditionally, so each member before them, optional or not,
  // can end with a comma.
  std::string o = "{\n";
  o += "  \"format\": \"stowkit-list\",\n  \"format_version\": 1,\n";
  o += "  \"file\": " + JsonString(path) + ",\n";
  o += "  \"file_size\": " + std::to_string(l.fileSize) + ",\n";
  o += "  \"payload_start\": " + std::to_string(l.payloadStart) + ",\n";
  o += "  \"code_page\": " + std::to_string(codePage) + ",\n";
  o += "  \"complete\": " + std::string(l.complete ? "true" : "false") + ",\n";
  if (!error.empty()) o += "  \"error\": " + JsonString(error) + ",\n";
  if (!l.haveSettings) {
    o += "  \"settings\": null,\n";
  } else {
    o += "  \"settings\": {\n";
    o += "    \"extraction_mode\": " + JsonString(ModeName(s.extractionMode)) + ",\n";
    o += "    \"extraction_folder\": " + JsonString(FolderName(s.extractionFolder)) + ",\n";
    o += "    \"custom_folder\": " + text(s.customFolder) + ",\n";
    o += "    \"executable\": " + (exe ? text(exe->name) : std::string("null")) + ",\n";
    o += "    \"parameters\": " + text(s.cmdParameters) + ",\n";
    o += "    \"open_folder\": " + boolean(s.openFolder) + ",\n";
    // This tells raw data from everything else; the form member below names which form it is. A
    // value of 2 gives true here and "solid" there.
    o += "    \"compression\": " + boolean(s.compression) + ",\n";
    o += "    \"form\": " + JsonString(FormName(s.compression)) + ",\n";
    o += "    \"one_instance\": " + boolean(s.oneInstance) + ",\n";
    o += "    \"silent\": " + boolean(s.silentMode) + ",\n";
    o += "    \"self_delete\": " + boolean(s.selfDeleteMode) + ",\n";
    o += "    \"delete_mode\": " + JsonString(DeleteName(s.deleteMode)) + ",\n";
    o += "    \"working_directory\": " + JsonString(WorkingName(s.workingDirectory)) + ",\n";
    o += "    \"elevation\": " + JsonString(ElevationName(l.elevation)) + ",\n";
    o += "    \"overwrite\": " + JsonString(OverwriteName(s.overwriteMode)) + ",\n";
    o += "    \"instance_id\": " + JsonString(std::string(s.instanceId)) + "\n";
    o += "  },\n";
  }
  o += "  \"entries\": [";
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
    // The exact bytes are given as well, so a name whose text is null can still be identified.
    o += ", \"name_bytes\": \"" + Hex(e.name) + "\"";
    o += ", \"size\": " + std::to_string(e.header.size);
    // The raw number follows in its own member, so a value that is no real date is null here but
    // not lost.
    o += ", \"time\": " + (time.empty() ? std::string("null") : JsonString(time));
    o += ", \"dos_date_time\": " + std::to_string(e.header.dosDateTime);
    o += ", \"attributes\": " + std::to_string(e.header.attributes);
    o += ", \"attribute_names\": [" + attributes + "]";
    o += ", \"chunks\": " + std::to_string(e.chunks);
    o += ", \"stored_size\": " + std::to_string(e.storedBytes);
    // This is the zero-based position of the other entry in this same array.
    o += ", \"same_as\": " + (e.copyOf >= 0 ? std::to_string(e.copyOf) : std::string("null"));
    if (l.solid) o += ", \"stream_offset\": " + std::to_string(e.streamOffset);
    // In the solid form this offset counts from the start of the decoded entry list, otherwise
    // from the start of the file. The block offsets further down are file positions.
    o += ", \"offset\": " + std::to_string(e.offset) + "}";
  }
  o += l.entries.empty() ? "],\n" : "\n  ],\n";
  if (l.solid) {
    o += "  \"solid\": {\"block_size\": " + std::to_string(l.layout.header.blockSize) +
         ", \"dictionary\": " + std::to_string(DictionarySize(l.layout.header.dictionaryProperty)) +
         ", \"blocks\": [";
    for (size_t i = 0; i < l.blocks.size(); ++i) {
      const sfxengine::Block& b = l.blocks[i];
      o += std::string(i ? ", " : "") + "{\"offset\": " + std::to_string(b.headerPos) +
           ", \"size\": " + std::to_string(b.length) + ", \"stored_size\": " +
           std::to_string(b.stored) + "}";
    }
    o += "], \"list\": {\"offset\": " + std::to_string(l.layout.listStart) +
         ", \"size\": " + std::to_string(l.layout.listLength) +
         ", \"stored_size\": " + std::to_string(l.layout.listStored) + "}},\n";
  }
  const ListTotals t = Totals(l);
  o += "  \"totals\": {\"folders\": " + std::to_string(t.folders) +
       ", \"files\": " + std::to_string(t.files) + ", \"bytes\": " + std::to_string(t.bytes) +
       ", \"stored_bytes\": " + std::to_string(t.storedBytes) +
       ", \"copies\": " + std::to_string(t.copies) + "}\n}\n";
  return o;
}

// ---- verification ---------------------------------------------------------------------------

namespace {

// One piece of an entry's data: a compressed chunk or a raw piece of at most 10 MiB.
struct Piece {
  // Index into the listing's entries. The pieces of one entry stand next to each other and in file
  // order, and the evaluation in VerifyFile depends on that.
  size_t entry = 0;
  int64_t pos = 0;          // of the stream (or raw data) in the file
  uint32_t stored = 0;      // bytes in the file
  uint32_t length = 0;      // uncompressed bytes
  bool raw = false;
  uint32_t code = 0;        // result: 0, 13, 160, 8, or the read's code
  // Checksums are additive: the sums of the pieces, added with 32-bit wraparound, give the
  // checksum of the whole data. That is what allows the pieces to be computed in any order.
  uint32_t sum = 0;         // checksum of the uncompressed bytes
};

// Run by several threads at once. The atomic counter hands each index to exactly one of them, so
// results are written without a lock. The vector must not be resized meanwhile, and the file must
// allow ReadAt calls from several threads.
void CheckPieces(ByteSource& file, std::vector<Piece>& pieces, std::atomic<size_t>& next) {
  // Each thread has its own buffers, which only grow and are reused from one piece to the next.
  std::vector<uint8_t> in, out;
  for (;;) {
    const size_t i = next.fetch_add(1);
    if (i >= pieces.size()) return;
    Piece& p = pieces[i];
    if (in.size() < p.stored) in.resize(p.stored);
    if (!file.ReadAt(p.pos, in.data(), p.stored)) {
      // A failed read without a code of its own is taken as the end of the file, because a code of
      // 0 would count as success.
      p.code = file.ReadFailureCode() ? file.ReadFailureCode() : sfxengine::kErrHandleEof;
      continue;
    }
    if (p.raw) {
      p.sum = Checksum(in.data(), p.stored);
      continue;
    }
    if (out.size() < p.length) out.resize(p.length);
    p.code = InflateExact(in.data(), p.stored, out.data(), p.length);
    if (p.code == 0) p.sum = Checksum(out.data(), p.length);
  }
}

// The solid form: every block decoded on its own (in parallel), each file's checksum the sum
// of its pieces in the blocks it spans.
struct BlockResult {
  uint32_t code = 0;
  // The parts are kept per block and merged later, because two threads may be working on parts of
  // the same file at the same time.
  std::vector<std::pair<size_t, uint32_t>> sums;  // (entry, checksum of its bytes here)
};

// The cursor of one block while it is decoded. It carries the position from one AddBlockBytes call
// to the next, so a file may be spread over several calls.
struct BlockSums {
  const SfxListing* listing;
  const std::vector<size_t>* files;  // entries with data, in stream order
  size_t next;                       // index into files of the file at `offset`
  int64_t offset;                    // stream offset of the next byte
  BlockResult* result;
};

// Cuts the decoded bytes at the file borders. With files of 30 and 50 bytes and a first block of
// 64, the first file gets 30 bytes and the second 34; the other 16 are added by the next block's
// own cursor.
void AddBlockBytes(void* context, const uint8_t* data, uint32_t n) {
  BlockSums& c = *static_cast<BlockSums*>(context);
  const std::vector<ListedEntry>& entries = c.listing->entries;
  while (n > 0 && c.next < c.files->size()) {
    const ListedEntry& e = entries[(*c.files)[c.next]];
    const int64_t end = e.streamOffset + e.header.size;
    // The listed files are not empty and the cursor moves on as soon as it reaches an end, so take
    // is at least 1 and the loop always advances.
    const uint32_t take = uint32_t(std::min<int64_t>(n, end - c.offset));
    // A new pair is opened only when the file changes; further bytes of the same file are added to
    // the pair that is already there.
    if (c.result->sums.empty() || c.result->sums.back().first != (*c.files)[c.next])
      c.result->sums.push_back({(*c.files)[c.next], 0});
    c.result->sums.back().second += Checksum(data, take);
    data += take;
    n -= take;
    c.offset += take;
    if (c.offset == end) ++c.next;
  }
}

// The solid counterpart of CheckPieces. The results vector is sized beforehand and each thread
// writes only the slot of the block it took. Blocks decode independently of one another, so no
// order among them is needed.
void CheckBlocks(ByteSource& file, const sfxengine::Payload& payload, const SfxListing& l,
                 const std::vector<size_t>& files, std::vector<BlockResult>& results,
                 std::atomic<size_t>& next) {
  for (;;) {
    const size_t i = next.fetch_add(1);
    if (i >= l.blocks.size()) return;
    const sfxengine::Block& b = l.blocks[i];
    // Valid because all blocks except the last are full: with a block size of 100, the block with
    // index 2 starts at stream offset 200.
    const int64_t start = int64_t(i) * l.layout.header.blockSize;
    // The first file with bytes in this block.
    size_t first = size_t(std::upper_bound(files.begin(), files.end(), start,
                                           [&](int64_t offset, size_t entry) {
                                             // The search needs the ends of the files in ascending
                                             // order. With ends at 30, 80 and 200, a start of 64
                                             // finds the second file, and a start of 80 the third,
                                             // as the second has no byte left there.
                                             const ListedEntry& e = l.entries[entry];
                                             return offset < e.streamOffset + e.header.size;
                                           }) - files.begin());
    // The start may lie in the middle of the first file; its earlier bytes belong to the results
    // of earlier blocks.
    BlockSums sums{&l, &files, first, start, &results[i]};
    results[i].code = sfxengine::DecodeBlock(payload, l.layout, b, sfxengine::DefaultAllocator(),
                                             AddBlockBytes, &sums);
  }
  (void)file;
}

// Expects a listing that was read without error. The blocks are decoded in parallel first; then,
// on one thread, the partial sums are merged and each entry is compared with its stored checksum.
void VerifySolid(ByteSource& file, LeadBytePredicate isLead, const TextDecoder& decode,
                 int threads, VerifyResult& r) {
  const SfxListing& l = r.listing;
  sfxengine::Payload payload;
  sfxengine::OpenPayload(file, isLead, &payload);  // read once by the listing already
  std::vector<size_t> files;
  // Folders, empty files and copies have no bytes of their own in the stream, so they are left out
  // of the search and of the cursor.
  for (size_t i = 0; i < l.entries.size(); ++i)
    if (!l.entries[i].header.IsFolder() && l.entries[i].header.size > 0 && l.entries[i].copyOf < 0)
      files.push_back(i);
  std::vector<BlockResult> results(l.blocks.size());
  std::atomic<size_t> next{0};
  // The calling thread works too, so the pool gets one thread less: 8 threads for 3 blocks make 3
  // workers, 2 of them in the pool. The lower limit of 1 covers a payload without blocks and a
  // thread count of 0.
  const int workers = std::max(1, std::min<int>(threads, int(l.blocks.size())));
  std::vector<std::thread> pool;
  for (int t = 1; t < workers; ++t)
    pool.emplace_back([&] { CheckBlocks(file, payload, l, files, results, next); });
  CheckBlocks(file, payload, l, files, results, next);
  // The results may be read only after all threads have been joined.
  for (std::thread& t : pool) t.join();
  r.chunks = int64_t(l.blocks.size());

  std::vector<uint32_t> sums(l.entries.size(), 0);
  std::vector<bool> failed(l.entries.size(), false);
  ListBytes list(file, l);
  for (size_t i = 0; i < results.size(); ++i) {
    const BlockResult& b = results[i];
    // A file that spans several blocks gets one part from each of them. Addition with wraparound
    // makes their order irrelevant.
    for (const auto& [entry, sum] : b.sums) sums[entry] += sum;
    if (!b.code) continue;
    const sfxengine::Block& block = l.blocks[i];
    const std::string where = "block " + std::to_string(i + 1) + " at " + At(block.headerPos);
    std::string text;
    if (b.code == sfxengine::kErrBadArguments) text = where + " does not decode";
    else if (b.code == sfxengine::kErrInvalidData)
      text = where + " does not give the " + std::to_string(block.length) + " bytes it states";
    else if (b.code == sfxengine::kErrNotEnoughMemory) text = where + ": out of memory";
    else text = where + " cannot be read";
    r.problems.push_back({b.code, text});
    // The files with bytes in a damaged block cannot be checked.
    const int64_t start = int64_t(i) * l.layout.header.blockSize, end = start + block.length;
    for (size_t f : files) {
      const ListedEntry& e = l.entries[f];
      // Both ranges exclude their end. For a block covering 100 to 200, a file at 80 to 120 is
      // affected, while one that starts at 200 is not.
      if (e.streamOffset < end && e.streamOffset + e.header.size > start) failed[f] = true;
    }
  }
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const ListedEntry& e = l.entries[i];
    // A file that has an earlier entry's data is checked with that entry's data.
    const size_t data = e.copyOf >= 0 ? size_t(e.copyOf) : i;
    // The damaged block has been reported already, so its files and their copies add no further
    // messages.
    if (failed[data]) continue;
    // The stored checksum covers the name and the data. A copy therefore has a checksum of its own
    // although it shares the data, and for folders and empty files the name alone counts.
    const uint32_t sum = Checksum(e.name.data(), e.name.size()) + sums[data];
    uint8_t stored[kChecksumSize];
    const std::string shown = "\"" + Readable(e.name, decode) + "\"";
    if (!list.ReadAt(e.end - kChecksumSize, stored, kChecksumSize)) {
      r.problems.push_back({sfxengine::kErrHandleEof, "the checksum of " + shown + " cannot be read"});
      continue;
    }
    if (Get32(stored) != sum) {
      char text[96];
      std::snprintf(text, sizeof text, " at list %s: stored checksum %08X, the data give %08X",
                    At(e.offset).c_str(), Get32(stored), sum);
      r.problems.push_back({sfxengine::kErrCrc, (e.header.IsFolder() ? "folder " : "file ") +
                                                    shown + text});
    }
  }
  // Block problems were added before entry problems, so a damaged block decides the code.
  if (!r.problems.empty()) r.code = r.problems.front().code;
}

}  // namespace

// The returned code is 0 when nothing is wrong, otherwise that of the first problem. Data are
// checked only after the whole structure has been read without error, because the positions of the
// pieces come from that listing.
VerifyResult VerifyFile(ByteSource& file, LeadBytePredicate isLead, const TextDecoder& decode,
                        int threads, CaseMapper upper) {
  VerifyResult r;
  std::string problem;
  const int code = ReadListing(file, isLead, decode, &r.listing, &problem, upper);
  if (code == kCodeNotSfx) {
    r.code = uint32_t(-1);
    r.problems.push_back({r.code, problem});
    return r;
  }
  if (code != 0) {
    r.code = uint32_t(code);
    r.problems.push_back({r.code, problem});
    return r;
  }
  const SfxListing& l = r.listing;
  if (l.solid) {
    VerifySolid(file, isLead, decode, threads, r);
    return r;
  }
  // Solid payloads have left the function above, so a value other than 0 means chunks here.
  const bool compression = l.settings.compression != 0;
  std::vector<Piece> pieces;
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const ListedEntry& e = l.entries[i];
    int64_t pos = e.offset + kRecordHeaderSize + e.header.nameLength;
    const bool data = !e.header.IsFolder() && e.copyOf < 0;
    // Counts uncompressed bytes in both forms. If the buffer size were 10, a raw file of 25 bytes
    // would be cut into pieces of 10, 10 and 5.
    for (int64_t left = data ? e.header.size : 0; left > 0;) {
      Piece p;
      p.entry = i;
      if (compression) {
        uint8_t chunk[kChunkHeaderSize];
        file.ReadAt(pos, chunk, kChunkHeaderSize);  // read once by the walk already
        p.length = Get32(chunk);
        p.stored = Get32(chunk + 4);
        p.pos = pos + kChunkHeaderSize;
        pos = p.pos + p.stored;
      } else {
        p.raw = true;
        p.length = p.stored = uint32_t(std::min<int64_t>(left, kIoBufferSize));
        p.pos = pos;
        pos += p.stored;
      }
      left -= p.length;
      // Pieces are added entry by entry in file order, which lets the evaluation below go through
      // them with a single index.
      pieces.push_back(p);
    }
  }
  r.chunks = int64_t(pieces.size());

  std::atomic<size_t> next{0};
  const int workers = std::max(1, std::min<int>(threads, int(pieces.size())));
  std::vector<std::thread> pool;
  for (int t = 1; t < workers; ++t) pool.emplace_back([&] { CheckPieces(file, pieces, next); });
  CheckPieces(file, pieces, next);
  for (std::thread& t : pool) t.join();

  // In file order: the first failing piece of an entry, else its checksum. A copy's data
  // are those of the entry it refers to, whose checksum came earlier.
  size_t p = 0;
  // Holds the checksum of the data without the name, because a copy has to combine it with its own
  // name.
  std::vector<uint32_t> dataSums(l.entries.size(), 0);
  // Stays false for an entry with a failed piece, an unreadable checksum or a mismatch, and copies
  // of such an entry are then skipped.
  std::vector<bool> sound(l.entries.size(), false);
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const ListedEntry& e = l.entries[i];
    const std::string shown = "\"" + Readable(e.name, decode) + "\"";
    const uint32_t nameSum = Checksum(e.name.data(), e.name.size());
    uint32_t sum = nameSum;
    bool failed = false;
    if (e.copyOf >= 0) {
      // The walk has checked that it names an earlier file; a damaged one is told already.
      if (!sound[size_t(e.copyOf)]) continue;
      sum += dataSums[size_t(e.copyOf)];
    }
    for (uint32_t k = 1; p < pieces.size() && pieces[p].entry == i; ++p, ++k) {
      const Piece& piece = pieces[p];
      // The remaining pieces of a failed entry must still be passed over. Leaving the loop here
      // would keep p on this entry, and the pieces of later entries would not be matched to them.
      if (failed) continue;
      if (piece.code) {
        failed = true;
        // The position of a chunk lies behind its header, so the header size is taken off to
        // report where the chunk begins.
        const std::string chunk = "chunk " + std::to_string(k) + " of " + shown + " at " +
                                  At(piece.pos - (piece.raw ? 0 : kChunkHeaderSize));
        std::string text;
        if (piece.code == sfxengine::kErrBadArguments) text = chunk + " does not inflate";
        else if (piece.code == sfxengine::kErrInvalidData)
          text = chunk + " does not give the " + std::to_string(piece.length) + " bytes it states";
        else if (piece.code == sfxengine::kErrNotEnoughMemory) text = chunk + ": out of memory";
        else text = chunk + " cannot be read";
        r.problems.push_back({piece.code, text});
        continue;
      }
      sum += piece.sum;
    }
    if (failed) continue;
    uint8_t stored[kChecksumSize];
    if (!file.ReadAt(e.end - kChecksumSize, stored, kChecksumSize)) {
      r.problems.push_back({sfxengine::kErrHandleEof, "the checksum of " + shown + " cannot be read"});
      continue;
    }
    // Unsigned subtraction removes exactly the name's part, even after a wraparound: a name sum of
    // 500 and a total of 2500 leave 2000 for the data.
    dataSums[i] = sum - nameSum;
    sound[i] = Get32(stored) == sum;
    if (Get32(stored) != sum) {
      char text[96];
      std::snprintf(text, sizeof text, " at %s: stored checksum %08X, the data give %08X",
                    At(e.offset).c_str(), Get32(stored), sum);
      r.problems.push_back({sfxengine::kErrCrc, (e.header.IsFolder() ? "folder " : "file ") +
                                                    shown + text});
    }
  }
  if (!r.problems.empty()) r.code = r.problems.front().code;
  return r;
}

}  // namespace stowkit
