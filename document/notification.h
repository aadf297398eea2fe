// Telling the people listed in a signed file about a change (a new comment, a new signature, a
// signature that is now needed): the subjects and the body, the recipients taken from the file's
// signature list, and the delivery through the user's mail program (a mailto link) or SMTP.
// Plain logic: the link is handed over through the caller's opener, every step goes to the log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mail/email_settings.h"

class CSignatureData;
class CSignatureFile;
class ILogSink;

namespace notification {

struct SEvents {
  bool bCommentAdded = false;
  bool bSignatureAdded = false;
  bool bSignerRequested = false;
  bool Any() const { return bCommentAdded || bSignatureAdded || bSignerRequested; }
};

// Hands a link to the system's program for it; false when that fails.
using UrlOpener = std::function<bool(const std::string& url)>;

// Every entry of the signature list that is not the current user and has an e-mail address, in
// list order.
std::vector<const CSignatureData*> CollectContacts(const CSignatureFile& file,
                                                   const CSignatureData* currentUser);
// Those of them that have not signed yet.
std::vector<const CSignatureData*> PendingContacts(const std::vector<const CSignatureData*>& contacts);

// "Update: " and the names of the set events, in order, separated by commas.
std::string SubjectPrefix(const SEvents& events);
std::string Subject(const CSignatureFile& file, const SEvents& events);
std::string PendingSubject(const CSignatureFile& file);
// "Signature File Path: <path> " (when there is a path) and the file's information block.
std::string Body(const CSignatureFile& file, const std::string& savedPath);

// Subject and body escaping of a mailto link.
std::string EscapeForMailto(const std::string& text);
// Whether an address can go into a mailto link without adding parameters, headers or recipients.
bool IsSafeLinkAddress(const std::string& address);
// Builds "mailto:<recipients>?subject=...&body=..." (addresses that cannot go into a link are left
// out and logged) and hands it over. False when nothing could be handed over.
bool OpenMailClient(const std::vector<std::string>& recipients, const std::string& subject,
                    const std::string& body, ILogSink* log, const UrlOpener& open);

// One message to each contact with the subject, then one to each pending contact with the pending
// subject; userAddress (when not empty) receives a copy of each. True when every message was taken.
bool SendBySmtp(const CEmailSettings& settings, const std::vector<const CSignatureData*>& contacts,
                const std::vector<const CSignatureData*>& pending, const std::string& userAddress,
                const std::string& subject, const std::string& pendingSubject, const std::string& body,
                ILogSink* log, int replyTimeoutMs = CSmtpConnection::kDefaultReplyTimeoutMs);

// Composes and delivers by the settings' mode. False when there is no contact or delivery failed.
bool ComposeAndDeliver(const CEmailSettings& settings, const CSignatureFile& file,
                       const CSignatureData* currentUser, const SEvents& events, const std::string& savedPath,
                       ILogSink* log, const UrlOpener& open,
                       int replyTimeoutMs = CSmtpConnection::kDefaultReplyTimeoutMs);

}  // namespace notification
