// Resource patching of the SFX head image: icon group, version information, manifest.
//
// Portable: works on PE files through the project's own PE resource reader/writer
// (pe_image.h), so the Windows builder and the native builder patch identically.
// Every operation is one transaction: it either commits all its changes or leaves the
// file byte for byte as it was, and returns false without any message.
#ifndef STOWKIT_BUILDER_PE_RESOURCES_H
#define STOWKIT_BUILDER_PE_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace stowkit {

// A resource type or name: a 16-bit ID, or a string (compared without regard to case,
// stored upper-cased as Windows does).
struct ResName {
  bool isId = true;
  uint16_t id = 0;
  std::string name;
  static ResName Id(uint16_t v) { ResName r; r.id = v; return r; }
  static ResName Str(std::string s) { ResName r; r.isId = false; r.name = std::move(s); return r; }
};

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;

// Paths are the platform's own (ANSI on Windows, UTF-8 on Linux).
bool CopyIconGroup(const std::string& source, const std::string& target);
bool CopyVersionInfo(const std::string& source, const std::string& target);
bool SetFileResource(const std::string& file, const ResName& type, const ResName& name,
                     const void* data, size_t size);
uint16_t GetFileLanguage(const std::string& file);

// Whether a file is a PE image that holds an icon group, or version information.
bool HasResourceOfType(const std::string& file, uint16_t type);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_PE_RESOURCES_H
