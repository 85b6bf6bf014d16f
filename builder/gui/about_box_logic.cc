/*
 * Puts the About box's strings together from the caller's values; the fixed words come from the
 * message table, and no window is touched here.
 */
#include "about_box_logic.h"

#include "u_messages.h"

namespace stowkit {

std::string AboutPageName;

std::string AboutWebLink(const std::string& address, const std::string& pageName) {
  return pageName.empty() ? address : address + "/" + pageName;
}

std::string AboutVersionLine(const std::string& fileVersion) {
  if (fileVersion.empty()) return {};
  // The early return above keeps the word from standing alone.
  return std::string(msg::Text(msg::kDialogTexts[msg::kTextVersion])) + " " + fileVersion;
}

std::string AboutCopyrightLine(int year) {
  return std::string(msg::Text(msg::kDialogTexts[msg::kTextCopyright])) + " " + std::to_string(year);
}

}  // namespace stowkit
