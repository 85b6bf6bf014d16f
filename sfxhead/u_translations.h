// The head's own four texts in 39 languages, and the choice of one language per run.
// The byte tables are generated at build time from u_translations.txt.
#ifndef STOWKIT_SFXHEAD_U_TRANSLATIONS_H
#define STOWKIT_SFXHEAD_U_TRANSLATIONS_H

#include <stdint.h>

namespace sfxhead {

enum MessageId : uint8_t {
  MsgInitialization = 0,  // line 1 of the progress window
  MsgPleaseWait = 1,      // line 2, "..." is appended
  MsgExtractTo = 2,       // prompt of the folder-browse dialog
  MsgOverwriteFile = 3,   // last line of the overwrite question
  kMessageCount = 4
};

constexpr int kLanguageCount = 39;

// A text as bytes of its row's ANSI code page; also NUL-terminated.
struct CountedText {
  uint8_t length;
  const char* bytes;
};

// Selection key of a row: primary language id (low 8 bits of a LANGID) and ANSI code page.
// Row 0 (English) has the key {0, 0} and is never matched; it is the fallback.
struct LanguageKey {
  uint8_t primaryId;
  uint16_t codePage;
};

extern const LanguageKey kLanguageKeys[kLanguageCount];
extern const CountedText kMessageTable[kMessageCount][kLanguageCount];

// The row whose key matches both the primary id of langId and codePage; 0 when none does.
uint8_t ChooseLanguageIndex(uint16_t langId, uint32_t codePage);

inline const CountedText& MessageText(MessageId id, uint8_t languageIndex) {
  return kMessageTable[id][languageIndex < kLanguageCount ? languageIndex : 0];
}

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_U_TRANSLATIONS_H
