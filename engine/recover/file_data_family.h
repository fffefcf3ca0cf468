// Which writer and reader turn the files of the current scan back into bytes. The recovery job picks
// its writer and the results page its reader by the same rule, so the two can never disagree.
#pragma once

#include <cstdint>

namespace korvane {

class CKorvaneApp;

enum class FileDataFamily : std::uint8_t {
  kNone,  // no writer or reader serves this mode and file system
  kFat32,
  kFat32Unformatted,
  kExfat,
  kExfatUnformatted,
  kNtfs,
  kNtfsUnformatted,
  kCarved,       // Advance Scan: files found by their content
  kFoundVolume,  // Recover Partition: the mounted volume's own dispatch
};

// By scan mode, and in Undelete and Unformat by the current volume's file system (Undelete: its
// partition entry's kind; Unformat: the kind it was rebuilt as). kNone for any other mode or kind,
// and in Undelete and Unformat for a current volume without a partition entry.
FileDataFamily FileDataFamilyOf(const CKorvaneApp& app);

}  // namespace korvane
