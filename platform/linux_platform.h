// The platform on Linux: the machine's block devices found under /sys/block and the disk images
// named on the command line, each a disk of a VirtualPlatform. Everything is opened read-only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_location.h"
#include "platform/platform.h"
#include "platform/virtual_platform.h"

namespace korvane::platform {

enum class BlockDeviceFamily { kNotListed, kDisk, kLoop, kOptical };

// Which kernel disk names are listed: sd*, hd*, vd*, xvd* (letters), nvme<n>n<m>, mmcblk<n>,
// loop<n> (only with a backing file, checked separately) and sr<n> (optical). Partitions,
// controller paths (nvme0c0n1), eMMC boot and RPMB areas, RAM disks and device-mapper nodes are not.
[[nodiscard]] BlockDeviceFamily ClassifyBlockDeviceName(std::string_view name);

struct BlockDeviceCandidate {
  std::string name;        // "sda"
  std::string devicePath;  // "/dev/sda"
  DriveType driveType = kDriveFixed;
  DeviceIdentity identity;  // its kernel partitions and, for a loop device, its backing file
};

// The listed devices of a sysfs block directory in natural name order (sda, sdb, ..., sdz, sdaa;
// loop2 before loop10): removable ones (removable = 1) as kDriveRemovable, optical ones as
// kDriveCdrom, loop devices only when loop/backing_file names a file. Device nodes are looked for
// in `devDir`; each candidate's identity lists its partitions with their nodes there. The
// directories are parameters so tests can use a made-up tree.
[[nodiscard]] std::vector<BlockDeviceCandidate> FindBlockDevices(const std::string& sysBlockDir = "/sys/block",
                                                                 const std::string& devDir = "/dev");

// The listed block devices of FindBlockDevices, opened read-only, as disks. A device that cannot be
// opened (no permission, no medium) is described in `problems` and left out; one of length 0 (an
// empty card reader, a drive without a disc) is left out silently.
[[nodiscard]] std::vector<VirtualDisk> ListBlockDevices(std::vector<std::string>& problems,
                                                        const std::string& sysBlockDir = "/sys/block",
                                                        const std::string& devDir = "/dev");

// Block devices first (when `includeBlockDevices`), then the images in argument order. A device
// that cannot be opened (no permission, no medium) or has length 0 is left out; so is an image
// that cannot be opened, and each such case is described in `problems` when given. Sector size:
// the device's logical sector size, or for an image the one its structures show
// (DetectImageSectorSize). Heads and sectors per track from the first volume's boot sector when
// plausible, else 255 and 63. With block devices, the platform looks for them again at each Rescan
// (the images are opened once, here), and its DeviceProblems say what kept devices out the last time.
[[nodiscard]] std::unique_ptr<VirtualPlatform> CreateLinuxVirtualPlatform(
    const std::vector<std::string>& imagePaths, bool includeBlockDevices,
    std::vector<std::string>* problems = nullptr);

[[nodiscard]] std::unique_ptr<Platform> CreateLinuxPlatform(const std::vector<std::string>& imagePaths,
                                                            bool includeBlockDevices,
                                                            std::vector<std::string>* problems = nullptr);

}  // namespace korvane::platform
