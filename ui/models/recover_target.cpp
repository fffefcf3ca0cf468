/*
 * Decides whether a folder may receive recovered files. InspectTarget gathers the facts on this
 * machine: whether the folder opens, whether it is on a scanned disk, whether it is writable, its
 * free space and its file system type. CheckRecoverTarget reads no disk itself and judges only the
 * facts and totals handed in. Its tests run in a fixed order, and the first one that fails gives
 * the verdict and message. Refuse joins the program's message and the particulars.
 */
#include "ui/models/recover_target.h"

#include <unistd.h>

#include <QFileInfo>
#include <QStorageInfo>
#include <string>

#include "engine/core/app.h"
#include "engine/recover/recovery_job.h"
#include "engine/recover/target_folder.h"
#include "ui/models/list_texts.h"

namespace korvane::ui {

namespace {

TargetCheck Refuse(TargetVerdict verdict, const QString& message, const QString& particulars = {}) {
  // Empty particulars leave the message alone, with no trailing blank line.
  return {verdict, particulars.isEmpty() ? message : message + QStringLiteral("\n\n") + particulars};
}

}  // namespace

bool IsFatFileSystem(const QString& type) {
  // The names are compared exactly and with case.
  return type == QLatin1String("vfat") || type == QLatin1String("msdos") || type == QLatin1String("fat") ||
         type == QLatin1String("umsdos");
}

TargetCheck CheckRecoverTarget(const QString& folder, const TargetFacts& facts, const CheckedTotals& totals) {
  // A name of only spaces counts as no folder, but the later tests use the name untrimmed.
  if (folder.trimmed().isEmpty()) return Refuse(TargetVerdict::kNoFolder, QString::fromLatin1(kNoTargetMessage));
  // A folder named from wherever the program happens to run would send the files somewhere the user
  // never chose (a typed "~" is no home folder either): the whole path is wanted.
  if (!folder.startsWith(QLatin1Char('/'))) {
    return Refuse(TargetVerdict::kNoFolder, QString::fromLatin1(kNoTargetMessage),
                  QStringLiteral("Give the folder's whole path, from / on: ") + folder);
  }
  if (!facts.isFolder) {
    return Refuse(TargetVerdict::kNotAFolder, QStringLiteral("The folder for the recovered files cannot be opened."),
                  facts.openError.isEmpty() ? folder : folder + QStringLiteral(": ") + facts.openError);
  }
  if (facts.onScannedDevice) {
    return Refuse(TargetVerdict::kOnScannedDevice,
                  QStringLiteral("The folder lies on a disk that is being recovered from. Writing there could "
                                 "overwrite the very files you want back: choose a folder on another disk."),
                  folder);
  }
  if (!facts.writable) {
    return Refuse(TargetVerdict::kNotWritable,
                  QStringLiteral("You may not write into this folder: choose another one."), folder);
  }
  if (!facts.freeKnown) {
    return Refuse(TargetVerdict::kFreeSpaceUnknown,
                  QStringLiteral("The free space of the folder's disk cannot be read."), folder);
  }
  // The limit itself is refused: a file of 4,294,967,295 bytes is rejected, and 4,294,967,294 is
  // the largest accepted.
  if (totals.largest >= kFatFileSizeLimit && IsFatFileSystem(facts.fileSystemType)) {
    return Refuse(TargetVerdict::kFileTooLargeForFat, QString::fromLatin1(kFatLimitMessage),
                  QStringLiteral("The largest checked file holds %1.").arg(SizeText(totals.largest)));
  }
  // The writers keep a margin free beyond every file; a target that cannot hold it would fail at
  // the last files.
  if (facts.freeBytes < kFreeSpaceMargin || facts.freeBytes - kFreeSpaceMargin < totals.total) {
    // Testing freeBytes against the margin first keeps the subtraction from wrapping below zero.
    // Free space of exactly total plus margin is accepted.
    return Refuse(TargetVerdict::kNotEnoughSpace, QString::fromLatin1(kNoSpaceMessage),
                  QStringLiteral("The checked files need %1 and %2 are kept free; the disk has %3.")
                      .arg(SizeText(totals.total), SizeText(kFreeSpaceMargin), SizeText(facts.freeBytes)));
  }
  return {};
}

bool FreeSpaceOf(const QString& folder, std::uint64_t* bytes) {
  const QStorageInfo storage(folder);
  // A negative bytesAvailable is taken as unreadable; on failure *bytes is left untouched.
  if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() < 0) return false;
  *bytes = static_cast<std::uint64_t>(storage.bytesAvailable());
  return true;
}

TargetFacts InspectTarget(const QString& folder, CKorvaneApp& app) {
  TargetFacts facts;
  const std::string path = folder.toStdString();
  const std::unique_ptr<TargetFolder> opened = TargetFolder::Open(path);
  if (!opened) {
    const QFileInfo info(folder);
    // Once the open has failed, the cause is worked out from QFileInfo: no such path, then not a
    // directory, else not openable. Every other fact stays false, and CheckRecoverTarget stops at
    // isFolder.
    facts.openError = !info.exists() ? QStringLiteral("there is no such folder")
                      : !info.isDir() ? QStringLiteral("it is not a folder")
                                      : QStringLiteral("it cannot be opened");
    return facts;
  }
  facts.isFolder = true;
  facts.onScannedDevice = app.TargetOnScannedDevice(*opened);
  // access() asks the kernel, which knows the permissions, the ACLs and a read-only mount.
  facts.writable = ::access(path.c_str(), W_OK | X_OK) == 0;
  facts.freeKnown = FreeSpaceOf(folder, &facts.freeBytes);
  facts.fileSystemType = QString::fromLatin1(QStorageInfo(folder).fileSystemType());
  return facts;
}

}  // namespace korvane::ui
