// The builder's auxiliary windows, opened from the main window: the About box (F1 and the
// "关于" link), the command-line help, the command-line generator and the environment
// variable browser.
#ifndef STOWKIT_BUILDER_GUI_AUX_WINDOWS_H
#define STOWKIT_BUILDER_GUI_AUX_WINDOWS_H

#include <windows.h>

#include <cstddef>
#include <string>

namespace stowkit {

void ShowAboutBox(HWND owner);                                    // class "tfabout"
void ShowCommandLineHelp(HWND owner, const char* text, size_t n); // class "Tfcmdline"
void ShowCommandLineGenerator(HWND mainWindow);  // "Tfcmdlinegen"; reads the main window's
                                                 // controls by name (checked, enabled, text)
bool PickEnvironmentVariable(HWND owner, std::string* name);      // "Tfenvvars"; "%NAME%"

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_AUX_WINDOWS_H
