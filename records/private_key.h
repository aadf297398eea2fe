// The encrypted private-key block of a record: the plain private-key layout inside the password
// envelope, under the record's stretched password hash.
#pragma once

class CSignatureData;
class ILogSink;

// Wraps the record's loaded private key into m_pPrivateKeyBuff under m_pPasswordHASH (the writer
// calls it when a record holds its plain key but no encrypted block). False, with a log line, when
// there is no password hash, no loaded key, or the envelope cannot be made.
bool WrapPrivateKey(CSignatureData& record, ILogSink* log);
