// Device paths name a volume by its drive letter, a whole disk and an optical drive by their
// numbers. The engine builds them with VolumePath/DiskPath/OpticalPath (platform.h); every platform
// layer reads them back with ParseDevicePath.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::platform {

enum class DevicePathKind { kVolume, kDisk, kOptical };

struct DevicePath {
  DevicePathKind kind = DevicePathKind::kVolume;
  char letter = 0;           // kVolume: 'A'..'Z', upper case
  std::uint32_t number = 0;  // kDisk, kOptical: the device number
};

// Accepts exactly the forms the builders produce ("\\.\C:", "\\.\PhysicalDrive12", "\\.\CDROM0"),
// with the letter and the words in either case. A number must be plain decimal without a sign or
// leading zeros and fit in 32 bits; anything else (the engine's one-character numbers past 9 come
// out as ':' and such) is not a device path.
[[nodiscard]] bool ParseDevicePath(std::string_view path, DevicePath& out);

}  // namespace korvane::platform
