// A FAT32 volume built byte by byte in memory, for the cases a real tool will not make: cyclic and
// broken chains, bad marks, entries with their top bits set, folders that name their ancestors,
// damaged boot fields. Also a small harness that puts an image on a virtual platform and enumerates
// it the way the drive page does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/app.h"
#include "platform/byte_source.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane::test {

class Fat32ImageBuilder {
 public:
  struct Layout {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reservedSectors = 32;
    std::uint8_t fatCount = 2;
    std::uint32_t totalSectors = 4096;
    std::uint32_t rootCluster = 2;
  };

  explicit Fat32ImageBuilder(const Layout& layout);

  // Sets a FAT entry in every copy (or in one copy).
  void SetFat(std::uint32_t cluster, std::uint32_t value);
  void SetFatCopy(int copy, std::uint32_t cluster, std::uint32_t value);
  // Links the clusters in order and ends the last with an end mark.
  void Chain(std::initializer_list<std::uint32_t> clusters);
  void Chain(const std::vector<std::uint32_t>& clusters);
  // Writes bytes at an offset inside a cluster (or across the clusters that follow it on disk).
  void Write(std::uint32_t cluster, const Bytes& bytes, std::uint64_t offset = 0);
  // Fills a cluster with a byte.
  void Fill(std::uint32_t cluster, std::uint8_t value);

  std::uint64_t ClusterOffset(std::uint32_t cluster) const;
  std::uint64_t ClusterBytes() const { return static_cast<std::uint64_t>(m_layout.bytesPerSector) * m_layout.sectorsPerCluster; }
  std::uint32_t FatSectors() const { return m_fatSectors; }
  std::uint32_t DataClusters() const { return m_dataClusters; }
  Bytes& Image() { return m_image; }
  // The boot sector's bytes, for tests that damage fields.
  std::uint8_t* Boot() { return m_image.data(); }

 private:
  Layout m_layout;
  std::uint32_t m_fatSectors = 0;
  std::uint32_t m_dataClusters = 0;
  Bytes m_image;
};

// Directory entries.
// A short entry; `name83` is the 11 name bytes as stored (base padded to 8, extension to 3).
Bytes FatShortEntry(std::string_view name83, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size,
                    std::uint16_t date = 0, std::uint16_t time = 0);
// The long-name entries for `name`, in on-disk order (last part first), carrying `checksum`.
// `deleted` marks every entry 0xE5.
Bytes FatLongNameEntries(const std::u16string& name, std::uint8_t checksum, bool deleted = false);
// A long name followed by its short entry, with the right checksum; deleted marks both.
Bytes FatNamedEntry(const std::u16string& longName, std::string_view name83, std::uint8_t attributes,
                    std::uint32_t cluster, std::uint32_t size, bool deleted = false);
// "." and ".." of a folder at `self` whose parent is at `parent` (0 for the root).
Bytes FatDotEntries(std::uint32_t self, std::uint32_t parent);
Bytes Concat(std::initializer_list<Bytes> parts);

// An engine over one in-memory disk, enumerated as the drive page does.
struct MountedImage {
  std::unique_ptr<platform::VirtualPlatform> platform;
  std::unique_ptr<CKorvaneApp> app;
  std::vector<DriveRow> rows;
  int slot = -1;  // the first volume row's slot, or -1
};
// `failing` makes byte ranges of the disk unreadable.
MountedImage MountImage(Bytes image, std::uint32_t sectorSize = 512, std::uint8_t scanMode = scan_mode::kUndelete,
                        std::vector<platform::ByteRange> failing = {});
// The same over an image file (a fixture).
MountedImage MountImageFile(const std::string& path, std::uint32_t sectorSize = 512,
                            std::uint8_t scanMode = scan_mode::kUndelete);

// Runs the scan worker's procedure for the mounted volume in the given mode, as the wizard does.
void RunScan(MountedImage& mounted, std::uint8_t mode);

// Visits `from` and every folder-like item below it, in no particular order, with its path: the
// names of the items between `from` and it, joined by '/' ("" for `from` itself).
void WalkFolders(const ResultTree& tree, ItemId from,
                 const std::function<void(ItemId id, const FolderNode& node, const std::string& path)>& visit);

// Every file below the top item (the result tree's file lists), in no particular order.
std::vector<FoundItem> FoundFiles(CKorvaneApp& app);

// One line per found item below the top item: "path<TAB>size<TAB>status" where status is live,
// deleted or folder and names below a "DIR n" or "LOST FILES" folder keep their path.
std::vector<std::string> ListTree(CKorvaneApp& app);

}  // namespace korvane::test
