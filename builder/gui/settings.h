// The saved settings: the sixteen values under HKEY_CURRENT_USER\Software\Larchwood\Stowkit
// (a build's options and its payload form), what is written for a build and how stored
// values fill the main window's controls. settings_win32.cc reads and writes the registry.
#ifndef STOWKIT_BUILDER_GUI_SETTINGS_H
#define STOWKIT_BUILDER_GUI_SETTINGS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "f_stowkit_logic.h"
#include "options.h"

namespace stowkit::gui {

// The registry path below HKEY_CURRENT_USER (a sub-key, without a leading backslash).
inline constexpr char kSettingsKey[] = "Software\\Larchwood\\Stowkit";

// One value as the registry gave it.
struct StoredValue {
  enum Kind { Missing, Unreadable, String, ExpandString, Dword, OtherType };
  Kind kind = Missing;
  std::string bytes;    // String, ExpandString: the data as stored
  uint32_t number = 0;  // Dword
};

// One value to write, in the order they are written.
struct SettingValue {
  const char* name;
  bool isText;
  std::string text;
  uint32_t number;
};

// `solid`: the payload form, the solid LZMA2 blocks (-zs) rather than zlib chunks.
std::vector<SettingValue> SettingsToStore(const BuildOptions& options, bool solid);

// Fills the controls from the stored values; `read` is asked for each value once, in the
// order of the table. Controls without a usable value keep what they hold.
void ApplyStoredSettings(const std::function<StoredValue(const char* name)>& read, MainValues* v);

// The registry side (Windows only).
#ifdef _WIN32
void SaveSettings(const BuildOptions& options, bool solid);
void LoadSettings(MainValues* v);
#endif

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_SETTINGS_H
