// Stand-ins for the auxiliary windows until they are built: simple boxes.
#include "aux_windows.h"

namespace stowkit {

void ShowAboutBox(HWND owner) {
  MessageBoxA(owner, "Stowkit", "Stowkit", MB_OK | MB_ICONINFORMATION | MB_APPLMODAL);
}

void ShowCommandLineHelp(HWND owner, const char* text, size_t n) {
  MessageBoxA(owner, std::string(text, n).c_str(), "Stowkit", MB_OK | MB_APPLMODAL);
}

void ShowCommandLineGenerator(HWND mainWindow) {
  MessageBoxA(mainWindow, "Stowkit", "Stowkit", MB_OK | MB_APPLMODAL);
}

bool PickEnvironmentVariable(HWND /*owner*/, std::string* /*name*/) { return false; }

}  // namespace stowkit
