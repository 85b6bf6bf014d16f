#include "u_translations.h"

namespace sfxhead {

uint8_t ChooseLanguageIndex(uint16_t langId, uint32_t codePage) {
  const uint8_t primary = uint8_t(langId & 0xFF);
  uint8_t index = 0;
  // Every row is tested; no two rows share a key, so at most one matches.
  for (int row = 1; row < kLanguageCount; ++row) {
    if (kLanguageKeys[row].primaryId == primary && kLanguageKeys[row].codePage == codePage)
      index = uint8_t(row);
  }
  return index;
}

}  // namespace sfxhead
