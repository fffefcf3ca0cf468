// Small helpers several parts of the engine share: the NTFS file-record size, file times, drive
// letters in paths and the size texts of the drive list and the file list.
#include <charconv>
#include <cstring>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/byte_reader.h"

namespace korvane {

namespace {

// Days from 1970-01-01 to a civil date, inverted (proleptic Gregorian calendar).
void CivilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  // Shifts the epoch to 0000-03-01, 719468 days earlier, so the leap day falls at the end of each
  // year. Eras are 400 years of 146097 days, and a negative z is floored by subtracting 146096.
  // For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so January and February (mp 10 and 11) belong to the following
  // year.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::uint64_t NtfsFileRecordSize(const std::uint8_t* bootSector) {
  if (bootSector == nullptr) return 0;
  const ByteSpan boot(bootSector, kBootSectorBytes);
  // The signed byte at 0x40: a negative value n means 2^-n bytes, so -10 gives 1024.
  const auto clustersPerRecord = static_cast<std::int8_t>(Le8(boot, 0x40));
  if (clustersPerRecord < 0) {
    const int shift = -clustersPerRecord;
    // Shifts of 32 or more are rejected with 0.
    return shift < 32 ? (std::uint64_t{1} << shift) : 0;
  }
  std::uint64_t size = 0;
  // A positive count multiplies clusters by sectors per cluster and by the bytes per sector at
  // 0x0B; an overflow in either step returns 0.
  if (!CheckedMul(static_cast<std::uint64_t>(clustersPerRecord), boot_field::NtfsSectorsPerCluster(Le8(boot, boot_field::kSectorsPerCluster)), size) ||
      !CheckedMul(size, Le16(boot, 0x0B), size)) {
    return 0;
  }
  return size;
}

std::int32_t FileTimeToDate(std::uint64_t fileTime, FoundItem* item) {
  if (item == nullptr) return 0;
  item->second = item->minute = item->hour = item->day = item->month = 0;
  // The fields are reset first, so an invalid time leaves a zeroed date with year 0 (stored as
  // -1900). The function returns 0 in every case.
  item->year = -1900;
  // Times with the top bit set are not valid file times.
  if (fileTime >= 0x8000000000000000ULL) return 0;
  // A file time counts 100 ns ticks from 1601-01-01, and sub-second ticks are dropped.
  // 116444736000000000 gives 11644473600 seconds, or 134774 days, so 1970-01-01 00:00:00.
  constexpr std::int64_t kDaysFrom1601To1970 = 134774;
  const std::uint64_t seconds = fileTime / 10000000ULL;
  const auto days = static_cast<std::int64_t>(seconds / 86400) - kDaysFrom1601To1970;
  const std::uint64_t secondOfDay = seconds % 86400;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  item->second = static_cast<std::uint8_t>(secondOfDay % 60);
  item->minute = static_cast<std::uint8_t>(secondOfDay / 60 % 60);
  item->hour = static_cast<std::uint8_t>(secondOfDay / 3600);
  item->day = static_cast<std::uint8_t>(day);
  item->month = static_cast<std::uint8_t>(month);
  item->year = static_cast<std::int32_t>(year - 1900);
  return 0;
}

// Takes the first letter followed by ':' anywhere in the path and writes "X:\" in its own case
// into output4, which needs four bytes. The result is 0..25, or 255 when there is no such letter:
// "\\?\c:\x" gives "c:\" and 2.
std::uint8_t DriveIndexFromPath(const char* path, char* output4) {
  if (path == nullptr || output4 == nullptr) return 255;
  const std::size_t length = std::strlen(path);
  for (std::size_t i = 0; i + 1 < length; ++i) {
    const char c = path[i];
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if ((lower || upper) && path[i + 1] == ':') {
      output4[0] = c;
      output4[1] = ':';
      output4[2] = '\\';
      output4[3] = '\0';
      return static_cast<std::uint8_t>(lower ? c - 'a' : c - 'A');
    }
  }
  return 255;
}

std::string FormatSize(std::uint64_t bytes) {
  // Formatted without the locale: a size reads "1.00 KB" whatever the user's decimal separator.
  struct Unit {
    std::uint64_t threshold;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1ULL << 30, " GB"}, {1ULL << 20, " MB"}, {1ULL << 10, " KB"}};
  for (const Unit& unit : kUnits) {
    // The comparison is strict, so exactly 1024 bytes reads "1024 BYTE", while 1536 reads "1.50
    // KB".
    if (bytes > unit.threshold) {
      const double value = static_cast<double>(bytes) / static_cast<double>(unit.threshold);
      char digits[64];
      const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
      std::string number(digits, result.ptr);
      // Numbers are right-aligned to ten characters so the unit texts line up; the plain byte text
      // is not padded.
      if (number.size() < 10) number.insert(0, 10 - number.size(), ' ');
      return number + unit.suffix;
    }
  }
  return std::to_string(bytes) + " BYTE";
}

std::int32_t FormatSize(std::uint64_t bytes, std::string* output) {
  // A null output is reported as -1 and nothing is formatted.
  if (output == nullptr) return -1;
  *output = FormatSize(bytes);
  return 0;
}

}  // namespace korvane
