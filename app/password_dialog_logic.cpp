#include "app/password_dialog_logic.h"

#include <cstdio>

STimeZoneCheck CheckTimeZone(time_t now) {
  STimeZoneCheck check;
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr || local.tm_zone == nullptr) return check;
  check.sTimeZone = local.tm_zone;
  check.tTime = now;
  check.nGMTDifference = static_cast<int>(local.tm_gmtoff / 60);
  check.bOk = !check.sTimeZone.empty();
  return check;
}

QString TimeZoneText(const STimeZoneCheck& check) {
  if (!check.bOk) {
    return "Error could not receive the time zone information.\r\nThe software does not have the required "
           "privileges (try to run as administrator).\r\n Please press cancel.";
  }
  struct tm local {};
  localtime_r(&check.tTime, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  char line[256];
  snprintf(line, sizeof line, "Time zone: %s, (GMT difference %+0.2f hours).\r\n", check.sTimeZone.c_str(),
           check.nGMTDifference / 60.0);
  return QString::fromLatin1(line) + QString("Date: %1\r\n").arg(date) +
         "\r\nPlease confirm the Date and Time zone.";
}
