/*
 * Composes the notice about a changed signed file and delivers it by mail link or SMTP.
 * ComposeAndDeliver drives it: it collects the contacts, picks out those without a signature,
 * builds two subjects and one shared body, and lets the settings' mode choose the route. Pending
 * contacts are addressed twice, once with the update and once with the request to sign. The
 * contact lists hold plain pointers into the file's signature list, so the file must stay alive
 * and that list unchanged until delivery ends. Callers get a bool; the details go to the log.
 */
#include "document/notification.h"

#include <cstdio>

#include "mail/smtp_connection.h"
#include "mail/smtp_message.h"
#include "progress/log_sink.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"

namespace notification {

namespace {

// Puts the comma before each item but the first: "a" and "b" give "a,b", an empty list gives "".
// The comma is also what separates recipients in a mailto link.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::vector<std::string> Addresses(const std::vector<const CSignatureData*>& contacts) {
  std::vector<std::string> out;
  out.reserve(contacts.size());
  for (const CSignatureData* c : contacts) out.push_back(c->m_sEmail);
  return out;
}

// Both are needed; with either one empty the subjects fall back to the file name.
bool HasTitleAndProject(const CSignatureFile& file) {
  return !file.m_sTitle.empty() && !file.m_sProjectID.empty();
}

}  // namespace

// With a null currentUser nobody is left out as the author of the change. The returned pointers do
// not own their entries.
std::vector<const CSignatureData*> CollectContacts(const CSignatureFile& file,
                                                   const CSignatureData* currentUser) {
  std::vector<const CSignatureData*> contacts;
  for (const auto& entry : file.m_SignatureList) {
    if (currentUser && currentUser->IsSame(*entry)) continue;
    if (entry->m_sEmail.empty()) continue;
    contacts.push_back(entry.get());
  }
  return contacts;
}

// Either of the two signatures is enough to count as signed; only entries with neither are
// pending.
std::vector<const CSignatureData*> PendingContacts(const std::vector<const CSignatureData*>& contacts) {
  std::vector<const CSignatureData*> pending;
  for (const CSignatureData* c : contacts)
    if (c->m_pFileSig.empty() && c->m_pFileInfoSig.empty()) pending.push_back(c);
  return pending;
}

// A comment and a requested signer give "Update: New Comment,Signature needed".
std::string SubjectPrefix(const SEvents& events) {
  std::vector<std::string> names;
  if (events.bCommentAdded) names.push_back("New Comment");
  if (events.bSignatureAdded) names.push_back("New Signature");
  if (events.bSignerRequested) names.push_back("Signature needed");
  return "Update: " + Join(names);
}

// Without a title or project, a new signature on plan.pdf gives "Update: New Signature: Signature
// for 'plan.pdf'."
std::string Subject(const CSignatureFile& file, const SEvents& events) {
  const std::string prefix = SubjectPrefix(events);
  if (HasTitleAndProject(file))
    return prefix + ":Title: '" + file.m_sTitle + "',Project ID '" + file.m_sProjectID + "'.";
  return prefix + ": Signature for '" + file.m_sFileName + "'.";
}

std::string PendingSubject(const CSignatureFile& file) {
  if (HasTitleAndProject(file))
    return "You need to review/sign a file:Title: '" + file.m_sTitle + "',Project ID '" + file.m_sProjectID +
           "'.";
  return "You need to review/sign a file: Signature for '" + file.m_sFileName + "'.";
}

std::string Body(const CSignatureFile& file, const std::string& savedPath) {
  std::string body;
  if (!savedPath.empty()) body = "Signature File Path: " + savedPath + " \r\n";
  return body + records::GetFileInfoText(file);
}

// Escapes byte by byte, including "%" itself, so text that looks like an escape survives: "50% &
// up" becomes "50%25%20%26%20up".
std::string EscapeForMailto(const std::string& text) {
  static const std::string kEscaped = "\"<>%\\^[]`+$,@:;/!#?=&";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto s = static_cast<signed char>(c);
    const auto u = static_cast<unsigned char>(c);
    // As a signed value, a byte from 128 up is negative and meets the first test: 0xE9 is -23 and
    // becomes "%E9".
    if (s <= 32 || s > 122 || kEscaped.find(c) != std::string::npos) {
      // Room for "%", two digits and the terminating null. Printing the unsigned value keeps it at
      // two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsSafeLinkAddress(const std::string& address) {
  // "?" and "&" would start or add link parameters (headers), "%" would decode into anything, and
  // a blank, CR, LF or a separator would end the address or add recipients.
  if (address.empty()) return false;
  for (char c : address) {
    // Unsigned, so bytes from 128 up are not mistaken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == ' ' || c == '?' || c == '&' || c == '%' || c == ',' || c == ';')
      return false;
  }
  return true;
}

// Addresses enter the link unescaped, which is why they are filtered first; subject and body are
// escaped instead. One unusable address does not stop the others.
bool OpenMailClient(const std::vector<std::string>& recipients, const std::string& subject,
                    const std::string& body, ILogSink* log, const UrlOpener& open) {
  std::vector<std::string> usable;
  for (const std::string& address : recipients) {
    if (IsSafeLinkAddress(address)) {
      usable.push_back(address);
    } else {
      Log(log, "The e-mail address '" + SafeHeaderText(address) +
                   "' cannot be put into a mail link and is left out.");
    }
  }
  if (usable.empty()) return false;
  const std::string link =
      "mailto:" + Join(usable) + "?subject=" + EscapeForMailto(subject) + "&body=" + EscapeForMailto(body);
  Log(log, "Creating email to be send by local Software (outlook)");
  // An empty opener counts as failure instead of throwing. True means the link was handed over,
  // not that a mail was sent.
  return open && open(link);
}

bool SendBySmtp(const CEmailSettings& settings, const std::vector<const CSignatureData*>& contacts,
                const std::vector<const CSignatureData*>& pending, const std::string& userAddress,
                const std::string& subject, const std::string& pendingSubject, const std::string& body,
                ILogSink* log, int replyTimeoutMs) {
  CSmtpConnection smtp(log);
  smtp.SetReplyTimeoutMs(replyTimeoutMs);
  smtp.SetUserName(settings.m_sSMTPUserName);
  smtp.SetPassword(settings.m_sSMTPPassword);
  smtp.SetHelloName(settings.m_sCustomHello);
  Log(log, "Connecting to: " + settings.m_sSMTPAddress);
  std::string host;
  int port = 0;
  bool connected = false;
  if (!SplitServerAddress(settings.m_sSMTPAddress, host, port)) {
    Log(log, "Bad port number. Use the correct syntax example'smtp.example.com:25'.");
  } else {
    // Port 0 stands for no port given and leaves the choice to the connection.
    connected = port ? smtp.Connect(host, port) : smtp.Connect(host);
  }
  if (!connected) {
    Log(log, "Could not Connect to SMTP Server");
    smtp.Disconnect();
    return false;
  }
  Log(log, "Connected to Smtp Server");
  // One message object serves the whole run: sender and body are set once, the subject per round
  // and the recipient per contact.
  CSmtpMessage message;
  message.SetSender(settings.m_sFromName, settings.m_sFromEmail);
  if (!userAddress.empty()) message.AddRecipient(std::string(), userAddress);
  message.AddBody(body, "text/plain", "iso-8859-1", mime::kEncodingAuto);
  bool result = true;
  // A refused message does not end the round. If the second of three fails, the third is still
  // tried and the final result is false.
  auto sendAll = [&](const std::vector<const CSignatureData*>& to, const std::string& text) {
    message.SetSubject(text);
    for (const CSignatureData* c : to) {
      if (c->m_sEmail.empty()) continue;
      message.SetRecipient(std::string(), c->m_sEmail);
      Log(log, "Sending Test Email to " + c->m_sEmail + ".");
      if (smtp.SendMessage(message) != 0) {
        Log(log, "Sending Email to " + c->m_sEmail + " Failed.");
        result = false;
      }
    }
  };
  sendAll(contacts, subject);
  sendAll(pending, pendingSubject);
  smtp.Disconnect();
  return result;
}

bool ComposeAndDeliver(const CEmailSettings& settings, const CSignatureFile& file,
                       const CSignatureData* currentUser, const SEvents& events, const std::string& savedPath,
                       ILogSink* log, const UrlOpener& open, int replyTimeoutMs) {
  const std::vector<const CSignatureData*> contacts = CollectContacts(file, currentUser);
  if (contacts.empty()) return false;
  const std::vector<const CSignatureData*> pending = PendingContacts(contacts);
  const std::string subject = Subject(file, events);
  const std::string pendingSubject = PendingSubject(file);
  const std::string body = Body(file, savedPath);
  const std::vector<std::string> all = Addresses(contacts), waiting = Addresses(pending);
  // The request to pending contacts is opened only after the first link was handed over; if either
  // fails, the result is false.
  auto byMailProgram = [&] {
    Log(log,
        "Creating an Email to be sent to '" + Join(all) + "'\r\nPlease press review and press the send.");
    bool ok = OpenMailClient(all, subject, body, log, open);
    if (ok && !waiting.empty()) {
      Log(log, "Creating an Email to be sent to '" + Join(waiting) +
                   "'\r\nPlease press review and press the send.");
      ok = OpenMailClient(waiting, pendingSubject, body, log, open);
    }
    return ok;
  };
  // Without a current user the address stays empty, and SendBySmtp adds no copy for it.
  const std::string userAddress = currentUser ? currentUser->m_sEmail : std::string();
  switch (settings.m_iRadioSettings) {
    case kEmailModeMailClient: return byMailProgram();
    // If any SMTP message fails, the mail program is opened for the full contact list.
    case kEmailModeSmtpFirst:
      Log(log, "Sending an Email to " + Join(all) + " using SMTP.");
      if (SendBySmtp(settings, contacts, pending, userAddress, subject, pendingSubject, body, log,
                     replyTimeoutMs))
        return true;
      return byMailProgram();
    case kEmailModeSmtpOnly:
      Log(log, "Sending an Email tp " + Join(all) + " using SMTP.");
      return SendBySmtp(settings, contacts, pending, userAddress, subject, pendingSubject, body, log,
                        replyTimeoutMs);
    // Covers kEmailModeNone, which NotifyAfterSave already filters out, and unknown values.
    default: return false;
  }
}

}  // namespace notification
