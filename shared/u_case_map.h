// Names that Windows takes for the same file: equal once every character is upper-cased,
// ASCII letters and the code page's own cased letters (full-width Latin, Greek, Cyrillic,
// accented letters and so on) alike. The head upper-cases a character with CharUpperBuffA;
// the native tools use the tables below, made from the same code pages.
#ifndef STOWKIT_SHARED_U_CASE_MAP_H
#define STOWKIT_SHARED_U_CASE_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "u_shared.h"

namespace stowkit {

// Upper-cases one character above ASCII of `size` bytes (1, or 2 for a double-byte
// character) in place; a character without an upper-case form of the same size stays.
using CaseMapper = void (*)(char* character, size_t size);

// The comparison form of a name: every separator a backslash, ASCII letters upper-cased
// (never a trail byte), the other characters through `upper` when there is one.
void UpperCaseName(char* name, size_t length, LeadBytePredicate isLead, CaseMapper upper);

// The table-driven mapper of an ANSI code page (874, 932, 936, 949, 950, 1250 to 1258);
// null for any other (ASCII letters only).
CaseMapper CaseMapperOf(int codePage);

struct CaseTable {
  int codePage;
  const uint16_t* pairs;  // (lower, upper) pairs, sorted by lower
  size_t count;
};
extern const CaseTable kCaseTables[];
extern const size_t kCaseTableCount;

}  // namespace stowkit

#endif  // STOWKIT_SHARED_U_CASE_MAP_H
