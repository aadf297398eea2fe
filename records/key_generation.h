// Key generation for a new signature, certificate or root: an RSA key pair (public exponent
// 65537) from a seed, handed to a record. The program runs it on the main window's worker, seeded
// from the entropy pool, with the time estimate and the result in the log; the command-line tool
// seeds it from the system's random source. Both go through GenerateKeyPair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/secure_buffer.h"

class CSignatureData;
class ILogSink;

namespace keygen {

// Estimated seconds for a key of `words` 32-bit words.
double EstimateSeconds(size_t words);
// The estimate line for a key of `words` words (minutes and seconds above a minute).
std::string EstimateLine(size_t words);

// Generates a key of nWords words (raised to the next even count) from the seed and hands it to
// the record. The record's keys are cleared first, so a failure leaves it with none; the failure
// is the one line "Failed to Generate RSA Keys.." in the log (which may be null).
bool GenerateKeyPair(CSignatureData& record, size_t nWords, const uint8_t* seed, size_t seedLength,
                     ILogSink* log);

// GenerateKeyPair with the main window's log lines around it: the estimate before, the key size
// and computation time after (the caller empties the log first).
bool GenerateKeyPairWithLog(ILogSink* log, CSignatureData* record, size_t nWords, const uint8_t* pool,
                            size_t poolLength);

// Fills `seed` with `length` bytes of the system's random source; false when it fails.
bool SystemSeed(CSecureBytes& seed, size_t length);

}  // namespace keygen
