// Calendar arithmetic shared by the record times, the value text of times and the event rows:
// FILETIME ticks, the Unix epoch in both scales, and day counts to proleptic Gregorian dates.
#pragma once

#include <cstdint>

namespace quillmoor {

inline constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
inline constexpr int64_t kSecondsPerDay = 86'400;
inline constexpr int32_t kNanosecondsPerSecond = 1'000'000'000;
// Days from 1601-01-01, where FILETIME starts, to 1970-01-01.
inline constexpr int64_t kDays1601To1970 = 134'774;
inline constexpr int64_t kUnixEpochSeconds = kDays1601To1970 * kSecondsPerDay;  // in FILETIME seconds
inline constexpr uint64_t kUnixEpochFileTime = static_cast<uint64_t>(kUnixEpochSeconds) * kFileTimeTicksPerSecond;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's civil_from_days).
constexpr CivilDate civil_from_days(int64_t z) {
  z += 719'468;
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace quillmoor
