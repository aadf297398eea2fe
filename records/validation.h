// Whether a record can be trusted, and whether a document matches the signatures given on it.
//
// Trust chain: a root key built into the installation certifies company certificates (the 128- or
// 256-word root, chosen by the size of the certificate's signature key); a company certificate
// certifies private signatures and travels inside each of them and inside every signed file that
// holds one of their signatures; a private signature makes the two document signatures. Records of
// certificate id 0 belong to the demonstration certificate "Demo Company": they pass without any
// check, and the log says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSignatureData;
class ILogSink;

namespace validation {

class CValidationCache;

// The root record used to check a company certificate whose signature key has `sigKeyWords`
// words: the installation's root modulus of that size (none for other sizes), exponent 65537,
// name "Quillora Certificate", id 1 for the 256-word root.
void MakeRootRecord(CSignatureData& root, int sigKeyWords);

// Checks the record's certification signature with `certifier`, or, when none is given, with the
// embedded company certificate (a signature) or the root key (a certificate). On success the
// record's m_tValidTo is the date carried by the certification.
bool Validate(CSignatureData& record, CSignatureData* certifier, ILogSink* log);
// The same within a validation that shares its keys and certification outcomes through `cache`
// (null: none); the result and the log lines are those of the plain form.
bool Validate(CSignatureData& record, CSignatureData* certifier, ILogSink* log, CValidationCache* cache);

// Checks the record's two document signatures against the file hash and the file-information
// hash (64 bytes each); sets m_bFileValid, m_nApproval and m_tSignatureDate.
bool ValidateFile(CSignatureData& record, const uint8_t* fileHash, const uint8_t* infoHash, ILogSink* log);
bool ValidateFile(CSignatureData& record, const uint8_t* fileHash, const uint8_t* infoHash, ILogSink* log,
                  CValidationCache* cache);

}  // namespace validation

// ---- operations on a signed file's lists ----
class CSignatureFile;

namespace validation {

// The first certificate in list order with that id; null when there is none.
CSignatureData* FindCertificate(CSignatureFile& file, int id);
bool HasCertificate(const CSignatureFile& file, const CSignatureData& record);
bool HasSigner(const CSignatureFile& file, const CSignatureData& record);
bool HasSignedBy(const CSignatureFile& file, const CSignatureData& record);
bool HasSameSignature(const CSignatureFile& file, const CSignatureData& record);
// Signed entries (both document signatures); sets the file's signed flag to (count > 0).
int CountSigned(CSignatureFile& file);
int CountWaiting(CSignatureFile& file);
bool IsSigned(CSignatureFile& file);
bool RemoveWaitingFor(CSignatureFile& file, const CSignatureData& record);
bool RemoveAllWaiting(CSignatureFile& file);
bool IsSameFile(const CSignatureFile& file, const CSignatureFile& other);

// A public copy of the certificate at the front of the certificate list (or the one already
// there); the first certificate also becomes the file's signing certificate, unless the
// description is signed already: then it stays as it is, and a log line says so when it names
// another certificate.
CSignatureData* AddCertificate(CSignatureFile& file, const CSignatureData& certificate, ILogSink* log);
// Lists a person who is asked to sign, after checking the person's certificate and signature.
bool AddWaitingSigner(CSignatureFile& file, CSignatureData& record, ILogSink* log);
// Signs the file with the private signature (private key loaded; the caller has set the
// signature date and time-zone fields) and puts a public copy at the front of the signature list.
bool SignContainer(CSignatureFile& file, CSignatureData& signer, int verdict, ILogSink* log);
// Checks every certificate and every signature entry; `entryValid`, when given, receives one
// result per signature entry in list order (waiting entries: their certification only). An entry or
// certificate read in a form no writer makes (m_sEntryFault) is not valid, and a line names it. Each
// distinct certification is checked once, and the entries of a large file are checked on worker
// threads; the log gets its lines from the calling thread, in list order, as a check of one entry
// after the other would write them. `entryReason`, when given, receives for each entry why it is not
// valid, a sentence for a person (empty where it is valid).
bool ValidateContainer(CSignatureFile& file, ILogSink* log, std::vector<bool>* entryValid = nullptr,
                       std::vector<std::string>* entryReason = nullptr);
// Adds the other file's signature entries and certificates that this one lacks. Returns the number
// of signature entries added, or -1.
int Merge(CSignatureFile& file, const CSignatureFile* other, ILogSink* log);

}  // namespace validation
