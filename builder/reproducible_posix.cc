// SOURCE_DATE_EPOCH for the native builder.
#include <cstdlib>

#include "buildjob.h"
#include "disk_posix.h"
#include "reproducible.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

bool ReadSourceDate(BuildContext* context, std::string* error) {
  const char* value = std::getenv(kSourceDateVariable);
  if (!value || !value[0]) return true;  // unset, or set empty to unset it
  int64_t seconds = 0;
  if (!ParseSourceDateEpoch(value, &seconds)) {
    *error = FormatText(msg::Text(msg::kSourceDateInvalid), {value});
    return false;
  }
  context->reproducible = true;
  const uint32_t dos = UnixTimeToDosDateTime(seconds);
  // Outside the DOS range: before 1980 every time is clamped to the earliest one, after
  // 2107 none is later.
  context->latestTime = dos != 0 ? dos : seconds < 315532800 ? kEarliestDosDateTime : 0xFFFFFFFFu;
  return true;
}

}  // namespace stowkit
