// The choice of writer and reader by scan mode and file system, and the reader dispatch.
#include "engine/recover/file_data_family.h"

#include "engine/core/app.h"

namespace korvane {

// Advance Scan and Recover Partition choose by mode alone. Undelete and Unformat also need a
// partition entry in the current volume's slot.
FileDataFamily FileDataFamilyOf(const CKorvaneApp& app) {
  switch (app.m_nScanMode) {
    case scan_mode::kAdvanceScan:
      return FileDataFamily::kCarved;
    case scan_mode::kRecoverPartition:
      return FileDataFamily::kFoundVolume;
    case scan_mode::kUndelete:
    case scan_mode::kUnformat: {
      const bool unformat = app.m_nScanMode == scan_mode::kUnformat;
      // m_nCurrentVolume counts from 1, so volume 3 uses slot 2. Volume 0 gives slot -1 and
      // returns kNone, as does a slot at or past kSlotCount or one with no partition entry.
      const int slot = static_cast<int>(app.m_nCurrentVolume) - 1;
      if (slot < 0 || slot >= kSlotCount || !app.m_partitions[slot]) return FileDataFamily::kNone;
      // Unformat takes the kind the volume was rebuilt as, not the partition entry's type.
      const FsKind kind = unformat ? app.m_nUnformatKind : app.m_partitions[slot]->type;
      // IsFat32Kind decides which kinds count as FAT32.
      if (IsFat32Kind(kind)) return unformat ? FileDataFamily::kFat32Unformatted : FileDataFamily::kFat32;
      if (kind == fs_kind::kNtfs) return unformat ? FileDataFamily::kNtfsUnformatted : FileDataFamily::kNtfs;
      if (kind == fs_kind::kExfat) return unformat ? FileDataFamily::kExfatUnformatted : FileDataFamily::kExfat;
      return FileDataFamily::kNone;
    }
    default:
      return FileDataFamily::kNone;
  }
}

// RecoveryJob::WriterFor maps the same families to writers, so a file's reader and writer always
// follow one rule.
FileDataResult CKorvaneApp::ReadFoundFile(FileDataTarget target, const FoundItem& item) {
  switch (FileDataFamilyOf(*this)) {
    case FileDataFamily::kFat32:
      return ReadFat32File(target, item);
    case FileDataFamily::kFat32Unformatted:
      return ReadFat32FileUnformatted(target, item);
    case FileDataFamily::kExfat:
      return ReadExfatFile(target, item);
    case FileDataFamily::kExfatUnformatted:
      return ReadExfatFileUnformatted(target, item);
    case FileDataFamily::kNtfs:
      return ReadNtfsFile(target, item);
    case FileDataFamily::kNtfsUnformatted:
      return ReadNtfsFileUnformatted(target, item);
    case FileDataFamily::kCarved:
      return ReadCarvedFile(target, item);
    case FileDataFamily::kFoundVolume:
      return ReadFoundVolumeFile(target, item);
    case FileDataFamily::kNone:
      break;
  }
  // kNone, and any value outside the listed cases, ends here as a refused read of zero bytes.
  return FileDataResult{FileDataError::kRefused, 0};
}

}  // namespace korvane
