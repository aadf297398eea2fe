#include "records/entry_order.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "records/record_stream.h"
#include "records/signature_data.h"

namespace records {
namespace {

// The local calendar day of a signature as one comparable number (YYYYMMDD).
long DayOf(time_t when) {
  const SLocalDate date = LocalDate(when);
  return static_cast<long>(date.year) * 10000 + date.month * 100 + date.day;
}

}  // namespace

std::vector<size_t> DisplayOrder(const CRecordList& list) {
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<long> day(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const CSignatureData& r = *list[i];
    // Waiting signers sort above every day.
    day[i] = r.HasFileSignatures() ? DayOf(r.m_tSignatureDate) : std::numeric_limits<long>::max();
  }
  std::stable_sort(order.begin(), order.end(), [&day](size_t a, size_t b) { return day[a] > day[b]; });
  return order;
}

}  // namespace records
