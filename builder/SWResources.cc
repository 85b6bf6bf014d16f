// Placeholder until the PE resource editor lands: every operation fails, which the
// build job treats as "leave the head's resources as they are".
#include "SWResources.h"

namespace stowkit {

bool CopyIconGroup(const std::string&, const std::string&) { return false; }
bool CopyVersionInfo(const std::string&, const std::string&) { return false; }
bool SetFileResource(const std::string&, const ResName&, const ResName&, const void*, size_t) {
  return false;
}
uint16_t GetFileLanguage(const std::string&) { return 0; }

}  // namespace stowkit
