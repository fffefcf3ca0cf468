// Building and reading back device paths.
#include "platform/device_paths.h"

#include <string>

#include "platform/platform.h"

namespace korvane::platform {

namespace {

// Every built path starts with this prefix, and ParseDevicePath rejects any text that does not
// start with it.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kDiskWord = "PhysicalDrive";
constexpr std::string_view kOpticalWord = "CDROM";
// 4294967295 has ten digits; anything longer cannot fit.
constexpr std::size_t kMaxNumberDigits = 10;

// Folds only ASCII a to z and leaves every other byte as it is, so the result does not depend on
// the locale.
char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive prefix test. The text may run on past the word, and the caller parses whatever
// follows it.
bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ToUpperAscii(text[i]) != ToUpperAscii(word[i])) return false;
  }
  return true;
}

bool ParseDecimal(std::string_view digits, std::uint32_t& out) {
  if (digits.empty() || digits.size() > kMaxNumberDigits) return false;
  // Allows only one spelling per number, the one std::to_string writes: "0" passes and "07" fails.
  if (digits.size() > 1 && digits[0] == '0') return false;
  // Ten digits reach at most 9999999999, which fits in 64 bits, so the loop cannot overflow before
  // the range check. For example, "4294967296" gets through the loop and is rejected only at the
  // check.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

std::string VolumePath(char letter) {
  std::string path(kDevicePrefix);
  path += letter;
  path += ':';
  return path;
}

std::string DiskPath(unsigned number) {
  return std::string(kDevicePrefix) + std::string(kDiskWord) + std::to_string(number);
}

std::string OpticalPath(unsigned number) {
  return std::string(kDevicePrefix) + std::string(kOpticalWord) + std::to_string(number);
}

bool ParseDevicePath(std::string_view path, DevicePath& out) {
  if (!path.starts_with(kDevicePrefix)) return false;
  std::string_view rest = path.substr(kDevicePrefix.size());

  // Exactly two characters ending in a colon. A lowercase letter such as c: is accepted and stored
  // as 'C'.
  if (rest.size() == 2 && rest[1] == ':') {
    const char letter = ToUpperAscii(rest[0]);
    if (letter < 'A' || letter > 'Z') return false;
    out = DevicePath{DevicePathKind::kVolume, letter, 0};
    return true;
  }
  if (StartsWithNoCase(rest, kDiskWord)) {
    std::uint32_t number = 0;
    // The digits must follow the word directly. The word alone leaves an empty number, which
    // ParseDecimal rejects.
    if (!ParseDecimal(rest.substr(kDiskWord.size()), number)) return false;
    out = DevicePath{DevicePathKind::kDisk, 0, number};
    return true;
  }
  if (StartsWithNoCase(rest, kOpticalWord)) {
    std::uint32_t number = 0;
    if (!ParseDecimal(rest.substr(kOpticalWord.size()), number)) return false;
    out = DevicePath{DevicePathKind::kOptical, 0, number};
    return true;
  }
  return false;
}

}  // namespace korvane::platform
