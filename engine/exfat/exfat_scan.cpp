// The exFAT volume scan. It loads the volume's FAT, walks the folders from the root down (depth first),
// listing live and deleted files and folders, then searches the clusters that nothing claims for
// folder clusters that no folder reaches any more and rebuilds them as "DIR %u" folders.
//
// Two per-scan tables make every membership test one index: the state of each cluster (free, being
// walked, part of a live file) and the tree item of the folder that owns it. Every walk over
// clusters is capped by the clusters that exist and stops at a cluster that is already claimed, so a
// damaged table cannot make it loop.
#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/core/app.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/clusters/fat_chain.h"
#include "engine/clusters/fat_deleted_claims.h"
#include "filetype/file_type_code.h"

namespace korvane {

namespace {

// The root folder is read whole and may be kMaxRootFolderBytes large; a subfolder above 64 MiB is not
// listed; an orphan cluster that belongs to a known deleted folder is read at that folder's size
// below 256 MiB.
constexpr std::uint64_t kMaxSubfolderBytes = 0x4000000;
constexpr std::uint64_t kMaxMergedFolderBytes = 0x10000000;
// Contiguous data is read in requests of at most this size.
constexpr std::uint64_t kContiguousReadBytes = 16u << 20;
// The orphan pass reads runs of small clusters through a window of this size instead of one request
// per cluster; clusters above kMaxWindowClusterBytes are read one by one (a window would read far
// more than the first sectors it needs).
constexpr std::uint64_t kProbeWindowBytes = 256u << 10;
constexpr std::uint64_t kMaxWindowClusterBytes = 32u << 10;

// ClusterStateMap values.
constexpr std::uint8_t kStateUnseen = 0;  // not seen, or a folder whose walk has finished
constexpr std::uint8_t kStateWalking = 1;  // being walked, refused as a folder, or probed by the orphan pass
constexpr std::uint8_t kStateLiveFile = CKorvaneApp::kClusterLiveFile;

constexpr char kLostFilesName[] = "LOST FILES";
// Where a file entry keeps its creation and modification timestamps (date << 16 | time).
constexpr std::uint64_t kCreatedOffset = 8;
constexpr std::uint64_t kModifiedOffset = 12;

// The length of the allocation bitmap that a root folder's entries name (the first one in use, up
// to the end of the folder); nullopt for a folder without one.
std::optional<std::uint64_t> BitmapBytes(ByteSpan entries) {
  for (std::uint64_t at = 0; FitsIn(entries.size(), at, kExfatEntryBytes); at += kExfatEntryBytes) {
    const std::uint8_t type = Le8(entries, at);
    if (type == exfat_entry::kEndOfDirectory) break;
    if (type == exfat_entry::kBitmap) return Le64(entries, at + kExfatDataLengthOffset);
  }
  return std::nullopt;
}

// Where the clusters of a volume are and how many exist, for the scan and for contiguous reads.
struct ExfatLayout {
  std::uint32_t sectorBytes = 0;
  std::uint64_t clusterBytes = 0;
  std::uint64_t unitCount = 0;      // cluster numbers below this exist
  std::uint64_t volumeFirstByte = 0;  // absolute, on the device
  std::uint64_t volumeEndByte = 0;    // absolute, one past the volume's last byte
  std::uint64_t rootCluster = 0;
};

std::optional<ExfatLayout> LayoutOfSlot(const CKorvaneApp& app, int slot) {
  if (slot < 0 || slot >= kSlotCount) return std::nullopt;
  const std::optional<FatGeometry> geometry = FatGeometryOfSlot(app, slot);
  if (!geometry || !geometry->IsExfat()) return std::nullopt;
  const DeviceRecord& device = app.m_devices[slot];
  if (!device.IsOpen() || device.BytesPerSector() != geometry->bytesPerSector) return std::nullopt;

  ExfatLayout layout;
  layout.sectorBytes = geometry->bytesPerSector;
  layout.clusterBytes = geometry->clusterBytes;
  layout.unitCount = geometry->UnitCount();
  layout.rootCluster = geometry->rootCluster;
  const bool current = app.m_nCurrentVolume == slot + 1;
  // A rebuilt geometry (Unformat) replaces the boot sector's cluster size on the current volume.
  if (current && app.m_nScanMode == scan_mode::kUnformat && app.m_nUnformatKind == fs_kind::kExfat) {
    std::uint64_t bytes = 0;
    if (app.m_nSectorsPerCluster == 0 || !CheckedMul(app.m_nSectorsPerCluster, layout.sectorBytes, bytes) ||
        bytes > kMaxClusterBytes) {
      return std::nullopt;
    }
    layout.clusterBytes = bytes;
  }
  // The loaded table bounds the clusters of the current volume: never index past what it holds.
  if (current && app.m_pAllocationMap && !app.m_pAllocationMap->fatEntries.empty()) {
    layout.unitCount = std::min<std::uint64_t>(app.m_nUnitCount.load(), app.m_pAllocationMap->fatEntries.size());
  }
  std::uint64_t endSector = 0;
  if (!CheckedMul(geometry->partitionStart, layout.sectorBytes, layout.volumeFirstByte) ||
      !CheckedAdd(geometry->partitionStart, geometry->partitionSectors, endSector) ||
      !CheckedMul(endSector, layout.sectorBytes, layout.volumeEndByte)) {
    return std::nullopt;
  }
  return layout;
}

// Whole clusters for `size` bytes, at least one, at most `cap` (a multiple of 32 and at least one
// cluster): a folder whose recorded size is 0 or below a sector still gets a buffer its reads fit.
std::uint64_t FolderBufferBytes(std::uint64_t size, std::uint64_t clusterBytes, std::uint64_t cap) {
  const std::uint64_t wanted = std::min(size, cap);
  std::uint64_t clusters = wanted / clusterBytes + (wanted % clusterBytes != 0 ? 1 : 0);
  if (clusters == 0) clusters = 1;
  return std::min(clusters * clusterBytes, cap);
}

[[nodiscard]] bool Allocate(std::vector<std::uint8_t>& buffer, std::uint64_t bytes) {
  try {
    buffer.assign(static_cast<std::size_t>(bytes), 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The later clusters of a deleted folder keep their entries, but nothing leads to them once the
// folder's chain is cleared from the table. Such a cluster begins with the rest of an entry set that
// started in the cluster before (a stream, name or vendor entry) and holds the start of another set.
bool ContinuesAFolder(ByteSpan head) {
  const std::uint8_t first = ExfatLiveType(Le8(head, 0));
  std::uint8_t preceding = 0;
  if (first == exfat_entry::kStream) {
    preceding = exfat_entry::kFile;
  } else if (first == exfat_entry::kName || IsExfatBenignSecondary(first)) {
    preceding = exfat_entry::kName;
  } else {
    return false;
  }
  if (ValidateExfatEntrySet(head, preceding) == 0) return false;
  for (std::size_t i = 1; i < kExfatGrammarEntries; ++i) {
    if (ExfatLiveType(Le8(head, i * kExfatEntryBytes)) == exfat_entry::kFile) return true;
  }
  return false;
}

// True when a folder cluster holds the entry that ends its folder (type 0x00).
bool HoldsEndOfDirectory(ByteSpan cluster) {
  for (std::size_t at = 0; FitsIn(cluster.size(), at, kExfatEntryBytes); at += kExfatEntryBytes) {
    if (cluster[at] == exfat_entry::kEndOfDirectory) return true;
  }
  return false;
}

// One folder waiting or being walked.
struct WorkItem {
  FoundItem folder;  // folder.item is the folder's tree item
  std::vector<std::uint8_t> data;
  std::uint64_t next = 0;   // index of the next entry to decode
  std::uint64_t count = 0;  // entries in `data`
};

class ExfatFolderWalk {
 public:
  ExfatFolderWalk(CKorvaneApp& app, int slot, const ExfatLayout& layout, AllocationMap& map,
                  std::vector<std::uint8_t>& states, std::vector<ItemId>& folders)
      : m_app(app), m_slot(slot), m_layout(layout), m_map(map), m_table(map.fatEntries), m_states(states), m_folders(folders) {
    m_unitCount = std::min<std::uint64_t>({layout.unitCount, m_table.size(), states.size(), folders.size()});
  }

  std::int64_t Run(const FoundItem& start);

 private:
  bool IsData(std::uint64_t cluster) const { return cluster >= kFirstDataCluster && cluster < m_unitCount; }
  bool KeepGoing();
  void DecreaseWorkLeft();
  template <typename Visit>
  void ForEachExtentCluster(std::uint64_t first, std::uint64_t size, bool contiguous, Visit&& visit) const;
  void MarkLiveFile(const FoundItem& file);
  void MarkLiveExtent(const FoundItem& item);
  bool HeldByLive(std::uint64_t cluster) const;
  void ClaimFolderExtent(const FoundItem& folder, ItemId node);
  bool ReadCluster(std::uint64_t cluster, std::span<std::uint8_t> out);
  void ContinueLostFolder(std::uint64_t last, ItemId node, std::uint64_t maxBytes, std::vector<std::uint8_t>& data);
  bool ReadSubfolder(const FoundItem& folder, std::vector<std::uint8_t>& data, bool orphan);
  void Walk();
  void HandleEntry(const FoundItem& parent, FoundItem entry);
  void PushFolder(FoundItem folder, std::uint64_t knownBytes);
  void OrphanPass();
  bool TakeOrphan(std::uint64_t cluster, ItemId parent);
  bool ReadOrphanCluster(const FoundItem& probe, std::vector<std::uint8_t>& data);
  bool FillProbeWindow(std::uint64_t cluster);
  void NoteOrphanLayout(ItemId node, ByteSpan entries);
  void FlagOtherLayoutOrphans();
  void Settle();

  // What an orphan folder tells about the layout it was written under (Undelete).
  struct OrphanLayout {
    ItemId node = kNoItem;
    bool otherRoot = false;  // the root folder of an exFAT file system with another cluster count
    bool inUse = false;      // it holds a file or folder entry set still in use
    // Timestamps (date << 16 | time, as stored) of its file entries: the latest one written of those
    // in use (created or modified), the latest creation of those deleted.
    std::uint32_t latestInUse = 0;
    std::uint32_t latestDeletedCreated = 0;
    bool deleted = false;  // it holds a deleted file or folder entry set
  };

  CKorvaneApp& m_app;
  int m_slot;
  ExfatLayout m_layout;
  AllocationMap& m_map;  // m_map.liveClusters is filled here
  std::span<const std::uint32_t> m_table;
  std::vector<std::uint8_t>& m_states;
  std::vector<ItemId>& m_folders;
  std::uint64_t m_unitCount = 0;
  std::vector<WorkItem> m_stack;  // the last item is the one being walked
  // Deleted folders that were listed but not walked, by first cluster: the orphan pass fills them in
  // when it meets their cluster.
  std::unordered_map<std::uint64_t, ItemId> m_unwalkedDeleted;
  bool m_stopped = false;
  // Consecutive clusters read ahead for the orphan pass: [m_windowFirst, m_windowFirst + m_windowClusters).
  std::vector<std::uint8_t> m_window;
  std::uint64_t m_windowFirst = 0;
  std::uint64_t m_windowClusters = 0;
  std::uint64_t m_windowRetryAt = 0;  // after a failed window read, clusters below this are read alone
  std::vector<OrphanLayout> m_orphanLayouts;
  std::optional<std::uint64_t> m_presentBitmapBytes;  // the length the present root's bitmap entry gives
  std::vector<DeletedFatFile> m_deleted;  // the deleted files the walk listed
  LiveStartLog m_live;                    // the first clusters of the files in use it met
};

bool ExfatFolderWalk::KeepGoing() {
  if (m_stopped) return false;
  if (!m_app.KeepGoing()) {
    m_stopped = true;
    m_stack.clear();
  }
  return !m_stopped;
}

void ExfatFolderWalk::DecreaseWorkLeft() {
  const std::uint64_t left = m_app.m_nWorkLeft.load(std::memory_order_relaxed);
  if (left != 0) m_app.m_nWorkLeft.store(left - 1, std::memory_order_relaxed);
}

// Visits the clusters of an item's extent in order, the first included: ceil(size / cluster) of them
// (at least one, never more than the clusters that exist). Contiguous data takes consecutive
// clusters; otherwise the table leads, where an entry 0 means the next cluster. Stops at an end or
// bad mark, a cluster that does not exist, or when the visitor answers false.
template <typename Visit>
void ExfatFolderWalk::ForEachExtentCluster(std::uint64_t first, std::uint64_t size, bool contiguous,
                                           Visit&& visit) const {
  const std::uint64_t clusterBytes = m_layout.clusterBytes;
  std::uint64_t steps = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
  steps = std::min<std::uint64_t>(std::max<std::uint64_t>(steps, 1), m_unitCount);
  std::uint64_t cluster = first;
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (!IsData(cluster) || !visit(cluster, i)) return;
    if (contiguous) {
      ++cluster;
      continue;
    }
    const std::uint32_t entry = m_table[cluster];
    if (entry == kExfatEnd || entry == kExfatBad) return;
    cluster = entry == 0 ? cluster + 1 : entry;
  }
}

// Every cluster of a live file is in use, the first and the last included: deleted files and lost
// folders must not take it for theirs, and the orphan pass need not probe it. Stops at a cluster
// already claimed, which also ends a cyclic chain.
void ExfatFolderWalk::MarkLiveFile(const FoundItem& file) {
  const bool contiguous = (file.attributes & exfat_flag::kNoFatChain) != 0;
  ForEachExtentCluster(file.start, file.size, contiguous, [&](std::uint64_t cluster, std::uint64_t index) {
    MarkLiveCluster(m_map.liveClusters, cluster);
    if (index == 0) return true;
    if (m_states[cluster] != kStateUnseen || m_folders[cluster] != kNoItem) return false;
    m_states[cluster] = kStateLiveFile;
    return true;
  });
}

// Marks the clusters of a live folder's or a metadata file's extent as in use.
void ExfatFolderWalk::MarkLiveExtent(const FoundItem& item) {
  const bool contiguous = (item.attributes & exfat_flag::kNoFatChain) != 0;
  ForEachExtentCluster(item.start, item.size, contiguous, [&](std::uint64_t cluster, std::uint64_t) {
    if (IsLiveCluster(m_map.liveClusters, cluster)) return false;  // met before: a cycle or a cross-link
    MarkLiveCluster(m_map.liveClusters, cluster);
    return true;
  });
}

// True when a live file or live folder holds the cluster: a deleted folder that names it has lost it.
bool ExfatFolderWalk::HeldByLive(std::uint64_t cluster) const {
  if (IsLiveCluster(m_map.liveClusters, cluster) || m_states[cluster] == kStateLiveFile) return true;
  const ItemId owner = m_folders[cluster];
  if (owner == kNoItem) return false;
  const FolderNode* node = m_app.Results().Node(owner);
  return node != nullptr && node->item.status == item_status::kLive;
}

// Every cluster of a folder's extent is owned by its tree item.
void ExfatFolderWalk::ClaimFolderExtent(const FoundItem& folder, ItemId node) {
  const bool contiguous = (folder.attributes & exfat_flag::kNoFatChain) != 0;
  ForEachExtentCluster(folder.start, folder.size, contiguous, [&](std::uint64_t cluster, std::uint64_t index) {
    if (index != 0 && (m_folders[cluster] != kNoItem || m_states[cluster] != kStateUnseen)) return false;
    m_folders[cluster] = node;
    return true;
  });
}

// Reads a subfolder into `data` (sized by the caller): the first sector, which must look like the
// start of a folder (or, for an orphan, like the continuation of one), then the rest in one request.
// False when the folder is not walked.
bool ExfatFolderWalk::ReadSubfolder(const FoundItem& folder, std::vector<std::uint8_t>& data, bool orphan) {
  const std::size_t head = std::min<std::size_t>(m_layout.sectorBytes, data.size());
  const std::span<std::uint8_t> first(data.data(), head);
  if (m_app.ReadExfatExtent(m_slot, folder, 0, first) != static_cast<std::int64_t>(head)) return false;
  if (ValidateExfatEntrySet(first, 0) == 0 && !(orphan && ContinuesAFolder(first))) return false;
  if (data.size() > head) {
    const std::span<std::uint8_t> rest(data.data() + head, data.size() - head);
    // What could not be read stays zero: the folder ends there.
    if (m_app.ReadExfatExtent(m_slot, folder, head, rest) < 0) std::fill(rest.begin(), rest.end(), 0);
  }
  return true;
}

void ExfatFolderWalk::PushFolder(FoundItem folder, std::uint64_t knownBytes) {
  const std::uint64_t cluster = folder.start;
  MarkLiveExtent(folder);
  ClaimFolderExtent(folder, folder.item);
  m_states[cluster] = kStateWalking;
  DecreaseWorkLeft();
  WorkItem work;
  const std::uint64_t bytes = FolderBufferBytes(folder.size, m_layout.clusterBytes, kMaxSubfolderBytes);
  // A folder that cannot be read or does not begin like one stays in the tree, unwalked.
  if (!Allocate(work.data, bytes) || !ReadSubfolder(folder, work.data, false)) return;
  work.count = work.data.size() / kExfatEntryBytes;
  work.next = std::min(knownBytes / kExfatEntryBytes, work.count);
  work.folder = std::move(folder);
  m_stack.push_back(std::move(work));
}

void ExfatFolderWalk::HandleEntry(const FoundItem& parent, FoundItem entry) {
  // Unformat: a file whose own entry was in use when the volume was formatted keeps its chain in the
  // old table, though its folder was cut off from the old root.
  if (m_app.m_nScanMode == scan_mode::kUnformat && parent.status != item_status::kLive &&
      entry.status == item_status::kLive && entry.kind == item_kind::kFile) {
    entry.flags |= item_flag::kEntryInUse;
  }
  // Everything inside a deleted or rebuilt folder is deleted too.
  const bool entryInUse = entry.status == item_status::kLive;
  if (parent.status != item_status::kLive) entry.status = entry.kind;
  const bool liveInLive = entry.status == item_status::kLive && parent.status == item_status::kLive;
  const std::uint64_t cluster = entry.start;

  if (liveInLive && entry.kind == item_kind::kFile && IsData(cluster) && m_states[cluster] == kStateUnseen &&
      m_table[cluster] == 0) {
    m_states[cluster] = kStateLiveFile;
    DecreaseWorkLeft();
  }
  // Empty files and labels (cluster 0), the folder itself, clusters that do not exist.
  if (cluster == parent.start || !IsData(cluster)) return;
  if (entry.kind == item_kind::kFolder && entry.size > kMaxSubfolderBytes) return;
  // A set cut short at the end of what is known of its folder keeps its first cluster and size, but
  // may have lost its name entries: it is named after its first cluster, like a rebuilt folder.
  if (entry.name.empty()) {
    char name[40];
    std::snprintf(name, sizeof name, "%s %llu", entry.kind == item_kind::kFolder ? "DIR" : "FILE",
                  static_cast<unsigned long long>(cluster));
    entry.name = name;
  }

  const ItemId added = m_app.AddFoundItem(parent.item, entry);
  if (added == kNoItem) return;
  if (entry.kind != item_kind::kFolder) {
    if (liveInLive) {
      MarkLiveFile(entry);
      m_live.Add({cluster, entry.written});
    } else {
      m_deleted.push_back({cluster, entry.size, std::min(entry.validLength, entry.size), entry.written,
                           (entry.attributes & exfat_flag::kNoFatChain) != 0, true, entryInUse,
                           filetype::GetExtensionCode(entry.name)});
    }
    return;
  }
  entry.item = added;
  // A deleted folder whose first cluster a live file or folder holds now is listed as its entry
  // says, but what holds the cluster is not its content.
  if (entry.status != item_status::kLive && HeldByLive(cluster)) return;

  // A folder already walked (or rebuilt from an orphan) is shown again here rather than walked again.
  std::uint64_t knownBytes = 0;
  bool copied = false;
  if (m_folders[cluster] != kNoItem && m_states[cluster] == kStateUnseen) {
    const ItemId known = m_folders[cluster];
    m_app.CopyFolderSubtree(known, added);
    copied = true;
    const FolderNode* knownNode = m_app.Results().Node(known);
    if (knownNode != nullptr && knownNode->item.size < entry.size) {
      // The earlier walk saw less of this folder: walk the part it did not see.
      m_folders[cluster] = kNoItem;
      knownBytes = knownNode->item.size;
    }
  }
  if (m_folders[cluster] != kNoItem || m_states[cluster] != kStateUnseen) return;
  if (entry.status != item_status::kLive) {
    // Deleted folders are listed, not walked from their entry: their cluster may hold anything by now.
    // If it still holds a folder, the orphan pass finds it and fills this node.
    if (!copied) m_unwalkedDeleted.emplace(cluster, added);
    return;
  }
  PushFolder(std::move(entry), knownBytes);
}

void ExfatFolderWalk::Walk() {
  while (!m_stack.empty()) {
    if (!KeepGoing()) return;
    WorkItem& top = m_stack.back();
    FoundItem entry;
    std::int64_t taken = -1;
    if (top.next < top.count) {
      entry.slot = top.folder.slot;
      const ByteSpan rest(top.data.data() + top.next * kExfatEntryBytes, (top.count - top.next) * kExfatEntryBytes);
      taken = DecodeExfatEntrySet(rest, &entry);
    }
    if (taken <= 0) {
      // The folder is done: a later entry that names it gets a copy of what was found in it.
      const std::uint64_t cluster = top.folder.start;
      if (cluster < m_unitCount && m_states[cluster] == kStateWalking) m_states[cluster] = kStateUnseen;
      m_stack.pop_back();
      continue;
    }
    const std::uint8_t firstType = ExfatLiveType(top.data[top.next * kExfatEntryBytes]);
    top.next += static_cast<std::uint64_t>(taken);
    if (entry.kind == 0) continue;  // benign entries, secondary entries out of their set
    if (m_app.m_nScanMode == scan_mode::kUnformat &&
        (firstType == exfat_entry::kBitmap || firstType == exfat_entry::kUpcase)) {
      // A formatted volume's old allocation bitmap and up-case table lie where the new file system
      // put its own first: their clusters hold the new volume's now, whatever geometry reads them.
      // They stay out of the listing; their clusters were the old volume's all the same.
      if (top.folder.status == item_status::kLive && IsData(entry.start)) MarkLiveExtent(entry);
      continue;
    }
    FoundItem parent;
    parent.start = top.folder.start;
    parent.status = top.folder.status;
    parent.item = top.folder.item;
    HandleEntry(parent, std::move(entry));  // may push: `top` is not used after this
  }
}

// Probes a cluster that nothing claims: when its first sector reads like the start of a folder, it is
// walked as a lost folder, into the deleted folder entry that named it when there is one.
bool ExfatFolderWalk::TakeOrphan(std::uint64_t cluster, ItemId parent) {
  FoundItem folder;
  folder.slot = static_cast<std::uint8_t>(m_slot + 1);
  folder.kind = item_kind::kFolder;
  folder.status = item_status::kDeletedFolder;
  folder.start = cluster;
  folder.size = m_layout.clusterBytes;
  char name[32];
  std::snprintf(name, sizeof name, "DIR %llu", static_cast<unsigned long long>(cluster));
  folder.name = name;

  // One cluster by itself: read it as consecutive bytes, whatever the table says.
  FoundItem probe = folder;
  probe.attributes = exfat_flag::kNoFatChain;
  WorkItem work;
  if (!Allocate(work.data, m_layout.clusterBytes) || !ReadOrphanCluster(probe, work.data)) return false;

  const auto known = m_unwalkedDeleted.find(cluster);
  const FolderNode* knownNode = known != m_unwalkedDeleted.end() ? m_app.Results().Node(known->second) : nullptr;
  std::uint64_t last = cluster;
  std::uint64_t maxBytes = kMaxSubfolderBytes;
  ItemId node = kNoItem;
  if (knownNode != nullptr) {
    node = known->second;
    m_unwalkedDeleted.erase(known);
    folder = knownNode->item;
    folder.item = node;
    folder.status = item_status::kDeletedFolder;
    // A contiguous folder lies where its entry says. A chained one's chain is gone from the table:
    // only its first cluster is certain, the rest is found the way the clusters of deleted files are.
    const bool contiguous = (folder.attributes & exfat_flag::kNoFatChain) != 0;
    if (contiguous && folder.size > m_layout.clusterBytes && folder.size < kMaxMergedFolderBytes) {
      const std::uint64_t bytes = FolderBufferBytes(folder.size, m_layout.clusterBytes, kMaxMergedFolderBytes);
      std::vector<std::uint8_t> whole;
      if (Allocate(whole, bytes)) {
        std::copy(work.data.begin(), work.data.end(), whole.begin());
        const std::span<std::uint8_t> rest(whole.data() + m_layout.clusterBytes, whole.size() - m_layout.clusterBytes);
        const std::int64_t got = m_app.ReadExfatExtent(m_slot, folder, m_layout.clusterBytes, rest);
        if (got > 0) {
          whole.resize(m_layout.clusterBytes + static_cast<std::size_t>(got) / m_layout.clusterBytes * m_layout.clusterBytes);
          work.data = std::move(whole);
        }
      }
    }
    FoundItem extent = folder;
    extent.size = work.data.size();
    ClaimFolderExtent(extent, node);
    last = cluster + work.data.size() / m_layout.clusterBytes - 1;
    // A size of more than one cluster bounds the folder; one cluster may be all that a system left
    // in the entry of a folder it emptied before deleting it.
    if (folder.size > m_layout.clusterBytes) {
      maxBytes = FolderBufferBytes(folder.size, m_layout.clusterBytes, kMaxSubfolderBytes);
    }
  } else {
    node = m_app.AddFoundItem(parent, folder);
    if (node == kNoItem) return false;
    folder.item = node;
    m_folders[cluster] = node;
  }
  const std::size_t readBytes = work.data.size();
  ContinueLostFolder(last, node, maxBytes, work.data);
  if (work.data.size() != readBytes || knownNode != nullptr) {
    if (FolderNode* shown = m_app.Results().Node(node)) shown->item.size = work.data.size();
    folder.size = work.data.size();
  }
  if (m_app.m_nScanMode != scan_mode::kUnformat) NoteOrphanLayout(node, work.data);
  work.count = work.data.size() / kExfatEntryBytes;
  work.folder = std::move(folder);
  m_stack.push_back(std::move(work));
  return true;
}

// A volume formatted again with another geometry keeps the old file system's folders in its data
// area, and their cluster numbers name other places under the present layout. Proof that this
// happened: an orphan folder holding an allocation bitmap entry in use (only a root folder has one)
// whose bitmap length is not the present volume's (another cluster count, so another layout).
// Once it is proven, the orphan folders that still hold entry sets in use are taken for that old
// file system's too: a folder of the present one that was deleted had its entries deleted first,
// and a folder that outlived its file system is not of the present one. A deleted orphan folder may
// be of either: it is kept for the present layout only when one of its files was created after the
// latest time written in those old folders (the old file system ended before the present one
// began); otherwise it is in doubt and fails too. A clock set wrong or a copy that kept creation
// times can only make a file of the present layout fail, or leave a deleted folder of the old one
// read as before.
void ExfatFolderWalk::NoteOrphanLayout(ItemId node, ByteSpan entries) {
  OrphanLayout layout;
  layout.node = node;
  const std::optional<std::uint64_t> bitmapBytes = BitmapBytes(entries);
  layout.otherRoot = bitmapBytes && m_presentBitmapBytes && *bitmapBytes != *m_presentBitmapBytes;
  for (std::uint64_t at = 0; FitsIn(entries.size(), at, kExfatEntryBytes); at += kExfatEntryBytes) {
    const std::uint8_t type = Le8(entries, at);
    if (type == exfat_entry::kEndOfDirectory) break;
    if (ExfatLiveType(type) != exfat_entry::kFile) continue;
    const std::uint32_t created = Le32(entries, at + kCreatedOffset);
    const std::uint32_t modified = Le32(entries, at + kModifiedOffset);
    if (type == exfat_entry::kFile) {
      layout.inUse = true;
      layout.latestInUse = std::max({layout.latestInUse, created, modified});
    } else {
      layout.deleted = true;
      layout.latestDeletedCreated = std::max(layout.latestDeletedCreated, created);
    }
  }
  if (layout.otherRoot || layout.inUse || layout.deleted) m_orphanLayouts.push_back(layout);
}

void ExfatFolderWalk::FlagOtherLayoutOrphans() {
  const bool proven = std::any_of(m_orphanLayouts.begin(), m_orphanLayouts.end(),
                                  [](const OrphanLayout& layout) { return layout.otherRoot; });
  if (!proven) return;
  std::optional<std::uint32_t> beforeFormat;
  for (const OrphanLayout& layout : m_orphanLayouts) {
    if (layout.inUse) beforeFormat = std::max(beforeFormat.value_or(0), layout.latestInUse);
  }
  for (const OrphanLayout& layout : m_orphanLayouts) {
    const bool notNewer = layout.deleted && (!beforeFormat || layout.latestDeletedCreated <= *beforeFormat);
    if (layout.otherRoot || layout.inUse || notNewer) AddSubtreeFlags(m_app.Results(), layout.node, item_flag::kOtherLayout);
  }
}

// Reads the start of one cluster, up to a whole one, as consecutive bytes (from the orphan pass's
// window when it holds the cluster).
bool ExfatFolderWalk::ReadCluster(std::uint64_t cluster, std::span<std::uint8_t> out) {
  if (out.empty() || out.size() > m_layout.clusterBytes) return false;
  if (FillProbeWindow(cluster)) {
    const auto from = m_window.begin() + static_cast<std::ptrdiff_t>((cluster - m_windowFirst) * m_layout.clusterBytes);
    std::copy(from, from + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    return true;
  }
  FoundItem run;
  run.start = cluster;
  run.attributes = exfat_flag::kNoFatChain;
  return m_app.ReadExfatExtent(m_slot, run, 0, out) == static_cast<std::int64_t>(out.size());
}

// The files and subfolders that a folder's entries list, by their stream extension entries (which
// also serve when the rest of their set is cut off).
std::vector<ListedFile> ListedFiles(ByteSpan entries) {
  std::vector<ListedFile> files;
  for (std::size_t at = 0; FitsIn(entries.size(), at, kExfatEntryBytes); at += kExfatEntryBytes) {
    if (ExfatLiveType(entries[at]) != exfat_entry::kStream) continue;
    const ExfatStreamData stream = DecodeExfatStream(entries.subspan(at, kExfatEntryBytes));
    files.push_back({stream.firstCluster, stream.dataLength, stream.Contiguous()});
  }
  return files;
}

// A lost folder's chain is gone from the table (and its entry may record one cluster only), but its
// clusters lie on free clusters after its first, in order, between the data of the files written
// into it (LostFolderClusters). While its last cluster is full (no end-of-directory entry), the folder
// goes on at the next such cluster that no deleted folder entry names as its start and whose entries
// carry the grammar on from the last entry before it (so a set cut at the cluster end is completed).
void ExfatFolderWalk::ContinueLostFolder(std::uint64_t last, ItemId node, std::uint64_t maxBytes,
                                         std::vector<std::uint8_t>& data) {
  const std::uint64_t clusterBytes = m_layout.clusterBytes;
  std::vector<std::uint8_t> next;
  if (data.size() < clusterBytes || clusterBytes < kExfatGrammarEntries * kExfatEntryBytes || !Allocate(next, clusterBytes)) {
    return;
  }
  LostFolderClusters clusters(clusterBytes);
  clusters.Accept(ListedFiles(data));
  std::vector<ListedFile> files;
  std::uint8_t lastType = 0;
  const auto taken = [&](std::uint64_t c) {
    return m_states[c] != kStateUnseen || m_folders[c] != kNoItem || m_unwalkedDeleted.count(c) != 0;
  };
  std::vector<std::uint8_t> head(kExfatGrammarEntries * kExfatEntryBytes);
  const auto probe = [&](std::uint64_t c, std::vector<ListedFile>& listed) {
    // The first entries tell; the whole cluster is read only when they carry the folder on.
    if (!ReadCluster(c, head)) return LostClusterProbe::kUnreadable;
    if (std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; })) return LostClusterProbe::kNeverWritten;
    if (ValidateExfatEntrySet(head, lastType) == 0) return LostClusterProbe::kOther;
    if (!ReadCluster(c, next)) return LostClusterProbe::kUnreadable;
    listed = ListedFiles(next);
    return LostClusterProbe::kContinues;
  };
  while (data.size() + clusterBytes <= maxBytes) {
    const ByteSpan tail = ByteSpan(data).last(static_cast<std::size_t>(clusterBytes));
    if (HoldsEndOfDirectory(tail)) return;
    lastType = tail[tail.size() - kExfatEntryBytes];
    const std::optional<std::uint64_t> found =
        FindLostFolderCluster(fs_kind::kExfat, m_map, m_unitCount, last, clusters, taken, probe, files);
    if (!found) return;
    last = *found;
    m_states[last] = kStateWalking;
    m_folders[last] = node;
    data.insert(data.end(), next.begin(), next.end());
    clusters.Accept(files);
  }
}

// Reads the clusters from `cluster` on into the window; false when it cannot be used for `cluster`.
bool ExfatFolderWalk::FillProbeWindow(std::uint64_t cluster) {
  if (cluster >= m_windowFirst && cluster - m_windowFirst < m_windowClusters) return true;
  const std::uint64_t clusterBytes = m_layout.clusterBytes;
  if (clusterBytes > kMaxWindowClusterBytes || cluster < m_windowRetryAt) return false;
  const std::uint64_t clusters = std::min(kProbeWindowBytes / clusterBytes, m_unitCount - cluster);
  m_windowClusters = 0;
  if (!Allocate(m_window, clusters * clusterBytes)) return false;
  FoundItem run;
  run.start = cluster;
  run.attributes = exfat_flag::kNoFatChain;
  const std::int64_t placed = m_app.ReadExfatExtent(m_slot, run, 0, m_window);
  if (placed < static_cast<std::int64_t>(clusterBytes)) {
    // An unreadable sector somewhere in the run: its clusters are read one by one.
    m_windowRetryAt = cluster + clusters;
    return false;
  }
  m_windowFirst = cluster;
  m_windowClusters = static_cast<std::uint64_t>(placed) / clusterBytes;
  return true;
}

// Reads a cluster the orphan pass probes; false when it is not the start or the continuation of a
// folder, or cannot be read.
bool ExfatFolderWalk::ReadOrphanCluster(const FoundItem& probe, std::vector<std::uint8_t>& data) {
  if (!FillProbeWindow(probe.start)) return ReadSubfolder(probe, data, true);
  const auto from = m_window.begin() + static_cast<std::ptrdiff_t>((probe.start - m_windowFirst) * m_layout.clusterBytes);
  const ByteSpan head(&*from, std::min<std::size_t>(m_layout.sectorBytes, data.size()));
  if (ValidateExfatEntrySet(head, 0) == 0 && !ContinuesAFolder(head)) return false;
  std::copy(from, from + static_cast<std::ptrdiff_t>(data.size()), data.begin());
  return true;
}

void ExfatFolderWalk::OrphanPass() {
  // exFAT folders keep no link to their parent: lost folders go under the root when it was walked.
  ItemId parent = m_folders[0];
  if (IsData(m_layout.rootCluster) && m_folders[m_layout.rootCluster] != kNoItem) parent = m_folders[m_layout.rootCluster];
  for (std::uint64_t cluster = kFirstDataCluster; cluster < m_unitCount; ++cluster) {
    if (!KeepGoing()) return;
    DecreaseWorkLeft();
    if (m_states[cluster] != kStateUnseen || m_folders[cluster] != kNoItem ||
        !IsFreeForDeleted(fs_kind::kExfat, m_map, m_unitCount, cluster)) {
      continue;
    }
    m_states[cluster] = kStateWalking;
    if (!TakeOrphan(cluster, parent)) continue;
    Walk();
    // The next probe is the very next cluster: lost folders often lie side by side.
  }
}

std::int64_t ExfatFolderWalk::Run(const FoundItem& startItem) {
  // The root folder has no stream entry: its clusters always follow the table, whatever bits its item
  // carries.
  FoundItem start = startItem;
  start.attributes = static_cast<std::uint8_t>(start.attributes & ~exfat_flag::kNoFatChain);
  if (start.kind != item_kind::kFolder || start.size == 0 || start.size > kMaxRootFolderBytes) return -1;
  if (!IsData(start.start) || m_folders.empty()) return -1;
  // Nothing is known to be live until the walk meets it.
  try {
    m_map.liveClusters.assign(static_cast<std::size_t>(m_unitCount / 8 + 1), 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  WorkItem work;
  const std::uint64_t bytes = FolderBufferBytes(start.size, m_layout.clusterBytes, kMaxRootFolderBytes);
  if (!Allocate(work.data, bytes)) return -1;
  if (m_app.ReadExfatExtent(m_slot, start, 0, work.data) < 0) return -1;
  // A formatted volume's rebuilt root is walked whatever it holds; otherwise it must read like a folder.
  if (m_app.m_nScanMode != scan_mode::kUnformat && ValidateExfatEntrySet(work.data, 0) == 0) return 0;

  if (m_app.m_nScanMode != scan_mode::kUnformat) m_presentBitmapBytes = BitmapBytes(work.data);
  m_states[start.start] = kStateWalking;
  MarkLiveExtent(start);
  ClaimFolderExtent(start, start.item);
  work.count = work.data.size() / kExfatEntryBytes;
  work.folder = std::move(start);
  m_stack.push_back(std::move(work));
  Walk();
  if (!m_stopped) OrphanPass();
  FlagOtherLayoutOrphans();
  Settle();
  return 0;
}

// After the walk: every folder cluster it read (lost folders' too) joins the live marks, and the
// clusters that its deleted files name become the map's claims, for the readers.
void ExfatFolderWalk::Settle() {
  for (std::uint64_t c = kFirstDataCluster; c < m_unitCount; ++c) {
    if (m_folders[c] != kNoItem) MarkLiveCluster(m_map.liveClusters, c);
  }
  const auto start = [this](const DeletedFatFile& file) { return CheckDeletedStart(m_app, m_slot, file); };
  m_map.deletedClaims = BuildFatDeletedClaims(fs_kind::kExfat, m_map, m_unitCount, m_layout.clusterBytes,
                                              std::move(m_deleted), m_live, start);
  m_deleted.clear();
  m_live = {};
}

}  // namespace

std::int64_t CKorvaneApp::ReadExfatExtent(int slot, const FoundItem& item, std::uint64_t offset,
                                          std::span<std::uint8_t> destination) {
  if (destination.empty()) return -1;
  if ((item.attributes & exfat_flag::kNoFatChain) == 0) {
    return ReadExfatChain(slot, kChainReadFolder, item.start, offset, destination.size(), destination);
  }
  const std::optional<ExfatLayout> layout = LayoutOfSlot(*this, slot);
  if (!layout || item.start < kFirstDataCluster || item.start >= layout->unitCount) return -1;
  const std::uint64_t sector = ExfatClusterToSector(slot, item.start);
  std::uint64_t position = 0;
  if (sector == kNoCluster || !CheckedMul(sector, layout->sectorBytes, position) || position <= layout->volumeFirstByte) {
    return -1;
  }
  // The data runs to the last cluster that exists and the volume's end, whichever comes first.
  std::uint64_t available = 0;
  const std::uint64_t clustersLeft = layout->unitCount - item.start;
  if (!CheckedMul(clustersLeft, layout->clusterBytes, available)) available = ~std::uint64_t{0};
  if (!CheckedAdd(position, offset, position) || offset >= available || position >= layout->volumeEndByte) return -1;
  available = std::min(available - offset, layout->volumeEndByte - position);
  const std::uint64_t length = std::min<std::uint64_t>(destination.size(), available);
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t piece = std::min(length - done, kContiguousReadBytes);
    if (!ReadBytes(m_devices[slot], position + done, destination.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(piece)))) {
      return -1;
    }
    done += piece;
  }
  return static_cast<std::int64_t>(length);
}

std::int64_t CKorvaneApp::BuildExfatFolderTree(std::vector<std::uint8_t>& stateMap, std::vector<ItemId>& folderMap,
                                               const FoundItem& start) {
  const int slot = static_cast<int>(start.slot) - 1;
  if (slot < 0 || slot >= kSlotCount || !m_partitions[slot] || !m_bootSectors[slot]) return -1;
  const std::optional<ExfatLayout> layout = LayoutOfSlot(*this, slot);
  if (!layout || !m_pAllocationMap) return -1;
  ExfatFolderWalk walk(*this, slot, *layout, *m_pAllocationMap, stateMap, folderMap);
  return walk.Run(start);
}

std::int64_t CKorvaneApp::ScanExfatVolume(int slot, FoundItem root) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1 || !m_devices[slot].IsOpen()) return -1;
  const bool unformat = m_nScanMode == scan_mode::kUnformat;
  if (unformat) {
    // The rebuild has loaded the old volume's table and set the unit count.
    if (!m_pAllocationMap || m_pAllocationMap->fatEntries.empty()) return -1;
  } else {
    const std::optional<FatGeometry> geometry = FatGeometryOfSlot(*this, slot);
    if (!geometry || !geometry->IsExfat() || geometry->bytesPerSector != m_devices[slot].BytesPerSector()) return -1;
    if (LoadFatAllocationMap(slot, 0) != 0) return -1;
    m_nSectorsPerCluster = geometry->sectorsPerCluster;
    m_nBytesPerSector = m_devices[slot].BytesPerSector();
    m_nWorkLeft = m_nUnitCount.load();
  }
  auto fail = [&] {
    if (!unformat) {
      m_pAllocationMap.reset();
      m_nMapBytes = 0;
    }
    return std::int64_t{-1};
  };
  const std::uint64_t unitCount = std::min<std::uint64_t>(m_nUnitCount.load(), m_pAllocationMap->fatEntries.size());
  if (root.start < kFirstDataCluster || root.start >= unitCount) return fail();
  root.slot = static_cast<std::uint8_t>(slot + 1);

  std::vector<std::uint8_t> stateMap;
  std::vector<ItemId> folderMap;
  try {
    stateMap.assign(static_cast<std::size_t>(unitCount), kStateUnseen);
    folderMap.assign(static_cast<std::size_t>(unitCount), kNoItem);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  stateMap[root.start] = kStateWalking;

  FoundItem lost;
  lost.slot = static_cast<std::uint8_t>(slot + 1);
  lost.kind = item_kind::kFolder;
  lost.status = item_status::kLive;
  lost.name = kLostFilesName;
  const ItemId lostItem = AddFoundItem(root.item, lost);
  if (lostItem == kNoItem) return fail();
  folderMap[0] = lostItem;

  // The walk goes on past what it cannot read; it fails only when it cannot start at all.
  return BuildExfatFolderTree(stateMap, folderMap, root) == 0 ? 0 : -1;
}

std::int64_t CKorvaneApp::ScanExfatUnformatted(FoundItem root) {
  root.slot = m_nCurrentVolume;
  return ScanExfatVolume(static_cast<int>(m_nCurrentVolume) - 1, std::move(root));
}

}  // namespace korvane
