// The date and time-zone check of the password and entropy dialog, without widgets.
#pragma once

#include <QString>

#include <ctime>
#include <string>

// The date and time-zone check of a signing: the local time zone's name, the current time and the
// difference to GMT in minutes, and the text that asks to confirm them.
struct STimeZoneCheck {
  bool bOk = false;
  std::string sTimeZone;
  time_t tTime = 0;
  int nGMTDifference = 0;
};
STimeZoneCheck CheckTimeZone(time_t now);
QString TimeZoneText(const STimeZoneCheck& check);
