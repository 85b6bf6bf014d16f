// The texts of the About box, apart from the window that shows them.
#ifndef STOWKIT_BUILDER_GUI_ABOUT_BOX_LOGIC_H
#define STOWKIT_BUILDER_GUI_ABOUT_BOX_LOGIC_H

#include <string>

namespace stowkit {

// The page name the About box appends to the maker's web address; set at start-up.
extern std::string AboutPageName;

// The web link: the address, "/" and the page name; the address alone without a page name.
std::string AboutWebLink(const std::string& address, const std::string& pageName);

// "Version" and the file version; empty, not even the word, without a file version.
std::string AboutVersionLine(const std::string& fileVersion);

// The copyright notice, a blank and the year.
std::string AboutCopyrightLine(int year);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_ABOUT_BOX_LOGIC_H
