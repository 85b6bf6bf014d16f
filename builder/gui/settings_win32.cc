// The saved settings in the current user's registry. Failures are silent: a key that cannot
// be opened means nothing is read or written, a value that cannot be written is skipped.
#include <windows.h>

#include "settings.h"

namespace stowkit::gui {

namespace {

// Creates the key when it does not exist, so a first load finds it empty and its values read as
// missing. Both rights are requested even for loading. The caller closes the handle.
HKEY OpenSettingsKey() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

StoredValue ReadValue(HKEY key, const char* name) {
  StoredValue v;
  DWORD type = 0, size = 0;
  // Without a buffer this call only reports the type and length, which sizes the buffer for the
  // second call.
  LONG r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return v;
  if (r != ERROR_SUCCESS) {
    v.kind = StoredValue::Unreadable;
    return v;
  }
  std::string data(size, '\0');
  r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (r != ERROR_SUCCESS) {
    // The value can change between the two calls: deleted, it counts as missing; grown past the
    // buffer, it counts as unreadable.
    v.kind = r == ERROR_FILE_NOT_FOUND ? StoredValue::Missing : StoredValue::Unreadable;
    return v;
  }
  // Here size holds the bytes actually copied, fewer if the value shrank meanwhile.
  data.resize(size);
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      v.kind = type == REG_SZ ? StoredValue::String : StoredValue::ExpandString;
      v.bytes = data;
      break;
    case REG_DWORD:
      if (size == sizeof(DWORD)) {
        v.kind = StoredValue::Dword;
        memcpy(&v.number, data.data(), sizeof(DWORD));
      } else {
        v.kind = StoredValue::OtherType;
      }
      break;
    default:
      v.kind = StoredValue::OtherType;
      break;
  }
  return v;
}

}  // namespace

void SaveSettings(const BuildOptions& options, bool solid) {
  HKEY key = OpenSettingsKey();
  if (!key) return;
  for (const SettingValue& s : SettingsToStore(options, solid)) {
    if (s.isText) {
      // The length counts the terminating NUL, so "abc" is written as 4 bytes.
      RegSetValueExA(key, s.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.text.c_str()),
                     DWORD(s.text.size() + 1));
    } else {
      const DWORD n = s.number;
      RegSetValueExA(key, s.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    }
  }
  RegCloseKey(key);
}

void LoadSettings(MainValues* v) {
  HKEY key = OpenSettingsKey();
  if (!key) return;
  // The callback queries the open key for each value, so the key is closed only afterwards.
  ApplyStoredSettings([&](const char* name) { return ReadValue(key, name); }, v);
  RegCloseKey(key);
}

}  // namespace stowkit::gui
