#include "records/private_key.h"

#include "crypto/log_sink.h"
#include "records/signature_data.h"

bool WrapPrivateKey(CSignatureData& record, ILogSink* log) {
  // The password envelope needs the block cipher, which this build does not have yet: refuse rather
  // than write a private signature without its key.
  if (log) log->AppendLine("Error SerializePrivateKey failed. ");
  return false;
}
