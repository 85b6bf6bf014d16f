/*
 * Converts the payload's records between structs and their little-endian bytes, finds where the
 * payload starts behind a PE image, and formats sizes as text. Each encoder and its decoder must
 * keep the same offsets. Decoding does not judge the values: the solid header and the instance id
 * have separate validity checks that take the decoded struct. The functions share no state and
 * allocate nothing.
 */
#include "u_shared.h"

namespace stowkit {

uint32_t Checksum(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += p[i];
  return sum;
}

void EncodeRecordHeader(const FileRecordHeader& h, uint8_t out[kRecordHeaderSize]) {
  // The flag bit comes from h.reference alone, whatever h.kind holds there: kind 1 with a
  // reference is stored as 0x81.
  out[0] = uint8_t((h.kind & ~kKindReferenceFlag) | (h.reference ? kKindReferenceFlag : 0));
  Put32(out + 1, uint32_t(h.nameLength));
  Put32(out + 5, uint32_t(h.size));
  Put32(out + 9, h.dosDateTime);
  Put32(out + 13, h.attributes);
}

FileRecordHeader DecodeRecordHeader(const uint8_t in[kRecordHeaderSize]) {
  FileRecordHeader h;
  h.kind = uint8_t(in[0] & ~kKindReferenceFlag);
  h.reference = (in[0] & kKindReferenceFlag) != 0;
  // The stored bits are taken as signed, so values from 0x80000000 up arrive as negative lengths.
  h.nameLength = int32_t(Get32(in + 1));
  h.size = int32_t(Get32(in + 5));
  h.dosDateTime = Get32(in + 9);
  h.attributes = Get32(in + 13);
  return h;
}

void EncodeReference(uint32_t targetIndex, uint8_t out[kReferenceRecordSize]) {
  Put32(out, kReferenceMarker);
  Put32(out + 4, targetIndex);
}

// The index is written even when the marker does not match, so it means something only after a
// true result.
bool DecodeReference(const uint8_t in[kReferenceRecordSize], uint32_t* targetIndex) {
  *targetIndex = Get32(in + 4);
  return Get32(in) == kReferenceMarker;
}

void EncodeSolidHeader(const SolidHeader& h, uint8_t out[kSolidHeaderSize]) {
  Put32(out, h.blockSize);
  out[4] = h.dictionaryProperty;
  for (int i = 0; i < 3; ++i) out[5 + i] = h.reserved[i];
}

SolidHeader DecodeSolidHeader(const uint8_t in[kSolidHeaderSize]) {
  SolidHeader h;
  h.blockSize = Get32(in);
  h.dictionaryProperty = in[4];
  for (int i = 0; i < 3; ++i) h.reserved[i] = in[5 + i];
  return h;
}

// Both block size limits are inclusive: 64 KiB and 256 MiB pass.
bool IsValidSolidHeader(const SolidHeader& h) {
  return h.blockSize >= kMinBlockSize && h.blockSize <= kMaxBlockSize &&
         h.dictionaryProperty <= kMaxDictionaryProperty && h.reserved[0] == 0 &&
         h.reserved[1] == 0 && h.reserved[2] == 0;
}

void EncodeSettingsBlock(const SfxSettingsBlock& s, uint8_t out[kSettingsBlockSize]) {
  for (uint32_t i = 0; i < kSettingsBlockSize; ++i) out[i] = 0;
  out[kOffExtractionMode] = s.extractionMode;
  out[kOffExtractionFolder] = s.extractionFolder;
  // Copies the full field width instead of stopping at the NUL, so bytes behind the terminator
  // survive; the struct's extra last byte is not stored.
  for (uint32_t i = 0; i < kCmdParametersField; ++i) out[kOffCmdParameters + i] = uint8_t(s.cmdParameters[i]);
  for (uint32_t i = 0; i < kCustomFolderField; ++i) out[kOffCustomFolder + i] = uint8_t(s.customFolder[i]);
  for (uint32_t i = 0; i < kInstanceIdField; ++i) out[kOffInstanceId + i] = uint8_t(s.instanceId[i]);
  out[kOffOpenFolder] = s.openFolder;
  out[kOffCompression] = s.compression;
  out[kOffOneInstance] = s.oneInstance;
  out[kOffSilentMode] = s.silentMode;
  out[kOffSelfDeleteMode] = s.selfDeleteMode;
  out[kOffDeleteMode] = s.deleteMode;
  out[kOffWorkingDirectory] = s.workingDirectory;
  out[kOffOverwriteMode] = s.overwriteMode;
}

SfxSettingsBlock DecodeSettingsBlock(const uint8_t in[kSettingsBlockSize]) {
  // The struct starts zeroed and the loops leave the last byte of each text array alone, so even a
  // stored field without a NUL ends up terminated.
  SfxSettingsBlock s;
  s.extractionMode = in[kOffExtractionMode];
  s.extractionFolder = in[kOffExtractionFolder];
  for (uint32_t i = 0; i < kCmdParametersField; ++i) s.cmdParameters[i] = char(in[kOffCmdParameters + i]);
  for (uint32_t i = 0; i < kCustomFolderField; ++i) s.customFolder[i] = char(in[kOffCustomFolder + i]);
  for (uint32_t i = 0; i < kInstanceIdField; ++i) s.instanceId[i] = char(in[kOffInstanceId + i]);
  s.openFolder = in[kOffOpenFolder];
  s.compression = in[kOffCompression];
  s.oneInstance = in[kOffOneInstance];
  s.silentMode = in[kOffSilentMode];
  s.selfDeleteMode = in[kOffSelfDeleteMode];
  s.deleteMode = in[kOffDeleteMode];
  s.workingDirectory = in[kOffWorkingDirectory];
  s.overwriteMode = in[kOffOverwriteMode];
  return s;
}

void SetSettingsText(char* field, size_t fieldSize, const char* text, size_t length) {
  // The last byte is reserved for the NUL: a field of 11 bytes takes at most 10 bytes of text.
  for (size_t i = 0; i < fieldSize; ++i) field[i] = i + 1 < fieldSize && i < length ? text[i] : '\0';
}

bool IsValidInstanceId(const SfxSettingsBlock& s) {
  // A shorter id fails here too, because its NUL is not a hexadecimal digit.
  for (uint32_t i = 0; i < kInstanceIdField - 1; ++i) {
    const char c = s.instanceId[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return s.instanceId[kInstanceIdField - 1] == '\0';
}

// Follows the offset at 0x3C to the PE signature, reads the 20-byte file header behind it, then
// walks the section table. An image whose sections hold no raw data also gives 0.
uint32_t FindPayloadStart(ByteSource& file) {
  uint8_t b[40];
  if (!file.ReadAt(0, b, 2) || b[0] != 'M' || b[1] != 'Z') return 0;
  if (!file.ReadAt(0x3C, b, 4)) return 0;
  const int64_t pe = Get32(b);
  if (!file.ReadAt(pe, b, 4) || b[0] != 'P' || b[1] != 'E' || b[2] != 0 || b[3] != 0) return 0;
  if (!file.ReadAt(pe + 4, b, 20)) return 0;
  const uint32_t sections = Get16(b + 2);
  const uint32_t optionalSize = Get16(b + 16);
  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header: pe 128 with an optional header of 224 bytes gives 376.
  int64_t pos = pe + 24 + optionalSize;
  uint64_t end = 0;
  for (uint32_t i = 0; i < sections; ++i, pos += 40) {
    if (!file.ReadAt(pos, b, 40)) return 0;
    const uint64_t rawSize = Get32(b + 16);
    const uint64_t rawPtr = Get32(b + 20);
    // Sections need not be in file order, so the largest end wins. The 64-bit sum of two 32-bit
    // values cannot wrap.
    if (rawSize > 0 && rawPtr + rawSize > end) end = rawPtr + rawSize;
  }
  // Offsets are kept as signed 32-bit values; an image this large cannot carry a payload.
  return end > uint64_t(kMaxSfxFileSize) ? 0 : uint32_t(end);
}

// Long division with 16-bit digits, highest first. For 65541 the second digit 1 leaves rest 1,
// then part is 65541, which gives quotient 6554 and remainder 1.
uint32_t DivideBy10(uint64_t* n) {
  uint64_t quotient = 0;
  uint32_t rest = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    const uint32_t part = (rest << 16) | uint32_t((*n >> shift) & 0xFFFF);  // < 10 * 2^16
    // As rest is at most 9, part / 10 is at most 65535 and stays within its own 16 bits of the
    // quotient.
    quotient |= uint64_t(part / 10) << shift;
    rest = part % 10;
  }
  *n = quotient;
  return rest;
}

size_t FormatSizeText(int64_t n, const char* decimalSeparator, char* out) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
  // signed form.
  const uint64_t magnitude = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  int unit = 0;
  if (magnitude >= (uint64_t(1) << 40)) unit = 4;
  else if (magnitude >= (uint64_t(1) << 30)) unit = 3;
  else if (magnitude >= (uint64_t(1) << 20)) unit = 2;
  else if (magnitude >= 1024) unit = 1;
  const int shift = unit * 10;
  const int decimals = unit;  // B 0, kB 1, MB 2, GB 3, TB 4
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;

  // The quotient magnitude / 2^shift is exact in binary, so exact integer arithmetic gives
  // the decimal digits; the first dropped digit rounds half away from zero.
  uint64_t whole = magnitude >> shift;
  uint64_t fraction = 0;
  if (shift > 0) {
    const uint64_t mask = (uint64_t(1) << shift) - 1;
    // 1300 leaves 276 above 1 kB; times 10 that is 2760, so the fraction is 2 with 712 left over.
    // Twice 712 reaches 1024, which rounds it up to "1.3 kB".
    const uint64_t scaled = (magnitude & mask) * scale;  // < 2^40 * 10^4 < 2^54
    fraction = scaled >> shift;
    if (((scaled & mask) << 1) >= (uint64_t(1) << shift)) ++fraction;
    // Rounding can fill the fraction: 2047 becomes "2.0 kB". The unit is already fixed by then, so
    // 1048575 gives "1024.0 kB".
    if (fraction == scale) {
      ++whole;
      fraction = 0;
    }
  }

  char digits[24];
  int nd = 0;
  // Digits come out lowest first and are reversed below; the loop runs at least once, so zero
  // still prints "0".
  do {
    digits[nd++] = char('0' + DivideBy10(&whole));
  } while (whole);

  size_t len = 0;
  if (n < 0) out[len++] = '-';
  while (nd) out[len++] = digits[--nd];
  if (decimals > 0) {
    // A long separator is cut so that four decimals, the blank, a two-letter unit and the NUL
    // still fit.
    for (const char* s = decimalSeparator; *s && len < kFormatSizeBuffer - 12; ++s) out[len++] = *s;
    // fraction < scale <= 10^4: 32-bit arithmetic suffices.
    for (int i = decimals - 1; i >= 0; --i) {
      // Dividing by a power of ten for each place keeps leading zeros: a fraction of 5 with three
      // decimals prints "005".
      uint32_t p = 1;
      for (int j = 0; j < i; ++j) p *= 10;
      out[len++] = char('0' + (uint32_t(fraction) / p) % 10);
    }
  }
  out[len++] = ' ';
  for (const char* s = kUnits[unit]; *s; ++s) out[len++] = *s;
  out[len] = 0;
  return len;
}

}  // namespace stowkit
