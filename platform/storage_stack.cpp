// Following a file system or a device down to what it is stored on.
#include "platform/storage_stack.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/device_location.h"

namespace korvane::platform {

namespace {

// sysfs gives partition starts and sizes in 512-byte units, whatever the device's sector size.
constexpr std::uint64_t kSysfsUnit = 512;
// A device-mapper or RAID device with more members than this is not believed.
constexpr std::size_t kMaxMembers = 256;
// Lines of a mount table read at most; a machine with more mounts is not usual.
constexpr std::size_t kMaxMountLines = 100000;
// The fields of a mountinfo line before its optional ones: id, parent, major:minor, root, mount point.
constexpr std::size_t kDeviceField = 2;

// "8:17" as a device number.
std::optional<std::uint64_t> ParseDeviceNumber(std::string_view text) {
  const std::size_t colon = text.find(':');
  std::uint64_t majorNumber = 0;
  std::uint64_t minorNumber = 0;
  if (colon == std::string_view::npos || !ParseCount(text.substr(0, colon), majorNumber) ||
      !ParseCount(text.substr(colon + 1), minorNumber) || majorNumber > UINT32_MAX || minorNumber > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(
      makedev(static_cast<unsigned>(majorNumber), static_cast<unsigned>(minorNumber)));
}

std::string DeviceNumberText(std::uint64_t device) {
  return std::to_string(major(static_cast<dev_t>(device))) + ":" + std::to_string(minor(static_cast<dev_t>(device)));
}

// a + b, or the end when it would not fit.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A growing list of places, each once, at most kMaxStoragePlaces; every place added is followed
// down once.
class PlaceWalk {
 public:
  PlaceWalk(StorageFacts& facts, bool throughFileSystems) : m_facts(facts), m_throughFileSystems(throughFileSystems) {}

  void Add(const StoragePlace& place) {
    if (m_places.size() >= kMaxStoragePlaces) return;
    if (std::find(m_places.begin(), m_places.end(), place) != m_places.end()) return;
    m_places.push_back(place);
  }

  // The places a file system with number `fileSystem` is written to: the block device it is,
  // and whatever its mounts name as their source.
  void AddFileSystem(std::uint64_t fileSystem) {
    if (m_facts.DescribeBlock(fileSystem)) Add(StoragePlace::Block(fileSystem));
    for (const std::string& source : m_facts.MountSources(fileSystem)) {
      if (source.empty() || source.front() != '/') continue;  // "tmpfs", "server:/share", ...
      if (const auto place = m_facts.PlaceOfPath(source)) Add(*place);
    }
  }

  std::vector<StoragePlace> Run() {
    for (std::size_t next = 0; next < m_places.size(); ++next) Follow(StoragePlace(m_places[next]));
    return std::move(m_places);
  }

 private:
  void Follow(const StoragePlace& place) {
    if (place.kind == StoragePlace::Kind::kFile) {
      if (m_throughFileSystems) AddFileSystem(place.device);
      return;
    }
    const auto block = m_facts.DescribeBlock(place.device);
    if (!block) return;
    if (block->partition && place.firstByte < block->length) {
      // The place's range of the partition, as a range of its disk.
      const std::uint64_t length = std::min(place.length, block->length - place.firstByte);
      Add(StoragePlace::Block(block->wholeDisk, SaturatingAdd(block->firstByte, place.firstByte), length));
    }
    // Where in its members a mapped device or a loop device's range lies is not followed: all of
    // each member counts.
    for (const std::uint64_t member : block->members) Add(StoragePlace::Block(member));
    if (!block->backingFile.empty()) {
      if (const auto file = m_facts.PlaceOfPath(block->backingFile)) Add(*file);
    }
  }

  StorageFacts& m_facts;
  bool m_throughFileSystems;
  std::vector<StoragePlace> m_places;
};

}  // namespace

bool PlacesOverlap(const StoragePlace& a, const StoragePlace& b) {
  if (a.kind != b.kind || a.device != b.device) return false;
  if (a.kind == StoragePlace::Kind::kFile) return a.inode == b.inode;
  if (a.length == 0 || b.length == 0) return false;
  return a.firstByte < SaturatingAdd(b.firstByte, b.length) && b.firstByte < SaturatingAdd(a.firstByte, a.length);
}

std::string UnescapeMountField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto isOctal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xFF) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

LinuxStorageFacts::LinuxStorageFacts(std::string sysRoot, std::string mountInfo)
    : m_sysRoot(std::move(sysRoot)), m_mountInfo(std::move(mountInfo)) {}

std::optional<StorageFacts::Block> LinuxStorageFacts::DescribeBlock(std::uint64_t device) {
  namespace fs = std::filesystem;
  // /sys/dev/block/MAJ:MIN leads to the device's own folder; ".." after it is its parent's, which
  // for a partition is its disk.
  const std::string base = m_sysRoot + "/dev/block/" + DeviceNumberText(device);
  std::error_code ec;
  if (!fs::exists(base, ec)) return std::nullopt;
  Block block;
  if (fs::exists(base + "/partition", ec)) {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    const auto disk = ParseDeviceNumber(ReadFirstLine(base + "/../dev"));
    if (disk && ParseCount(ReadFirstLine(base + "/start"), start) && ParseCount(ReadFirstLine(base + "/size"), size) &&
        start <= UINT64_MAX / kSysfsUnit && size <= UINT64_MAX / kSysfsUnit) {
      block.partition = true;
      block.wholeDisk = *disk;
      block.firstByte = start * kSysfsUnit;
      block.length = size * kSysfsUnit;
    }
  }
  for (fs::directory_iterator it(base + "/slaves", ec), end; !ec && it != end; it.increment(ec)) {
    if (block.members.size() >= kMaxMembers) break;
    if (const auto member = ParseDeviceNumber(ReadFirstLine(it->path() / "dev"))) block.members.push_back(*member);
  }
  block.backingFile = ReadFirstLine(base + "/loop/backing_file");
  return block;
}

std::vector<std::string> LinuxStorageFacts::MountSources(std::uint64_t fileSystem) {
  std::vector<std::string> sources;
  std::ifstream table(m_mountInfo);
  std::string line;
  const std::string wanted = DeviceNumberText(fileSystem);
  for (std::size_t count = 0; count < kMaxMountLines && std::getline(table, line); ++count) {
    // id parent MAJ:MIN root mountpoint options [optional fields...] - fstype source superoptions
    std::istringstream fields(line);
    std::string field;
    std::size_t index = 0;
    bool match = false;
    while (fields >> field) {
      if (index == kDeviceField) {
        match = field == wanted;
        if (!match) break;
      }
      if (index > kDeviceField && field == "-") {
        std::string type;
        std::string source;
        if (fields >> type >> source) sources.push_back(UnescapeMountField(source));
        break;
      }
      ++index;
    }
  }
  return sources;
}

std::optional<StoragePlace> LinuxStorageFacts::PlaceOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISBLK(st.st_mode)) return StoragePlace::Block(st.st_rdev);
  if (S_ISREG(st.st_mode)) return StoragePlace::File(st.st_dev, st.st_ino);
  return std::nullopt;
}

std::vector<StoragePlace> PlacesUnderFileSystem(std::uint64_t fileSystem, StorageFacts& facts) {
  PlaceWalk walk(facts, true);
  walk.AddFileSystem(fileSystem);
  return walk.Run();
}

std::vector<StoragePlace> PlacesUnder(const StoragePlace& place, StorageFacts& facts) {
  PlaceWalk walk(facts, false);
  walk.Add(place);
  return walk.Run();
}

bool FileSystemTouches(std::uint64_t fileSystem, const StoragePlace& read, StorageFacts& facts) {
  const std::vector<StoragePlace> written = PlacesUnderFileSystem(fileSystem, facts);
  if (written.empty()) return false;
  for (const StoragePlace& under : PlacesUnder(read, facts)) {
    for (const StoragePlace& place : written) {
      if (PlacesOverlap(under, place)) return true;
    }
  }
  return false;
}

}  // namespace korvane::platform
