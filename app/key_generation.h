// Key generation for a new signature, run on the main window's worker: an RSA key pair from the
// entropy pool into a record, with the time estimate and the result in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSignatureData;
class ILogSink;

namespace keygen {

// Estimated seconds for a key of `words` 32-bit words.
double EstimateSeconds(size_t words);
// The estimate line for a key of `words` words (minutes and seconds above a minute).
std::string EstimateLine(size_t words);

// Generates a key of nWords words (raised to the next even count) seeded from the pool and hands
// it to the record (the caller empties the log first). The record's keys are cleared first, so a failure leaves it with none.
bool GenerateKeyPairWithLog(ILogSink* log, CSignatureData* record, size_t nWords, const uint8_t* pool,
                            size_t poolLength);

}  // namespace keygen
