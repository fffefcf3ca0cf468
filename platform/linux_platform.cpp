// Block devices and disk images as the disks of a VirtualPlatform.
#include "platform/linux_platform.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/disk_image_probe.h"

namespace korvane::platform {

namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllLowerLetters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "<prefix><digits>"
bool IsPrefixNumber(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && AllDigits(name.substr(prefix.size()));
}

// "<prefix><letters>"
bool IsPrefixLetters(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && AllLowerLetters(name.substr(prefix.size()));
}

// The families in the order they are listed: built-in disks first, then cards, loop devices and
// optical drives.
constexpr std::string_view kFamilyOrder[] = {"nvme", "sd", "hd", "vd", "xvd", "mmcblk", "loop", "sr"};

std::size_t FamilyRank(std::string_view name) {
  std::size_t best = std::size(kFamilyOrder);
  std::size_t bestLength = 0;
  for (std::size_t i = 0; i < std::size(kFamilyOrder); ++i) {
    // "xvd" also starts like nothing else, but "sd" and "sr" share a letter: take the longest match.
    if (name.starts_with(kFamilyOrder[i]) && kFamilyOrder[i].size() > bestLength) {
      best = i;
      bestLength = kFamilyOrder[i].size();
    }
  }
  return best;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Within a family: runs of digits compare as numbers (loop2 before loop10) and runs of letters
// shorter first (sdz before sdaa), as the kernel hands the names out.
bool NaturalLess(std::string_view a, std::string_view b) {
  const std::size_t ra = FamilyRank(a);
  const std::size_t rb = FamilyRank(b);
  if (ra != rb) return ra < rb;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = IsDigit(a[i]);
    const bool db = IsDigit(b[j]);
    if (da != db) return da;  // a number before letters
    std::size_t ei = i;
    std::size_t ej = j;
    while (ei < a.size() && IsDigit(a[ei]) == da) ++ei;
    while (ej < b.size() && IsDigit(b[ej]) == db) ++ej;
    std::string_view ta = a.substr(i, ei - i);
    std::string_view tb = b.substr(j, ej - j);
    if (da) {
      // Compare without converting: strip leading zeros, then the longer number is larger.
      while (ta.size() > 1 && ta.front() == '0') ta.remove_prefix(1);
      while (tb.size() > 1 && tb.front() == '0') tb.remove_prefix(1);
    }
    if (ta.size() != tb.size()) return ta.size() < tb.size();
    if (ta != tb) return ta < tb;
    i = ei;
    j = ej;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;
}

VirtualDisk MakeDisk(std::unique_ptr<FileByteSource> file, std::uint32_t sectorSize, DriveType type, std::string name,
                     DeviceIdentity identity) {
  VirtualDisk disk;
  disk.sectorSize = sectorSize;
  disk.driveType = type;
  disk.name = std::move(name);
  disk.identity = std::move(identity);
  if (type != kDriveCdrom) {
    const ChsShape shape = DetectChsShape(*file, sectorSize);
    disk.heads = shape.heads;
    disk.sectorsPerTrack = shape.sectorsPerTrack;
  }
  disk.source = std::move(file);
  return disk;
}

// A file named on the command line: an image, or a block device named directly (then its sysfs
// folder tells its partitions).
DeviceIdentity IdentityOfArgument(const FileByteSource& file) {
  if (file.IsBlockDevice()) {
    struct stat st {};
    if (::stat(file.Path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      const std::string sys =
          "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
      return ReadBlockDeviceIdentity(sys, "/dev", file.Path());
    }
  }
  // The tooltip tells the whole path, also of an image named relative to where the program started.
  DeviceIdentity identity;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file.Path(), ec);
  identity.path = ec ? file.Path() : absolute.lexically_normal().string();
  identity.image = !file.IsBlockDevice();
  return identity;
}

void Note(std::vector<std::string>* problems, std::string text) {
  if (problems) problems->push_back(std::move(text));
}

}  // namespace

BlockDeviceFamily ClassifyBlockDeviceName(std::string_view name) {
  if (IsPrefixLetters(name, "sd") || IsPrefixLetters(name, "hd") || IsPrefixLetters(name, "vd") ||
      IsPrefixLetters(name, "xvd")) {
    return BlockDeviceFamily::kDisk;
  }
  if (IsPrefixNumber(name, "mmcblk")) return BlockDeviceFamily::kDisk;
  if (name.starts_with("nvme")) {
    const std::string_view rest = name.substr(4);
    const std::size_t n = rest.find('n');
    if (n != std::string_view::npos && AllDigits(rest.substr(0, n)) && AllDigits(rest.substr(n + 1))) {
      return BlockDeviceFamily::kDisk;
    }
    return BlockDeviceFamily::kNotListed;
  }
  if (IsPrefixNumber(name, "loop")) return BlockDeviceFamily::kLoop;
  if (IsPrefixNumber(name, "sr")) return BlockDeviceFamily::kOptical;
  return BlockDeviceFamily::kNotListed;
}

std::vector<BlockDeviceCandidate> FindBlockDevices(const std::string& sysBlockDir, const std::string& devDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sysBlockDir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });

  std::vector<BlockDeviceCandidate> found;
  for (const std::string& name : names) {
    const BlockDeviceFamily family = ClassifyBlockDeviceName(name);
    if (family == BlockDeviceFamily::kNotListed) continue;
    const fs::path sys = fs::path(sysBlockDir) / name;
    // A loop device without a backing file has nothing behind it.
    if (family == BlockDeviceFamily::kLoop && ReadFirstLine(sys / "loop" / "backing_file").empty()) continue;
    BlockDeviceCandidate candidate;
    candidate.name = name;
    candidate.devicePath = (fs::path(devDir) / name).string();
    candidate.identity = ReadBlockDeviceIdentity(sys.string(), devDir, candidate.devicePath);
    if (family == BlockDeviceFamily::kOptical) {
      candidate.driveType = kDriveCdrom;
    } else if (ReadFirstLine(sys / "removable") == "1") {
      candidate.driveType = kDriveRemovable;
    } else {
      candidate.driveType = kDriveFixed;
    }
    found.push_back(std::move(candidate));
  }
  return found;
}

std::vector<VirtualDisk> ListBlockDevices(std::vector<std::string>& problems, const std::string& sysBlockDir,
                                          const std::string& devDir) {
  std::vector<VirtualDisk> disks;
  for (const BlockDeviceCandidate& candidate : FindBlockDevices(sysBlockDir, devDir)) {
    std::string error;
    auto file = FileByteSource::Open(candidate.devicePath, &error);
    if (!file) {
      problems.push_back(std::move(error));
      continue;
    }
    if (file->Size() == 0) continue;  // an empty card reader or drive without a disc
    const std::uint32_t sectorSize = file->IsBlockDevice() ? file->DeviceSectorSize() : DetectImageSectorSize(*file);
    disks.push_back(MakeDisk(std::move(file), sectorSize, candidate.driveType, candidate.devicePath, candidate.identity));
  }
  return disks;
}

std::unique_ptr<VirtualPlatform> CreateLinuxVirtualPlatform(const std::vector<std::string>& imagePaths,
                                                            bool includeBlockDevices,
                                                            std::vector<std::string>* problems) {
  // Images are opened once, here; the machine's block devices are looked for again each time the
  // drive list is made, so a card or stick attached after the start is listed.
  std::vector<VirtualDisk> images;
  for (const std::string& path : imagePaths) {
    std::string error;
    auto file = FileByteSource::Open(path, &error);
    if (!file) {
      Note(problems, error);
      continue;
    }
    // A block device named like an image reports its own sector size.
    const std::uint32_t sectorSize = file->IsBlockDevice() ? file->DeviceSectorSize() : DetectImageSectorSize(*file);
    DeviceIdentity identity = IdentityOfArgument(*file);
    images.push_back(MakeDisk(std::move(file), sectorSize, kDriveFixed, path, std::move(identity)));
  }
  if (!includeBlockDevices) return std::make_unique<VirtualPlatform>(std::move(images));
  // Block devices first, then the images.
  DiskLister lister = [images = std::move(images)](std::vector<std::string>& found) {
    std::vector<VirtualDisk> disks = ListBlockDevices(found);
    disks.insert(disks.end(), images.begin(), images.end());
    return disks;
  };
  auto platform = std::make_unique<VirtualPlatform>(std::vector<VirtualDisk>{}, std::move(lister));
  platform->Rescan();
  if (const auto found = platform->DeviceProblems()) {
    for (const std::string& problem : *found) Note(problems, problem);
  }
  return platform;
}

std::unique_ptr<Platform> CreateLinuxPlatform(const std::vector<std::string>& imagePaths, bool includeBlockDevices,
                                              std::vector<std::string>* problems) {
  return CreateLinuxVirtualPlatform(imagePaths, includeBlockDevices, problems);
}

}  // namespace korvane::platform
