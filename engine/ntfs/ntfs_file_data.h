// Copying a found NTFS file's data out of its MFT record: a resident value from the record itself,
// a non-resident one run by run from the clusters its run list names, sparse runs and the bytes past
// the initialized size as zeros.
#pragma once

#include <cstdint>

#include "engine/core/file_data.h"
#include "engine/ntfs/ntfs_file_records.h"
#include "engine/ntfs/ntfs_mft.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane::ntfs {

// Copies `byteCount` bytes from cluster `lcn` on into the output (in large reads). The result's
// bytes are what this run added. Bytes that are gone, in `overwritten` sectors or in clusters a
// deleted file lost (`loss`), are given as zeros, and `lost` is set when there were any.
FileDataResult CopyRunToFile(const NtfsGeometry& geometry, std::uint64_t lcn, std::uint64_t byteCount,
                             FileDataOutput& output, OverwrittenSectors overwritten = {},
                             const DeletedFileLoss& loss = {}, bool* lost = nullptr);

// Copies one attribute's data into the output, as far as the output's size. The result is the
// output's: complete, or the error that stopped the copy (a damaged run list, pieces that do not
// follow each other, or runs that end before the data does are a broken chain), with the bytes
// produced so far. The extent form copies an attribute kept in pieces (sizes from the first). Data
// in `overwritten` sectors is gone, and so is a deleted file's data in clusters that files in use or
// deleted files written since hold (`loss`): the copy goes on with zeros in their place and fails
// (overwritten) with the other bytes produced.
FileDataResult WriteAttributeToFile(const NtfsGeometry& geometry, std::span<const AttributeExtent> extents,
                                    FileDataOutput& output, OverwrittenSectors overwritten = {},
                                    const DeletedFileLoss& loss = {});
FileDataResult WriteAttributeToFile(const NtfsGeometry& geometry, ByteSpan record, const NtfsAttributeHeader& attribute,
                                    FileDataOutput& output);

// The record's first $DATA attribute, named or not, through WriteAttributeToFile. A record without
// "FILE" is unreadable; one without $DATA a broken chain.
FileDataResult WriteNtfsFileData(const NtfsGeometry& geometry, ByteSpan record, FileDataOutput& output);
// The same for a file read with its extension records: its data in all the pieces they hold.
FileDataResult WriteNtfsFileData(const NtfsGeometry& geometry, const NtfsFileRecords& file, FileDataOutput& output,
                                 OverwrittenSectors overwritten = {}, const DeletedFileLoss& loss = {});

}  // namespace korvane::ntfs
