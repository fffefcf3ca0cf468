// Device paths: what the builders write and what the parser accepts.
#include <gtest/gtest.h>

#include "platform/device_paths.h"
#include "platform/platform.h"

namespace korvane::platform {
namespace {

TEST(DevicePaths, BuildersWriteTheUsualForms) {
  EXPECT_EQ(VolumePath('C'), "\\\\.\\C:");
  EXPECT_EQ(DiskPath(0), "\\\\.\\PhysicalDrive0");
  EXPECT_EQ(DiskPath(12), "\\\\.\\PhysicalDrive12");
  EXPECT_EQ(OpticalPath(3), "\\\\.\\CDROM3");
}

TEST(DevicePaths, ParserAcceptsOnlyWellFormedPaths) {
  struct Case {
    const char* path;
    bool ok;
    DevicePathKind kind;
    char letter;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"\\\\.\\C:", true, DevicePathKind::kVolume, 'C', 0},
      {"\\\\.\\z:", true, DevicePathKind::kVolume, 'Z', 0},
      {"\\\\.\\PhysicalDrive0", true, DevicePathKind::kDisk, 0, 0},
      {"\\\\.\\physicaldrive10", true, DevicePathKind::kDisk, 0, 10},
      {"\\\\.\\PhysicalDrive4294967295", true, DevicePathKind::kDisk, 0, 4294967295u},
      {"\\\\.\\CDROM7", true, DevicePathKind::kOptical, 0, 7},
      {"\\\\.\\PhysicalDrive4294967296", false, {}, 0, 0},
      {"\\\\.\\PhysicalDrive:", false, {}, 0, 0},  // the eleventh disk in one-character form
      {"\\\\.\\PhysicalDrive", false, {}, 0, 0},
      {"\\\\.\\PhysicalDrive01", false, {}, 0, 0},
      {"\\\\.\\PhysicalDrive-1", false, {}, 0, 0},
      {"\\\\.\\PhysicalDrive1x", false, {}, 0, 0},
      {"\\\\.\\1:", false, {}, 0, 0},
      {"\\\\.\\C:\\", false, {}, 0, 0},
      {"\\\\.\\CD:", false, {}, 0, 0},
      {"C:", false, {}, 0, 0},
      {"\\\\?\\C:", false, {}, 0, 0},
      {"", false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    DevicePath parsed;
    // ASSERT stops at the first case whose accept or reject result is wrong, and the path is
    // printed with it; for rejected cases the fields of `parsed` are not checked.
    ASSERT_EQ(ParseDevicePath(c.path, parsed), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(parsed.kind, c.kind) << c.path;
    EXPECT_EQ(parsed.letter, c.letter) << c.path;
    EXPECT_EQ(parsed.number, c.number) << c.path;
  }
}

TEST(DevicePaths, BuiltPathsParseBack) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    DevicePath p;
    ASSERT_TRUE(ParseDevicePath(VolumePath(letter), p));
    EXPECT_EQ(p.letter, letter);
  }
  // The numbers sit on both sides of digit-count boundaries, 9 against 10 and 99, so any width
  // mistake in the builders or parser shows up in the round trip.
  for (unsigned n : {0u, 9u, 10u, 99u, 123456u}) {
    DevicePath p;
    ASSERT_TRUE(ParseDevicePath(DiskPath(n), p));
    EXPECT_EQ(p.number, n);
    // `p` is reused from the disk parse, so checking the kind proves the optical parse overwrote
    // it.
    ASSERT_TRUE(ParseDevicePath(OpticalPath(n), p));
    EXPECT_EQ(p.kind, DevicePathKind::kOptical);
  }
}

}  // namespace
}  // namespace korvane::platform
