// The roots of Recover Partition's result tree. A found volume has two: its file system (kind 10),
// scanned through its own structures, and its free space (kind 11, "RAW"), scanned by content; a lost
// region of a disk has one, kind 11. Each root keeps its volume's parameters in a saved record, so that
// its files can be read after other roots were mounted, and each is named by its kind and its first
// sector ("FAT32 at 63", "RAW at 0"): the roots of a disk are told apart in the tree and in the target
// folder of a recovery, where they become folders.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

inline constexpr const char* kRawRootName = "RAW";
inline constexpr const char* kRawFilesName = "RAW FILES";

// "<kind> at <first sector>": short, and safe as a file name.
std::string PartitionRootName(const char* kind, std::uint64_t firstSector);

// Adds a partition root (kind 10 or 11) named `kind` and the volume's first sector under `parent`,
// with a saved record that holds a copy of the volume; kNoItem when the parent is gone.
ItemId AddPartitionRoot(CKorvaneApp& app, ItemId parent, std::uint8_t rootKind, const char* kind,
                        const VolumeRecord& volume);

// Makes the mounted slot the volume and current: its partition entry, a boot-sector image made afresh
// from the record's BPB copy (exFAT's with the jump, name and signature its readers look for), and
// its device (the handle is shared with the disk's slot).
void InstallMountedVolume(CKorvaneApp& app, const VolumeRecord& volume);

// Mounts `volume` under its root as the root's kind says, through the engine's mount, then makes the
// volume the engine's record again and keeps what the scan left current (its map above all) in the
// root's saved record. The mount's result: 0, or -1 when the volume could not be scanned.
std::int64_t MountPartitionRoot(CKorvaneApp& app, ItemId root, std::uint8_t rootKind, const VolumeRecord& volume);

}  // namespace korvane
