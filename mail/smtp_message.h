// An e-mail message as the SMTP client sends it: sender, recipients, subject, body parts,
// attachments and the header list, with BuildText producing the MIME text.
//
// Everything that reaches a header comes from outside (names, addresses and subjects of signed
// files written by other people), so it is made safe on the way out: CR and LF in a subject,
// name or identifier become a blank, a name's quotes and backslashes are escaped, and an address
// holding a control character, a blank, "<" or ">" is never written (see IsSafeAddress).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "mail/mime_encoding.h"

struct CSmtpAddress {
  std::string m_sName;
  std::string m_sAddress;
};

struct CSmtpBodyPart {
  std::string m_sContentType = "text/plain";
  std::string m_sCharset = "iso-8859-1";
  std::string m_sContentID;
  int m_nEncoding = mime::kEncodingAuto;
  std::string m_sText;
};

struct CSmtpAttachment {
  std::string m_sPath;
  bool m_bInline = false;
  std::string m_sContentID;
  std::string m_sCharset = "iso-8859-1";
  int m_nEncoding = mime::kEncodingAuto;
};

// Multipart kinds.
enum : int { kMultipartAuto = 0, kMultipartMixed = 1, kMultipartAlternative = 2, kMultipartRelated = 3 };

class CSmtpMessage {
 public:
  // Takes the creation time (local date and time, and the zone value) now.
  CSmtpMessage();

  void SetSender(const std::string& name, const std::string& address) { m_From = {name, address}; }
  void SetRecipient(const std::string& name, const std::string& address) { m_To = {name, address}; }
  void SetSubject(const std::string& subject) { m_sSubject = subject; }
  void AddBody(const CSmtpBodyPart& part) { m_Bodies.push_back(part); }
  void AddBody(const std::string& text, const std::string& contentType = "text/plain",
               const std::string& charset = "iso-8859-1", int encoding = mime::kEncodingAuto);
  // Listed in the To header and sent RCPT TO.
  void AddRecipient(const std::string& name, const std::string& address) {
    m_AdditionalRecipients.push_back({name, address});
  }
  // Sent RCPT TO only.
  void AddFurtherRecipient(const std::string& address) {
    m_FurtherRecipients.push_back({std::string(), address});
  }
  void AddAttachment(const CSmtpAttachment& attachment) { m_Attachments.push_back(attachment); }

  // Header list: adding appends a pair (CR and LF in the value become blanks; a name that is not
  // a plain header name is ignored); removing deletes every pair of that name (case ignored).
  void AddHeader(const std::string& name, const std::string& value);
  void RemoveHeader(const std::string& name);
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return m_Headers; }

  // The complete text sent after DATA, without the final terminator and before dot-stuffing.
  std::string BuildText();

  // Fixes the creation time and zone value (tests; messages that must carry a given date).
  void SetCreationTime(time_t when, int zoneValue) {
    m_tCreated = when;
    m_nZone = zoneValue;
  }
  // The zone value from a bias in minutes (UTC minus local time): -(bias / 60) * 100 - bias % 60.
  static int ZoneFromBias(int biasMinutes) { return -(biasMinutes / 60) * 100 - (biasMinutes % 60); }
  // "Tue, 5 Mar 2024 9:04:05 +0100" for the creation time.
  std::string DateText() const;

  CSmtpAddress m_From;
  CSmtpAddress m_To;
  std::string m_sSubject;
  std::vector<CSmtpBodyPart> m_Bodies;
  std::vector<CSmtpAddress> m_AdditionalRecipients;
  std::vector<CSmtpAddress> m_FurtherRecipients;
  std::vector<CSmtpAttachment> m_Attachments;
  int m_nMultipartKind = kMultipartAuto;
  std::string m_sMessageID;

 private:
  void PutHeader(const std::string& name, const std::string& value);

  std::vector<std::pair<std::string, std::string>> m_Headers;
  time_t m_tCreated = 0;
  int m_nZone = 0;
};

// True for an address that can go into "MAIL FROM: <...>", "RCPT TO: <...>" and a header: not
// empty, at most 254 bytes, and free of control characters, blanks, DEL, "<" and ">".
bool IsSafeAddress(const std::string& address);

// A header text with every run of CR and LF replaced by one blank.
std::string SafeHeaderText(const std::string& text);

// The content type registered for a file name's extension (/etc/mime.types), else
// "application/octet-stream".
std::string ContentTypeForFile(const std::string& path);
