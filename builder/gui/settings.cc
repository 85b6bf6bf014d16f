/*
 * Turns a build's options into a list of named values to save, and turns saved values back into
 * the contents of the main window's controls. The two functions must agree on each value's name
 * and kind. Neither touches the registry; loading pulls its values through a callback.
 */
#include "settings.h"

namespace stowkit::gui {

std::vector<SettingValue> SettingsToStore(const BuildOptions& o, bool solid) {
  // Compression has no row; the last one comes from `solid` instead. Bools are stored as 1 or 0.
  return {
      {"Source", true, o.Source, 0},
      {"Target", true, o.Target, 0},
      {"ExtractionMode", false, {}, o.ExtractionMode},
      {"ExecutableFile", true, o.ExecutableFile, 0},
      {"CmdParameters", true, o.CmdParameters, 0},
      {"ExtractionFolder", false, {}, o.ExtractionFolder},
      {"CustomFolder", true, o.CustomFolder, 0},
      {"OpenFolder", false, {}, o.OpenFolder ? 1u : 0u},
      {"WorkingDirectory", false, {}, o.WorkingDirectory},
      {"DeleteMode", false, {}, o.DeleteMode},
      {"OneInstance", false, {}, o.OneInstance ? 1u : 0u},
      {"SilentMode", false, {}, o.SilentMode ? 1u : 0u},
      {"SelfDeleteMode", false, {}, o.SelfDeleteMode ? 1u : 0u},
      {"UACAutoElevation", false, {}, o.UACAutoElevation},
      {"OverwriteMode", false, {}, o.OverwriteMode},
      {"SolidCompression", false, {}, solid ? 1u : 0u},
  };
}

void ApplyStoredSettings(const std::function<StoredValue(const char*)>& read, MainValues* v) {
  auto text = [&](const char* name, const char* edit) {
    const StoredValue s = read(name);
    // A missing value empties the edit, while an unreadable one or another type leaves it alone.
    if (s.kind == StoredValue::Missing) {
      v->text[edit].clear();
    } else if (s.kind == StoredValue::String || s.kind == StoredValue::ExpandString) {
      // Stored data may include its terminating NUL: "C:\a" plus NUL is five bytes and gives four
      // characters. Without a NUL, substr keeps everything.
      v->text[edit] = s.bytes.substr(0, s.bytes.find('\0'));  // not expanded
    }
  };
  auto group = [&](const char* name, const std::vector<std::string>& radios) {
    const StoredValue s = read(name);
    // Unlike a text, a missing number leaves the current choice standing.
    if (s.kind == StoredValue::Dword) SelectRadio(*v, radios, s.number);
  };
  auto check = [&](const char* name, const char* box) {
    const StoredValue s = read(name);
    // A nonzero number ticks the box, so 2 counts like 1.
    if (s.kind == StoredValue::Dword) v->checked[box] = s.number != 0;
  };
  text("Source", "esource");
  text("Target", "etarget");
  group("ExtractionMode", kExtractionModeRadios);
  text("ExecutableFile", "eexecutablefile");
  text("CmdParameters", "ecmdparameters");
  group("ExtractionFolder", kExtractionFolderRadios);
  text("CustomFolder", "ecustomdir");
  check("OpenFolder", "cbopenfolder");
  group("WorkingDirectory", kWorkingDirectoryRadios);
  group("DeleteMode", kDeleteModeRadios);
  check("OneInstance", "cboneinstance");
  check("SilentMode", "cbsilent");
  check("SelfDeleteMode", "cbselfdelete");
  group("UACAutoElevation", kUacRadios);
  group("OverwriteMode", kOverwriteModeRadios);
  check("SolidCompression", kSolidCheck);
}

}  // namespace stowkit::gui
