/*
 * Turns a message's fields into the MIME text sent after DATA. BuildText puts the headers it
 * generates into the same list that AddHeader fills, prints that list backwards, then appends
 * bodies and attachments. Outside values pass SafeHeaderText, QuotedName, Identifier or
 * IsSafeAddress before they reach PutHeader, which checks nothing. Attachments are only paths
 * until BuildText reads them, so the files must still exist then.
 */
#include "mail/smtp_message.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January); fixed English names, because
// strftime would follow the process's locale.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Monotonic milliseconds cut to 32 bits, so the count starts over after about 49.7 days. 5 s and
// 250,000,000 ns give 5250, which Hex8 writes as 00001482.
uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

std::string Hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%8.8X", v);
  return buf;
}

// A display name as a quoted string: line breaks become blanks, quotes and backslashes escaped.
std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : SafeHeaderText(name)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// An identifier between angle brackets (Message-ID, Content-ID): line breaks and brackets dropped.
std::string Identifier(const std::string& id) {
  std::string out;
  for (char c : id)
    if (c != '\r' && c != '\n' && c != '<' && c != '>') out += c;
  return out;
}

// Accepts printable ASCII without blank or colon, since a colon or line break would end the name
// early. "X-Tag" passes, "X Tag" does not.
bool IsHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  return true;
}

// Writes the part's type line ("Content-Type: text/plain;\r\n\tcharset=\"...\"").
std::string TypeLine(const std::string& contentType, const std::string& charset) {
  std::string out = "Content-Type: " + SafeHeaderText(contentType);
  // The literal already holds the opening quote, so substr(1) drops the one QuotedName adds.
  if (contentType.compare(0, 5, "text/") == 0) out += ";\r\n\tcharset=\"" + QuotedName(charset).substr(1);
  return out;
}

bool IsText(const std::string& contentType) { return strncasecmp(contentType.c_str(), "text/", 5) == 0; }

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg returns -1 on failure, which must not reach the cast to size_t. An empty file still
  // succeeds, with empty data.
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  data.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(data.data(), size)) return false;
  return true;
}

}  // namespace

bool IsSafeAddress(const std::string& address) {
  if (address.empty() || address.size() > 254) return false;
  // Read as unsigned, so bytes from 128 up pass; as signed chars they would be negative and fail
  // the first test.
  for (unsigned char c : address)
    if (c <= 32 || c == 127 || c == '<' || c == '>') return false;
  return true;
}

std::string SafeHeaderText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inBreak = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      // Only the first character of a run writes a blank: "a\r\n\r\nb" becomes "a b".
      if (!inBreak) out += ' ';
      inBreak = true;
    } else {
      out += c;
      inBreak = false;
    }
  }
  return out;
}

std::string ContentTypeForFile(const std::string& path) {
  static std::once_flag once;
  static std::map<std::string, std::string> types;
  // The table is loaded once per process, so later edits to the file go unnoticed; afterwards it
  // is only read and needs no lock. emplace keeps the first type listed for an extension. If the
  // file cannot be opened the table stays empty and the default type is returned.
  std::call_once(once, [] {
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) {
        for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        types.emplace(ext, type);
      }
    }
  });
  std::string name = BaseName(path);
  // Only the last extension counts: "a.tar.gz" looks up "gz". "README" and "a." get the default.
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot + 1 < name.size()) {
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto it = types.find(ext);
    if (it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

CSmtpMessage::CSmtpMessage() {
  m_tCreated = time(nullptr);
  tm local{};
  localtime_r(&m_tCreated, &local);
  // The bias is UTC minus local time in minutes, daylight saving included.
  int bias = -static_cast<int>(local.tm_gmtoff / 60);
  // The zone is a decimal hhmm number, not minutes: 5.5 hours east of UTC is bias -330, and
  // ZoneFromBias gives 500 + 30 = 530.
  m_nZone = ZoneFromBias(bias);
}

void CSmtpMessage::AddBody(const std::string& text, const std::string& contentType,
                           const std::string& charset, int encoding) {
  CSmtpBodyPart part;
  part.m_sText = text;
  part.m_sContentType = contentType;
  part.m_sCharset = charset;
  part.m_nEncoding = encoding;
  m_Bodies.push_back(std::move(part));
}

// BuildText later discards a From, To, Subject, Date, Message-ID or MIME-Version added here and
// writes its own, but an X-Priority, X-MSMail-Priority, X-Mailer or Importance added here replaces
// its default.
void CSmtpMessage::AddHeader(const std::string& name, const std::string& value) {
  if (!IsHeaderName(name)) return;
  m_Headers.emplace_back(name, SafeHeaderText(value));
}

// Stores the value untouched so that folded values keep their CR LF TAB; the caller must have
// cleaned the outside text in it.
void CSmtpMessage::PutHeader(const std::string& name, const std::string& value) {
  m_Headers.emplace_back(name, value);
}

void CSmtpMessage::RemoveHeader(const std::string& name) {
  for (auto it = m_Headers.begin(); it != m_Headers.end();) {
    if (strcasecmp(it->first.c_str(), name.c_str()) == 0) {
      // erase returns the next pair, so stepping on here as well would skip an adjacent duplicate.
      it = m_Headers.erase(it);
    } else {
      ++it;
    }
  }
}

std::string CSmtpMessage::DateText() const {
  int zone = m_nZone;
  int absZone = zone < 0 ? -zone : zone;
  // Shifts the time by the zone so that gmtime_r yields that zone's wall clock, whatever the
  // process's own zone is. Zone -330 subtracts 3 * 3600 + 30 * 60 = 12600 seconds.
  time_t wall =
      m_tCreated + (zone < 0 ? -1 : 1) * static_cast<time_t>((absZone / 100) * 3600 + (absZone % 100) * 60);
  tm t{};
  gmtime_r(&wall, &t);
  char buf[96];
  snprintf(buf, sizeof buf, "%s, %d %s %d %d:%02d:%02d %c%04d", kDayNames[t.tm_wday % 7], t.tm_mday,
           kMonthNames[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, zone > 0 ? '+' : '-',
           absZone % 10000);
  return buf;
}

namespace {

// The To header: the recipient and the additional recipients. A recipient whose address is unsafe
// is left out of the header as it is left out of RCPT TO.
std::string RecipientList(const CSmtpAddress& first, const std::vector<CSmtpAddress>& more) {
  std::string to;
  if (first.m_sAddress.empty() || IsSafeAddress(first.m_sAddress)) {
    if (!first.m_sName.empty()) to += QuotedName(first.m_sName) + " ";
    if (!first.m_sAddress.empty()) to += "<" + first.m_sAddress + ">";
  }
  for (const auto& r : more) {
    if (!r.m_sAddress.empty() && !IsSafeAddress(r.m_sAddress)) continue;
    // The tab after the line break marks a continuation of the same header. Testing the text, not
    // the index, avoids a leading comma when the first recipient was left out.
    if (!to.empty()) to += ",\r\n\t";
    if (!r.m_sName.empty()) to += QuotedName(r.m_sName) + " ";
    to += "<" + r.m_sAddress + ">";
  }
  return to;
}

// What the text will take, so that it is reserved at once: the bodies and the attachments in
// base64 with line ends, and room for the headers.
size_t EstimatedSize(const std::vector<CSmtpBodyPart>& bodies,
                     const std::vector<CSmtpAttachment>& attachments) {
  // Only a reservation: a wrong estimate costs memory or a reallocation, never text. A 3000-byte
  // body adds 4000 + 78.
  size_t estimate = 4096;
  for (const auto& b : bodies) estimate += b.m_sText.size() * 4 / 3 + b.m_sText.size() / 38;
  for (const auto& a : attachments) {
    struct stat st {};
    if (stat(a.m_sPath.c_str(), &st) == 0 && st.st_size > 0)
      estimate += static_cast<size_t>(st.st_size) * 4 / 3 + static_cast<size_t>(st.st_size) / 38 + 512;
  }
  return estimate;
}

void AppendBody(std::string& out, const CSmtpBodyPart& b) {
  out += TypeLine(b.m_sContentType, b.m_sCharset);
  out += "\r\n";
  int encoding = b.m_nEncoding;
  // Encode before writing the header: EncodingName reads the same local that was passed here, so a
  // value EncodeData leaves in it is the one named.
  std::string encoded = mime::EncodeData(b.m_sText, encoding, IsText(b.m_sContentType));
  out += "Content-Transfer-Encoding: ";
  out += mime::EncodingName(encoding);
  if (!b.m_sContentID.empty()) out += "\r\nContent-ID: <" + Identifier(b.m_sContentID) + ">";
  // The blank line ends the part's headers and, in a message of one body, the message's headers
  // too.
  out += "\r\n\r\n";
  out += encoded;
}

// One attachment's part after its boundary line; nothing for a file that cannot be read.
void AppendAttachment(std::string& out, const CSmtpAttachment& a, const std::string& boundary) {
  std::string data;
  // Leaving before the boundary is written keeps the multipart structure whole without this file.
  if (!ReadWholeFile(a.m_sPath, data)) return;
  std::string type = ContentTypeForFile(a.m_sPath);
  std::string name = QuotedName(BaseName(a.m_sPath));
  int encoding = a.m_nEncoding;
  std::string encoded = mime::EncodeData(data, encoding, IsText(type));
  // Frees the raw bytes before the encoded copy is appended, to lower peak memory.
  data.clear();
  data.shrink_to_fit();
  out += "\r\n--" + boundary + "\r\n";
  out += TypeLine(type, a.m_sCharset);
  out += ";\r\n\tname=" + name + "\r\n";
  out += "Content-Transfer-Encoding: ";
  out += mime::EncodingName(encoding);
  out += "\r\nContent-Disposition: ";
  out += a.m_bInline ? "inline" : "attachment";
  out += ";\r\n\tfilename=" + name;
  if (!a.m_sContentID.empty()) out += "\r\nContent-ID: <" + Identifier(a.m_sContentID) + ">";
  out += "\r\n\r\n";
  out += encoded;
}

}  // namespace

std::string CSmtpMessage::BuildText() {
  const size_t parts = m_Bodies.size() + m_Attachments.size();
  const bool multipart = parts > 1;
  std::string boundary, innerBoundary;
  if (multipart) {
    uint32_t tick = TickCount();
    boundary = "CSmtpMsgPart123X456_000_" + Hex8(tick);
    int kind = m_nMultipartKind;
    // One body and one attachment become mixed; two bodies alone become alternative.
    if (kind == kMultipartAuto) kind = m_Attachments.empty() ? kMultipartAlternative : kMultipartMixed;
    const char* kindName = kind == kMultipartMixed         ? "mixed"
                           : kind == kMultipartAlternative ? "alternative"
                                                           : "related";
    RemoveHeader("Content-Type");
    PutHeader("Content-Type", std::string("multipart/") + kindName + ";\r\n\tboundary=\"" + boundary + "\"");
    // Several bodies plus attachments need two levels: the outer multipart holds an alternative
    // part with the bodies, then the attachments. Both boundaries share the tick and differ in 000
    // and 001.
    if (!m_Attachments.empty() && m_Bodies.size() > 1)
      innerBoundary = "CSmtpMsgPart123X456_001_" + Hex8(tick);
  }
  RemoveHeader("MIME-Version");
  PutHeader("MIME-Version", "1.0");
  RemoveHeader("Message-ID");
  if (!m_sMessageID.empty()) PutHeader("Message-ID", "<" + Identifier(m_sMessageID) + ">");

  auto addMissing = [this](const char* name, const char* value) {
    for (const auto& h : m_Headers)
      if (strcasecmp(h.first.c_str(), name) == 0) return;
    PutHeader(name, value);
  };
  addMissing("X-Priority", "3 (Normal)");
  addMissing("X-MSMail-Priority", "Normal");
  addMissing("X-Mailer", "ATL");
  addMissing("Importance", "Normal");

  RemoveHeader("Date");
  PutHeader("Date", DateText());
  RemoveHeader("Subject");
  PutHeader("Subject", SafeHeaderText(m_sSubject));

  RemoveHeader("To");
  PutHeader("To", RecipientList(m_To, m_AdditionalRecipients));

  std::string from;
  if (!m_From.m_sName.empty()) from += QuotedName(m_From.m_sName) + " ";
  // Unlike a recipient, a sender with an unsafe address still gets its header, with "<>".
  from += "<" + (IsSafeAddress(m_From.m_sAddress) ? m_From.m_sAddress : std::string()) + ">";
  RemoveHeader("From");
  PutHeader("From", from);

  std::string out;
  out.reserve(EstimatedSize(m_Bodies, m_Attachments));
  // Backwards, so what was put last comes first: From, To, Subject, Date, then the rest. Moving a
  // PutHeader call above changes the order in the text.
  for (auto it = m_Headers.rbegin(); it != m_Headers.rend(); ++it) {
    out += it->first;
    out += ": ";
    out += it->second;
    out += "\r\n";
  }
  if (multipart) {
    // The leading line break ends the message's headers; the sentence is a preamble that MIME
    // readers skip.
    out += "\r\nThis is a multipart message in MIME format\r\n";
    if (!innerBoundary.empty()) {
      out += "\r\n--" + boundary + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" +
             innerBoundary + "\"\r\n";
    }
  }
  for (auto& b : m_Bodies) {
    if (multipart) out += "\r\n--" + (innerBoundary.empty() ? boundary : innerBoundary) + "\r\n";
    AppendBody(out, b);
  }
  // Must close before the attachments, or they would count as further alternatives of the body.
  if (!innerBoundary.empty()) out += "\r\n--" + innerBoundary + "--\r\n";
  for (auto& a : m_Attachments) AppendAttachment(out, a, boundary);
  if (multipart) out += "\r\n--" + boundary + "--\r\n";
  return out;
}
