// The code printed on the first page of a signature report: it ties a sheet of paper (or a PDF)
// to the signed file it was printed from. It holds the document's SHA-512 and the full hash of the
// container, each as the 128 lower-case hex digits that sha512sum prints:
//
//   QUILLORA-SF1:<document sha512>:<full hash>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSignatureFile;

namespace records {

// The code of a container; empty when it lacks its file hash or its full hash.
std::string PrintoutCode(const CSignatureFile& file);

// Reads a code back (surrounding blanks ignored, hex digits in either case). False for anything
// that is not a complete code.
bool ParsePrintoutCode(const std::string& text, std::vector<uint8_t>& documentHash,
                       std::vector<uint8_t>& fullHash);

}  // namespace records
