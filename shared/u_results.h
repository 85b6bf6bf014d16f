// The result codes of the SFX reader: Windows system error codes, because the head shows
// them with the system's own message text and ends with them. The engine, the inflater,
// the byte sources and the native tools all return these names.
#ifndef STOWKIT_SHARED_U_RESULTS_H
#define STOWKIT_SHARED_U_RESULTS_H

#include <stdint.h>

namespace stowkit {

constexpr uint32_t kOk = 0;
constexpr uint32_t kErrInvalidFunction = 1;    // ERROR_INVALID_FUNCTION
constexpr uint32_t kErrFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr uint32_t kErrPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr uint32_t kErrAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr uint32_t kErrNotEnoughMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY
constexpr uint32_t kErrInvalidData = 13;       // ERROR_INVALID_DATA: damaged payload
constexpr uint32_t kErrCrc = 23;               // ERROR_CRC: checksum mismatch
constexpr uint32_t kErrSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr uint32_t kErrHandleEof = 38;         // ERROR_HANDLE_EOF: no payload, or cut short
constexpr uint32_t kErrFileExists = 80;        // ERROR_FILE_EXISTS
constexpr uint32_t kErrDiskFull = 112;         // ERROR_DISK_FULL
constexpr uint32_t kErrBadArguments = 160;     // ERROR_BAD_ARGUMENTS: a chunk that does not inflate
// ERROR_CANT_ACCESS_FILE: the file operations refuse a path that leads through a link (or
// names one) below the extraction folder.
constexpr uint32_t kErrLinkInTheWay = 1920;

}  // namespace stowkit

#endif  // STOWKIT_SHARED_U_RESULTS_H
