// SOURCE_DATE_EPOCH for the Windows builder (under Wine the Unix environment arrives here).
#include <windows.h>

#include "buildjob.h"
#include "reproducible.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

bool ReadSourceDate(BuildContext* context, std::string* error) {
  char buffer[64];
  const DWORD n = GetEnvironmentVariableA(kSourceDateVariable, buffer, sizeof buffer);
  if (n == 0) return true;  // unset, or set empty to unset it
  std::string value;
  if (n < sizeof buffer) {
    value.assign(buffer, n);
  } else {
    value.assign(n, '\0');
    const DWORD m = GetEnvironmentVariableA(kSourceDateVariable, value.data(), n);
    value.resize(m < n ? m : 0);
  }
  int64_t seconds = 0;
  if (!ParseSourceDateEpoch(value, &seconds)) {
    *error = FormatText(msg::Text(msg::kSourceDateInvalid), {value});
    return false;
  }
  context->reproducible = true;
  // The moment as a listing shows a file of that time: local time, DOS date and time.
  const uint64_t ticks = (uint64_t(seconds) + 11644473600ULL) * 10000000ULL;
  FILETIME utc, local;
  utc.dwLowDateTime = DWORD(ticks);
  utc.dwHighDateTime = DWORD(ticks >> 32);
  WORD date = 0, time = 0;
  if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToDosDateTime(&local, &date, &time)) {
    context->latestTime = (uint32_t(date) << 16) | time;
  } else {
    context->latestTime = seconds < 315532800 ? kEarliestDosDateTime : 0xFFFFFFFFu;
  }
  return true;
}

}  // namespace stowkit
