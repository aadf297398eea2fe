// SHA-512 of a whole file with progress lines in the caller's log; cancellable through the log's
// keep-running flag.
#pragma once

#include <cstdint>
#include <string>

#include "progress/log_sink.h"
#include "crypto/sha512.h"

// Hashes `length` bytes of the open file `fd` from its current position and closes it. Writes
// "Reading SHA512 Hash %0.1f%% done." and replaces it as the count passes each step of
// length / 640 bytes (640 to 640,000), then "Reading file SHA512 Hash 100.0% done".
// Returns false, leaving digest untouched, when the keep-running flag is cleared (cancel), or on a
// read error, a file shorter than length or no digest buffer ("Error during hash" is appended).
bool HashFile(int fd, uint64_t length, ILogSink& log, uint8_t digest[kSha512DigestSize]);

// Opens the file, takes its length and hashes it as above. A file that cannot be opened also
// appends "Error during hash".
bool HashFile(const std::string& path, ILogSink& log, uint8_t digest[kSha512DigestSize]);
