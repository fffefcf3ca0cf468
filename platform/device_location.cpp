// Texts that say where a drive row lies, and the sysfs facts behind them.
#include "platform/device_location.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace korvane::platform {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint32_t kDefaultSectorSize = 512;
// sysfs gives partition starts and sizes in 512-byte units, whatever the device's sector size.
constexpr std::uint64_t kSysfsUnit = 512;
// More partitions than any table holds; a folder listing longer than this is not believed.
constexpr std::size_t kMaxKernelPartitions = 1024;
// Decimal digits of the largest 64-bit number.
constexpr std::size_t kMaxDecimalDigits = 20;

void AppendByteEscape(std::string& out, std::uint8_t byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

void AppendCodeEscape(std::string& out, char32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xF];
}

// Characters that show nothing themselves but move, join or break the text around them.
bool IsInvisibleFormat(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when the
// sequence is not valid (truncated, overlong, a surrogate, beyond U+10FFFF).
std::size_t DecodeUtf8(std::string_view s, char32_t& code) {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code = b0 & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// ", sectors A to B" (", at sector A" for an empty range).
std::string SectorRange(std::uint64_t firstByte, std::uint64_t length, std::uint32_t sectorSize) {
  const std::uint64_t first = firstByte / sectorSize;
  const std::uint64_t count = length / sectorSize + (length % sectorSize != 0 ? 1 : 0);
  if (count == 0) return ", at sector " + std::to_string(first);
  const std::uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + (count - 1);
  return ", sectors " + std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

bool ParseCount(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > kMaxDecimalDigits) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

std::string PrintablePath(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(bytes, code);
    if (length == 0) {
      AppendByteEscape(out, static_cast<std::uint8_t>(bytes[0]));
      bytes.remove_prefix(1);
      continue;
    }
    if (code < 0x20 || code == 0x7F) {
      AppendByteEscape(out, static_cast<std::uint8_t>(code));
    } else if (IsInvisibleFormat(code)) {
      AppendCodeEscape(out, code);
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::string_view PathFileName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

LocationText DescribeLocation(const DeviceIdentity& disk, std::uint32_t sectorSize, std::uint64_t firstByte,
                              std::uint64_t length, std::uint32_t partitionNumber) {
  LocationText text;
  if (disk.path.empty()) return text;
  if (sectorSize == 0) sectorSize = kDefaultSectorSize;

  // An image is known by its file name in the list; the tooltip has the whole path. A loop device
  // says which file it shows.
  std::string briefName = PrintablePath(disk.image ? PathFileName(disk.path) : std::string_view(disk.path));
  std::string fullName = PrintablePath(disk.path);
  std::string briefLoop;
  std::string fullLoop;
  if (!disk.image && !disk.backingFile.empty()) {
    briefLoop = " (" + PrintablePath(PathFileName(disk.backingFile)) + ")";
    fullLoop = " (" + PrintablePath(disk.backingFile) + ")";
  }

  if (partitionNumber == 0 && firstByte == 0) {
    text.brief = briefName + briefLoop;
    text.full = fullName + fullLoop + (disk.image ? ", whole image" : ", whole disk");
    return text;
  }
  const std::string range = SectorRange(firstByte, length, sectorSize);
  // A block device's partition has a node of its own when the kernel made one that starts there.
  if (!disk.image) {
    const auto node = std::find_if(disk.partitions.begin(), disk.partitions.end(),
                                   [firstByte](const KernelPartition& p) { return p.firstByte == firstByte; });
    if (node != disk.partitions.end()) {
      const std::string nodeName = PrintablePath(node->devicePath);
      text.brief = nodeName + briefLoop;
      text.full = nodeName + fullLoop + range;
      return text;
    }
  }
  if (partitionNumber != 0) {
    const std::string partition = ", partition " + std::to_string(partitionNumber);
    text.brief = briefName + briefLoop + partition;
    text.full = fullName + fullLoop + partition + range;
    return text;
  }
  // A volume the partition search found: no table entry says where it is, its first sector does.
  text.brief = briefName + briefLoop + ", at sector " + std::to_string(firstByte / sectorSize);
  text.full = fullName + fullLoop + range;
  return text;
}

DeviceIdentity ReadBlockDeviceIdentity(const std::string& sysDir, const std::string& devDir, std::string devicePath) {
  namespace fs = std::filesystem;
  DeviceIdentity identity;
  identity.path = std::move(devicePath);
  identity.image = false;
  identity.backingFile = ReadFirstLine(fs::path(sysDir) / "loop" / "backing_file");

  std::error_code ec;
  for (fs::directory_iterator it(sysDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (identity.partitions.size() >= kMaxKernelPartitions) break;
    const fs::path folder = it->path();
    std::error_code statError;
    if (!fs::exists(folder / "partition", statError)) continue;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    if (!ParseCount(ReadFirstLine(folder / "start"), start) || !ParseCount(ReadFirstLine(folder / "size"), size))
      continue;
    if (start > UINT64_MAX / kSysfsUnit || size > UINT64_MAX / kSysfsUnit) continue;
    identity.partitions.push_back(
        KernelPartition{(fs::path(devDir) / folder.filename()).string(), start * kSysfsUnit, size * kSysfsUnit});
  }
  std::sort(identity.partitions.begin(), identity.partitions.end(),
            [](const KernelPartition& a, const KernelPartition& b) { return a.firstByte < b.firstByte; });
  return identity;
}

}  // namespace korvane::platform
