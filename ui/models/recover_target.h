// The tests a folder must pass before a recovery writes anything into it: it must be a folder this
// user may write into, not on a disk being recovered from, with room for the checked files (and the
// margin the writers keep), and a FAT target cannot take a file of 4 GiB or more.
#pragma once

#include <QString>
#include <cstdint>

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

// What is known of a folder chosen as the recovery target.
struct TargetFacts {
  bool isFolder = false;         // an existing folder
  QString openError;             // why it could not be opened as one, when not
  bool writable = false;         // this user may create files in it
  bool onScannedDevice = false;  // it lies on a disk the engine reads from
  bool freeKnown = false;
  std::uint64_t freeBytes = 0;   // available to this user
  QString fileSystemType;        // as the mount table names it: "vfat", "ext4", ...
};

// The checked files a recovery would write: their total size and the size of the largest.
struct CheckedTotals {
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
};

enum class TargetVerdict {
  kAccepted,
  kNoFolder,
  kNotAFolder,
  kOnScannedDevice,
  kNotWritable,
  kFreeSpaceUnknown,
  kFileTooLargeForFat,
  kNotEnoughSpace,
};

struct TargetCheck {
  TargetVerdict verdict = TargetVerdict::kAccepted;
  // What the user reads: the program's message, then (after a blank line) the particulars.
  QString message;
  bool Accepted() const { return verdict == TargetVerdict::kAccepted; }
};

inline constexpr const char* kNoTargetMessage = "You should set the folder for recovering files!";
inline constexpr const char* kFatLimitMessage = "FAT32 can not save single file lager than 4 G";
inline constexpr const char* kNoSpaceMessage = "Not enough free Space";
// A FAT file system stores a file's size in 32 bits; the recovery refuses sizes from here on.
inline constexpr std::uint64_t kFatFileSizeLimit = 0xFFFFFFFFull;

// True for the names the mount table gives FAT file systems.
bool IsFatFileSystem(const QString& type);
// Decides on a folder from what is known of it. The first failing test gives the verdict, in this
// order: no folder, not a folder, on a scanned disk, not writable, free space unknown, FAT limit,
// free space below the total plus the writers' margin.
TargetCheck CheckRecoverTarget(const QString& folder, const TargetFacts& facts, const CheckedTotals& totals);
// Finds out the facts of a folder on this machine.
TargetFacts InspectTarget(const QString& folder, CKorvaneApp& app);
// The space available to this user on the disk of a folder; false when it cannot be read.
bool FreeSpaceOf(const QString& folder, std::uint64_t* bytes);

}  // namespace korvane::ui
