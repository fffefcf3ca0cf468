// The root item with which every volume scan starts: the volume's root folder (or, on NTFS, the MFT)
// with its first cluster and, for FAT32 and exFAT, a size taken from the length of its cluster chain.
#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/byte_reader.h"
#include "engine/clusters/fat_chain.h"

namespace korvane {

namespace {

constexpr std::size_t kFat16RootEntries = 0x11;
constexpr std::uint64_t kFatDirEntryBytes = 32;
// The root item of an exFAT volume carries the read-only and hidden attribute bits.
constexpr std::uint8_t kExfatRootAttributes = 3;

}  // namespace

std::int32_t CKorvaneApp::MakeRootEntry(int slot, FoundItem* root) {
  if (root == nullptr || slot < 0 || slot >= kSlotCount || !m_bootSectors[slot] || !m_partitions[slot]) return -1;
  const ByteSpan boot(*m_bootSectors[slot]);
  const FsKind kind = m_partitions[slot]->type;
  const std::uint64_t bytesPerSector = m_devices[slot].BytesPerSector();
  const bool fat32 = IsFat32Kind(kind);
  const bool exfat = kind == fs_kind::kExfat;
  if (!IsFat16Kind(kind) && kind != fs_kind::kNtfs && !fat32 && !exfat) return -1;

  root->name = "ROOT";
  root->slot = static_cast<std::uint8_t>(slot + 1);
  root->status = item_status::kLive;
  root->attributes = 0;
  root->kind = item_kind::kFolder;
  if (IsFat16Kind(kind)) {
    root->start = 2;
    root->size = static_cast<std::uint64_t>(Le16(boot, kFat16RootEntries)) * kFatDirEntryBytes;
    return 0;
  }
  if (kind == fs_kind::kNtfs) {
    root->start = Le64(boot, boot_field::kNtfsMftCluster);
    root->kind = item_kind::kNtfsRoot;
    root->size = 0;
    return 0;
  }

  std::uint64_t clusterBytes = 0;
  std::uint64_t clusterLimit = 0;  // chain values at or above this are not clusters of the volume
  if (fat32) {
    root->start = Le32(boot, boot_field::kFat32RootCluster);
    if (!CheckedMul(Le8(boot, boot_field::kSectorsPerCluster), bytesPerSector, clusterBytes)) clusterBytes = 0;
    clusterLimit = kFat32EndFirst;
  } else {
    root->start = Le32(boot, boot_field::kExfatRootCluster);
    root->attributes = kExfatRootAttributes;
    const std::uint8_t shift = Le8(boot, boot_field::kExfatSectorsPerClusterShift);
    clusterBytes = shift < 32 ? (bytesPerSector << shift) : 0;
    if (clusterBytes > kMaxClusterBytes) clusterBytes = 0;
    clusterLimit = static_cast<std::uint64_t>(Le32(boot, boot_field::kExfatClusterCount)) + kFirstDataCluster;
  }
  root->size = clusterBytes;

  // Count the links of the root chain. A revisit is a cycle in a damaged table: like any broken
  // chain it leaves the one-cluster size. A chain longer than the largest root folder a scan reads
  // is refused the same way, which also bounds the loop and the visit set.
  const std::uint64_t maxLinks = clusterBytes == 0 ? 0 : kMaxRootFolderBytes / clusterBytes;
  ChainVisits visits;
  std::uint64_t cluster = root->start;
  std::uint64_t links = 0;
  if (!visits.Visit(cluster)) return -1;
  while (true) {
    if (links >= maxLinks) return -1;
    std::uint64_t next = NextCluster(slot, 0, cluster);
    if (fat32 && next == kNoCluster) next = NextCluster(slot, 1, cluster);
    if (next == kNoCluster) return -1;
    if (fat32) {
      if (next >= kFat32EndFirst) break;
      if (next >= kFat32BadFirst || next == 0) return -1;
    } else {
      if (next == kExfatEnd) break;
    }
    if (next < kFirstDataCluster || next >= clusterLimit || !visits.Visit(next)) return -1;
    ++links;
    cluster = next;
  }
  std::uint64_t size = 0;
  if (!CheckedMul(links + 1, clusterBytes, size)) return -1;
  root->size = size;
  return 0;
}

}  // namespace korvane
