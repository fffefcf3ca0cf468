/*
 * Builds a FAT32 volume byte by byte in one buffer, then hands images to the engine on a virtual
 * platform for scanning. The Fat32ImageBuilder constructor fixes the FAT size and data start from
 * the layout. After that, SetFat, Chain and Write all address the buffer through the same offset
 * arithmetic, while the free functions produce short, long-name and dot entries to place in
 * clusters. MountImage wraps a buffer or file as the only disk of a virtual platform, enumerates
 * the drives and records the first volume row. RunScan drives the scan procedure directly, and
 * WalkFolders, FoundFiles and ListTree read the result tree back.
 */
#include "tests/common/fat_image_builder.h"

#include <algorithm>
#include <stdexcept>

#include "platform/byte_source.h"

namespace korvane::test {

namespace {

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rotates the 8-bit sum right by one and adds each name byte, using at most the first 11.
std::uint8_t Checksum(std::string_view name83) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11 && i < name83.size(); ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(name83[i]));
  }
  return sum;
}

}  // namespace

Fat32ImageBuilder::Fat32ImageBuilder(const Layout& layout) : m_layout(layout) {
  const std::uint32_t bps = layout.bytesPerSector;
  // Enough FAT for every cluster of the volume, rounded to whole sectors.
  const std::uint32_t roughClusters = layout.totalSectors / layout.sectorsPerCluster + 2;
  // Each FAT entry takes four bytes: 4096 sectors at one sector per cluster give 4098 entries,
  // which is 16392 bytes and rounds up to 33 sectors.
  m_fatSectors = (roughClusters * 4 + bps - 1) / bps;
  const std::uint32_t dataStart = layout.reservedSectors + layout.fatCount * m_fatSectors;
  m_dataClusters = (layout.totalSectors - dataStart) / layout.sectorsPerCluster;
  m_image.assign(static_cast<std::size_t>(layout.totalSectors) * bps, 0);

  FatParams p;
  p.bytesPerSector = layout.bytesPerSector;
  p.sectorsPerCluster = layout.sectorsPerCluster;
  p.reservedSectors = layout.reservedSectors;
  p.fatCount = layout.fatCount;
  p.totalSectors32 = layout.totalSectors;
  p.sectorsPerFat = m_fatSectors;
  p.rootCluster = layout.rootCluster;
  const Bytes boot = MakeFat32BootSector(p);
  std::copy(boot.begin(), boot.end(), m_image.begin());
  SetFat(0, 0x0FFFFFF8);
  SetFat(1, 0x0FFFFFFF);
}

void Fat32ImageBuilder::SetFatCopy(int copy, std::uint32_t cluster, std::uint32_t value) {
  // Copy n starts n FAT lengths after the reserved sectors. The sum is taken in 64 bits, so large
  // cluster numbers do not wrap before the range check.
  const std::uint64_t at = (static_cast<std::uint64_t>(m_layout.reservedSectors) + static_cast<std::uint64_t>(copy) * m_fatSectors) *
                               m_layout.bytesPerSector +
                           static_cast<std::uint64_t>(cluster) * 4;
  if (at + 4 > m_image.size()) throw std::out_of_range("FAT entry outside the image");
  Put32(m_image, at, value);
}

void Fat32ImageBuilder::SetFat(std::uint32_t cluster, std::uint32_t value) {
  for (int copy = 0; copy < m_layout.fatCount; ++copy) SetFatCopy(copy, cluster, value);
}

void Fat32ImageBuilder::Chain(std::initializer_list<std::uint32_t> clusters) { Chain(std::vector<std::uint32_t>(clusters)); }

void Fat32ImageBuilder::Chain(const std::vector<std::uint32_t>& clusters) {
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    // A repeated cluster keeps its last assignment: {5, 6, 5} leaves 6 pointing at 5 and 5 ending
    // the chain.
    SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0x0FFFFFFF);
  }
}

std::uint64_t Fat32ImageBuilder::ClusterOffset(std::uint32_t cluster) const {
  const std::uint64_t dataStart = m_layout.reservedSectors + static_cast<std::uint64_t>(m_layout.fatCount) * m_fatSectors;
  // Cluster 2 is the first data cluster. Because cluster - 2 is unsigned 32-bit, clusters 0 and 1
  // yield offsets far past the image, and Write throws for them.
  return (dataStart + static_cast<std::uint64_t>(cluster - 2) * m_layout.sectorsPerCluster) * m_layout.bytesPerSector;
}

void Fat32ImageBuilder::Write(std::uint32_t cluster, const Bytes& bytes, std::uint64_t offset) {
  const std::uint64_t at = ClusterOffset(cluster) + offset;
  if (at + bytes.size() > m_image.size()) throw std::out_of_range("write outside the image");
  std::copy(bytes.begin(), bytes.end(), m_image.begin() + static_cast<std::ptrdiff_t>(at));
}

void Fat32ImageBuilder::Fill(std::uint32_t cluster, std::uint8_t value) { Write(cluster, Bytes(ClusterBytes(), value)); }

Bytes FatShortEntry(std::string_view name83, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size,
                    std::uint16_t date, std::uint16_t time) {
  Bytes e(32, 0);
  // Names shorter than 11 bytes are padded with spaces, and longer ones are cut.
  for (std::size_t i = 0; i < 11; ++i) e[i] = i < name83.size() ? static_cast<std::uint8_t>(name83[i]) : ' ';
  e[0x0B] = attributes;
  // The cluster number is split, with the high 16 bits at 0x14 and the low 16 bits at 0x1A:
  // 0x00012345 stores 0x0001 and 0x2345.
  Put16(e, 0x14, static_cast<std::uint16_t>(cluster >> 16));
  Put16(e, 0x16, time);
  Put16(e, 0x18, date);
  Put16(e, 0x1A, static_cast<std::uint16_t>(cluster));
  Put32(e, 0x1C, size);
  return e;
}

Bytes FatLongNameEntries(const std::u16string& name, std::uint8_t checksum, bool deleted) {
  static constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Each entry holds thirteen units, and there is at least one entry. A 13-unit name fits one
  // entry with no terminator, while a 14-unit name needs two.
  const std::size_t parts = std::max<std::size_t>(1, (name.size() + 12) / 13);
  Bytes out;
  // Counts p down so that the last part comes first. That part's sequence byte gets 0x40 added, so
  // a two-entry name starts with 0x42.
  for (std::size_t p = parts; p-- > 0;) {
    Bytes e(32, 0);
    e[0] = deleted ? 0xE5 : static_cast<std::uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
    e[0x0B] = 0x0F;
    e[0x0D] = checksum;
    for (std::size_t k = 0; k < 13; ++k) {
      const std::size_t index = p * 13 + k;
      std::uint16_t unit = 0xFFFF;
      if (index < name.size()) unit = name[index];
      else if (index == name.size()) unit = 0x0000;
      Put16(e, kOffsets[k], unit);
    }
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

Bytes FatNamedEntry(const std::u16string& longName, std::string_view name83, std::uint8_t attributes,
                    std::uint32_t cluster, std::uint32_t size, bool deleted) {
  Bytes out = FatLongNameEntries(longName, Checksum(name83), deleted);
  Bytes shortEntry = FatShortEntry(name83, attributes, cluster, size);
  if (deleted) shortEntry[0] = 0xE5;
  out.insert(out.end(), shortEntry.begin(), shortEntry.end());
  return out;
}

Bytes FatDotEntries(std::uint32_t self, std::uint32_t parent) {
  return Concat({FatShortEntry(".          ", 0x10, self, 0), FatShortEntry("..         ", 0x10, parent, 0)});
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

// The app is constructed from the platform object held in the same struct. Members are destroyed
// in reverse order of declaration, so the app is destroyed before the platform.
MountedImage Mount(std::shared_ptr<platform::ByteSource> source, std::uint32_t sectorSize, std::uint8_t scanMode) {
  MountedImage m;
  platform::VirtualDisk disk;
  disk.source = std::move(source);
  disk.sectorSize = sectorSize;
  disk.name = "image";
  m.platform = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
  m.app = std::make_unique<CKorvaneApp>(*m.platform);
  m.app->m_nScanMode = scanMode;
  // On a nonzero return from EnumerateDrives, the struct comes back with slot still -1.
  if (m.app->EnumerateDrives(m.rows) != 0) return m;
  for (const DriveRow& row : m.rows) {
    // The slot comes from the first row that is not a whole disk and has a nonzero slot, stored
    // zero-based: slot 1 becomes 0.
    if (!row.wholeDisk && row.slot != 0) {
      m.slot = row.slot - 1;
      break;
    }
  }
  return m;
}

}  // namespace

MountedImage MountImage(Bytes image, std::uint32_t sectorSize, std::uint8_t scanMode,
                        std::vector<platform::ByteRange> failing) {
  return Mount(std::make_shared<platform::MemoryByteSource>(std::move(image), 0, std::move(failing)), sectorSize, scanMode);
}

MountedImage MountImageFile(const std::string& path, std::uint32_t sectorSize, std::uint8_t scanMode) {
  std::shared_ptr<platform::ByteSource> source = platform::FileByteSource::Open(path);
  // A file that cannot be opened gives an empty MountedImage with no platform or app.
  if (!source) return {};
  return Mount(std::move(source), sectorSize, scanMode);
}

void RunScan(MountedImage& mounted, std::uint8_t mode) {
  CKorvaneApp& app = *mounted.app;
  app.m_nScanMode = mode;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(mounted.slot + 1);
  app.MakeTopItem("top");
  // The worker state is set to running, and the procedure is then called on the current thread, so
  // RunScan returns only when the procedure does.
  app.m_nWorkerState = worker_state::kRunning;
  auto params = std::make_unique<ScanParams>();
  params->mode = mode;
  (void)app.ScanThreadProc(std::move(params));
}

void WalkFolders(const ResultTree& tree, ItemId from,
                 const std::function<void(ItemId id, const FolderNode& node, const std::string& path)>& visit) {
  std::vector<std::pair<ItemId, std::string>> pending{{from, ""}};
  while (!pending.empty()) {
    // Using a stack makes the walk depth-first. The pair is copied out before pop_back removes it.
    const auto [id, path] = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(id);
    if (node == nullptr) continue;
    visit(id, *node, path);
    for (const ItemId child : tree.Children(id)) {
      const FolderNode* below = tree.Node(child);
      // Children without a node are skipped, and the direct children of from get their bare name
      // as their path.
      if (below != nullptr) pending.emplace_back(child, path.empty() ? below->item.name : path + "/" + below->item.name);
    }
  }
}

std::vector<FoundItem> FoundFiles(CKorvaneApp& app) {
  std::vector<FoundItem> out;
  WalkFolders(app.Results(), app.TopItem(), [&](ItemId, const FolderNode& node, const std::string&) {
    // node.files is dereferenced without a check, so every visited node must have a file list.
    out.insert(out.end(), node.files->begin(), node.files->end());
  });
  return out;
}

std::vector<std::string> ListTree(CKorvaneApp& app) {
  std::vector<std::string> lines;
  auto status = [](const FoundItem& item) { return item.status == item_status::kLive ? "live" : "deleted"; };
  WalkFolders(app.Results(), app.TopItem(), [&](ItemId, const FolderNode& node, const std::string& path) {
    // The volume root's own files sit in the top item's list.
    const std::string prefix = path.empty() ? "" : path + "/";
    if (!path.empty()) {
      lines.push_back(path + "\t" + std::to_string(node.item.size) + "\tfolder" +
                      (node.item.status != item_status::kLive ? "-deleted" : ""));
    }
    for (const FoundItem& file : *node.files) {
      lines.push_back(prefix + file.name + "\t" + std::to_string(file.size) + "\t" + status(file));
    }
  });
  // The lines are sorted so tests can compare them against a fixed list whatever order the walk
  // used.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace korvane::test
