#include "ui/models/start_problems.h"

#include <gtest/gtest.h>

namespace korvane::ui {
namespace {

TEST(StartProblems, DevicesProblemsGoToTheDrivePageTheRestAreTheImages) {
  struct Case {
    const char* name;
    std::vector<std::string> problems;
    std::optional<std::vector<std::string>> devices;
    QStringList images;
    QStringList disks;
  };
  const Case cases[] = {
      {"nothing wrong", {}, std::vector<std::string>{}, {}, {}},
      {"an image and a disk",
       {"cannot open /dev/sda: Permission denied", "cannot open /tmp/x\\xFF.img: No such file or directory"},
       std::vector<std::string>{"cannot open /dev/sda: Permission denied"},
       {QStringLiteral("cannot open /tmp/x\\xFF.img: No such file or directory")},
       {QStringLiteral("cannot open /dev/sda: Permission denied")}},
      // A disk named as an image too fails twice: once as the machine's, once as the image.
      {"the same text twice",
       {"cannot open /dev/sdb: Permission denied", "cannot open /dev/sdb: Permission denied"},
       std::vector<std::string>{"cannot open /dev/sdb: Permission denied"},
       {QStringLiteral("cannot open /dev/sdb: Permission denied")},
       {QStringLiteral("cannot open /dev/sdb: Permission denied")}},
      // A platform that does not look at the machine's devices: every problem is an image's.
      {"no devices looked at", {"cannot open a.img: No such file or directory"}, std::nullopt,
       {QStringLiteral("cannot open a.img: No such file or directory")}, {}},
  };
  for (const Case& c : cases) {
    const StartProblems split = SplitStartProblems(c.problems, c.devices);
    EXPECT_EQ(split.images, c.images) << c.name;
    EXPECT_EQ(split.disks, c.disks) << c.name;
  }
}

}  // namespace
}  // namespace korvane::ui
