// The table-driven mappers: one function per code page, since a CaseMapper carries no
// context.
#include "u_case_map.h"

namespace stowkit {

namespace {

// Finds the table of the code page, then binary-searches its sorted pairs; a character without a
// pair is left as it is.
void MapBy(int codePage, char* character, size_t size) {
  const CaseTable* table = nullptr;
  for (size_t t = 0; t < kCaseTableCount; ++t)
    if (kCaseTables[t].codePage == codePage) table = &kCaseTables[t];
  if (!table) return;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(character);
  // The lead byte goes into the high half, so the bytes 0x82 0x81 give the key 0x8281; the table
  // must be sorted by this value.
  const uint16_t key = size == 2 ? uint16_t(b[0] << 8 | b[1]) : b[0];
  // The bounds count pairs, not array elements, hence the index 2 * mid for the lower form and the
  // element behind it for the upper.
  size_t lo = 0, hi = table->count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const uint16_t from = table->pairs[2 * mid];
    if (from == key) {
      const uint16_t to = table->pairs[2 * mid + 1];
      if (size == 2) {
        character[0] = char(to >> 8);
        character[1] = char(to & 0xFF);
      } else {
        character[0] = char(to);
      }
      return;
    }
    if (from < key) lo = mid + 1;
    else hi = mid;
  }
}

template <int kCodePage>
void Map(char* character, size_t size) {
  MapBy(kCodePage, character, size);
}

}  // namespace

// A code page listed here also needs its row in kCaseTables, otherwise its mapper changes nothing.
CaseMapper CaseMapperOf(int codePage) {
  switch (codePage) {
    case 874: return Map<874>;
    case 932: return Map<932>;
    case 936: return Map<936>;
    case 949: return Map<949>;
    case 950: return Map<950>;
    case 1250: return Map<1250>;
    case 1251: return Map<1251>;
    case 1252: return Map<1252>;
    case 1253: return Map<1253>;
    case 1254: return Map<1254>;
    case 1255: return Map<1255>;
    case 1256: return Map<1256>;
    case 1257: return Map<1257>;
    case 1258: return Map<1258>;
    default: return nullptr;
  }
}

}  // namespace stowkit
