/*
 * Reads the local time zone at a given moment and words the result for confirmation; a failed
 * check leaves bOk false and yields the error text.
 */
#include "app/password_dialog_logic.h"

#include "records/report_text.h"

STimeZoneCheck CheckTimeZone(time_t now) {
  STimeZoneCheck check;
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr || local.tm_zone == nullptr) return check;
  check.sTimeZone = local.tm_zone;
  check.tTime = now;
  // tm_gmtoff counts seconds east of UTC: 7200 becomes 120 minutes.
  check.nGMTDifference = static_cast<int>(local.tm_gmtoff / 60);
  check.bOk = !check.sTimeZone.empty();
  return check;
}

QString TimeZoneText(const STimeZoneCheck& check) {
  if (!check.bOk) {
    return "Error could not receive the time zone information.\r\nThe software does not have the required "
           "privileges (try to run as administrator).\r\n Please press cancel.";
  }
  return QString::fromLatin1(records::DateCheckText(check.sTimeZone, check.nGMTDifference, check.tTime));
}
