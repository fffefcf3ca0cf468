// The tests of a recovery target: which folder is refused, in which order, and with which words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/recover/recovery_job.h"
#include "tests/common/recovery_test_support.h"
#include "ui/models/recover_target.h"

namespace korvane::ui {
namespace {

// The free-space margin that CheckRecoverTarget asks for on top of the checked total.
constexpr std::uint64_t kMargin = kFreeSpaceMargin;

// Facts that pass every check. The free space and the file system type can be changed; by default
// they are 1 TiB and ext4.
TargetFacts GoodFacts(std::uint64_t free = 1ull << 40, const char* type = "ext4") {
  TargetFacts facts;
  facts.isFolder = true;
  facts.writable = true;
  facts.freeKnown = true;
  facts.freeBytes = free;
  facts.fileSystemType = QString::fromLatin1(type);
  return facts;
}

// The cases show the order of the checks: folder text, then is a folder, on the scanned device,
// writable, free space known, the FAT file size limit, and last the free space. Each case makes
// exactly one earlier check fail, or two checks to show which one wins.
TEST(RecoverTarget, RefusalsInOrder) {
  struct Case {
    const char* what;
    QString folder;
    TargetFacts facts;
    CheckedTotals totals;
    TargetVerdict verdict;
  };
  // Default-constructed facts are expected to be judged not a folder.
  TargetFacts missing;
  TargetFacts scanned = GoodFacts();
  scanned.onScannedDevice = true;
  scanned.writable = false;  // the scanned disk wins over the other reasons
  TargetFacts readOnly = GoodFacts();
  readOnly.writable = false;
  TargetFacts unknownSpace = GoodFacts();
  unknownSpace.freeKnown = false;
  const QString folder = QStringLiteral("/media/usb/out");
  // CheckedTotals is {total bytes, largest file}. A largest file of 0xFFFFFFFF is refused on vfat
  // and 0xFFFFFFFE is accepted. vfat and msdos get the limit; exfat and ext4 don't. Free space
  // must be at least total + margin: 1000 + kMargin passes and 999 + kMargin fails. With ~0 bytes
  // free, a total of ~0 is still refused.
  const Case cases[] = {
      {"no folder typed", QString(), GoodFacts(), {}, TargetVerdict::kNoFolder},
      {"blank folder", QStringLiteral("  "), GoodFacts(), {}, TargetVerdict::kNoFolder},
      {"a relative path", QStringLiteral("recovered"), GoodFacts(), {}, TargetVerdict::kNoFolder},
      {"a home folder the shell would expand", QStringLiteral("~/recovered"), GoodFacts(), {}, TargetVerdict::kNoFolder},
      {"not a folder", folder, missing, {}, TargetVerdict::kNotAFolder},
      {"on the scanned disk", folder, scanned, {}, TargetVerdict::kOnScannedDevice},
      {"read-only", folder, readOnly, {}, TargetVerdict::kNotWritable},
      {"free space unknown", folder, unknownSpace, {}, TargetVerdict::kFreeSpaceUnknown},
      {"4 GiB - 1 on FAT", folder, GoodFacts(1ull << 40, "vfat"), {0xFFFFFFFF, 0xFFFFFFFF}, TargetVerdict::kFileTooLargeForFat},
      {"4 GiB - 2 on FAT", folder, GoodFacts(1ull << 40, "vfat"), {0xFFFFFFFE, 0xFFFFFFFE}, TargetVerdict::kAccepted},
      {"5 GiB on msdos", folder, GoodFacts(1ull << 40, "msdos"), {5ull << 30, 5ull << 30}, TargetVerdict::kFileTooLargeForFat},
      {"5 GiB on exFAT", folder, GoodFacts(1ull << 40, "exfat"), {5ull << 30, 5ull << 30}, TargetVerdict::kAccepted},
      {"5 GiB on ext4", folder, GoodFacts(1ull << 40, "ext4"), {5ull << 30, 5ull << 30}, TargetVerdict::kAccepted},
      // FAT is tested before the free space: both fail, the FAT limit is named.
      {"FAT and full", folder, GoodFacts(100, "vfat"), {5ull << 30, 5ull << 30}, TargetVerdict::kFileTooLargeForFat},
      {"exactly the total and the margin", folder, GoodFacts(1000 + kMargin), {1000, 10}, TargetVerdict::kAccepted},
      {"one byte short", folder, GoodFacts(999 + kMargin), {1000, 10}, TargetVerdict::kNotEnoughSpace},
      {"less than the margin, nothing checked", folder, GoodFacts(kMargin - 1), {0, 0}, TargetVerdict::kNotEnoughSpace},
      {"a total that would overflow", folder, GoodFacts(~0ull), {~0ull, ~0ull}, TargetVerdict::kNotEnoughSpace},
  };
  // The message is empty exactly when the target is accepted, so every refusal carries a text.
  for (const Case& c : cases) {
    const TargetCheck check = CheckRecoverTarget(c.folder, c.facts, c.totals);
    EXPECT_EQ(check.verdict, c.verdict) << c.what;
    EXPECT_EQ(check.Accepted(), c.verdict == TargetVerdict::kAccepted) << c.what;
    EXPECT_EQ(check.message.isEmpty(), check.Accepted()) << c.what;
  }
}

// The refusal texts are pinned word for word, spelling included, because the tests compare exact
// prefixes. The not-enough-space text names the total: 3 MiB, shown as "3.00 MB". The open error
// follows the folder after ": ".
TEST(RecoverTarget, MessagesUseTheProgramsWordsAndNameTheReason) {
  const QString folder = QStringLiteral("/media/usb/out");
  EXPECT_EQ(CheckRecoverTarget(QString(), GoodFacts(), {}).message,
            QStringLiteral("You should set the folder for recovering files!"));
  const QString fat = CheckRecoverTarget(folder, GoodFacts(1ull << 40, "vfat"), {5ull << 30, 5ull << 30}).message;
  EXPECT_TRUE(fat.startsWith(QStringLiteral("FAT32 can not save single file lager than 4 G\n\n"))) << fat.toStdString();
  const QString full = CheckRecoverTarget(folder, GoodFacts(2ull << 20), {3ull << 20, 1}).message;
  EXPECT_TRUE(full.startsWith(QStringLiteral("Not enough free Space\n\n"))) << full.toStdString();
  EXPECT_TRUE(full.contains(QStringLiteral("3.00 MB"))) << full.toStdString();
  TargetFacts scanned = GoodFacts();
  scanned.onScannedDevice = true;
  const QString onDisk = CheckRecoverTarget(folder, scanned, {}).message;
  EXPECT_TRUE(onDisk.contains(QStringLiteral("being recovered from"))) << onDisk.toStdString();
  EXPECT_TRUE(onDisk.endsWith(folder));
  TargetFacts missing;
  missing.openError = QStringLiteral("there is no such folder");
  EXPECT_TRUE(CheckRecoverTarget(folder, missing, {}).message.endsWith(folder + QStringLiteral(": there is no such folder")));
}

// InspectTarget on a real scratch folder, a missing subfolder, a plain file and a folder without
// write permission.
TEST(RecoverTarget, InspectsARealFolder) {
  korvane::test::FakeRecoveryEngine engine;
  korvane::test::ScratchFolder scratch("target-facts");
  const QString folder = QString::fromStdString(scratch.Path().string());

  const TargetFacts facts = InspectTarget(folder, engine.App());
  EXPECT_TRUE(facts.isFolder);
  EXPECT_TRUE(facts.writable);
  EXPECT_FALSE(facts.onScannedDevice);  // the engine reads disks held in memory
  EXPECT_TRUE(facts.freeKnown);
  EXPECT_FALSE(facts.fileSystemType.isEmpty());
  EXPECT_TRUE(CheckRecoverTarget(folder, facts, {1, 1}).Accepted());

  // A path that does not exist gives the open error text used in the message test above.
  const TargetFacts missing = InspectTarget(folder + QStringLiteral("/nothing"), engine.App());
  EXPECT_FALSE(missing.isFolder);
  EXPECT_EQ(missing.openError, QStringLiteral("there is no such folder"));
  // A file at the path, so the "not a folder" text is checked instead of the "no such folder" one.
  std::ofstream(scratch.Path() / "file") << "x";
  EXPECT_EQ(InspectTarget(folder + QStringLiteral("/file"), engine.App()).openError, QStringLiteral("it is not a folder"));

  // Without write permission (root may write anyway, so only an ordinary user sees the refusal).
  ::chmod(scratch.Path().c_str(), 0555);
  // The write check is skipped when running as root, since root can write to a 0555 folder.
  if (::geteuid() != 0) {
    EXPECT_FALSE(InspectTarget(folder, engine.App()).writable);
  }
  ::chmod(scratch.Path().c_str(), 0755);
}

}  // namespace
}  // namespace korvane::ui
