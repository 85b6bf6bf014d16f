// Reading values out of a version resource (VS_VERSIONINFO), the way VerQueryValue
// walks it: blocks of length, value length, type, key, value and child blocks.
#ifndef STOWKIT_BUILDER_PE_VERSION_H
#define STOWKIT_BUILDER_PE_VERSION_H

#include <cstdint>
#include <string>
#include <vector>

namespace stowkit::pe {

// The bytes of the value at a backslash-separated path of block keys, for example
// "\\VarFileInfo\\Translation"; keys compare without regard to ASCII case. false when a
// block is malformed or the path is missing.
bool QueryVersionValue(const std::vector<uint8_t>& info, const std::string& path,
                       std::vector<uint8_t>* value);

// The language of the first translation pair, or false when there is none.
bool FirstTranslationLanguage(const std::vector<uint8_t>& info, uint16_t* language);

}  // namespace stowkit::pe

#endif  // STOWKIT_BUILDER_PE_VERSION_H
