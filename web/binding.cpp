// The exports the verifier page's worker calls: plain C functions over one CPageCheck. Bytes move
// through one scratch buffer in the module's memory; texts go out as JSON (UTF-8), which the page
// shows as plain text only. The signed file is read through the worker's synchronous reader (the
// imports below, which the worker's script defines).
#include <emscripten/emscripten.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "records/byte_source.h"
#include "records/byte_stream.h"
#include "records/entry_order.h"
#include "records/json_text.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/text_encoding.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"
#include "web/page_check.h"
#include "web/page_sign.h"

// Reads n bytes of the worker's file `slot` from offset on into out: 1, or 0 with the browser's
// words in error (UTF-8, at most errorSize bytes with the terminating zero).
EM_JS(int, qv_read_file, (int slot, double offset, uint8_t* out, size_t n, char* error, size_t errorSize),
      { return self.qvReadFile(slot, offset, out, n, error, errorSize); });
// Hands n bytes of a document being saved to the worker, which keeps them until the save is done.
EM_JS(void, qv_emit, (const uint8_t* data, size_t n), { self.qvEmit(data, n); });
// The browser's randomness (crypto.getRandomValues, at most 65,536 bytes a call): every seed of the
// random generator, and the randomness mixed into it, comes from here.
EM_JS(void, qv_browser_random, (uint8_t * out, size_t n), {
  for (var done = 0; done < n; done += 65536)
    crypto.getRandomValues(HEAPU8.subarray(out + done, out + Math.min(n, done + 65536)));
});

namespace {

// A file chosen in the page, read through the worker.
class CWorkerFileSource : public IByteSource {
 public:
  CWorkerFileSource(int slot, uint64_t size) : m_nSlot(slot), m_nSize(size) {}
  uint64_t Size() const override { return m_nSize; }
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string& error) const override {
    if (offset > m_nSize || n > m_nSize - offset) {
      error = "unexpected end of file";
      return false;
    }
    if (n == 0) return true;
    char words[256] = {};
    if (qv_read_file(m_nSlot, static_cast<double>(offset), static_cast<uint8_t*>(out), n, words,
                     sizeof words))
      return true;
    error = words[0] ? words : "the browser could not read the file";
    return false;
  }

 private:
  int m_nSlot;
  uint64_t m_nSize;
};

// The document being saved, handed to the worker piece by piece.
class CWorkerSink : public COutStream {
 public:
  void Write(const void* data, size_t n) override {
    if (n == 0) return;
    qv_emit(static_cast<const uint8_t*>(data), n);
    m_nWritten += n;
  }
  uint64_t Tell() const override { return m_nWritten; }

 private:
  uint64_t m_nWritten = 0;
};

std::unique_ptr<web::CPageCheck> g_check;
std::unique_ptr<web::CPageSign> g_sign;
const bool g_randomFromBrowser = (CRandomGenerator::SetSystemRandomSource(&qv_browser_random), true);
std::vector<uint8_t> g_scratch;
std::string g_json;
uint64_t g_nextOffset = 0;

// JSON strings (records/json_text.h): UTF-8 text, and file text (Windows-1252).
std::string Json(const std::string& utf8) { return records::JsonUtf8(utf8); }
std::string Text(const std::string& fileText) { return records::JsonFileText(fileText); }

std::string Hash(const std::vector<uint8_t>& digest) {
  return digest.empty() ? "\"\"" : Json("SHA512: " + records::HashText(digest.data(), digest.size()));
}

std::string Field(const char* name, const std::string& value) { return Json(name) + ": " + value; }

std::string Bool(bool b) { return b ? "true" : "false"; }

// A JSON array of texts, each put as `as` puts it (Json for UTF-8, Text for the files' text).
std::string Array(const std::vector<std::string>& texts, std::string (*as)(const std::string&)) {
  std::string out = "[";
  for (const std::string& t : texts) out += (out.size() > 1 ? ", " : "") + as(t);
  return out + "]";
}

// The certificate info as the document window shows it: the signing certificate's name, and a
// line with its id, key size and validity; the demonstration certificate otherwise.
std::string Certificate(const CSignatureFile& file) {
  const CSignatureData* c = file.SigningCertificate();
  std::string line1 = "Dummy Company", line2 = "Demo only";
  if (!file.m_sCertificateName.empty() && file.m_nCertificateID != 0) {
    line1 = records::Windows1252ToUtf8(c ? c->m_sCertificateName : file.m_sCertificateName);
    line2.clear();
    if (c)
      line2 = "CertID " + std::to_string(c->m_nCertificateID) + ", " + std::to_string(c->m_nKeyWords * 32) +
              " Bit RSA, Valid to " + records::DateText(c->m_tValidTo);
  }
  const bool demo = file.m_nCertificateID == 0 || file.m_sCertificateName.empty();
  return "{" + Field("company", Json(line1)) + ", " + Field("summary", Json(line2)) + ", " +
         Field("id", std::to_string(demo ? 0 : file.m_nCertificateID)) + ", " +
         Field("contact", c && !demo ? Text(c->m_sContact) : "\"\"") + ", " +
         Field("validFrom", Json(c && !demo && c->m_tValidFrom ? records::DateText(c->m_tValidFrom) : "")) +
         ", " + Field("validTo", Json(c && !demo && c->m_tValidTo ? records::DateText(c->m_tValidTo) : "")) +
         ", " + Field("logo", Bool(c && !demo && !c->m_pPicture.empty())) + "}";
}

// The entries as the summary gives them, in its order.
std::string Entries(const CSignatureFile& file, const validation::SVerdictSummary& summary) {
  static const char* const kVerdict[] = {"approved", "rejected", "waiting"};
  std::string out = "[";
  // Entries of one person carry the same picture: the page makes one image of each.
  std::map<std::vector<uint8_t>, size_t> firstWith;
  bool first = true;
  for (const validation::SEntrySummary& e : summary.entries) {
    const CSignatureData& s = *file.m_SignatureList[e.index];
    const size_t pictureOf =
        s.m_pPicture.empty() ? e.index : firstWith.emplace(s.m_pPicture, e.index).first->second;
    if (!first) out += ", ";
    first = false;
    out += "{" + Field("name", Text(e.name)) + ", " + Field("title", Text(e.title)) + ", " +
           Field("email", Text(e.email)) + ", " + Field("date", Json(e.date)) + ", " +
           Field("verdict", Json(kVerdict[static_cast<int>(e.verdict)])) + ", " +
           Field("words", Json(validation::VerdictWords(e))) + ", " + Field("valid", Bool(e.valid)) + ", " +
           Field("reason", Text(e.reason)) + ", " + Field("demonstration", Bool(e.demonstration)) + ", " +
           Field("mark", Json(e.demonstration && e.verdict != validation::EEntryVerdict::kWaiting
                                  ? validation::kDemonstrationMark
                                  : "")) +
           ", " + Field("certificate", Text(e.company)) + ", " +
           Field("picture", Bool(!s.m_pPicture.empty())) + ", " +
           Field("pictureOf", std::to_string(pictureOf)) + "}";
  }
  return out + "]";
}

std::string Description(const CSignatureFile& f) {
  return "[" + Json("File name") + ", " + Text(f.m_sFileName) + ", " + Json("File:") + ", " +
         Text(f.m_sFilePath) + ", " + Json("Title:") + ", " + Text(f.m_sTitle) + ", " + Json("Project ID:") +
         ", " + Text(f.m_sProjectID) + ", " + Json("Other:") + ", " + Text(f.m_sOther) + ", " +
         Json("Created:") + ", " + Text(f.m_sCreated) + ", " + Json("Version:") + ", " + Text(f.m_sVersion) +
         ", " + Json("Status:") + ", " + Text(f.m_sStatus) + "]";
}

const std::vector<uint8_t>* Picture(int index) {
  if (!g_check || !g_check->Loaded()) return nullptr;
  const CSignatureFile& file = g_check->File();
  if (index < 0) {
    const CSignatureData* c = file.SigningCertificate();
    return c ? &c->m_pPicture : nullptr;
  }
  if (static_cast<size_t>(index) >= file.m_SignatureList.size()) return nullptr;
  return &file.m_SignatureList[static_cast<size_t>(index)]->m_pPicture;
}

}  // namespace

extern "C" {

// A new check of the signed file in the worker's slot 0, `size` bytes, named `name` (UTF-8): reads
// its header and body. 1 when it could be read as a signed file.
EMSCRIPTEN_KEEPALIVE int qv_open(double size, const char* name) {
  std::string fileName;
  if (!records::Utf8ToWindows1252(name, fileName)) fileName.clear();
  g_check = std::make_unique<web::CPageCheck>(
      std::make_shared<CWorkerFileSource>(0, static_cast<uint64_t>(size)), fileName);
  return g_check->Open() ? 1 : 0;
}

// The scratch buffer, at least n bytes long.
EMSCRIPTEN_KEEPALIVE uint8_t* qv_scratch(size_t n) {
  if (g_scratch.size() < n) g_scratch.resize(n);
  return g_scratch.data();
}

// Hashes some MiB of zeros, so that the browser has its fastest code for the hashing ready before
// the first document arrives (it compiles a function anew once it has run for a while).
EMSCRIPTEN_KEEPALIVE void qv_warm() {
  std::vector<uint8_t> zeros(1 << 20);
  uint8_t digest[records::kDigestSize];
  for (int i = 0; i < 16; ++i) {
    records::CDigest warm;
    for (int j = 0; j < 4; ++j) warm.Update(zeros.data() + j * (zeros.size() / 4), zeros.size() / 4);
    warm.Final(digest);
  }
}

EMSCRIPTEN_KEEPALIVE void qv_validate() {
  if (g_check && g_check->Loaded()) g_check->Validate();
}

// Everything the page shows of the file, as JSON.
EMSCRIPTEN_KEEPALIVE const char* qv_report() {
  if (!g_check) return "{}";
  g_json = "{" + Field("loaded", Bool(g_check->Loaded())) + ", " + Field("log", Text(g_check->LogText()));
  if (!g_check->Problem().empty()) g_json += ", " + Field("problem", Json(g_check->Problem()));
  if (g_check->Loaded()) {
    const CSignatureFile& f = g_check->File();
    uint64_t offset = 0, length = 0;
    const web::EEmbedded embedded = g_check->Embedded(offset, length);
    g_json +=
        ", " + Field("certificate", Certificate(f)) + ", " + Field("description", Description(f)) + ", " +
        Field("fileHash", Hash(f.m_pFileHash)) + ", " + Field("fullHash", Hash(f.m_pFileInfoHash)) + ", " +
        Field("entries", Entries(f, g_check->Summary())) + ", " + Field("comments", Text(f.m_sComments)) +
        ", " + Field("fileName", Text(SafeBaseName(f.m_sFileName))) + ", " +
        Field("embedded", std::to_string(static_cast<int>(embedded))) + ", " +
        Field("embeddedLength", std::to_string(length));
  }
  g_json += "}";
  return g_json.c_str();
}

// A picture's bytes (JPEG): index -1 the certificate's logo, else the entry's.
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_picture(int index) {
  const std::vector<uint8_t>* p = Picture(index);
  return p && !p->empty() ? p->data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE size_t qv_picture_size(int index) {
  const std::vector<uint8_t>* p = Picture(index);
  return p ? p->size() : 0;
}

// How the embedded copy is checked (web::EEmbedded); its stored bytes' place.
EMSCRIPTEN_KEEPALIVE int qv_embedded() {
  uint64_t offset = 0, length = 0;
  if (!g_check || !g_check->Loaded()) return 0;
  const web::EEmbedded kind = g_check->Embedded(offset, length);
  g_nextOffset = offset;
  return static_cast<int>(kind);
}
EMSCRIPTEN_KEEPALIVE double qv_embedded_offset() { return static_cast<double>(g_nextOffset); }

EMSCRIPTEN_KEEPALIVE int qv_password(const char* utf8) {
  return g_check && g_check->SetPassword(utf8) ? 1 : 0;
}

// copy 0: the embedded copy's stored bytes, 1: an outside copy.
EMSCRIPTEN_KEEPALIVE void qv_begin(int copy, double expected) {
  g_check->Begin(copy == 0 ? web::ECopy::kEmbedded : web::ECopy::kOutside, static_cast<uint64_t>(expected));
}
EMSCRIPTEN_KEEPALIVE void qv_update(size_t n) { g_check->Update(g_scratch.data(), n); }
EMSCRIPTEN_KEEPALIVE int qv_end(int complete, const char* error) {
  return g_check->End(complete != 0, error) ? 1 : 0;
}
// The encrypted embedded copy decrypted and checked; with save set, the decrypted document goes to
// the worker (qv_emit), which keeps it only when this returns 1.
EMSCRIPTEN_KEEPALIVE int qv_check_encrypted(int save) {
  CWorkerSink sink;
  return g_check && g_check->CheckEncrypted(save ? &sink : nullptr) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int qv_embedded_matched() { return g_check && g_check->EmbeddedMatched() ? 1 : 0; }

// The verdict on what was checked so far, as JSON: exit status and status line as verify and the
// document window give them.
EMSCRIPTEN_KEEPALIVE const char* qv_verdict() {
  if (!g_check) return "{}";
  const validation::SContainerVerdict v = g_check->Verdict();
  const validation::SVerdictSummary summary = g_check->Summary();
  g_json = "{" + Field("exit", std::to_string(g_check->ExitStatus())) + ", " +
           Field("status", Json(summary.headline)) + ", " +
           Field("counts", Json(g_check->Loaded() ? validation::CountsLine(summary) : "")) + ", " +
           Field("reasons", Array(summary.reasons, Json)) + ", " +
           Field("note", Json(g_check->Loaded() ? v.documentNote : "")) + ", " +
           Field("documentMatches", std::to_string(g_check->Loaded() ? v.documentMatches : -1)) + ", " +
           Field("demonstrationEntries", std::to_string(v.demonstrationEntries)) + ", " +
           Field("warnings", Array(v.warnings, Json)) + "}";
  return g_json.c_str();
}

// verify --printed CODE for the file checked: {"exit": status, "belongs": bool}.
EMSCRIPTEN_KEEPALIVE const char* qv_printed(const char* code) {
  bool belongs = false;
  const int rc = g_check ? g_check->PrintedExitStatus(code, belongs) : web::kExitUnreadable;
  g_json = "{" + Field("exit", std::to_string(rc)) + ", " + Field("belongs", Bool(belongs)) + "}";
  return g_json.c_str();
}

// ---- signing a new document ----

// A new signing of the document in the worker's slot 1 (`size` bytes, named `name`) with the
// private signature in slot 2 (`sigSize` bytes). 1 when both could be taken; else qv_sign_result
// says why.
EMSCRIPTEN_KEEPALIVE int qv_sign_new(double size, const char* name, double sigSize) {
  g_sign = std::make_unique<web::CPageSign>();
  if (!g_sign->SetDocument(std::make_shared<CWorkerFileSource>(1, static_cast<uint64_t>(size)), name))
    return 0;
  if (sigSize < 0) return 1;
  return g_sign->LoadSigner(CWorkerFileSource(2, static_cast<uint64_t>(sigSize))) ? 1 : 0;
}

// One more signature on the signed file checked last, with the private signature in slot 2. 1 when
// it could be taken; else qv_sign_result says why.
EMSCRIPTEN_KEEPALIVE int qv_sign_received(double sigSize) {
  if (!g_check || !g_check->Loaded()) return 0;
  g_sign = std::make_unique<web::CPageSign>(g_check->Session(), g_check->Verdict().documentMatches);
  return g_sign->LoadSigner(CWorkerFileSource(2, static_cast<uint64_t>(sigSize))) ? 1 : 0;
}

// The description a new signed file of the document starts with: a JSON array of six texts.
EMSCRIPTEN_KEEPALIVE const char* qv_sign_defaults() {
  g_json = Array(g_sign ? g_sign->Defaults() : std::vector<std::string>{}, Json);
  return g_json.c_str();
}

EMSCRIPTEN_KEEPALIVE int qv_sign_field(int field, const char* utf8) {
  return g_sign && g_sign->SetField(field, utf8) ? 1 : 0;
}

// The password is wiped from the scratch buffer it came in.
EMSCRIPTEN_KEEPALIVE int qv_sign_embedding(int embed, int encrypt, char* password) {
  const int ok = g_sign && g_sign->SetEmbedding(embed != 0, encrypt != 0, password) ? 1 : 0;
  SecureWipe(password, std::strlen(password));
  return ok;
}

// The questions to confirm, as a JSON array of texts.
EMSCRIPTEN_KEEPALIVE const char* qv_sign_questions() {
  g_json = Array(g_sign ? g_sign->Questions() : std::vector<std::string>{}, Text);
  return g_json.c_str();
}

// The date check's text for the zone (UTF-8), its difference to GMT in minutes and the time `when`
// (seconds since 1970), as the program words it.
EMSCRIPTEN_KEEPALIVE const char* qv_date_check_text(const char* zone, int gmtDifference, double when) {
  g_json = records::DateCheckText(zone, gmtDifference, static_cast<time_t>(when));
  return g_json.c_str();
}

// The private key unlocked: the exit status of `sign` for the password (wiped from the scratch).
EMSCRIPTEN_KEEPALIVE int qv_sign_unlock(char* password) {
  const int rc = g_sign ? g_sign->Unlock(password) : web::kExitUnreadable;
  SecureWipe(password, std::strlen(password));
  return rc;
}

EMSCRIPTEN_KEEPALIVE void qv_sign_date(double when, const char* zone, int gmtDifference) {
  if (g_sign) g_sign->SetDate(when, zone, gmtDifference);
}

// Signs and hands the new signed file to the worker (qv_emit); returns the exit status of `sign`.
EMSCRIPTEN_KEEPALIVE int qv_sign_run(int approved) {
  if (!g_sign) return web::kExitUnreadable;
  CWorkerSink sink;
  return g_sign->Sign(approved != 0, sink);
}

// What the last step said: {"error", "log", "name" (the suggested file name), "signer",
// "embeddedOffset" and "embeddedLength" (where the file written holds its document as it is, or 0)}.
EMSCRIPTEN_KEEPALIVE const char* qv_sign_result() {
  if (!g_sign) return "{}";
  const CSignatureData* s = g_sign->Signer();
  uint64_t offset = 0, length = 0;
  if (!g_sign->EmbeddedAsIs(offset, length)) offset = length = 0;
  g_json = "{" + Field("error", Json(g_sign->Error())) + ", " + Field("log", Text(g_sign->LogText())) + ", " +
           Field("name", Text(g_sign->SuggestedName())) + ", " +
           Field("signer", s ? Text(s->m_sName) : "\"\"") + ", " +
           Field("embeddedOffset", std::to_string(offset)) + ", " +
           Field("embeddedLength", std::to_string(length)) + "}";
  return g_json.c_str();
}

// A comment on the signed file checked last, under the name of the private signature in slot 2;
// the file goes to the worker (qv_emit). Returns the exit status of `comment`.
EMSCRIPTEN_KEEPALIVE int qv_comment(double sigSize, const char* utf8) {
  if (!g_check || !g_check->Loaded()) return web::kExitUnreadable;
  g_sign = std::make_unique<web::CPageSign>(g_check->Session(), g_check->Verdict().documentMatches);
  if (!g_sign->LoadSigner(CWorkerFileSource(2, static_cast<uint64_t>(sigSize)))) return web::kExitUnreadable;
  CWorkerSink sink;
  return g_sign->Comment(utf8, sink);
}

// The signing ends; a received file signed (or not) is checked anew before it is signed again.
EMSCRIPTEN_KEEPALIVE void qv_sign_end(int received) {
  g_sign.reset();
  if (received) g_check.reset();
}

}  // extern "C"
