// The order in which the entries of a signed file are shown: by the document window's strip, by
// `verify` and `inspect`, and in the report text. One rule, so that no two of them disagree.
#pragma once

#include <cstddef>
#include <vector>

#include "records/signature_file.h"

namespace records {

// Positions into the signature list, in the order they are shown: people still waited for first
// (in list order), then signed entries by the day of their signature, newest day first. A file
// keeps only the day of a signature, not its time; within one day the entry nearer the head of the
// list comes first, which is the one added later (new entries go to the head).
std::vector<size_t> DisplayOrder(const CRecordList& list);

}  // namespace records
