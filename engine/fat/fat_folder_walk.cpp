// The FAT32 folder walk: reads folders from a start folder down, depth first, adding what they hold
// to the result tree, and then searches the free clusters for folder clusters that nothing reaches
// any more (orphans), rebuilding them as "DIR %u" under their old parent or under "LOST FILES".
//
// Per-cluster tables (one entry per cluster number):
//   state:   0 not seen, or a folder whose walk has ended (a later entry naming it gets a copy);
//            1 the start folder, a folder being walked, a subfolder that is not a folder after all,
//              or a cluster the orphan pass probed;
//            2 a cluster of a live file.
//   folders: the tree item of the folder that owns the cluster; entry 0 is "LOST FILES".
// A folder being walked has state 1, so a folder that names one of its ancestors is listed but
// neither copied nor walked again: the walk cannot loop.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/clusters/content_layout.h"
#include "engine/clusters/gap_layout.h"
#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"
#include "engine/clusters/fat_deleted_claims.h"
#include "engine/fat/fat_dir_entry.h"
#include "filetype/file_type_code.h"

namespace korvane {

namespace {

constexpr std::uint64_t kMaxSubfolderBytes = 0x4000000;     // larger subfolders are not listed
constexpr std::uint64_t kMaxMergedFolderBytes = 0x10000000;  // an orphan merged with a node is re-read below this
// A subfolder up to this size is read in one request; a larger one first reads one sector to see
// whether it is a folder at all.
constexpr std::uint64_t kWholeReadBytes = 64u << 10;
// The orphan pass reads runs of free clusters in requests of about this size.
constexpr std::uint64_t kProbeBatchBytes = 2u << 20;
// Clusters up to this size are probed whole and in batches; larger ones by their first sector.
constexpr std::uint64_t kBatchClusterMax = 8u << 10;
constexpr std::uint64_t kLowWordClusters = 0x10000;

constexpr std::uint8_t kStateFree = 0;
constexpr std::uint8_t kStateFolder = 1;
constexpr std::uint8_t kStateLiveFile = CKorvaneApp::kClusterLiveFile;

std::uint64_t RoundUpToClusters(std::uint64_t bytes, std::uint64_t clusterBytes) {
  const std::uint64_t clusters = bytes == 0 ? 1 : (bytes - 1) / clusterBytes + 1;
  return clusters * clusterBytes;
}

class FatFolderWalker {
 public:
  FatFolderWalker(CKorvaneApp& app, int slot, const FatGeometry& geometry, std::vector<std::uint8_t>& state,
                  std::vector<ItemId>& folders)
      : m_app(app),
        m_slot(slot),
        m_geometry(geometry),
        m_state(state),
        m_folders(folders),
        m_map(*app.m_pAllocationMap),
        m_table(m_map.fatEntries) {
    m_units = std::min<std::uint64_t>({app.m_nUnitCount.load(), m_table.size(), state.size(), folders.size()});
    m_bytesPerSector = app.m_devices[slot].BytesPerSector();
    const std::uint64_t sectorsPerCluster = app.m_nSectorsPerCluster != 0 ? app.m_nSectorsPerCluster : geometry.sectorsPerCluster;
    m_clusterBytes = sectorsPerCluster * m_bytesPerSector;
    m_unformat = app.m_nScanMode == scan_mode::kUnformat;
    m_undelete = app.m_nScanMode == scan_mode::kUndelete;
    // A volume read as it stands (Undelete, or a partition the search found) may hold folders of
    // an earlier file system with another layout; the rebuild of Unformat finds its own layout.
    m_seeOtherLayouts = !m_unformat;
    // The orphan pass probes only clusters that exist in the data area, never the FAT's slack.
    m_dataEnd = std::min(m_units, geometry.UnitCount());
    if (m_unformat && app.m_nSectorsPerCluster != 0) {
      const std::uint64_t volumeEnd = geometry.partitionStart + geometry.partitionSectors;
      const std::uint64_t dataStart = app.m_nDataStart;
      const std::uint64_t clusters = dataStart < volumeEnd ? (volumeEnd - dataStart) / app.m_nSectorsPerCluster : 0;
      m_dataEnd = std::min(m_units, clusters + kFirstDataCluster);
    }
    // A volume cut short by the end of its device (an image of a smaller or failing disk): clusters
    // past the end cannot be read and are not probed.
    if (m_unformat) MarkChainHeads();
    const std::uint64_t dataSector = app.Fat32ClusterToSector(slot, kFirstDataCluster);
    const std::uint64_t deviceSectors = m_bytesPerSector != 0 ? app.m_devices[slot].length / m_bytesPerSector : 0;
    if (sectorsPerCluster != 0 && dataSector != kNoCluster) {
      const std::uint64_t onDevice = dataSector < deviceSectors ? (deviceSectors - dataSector) / sectorsPerCluster : 0;
      m_dataEnd = std::min(m_dataEnd, onDevice + kFirstDataCluster);
    }
  }

  // After the walk: the clusters that files and folders it found hold now (the live files' clusters,
  // every folder cluster it read, lost folders' too) become the map's live marks, and the clusters
  // that its deleted files name its claims, for the readers.
  void Settle() {
    AllocationMap& map = *m_app.m_pAllocationMap;
    map.liveClusters.assign(static_cast<std::size_t>(m_units / 8 + 1), 0);
    for (std::uint64_t c = kFirstDataCluster; c < m_units; ++c) {
      if (m_state[c] == kStateLiveFile || m_folders[c] != kNoItem) MarkLiveCluster(map.liveClusters, c);
    }
    // A deleted entry may have lost the high half of its first cluster, unless the volume shows that
    // its system keeps it or has no clusters past the low half.
    for (DeletedFatFile& file : m_deleted) {
      file.startCertain = file.start >= kLowWordClusters || map.deletedKeepHighClusterBits || m_units <= kLowWordClusters;
    }
    const auto start = [this](const DeletedFatFile& file) { return CheckDeletedStart(m_app, m_slot, file); };
    map.deletedClaims = BuildFatDeletedClaims(fs_kind::kFat32, map, m_units, m_clusterBytes, std::move(m_deleted),
                                              m_live, start);
    m_deleted.clear();
    m_live = {};
  }

  std::int64_t Run(const FoundItem& start) {
    if (m_clusterBytes == 0 || m_clusterBytes > kMaxClusterBytes) return -1;
    if (start.size > kMaxRootFolderBytes) return -1;
    std::vector<std::uint8_t> data(RoundUpToClusters(start.size, m_clusterBytes), 0);
    const std::int64_t got = m_app.ReadFatChain(m_slot, kChainReadFolder, start.start, 0, data.size(), data);
    if (got > 0) {
      const std::uint8_t cls = Classify(ByteSpan(data).first(static_cast<std::size_t>(got)), start.start, false);
      const bool dotFolder = cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot;
      if (!dotFolder && start.start != m_geometry.rootCluster && !m_unformat) return 0;
      m_state[start.start] = kStateFolder;
      m_folders[start.start] = start.item;
      data.resize(static_cast<std::size_t>(got));
      Push(start, std::move(data), dotFolder ? 2 : 0);
      if (!WalkStack()) return 0;
    }
    // A start folder that cannot be read does not end the scan: its lost folders may still be found.
    OrphanPass();
    FlagOtherLayoutFolders();
    return 0;
  }

 private:
  struct DirWorkItem {
    FoundItem folder;  // folder.item is the folder's tree item
    std::vector<std::uint8_t> data;
    std::uint64_t next = 0;   // next 32-byte entry
    std::uint64_t count = 0;  // entries read
  };

  std::uint8_t Classify(ByteSpan data, std::uint64_t cluster, bool strict) const {
    return ClassifyFatDirCluster(data, cluster, strict, m_geometry.partitionSectors,
                                 m_clusterBytes / std::max<std::uint64_t>(m_bytesPerSector, 1));
  }

  void Push(const FoundItem& folder, std::vector<std::uint8_t> data, std::uint64_t next) {
    DirWorkItem item;
    item.folder = folder;
    item.count = data.size() / kFatDirEntryBytes;
    item.next = next;
    item.data = std::move(data);
    m_stack.push_back(std::move(item));
  }

  void SpendWork() {
    const std::uint64_t left = m_app.m_nWorkLeft.load(std::memory_order_relaxed);
    if (left > 0) m_app.m_nWorkLeft.store(left - 1, std::memory_order_relaxed);
  }

  // True when a live file or live folder holds the cluster now: its table entry is in use (FAT32
  // keeps every cluster of a live chain, the last one included, non-zero), or the walk met it as part
  // of a live file or as a cluster of a live folder.
  bool HeldByLive(std::uint64_t cluster) const {
    if (!IsFreeForDeleted(fs_kind::kFat32, m_map, m_units, cluster) || m_state[cluster] == kStateLiveFile) return true;
    const ItemId owner = m_folders[cluster];
    if (owner == kNoItem) return false;
    const FolderNode* node = m_app.m_results.Node(owner);
    return node != nullptr && node->item.status == item_status::kLive;
  }

  bool IsBadMark(std::uint64_t cluster) const {
    const std::uint32_t entry = m_table[cluster] & kFat32EntryMask;
    return entry >= kFat32BadFirst && entry < kFat32EndFirst;
  }

  // Walks the work list until it is empty; false when a stop was requested (the list is then empty).
  bool WalkStack() {
    while (!m_stack.empty()) {
      if (!m_app.KeepGoing()) {
        m_stack.clear();
        return false;
      }
      DirWorkItem& work = m_stack.back();
      if (work.next >= work.count) {
        if (work.folder.start < m_units && m_state[work.folder.start] == kStateFolder) m_state[work.folder.start] = kStateFree;
        m_stack.pop_back();
        continue;
      }
      m_entry = FoundItem{};
      m_entry.slot = work.folder.slot;
      const ByteSpan rest = ByteSpan(work.data).subspan(work.next * kFatDirEntryBytes);
      const std::int64_t used = DecodeFatDirEntry(rest, &m_entry);
      if (used <= 0) {
        work.next = work.count;
        continue;
      }
      work.next += static_cast<std::uint64_t>(used);
      HandleEntry(m_stack.size() - 1);
    }
    return true;
  }

  void HandleEntry(std::size_t workIndex) {
    FoundItem& entry = m_entry;
    const FoundItem folder = m_stack[workIndex].folder;  // a push below may move the work list
    const bool liveFolder = folder.status == item_status::kLive;
    // Unformat: a file whose entry was in use when the volume was formatted owns its chain in the
    // rebuilt table, in a folder cut off from the old root as much as in one still reached.
    const bool inUseAtFormat = m_unformat && entry.status == item_status::kLive && entry.kind == item_kind::kFile;
    const bool liveFile = (liveFolder || inUseAtFormat) && entry.status == item_status::kLive && entry.kind == item_kind::kFile;
    if (inUseAtFormat && !liveFolder) entry.flags |= item_flag::kEntryInUse;
    const std::uint64_t cluster = entry.start;
    if (liveFile) {
      if (cluster < m_units && m_state[cluster] == kStateFree && (m_unformat || (m_table[cluster] & kFat32EntryMask) == 0)) {
        m_state[cluster] = kStateLiveFile;
        SpendWork();
      }
      if (cluster >= kFirstDataCluster && cluster < m_units) m_live.Add({cluster, entry.written});
      // Undelete lists live folders and deleted entries only.
      if (m_undelete) return;
    }
    // A deleted entry that kept the high half of its first cluster shows that the system that
    // deleted files here keeps it: their recorded first clusters need no other candidates.
    if (entry.status != item_status::kLive && cluster >= kLowWordClusters && cluster < m_units) {
      m_app.m_pAllocationMap->deletedKeepHighClusterBits = true;
    }
    const bool entryInUse = entry.status == item_status::kLive;
    if (!liveFolder) entry.status = entry.kind;
    // ".", "..", empty files and labels (cluster below 2), clusters that do not exist, bad clusters.
    if (cluster == folder.start || cluster < kFirstDataCluster || cluster >= m_units || IsBadMark(cluster)) return;

    const bool isFolder = entry.kind == item_kind::kFolder;
    const bool liveEntry = entry.status == item_status::kLive;
    // A deleted folder whose first cluster a live file or folder holds now has nothing of its own
    // left there: it is listed empty, and what holds the cluster is not shown as its content.
    const bool reused = isFolder && !liveEntry && HeldByLive(cluster);
    if (isFolder && m_folders[cluster] == kNoItem && m_state[cluster] == kStateFree && entry.size == 0) {
      if (liveEntry) {
        // Folders record no size: count their chain, a cyclic one up to the first revisit.
        const ChainWalk walk =
            CountFatChain(fs_kind::kFat32, m_table, m_units, cluster, kMaxSubfolderBytes / m_clusterBytes + 1);
        entry.size = std::max<std::uint64_t>(walk.clusters, 1) * m_clusterBytes;
      } else if (!reused) {
        // A deleted folder's chain is gone from the table: its first cluster is all that is known of
        // it until the orphan pass reads it and the free clusters that continue it.
        entry.size = m_clusterBytes;
      }
    }
    if (isFolder && entry.size > kMaxSubfolderBytes) return;

    const ItemId added = m_app.AddFoundItem(folder.item, entry);
    if (added == kNoItem) return;
    if (liveFile) {
      MarkLiveFileChain(cluster);
      return;
    }
    if (!isFolder) {
      m_deleted.push_back({cluster, entry.size, entry.size, entry.written, false, true, entryInUse,
                           filetype::GetExtensionCode(entry.name)});
      return;
    }
    entry.item = added;

    if (reused) return;
    std::uint64_t knownEntries = 0;
    bool copied = false;
    if (m_folders[cluster] != kNoItem && m_state[cluster] == kStateFree) {
      const ItemId known = m_folders[cluster];
      m_app.CopyFolderSubtree(known, added);
      const FolderNode* node = m_app.m_results.Node(known);
      if (node != nullptr && node->item.size < entry.size) {
        // The folder is larger than the node that was built for it (an orphan cluster rebuilt before
        // its entry was met): walk the rest of it under the new node.
        m_folders[cluster] = kNoItem;
        knownEntries = node->item.size / kFatDirEntryBytes;
        copied = true;
      }
    }
    // Deleted folders are listed but not walked from their entry (their clusters may have been reused);
    // the orphan pass finds their first cluster.
    if (m_folders[cluster] != kNoItem || m_state[cluster] != kStateFree || entry.status != item_status::kLive) return;

    WalkFatChain(fs_kind::kFat32, m_table, m_units, cluster, entry.size / m_clusterBytes + 1, [&](std::uint64_t c) {
      m_folders[c] = added;
      return true;
    });
    m_state[cluster] = kStateFolder;
    SpendWork();
    PushSubfolder(entry, copied, knownEntries);
  }

  // Reads a live subfolder and puts it on the work list, or leaves it listed but unwalked when its
  // first sector is not the start of a folder or it cannot be read at all.
  void PushSubfolder(const FoundItem& folder, bool copied, std::uint64_t knownEntries) {
    const std::uint64_t cluster = folder.start;
    std::vector<std::uint8_t> data(RoundUpToClusters(folder.size, m_clusterBytes), 0);
    const std::uint64_t firstBytes = data.size() <= kWholeReadBytes ? data.size() : m_bytesPerSector;
    const std::int64_t first = m_app.ReadFatChain(m_slot, kChainReadFolder, cluster, 0, firstBytes, data);
    if (first <= 0) return;  // unreadable: skipped, the walk goes on
    const std::uint8_t cls = Classify(ByteSpan(data).first(static_cast<std::size_t>(first)), cluster, true);
    std::uint64_t startEntry = 0;
    if (cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot) {
      startEntry = 2;
    } else if (cluster != m_geometry.rootCluster) {
      return;
    }
    std::uint64_t got = static_cast<std::uint64_t>(first);
    if (got == firstBytes && firstBytes < data.size()) {
      const std::int64_t rest = m_app.ReadFatChain(m_slot, kChainReadFolder, cluster, firstBytes, data.size() - firstBytes,
                                                   std::span<std::uint8_t>(data).subspan(firstBytes));
      // The part that could not be read is left out; what was read is still decoded.
      if (rest > 0) got += static_cast<std::uint64_t>(rest);
    }
    data.resize(static_cast<std::size_t>(got));
    Push(folder, std::move(data), copied ? knownEntries : startEntry);
  }

  // Clusters after a live file's first cluster belong to it: the orphan pass need not probe them.
  // The marks themselves stop the walk at a cluster met before (a cycle, or a cross-linked chain),
  // so long files need no visit set.
  void MarkLiveFileChain(std::uint64_t first) {
    std::uint64_t cluster = first;
    for (std::uint64_t steps = 0; steps < m_units; ++steps) {
      const ChainLink link = InterpretFatEntry(fs_kind::kFat32, m_table[cluster], cluster, m_units);
      if (link.step != ChainStep::kNext || link.next == first || m_state[link.next] == kStateLiveFile) return;
      cluster = link.next;
      m_state[cluster] = kStateLiveFile;
    }
  }

  bool IsCandidate(std::uint64_t cluster) const {
    if (m_state[cluster] != kStateFree || m_folders[cluster] != kNoItem) return false;
    return (m_table[cluster] & kFat32EntryMask) == 0 || IsLiveCluster(m_chainHeads, cluster);
  }

  // Unformat: the clusters that begin a chain of the rebuilt table (an entry in use that no entry
  // leads to). A folder whose entry went with the old root keeps its chain: the orphan pass looks at
  // the first cluster of every chain the walk did not reach, as it looks at free clusters.
  void MarkChainHeads() {
    std::vector<std::uint8_t> led((m_units + 7) / 8, 0);
    for (std::uint64_t c = kFirstDataCluster; c < m_units; ++c) {
      const std::uint64_t next = m_table[c] & kFat32EntryMask;
      if (next >= kFirstDataCluster && next < m_units) MarkLiveCluster(led, next);
    }
    m_chainHeads.assign((m_units + 7) / 8, 0);
    for (std::uint64_t c = kFirstDataCluster; c < m_units; ++c) {
      if ((m_table[c] & kFat32EntryMask) != 0 && !IsBadMark(c) && !IsLiveCluster(led, c)) MarkLiveCluster(m_chainHeads, c);
    }
  }

  // The start of a free cluster for the orphan pass. Small clusters are read whole, together with
  // the free clusters that follow (one request for many probes); of a large cluster only the first
  // sector is read, so that free space costs little to probe. Empty when it cannot be read.
  ByteSpan ProbeData(std::uint64_t cluster) {
    if (cluster >= m_probeFirst && cluster < m_probeFirst + m_probeClusters) {
      return ByteSpan(m_probe).subspan((cluster - m_probeFirst) * m_clusterBytes, m_clusterBytes);
    }
    m_probeClusters = 0;
    if (m_clusterBytes > kBatchClusterMax) {
      m_probe.resize(m_bytesPerSector);
      return ReadAt(cluster, m_probe) ? ByteSpan(m_probe) : ByteSpan();
    }
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kProbeBatchBytes / m_clusterBytes);
    std::uint64_t run = 1;
    while (run < maxRun && cluster + run < m_dataEnd && IsCandidate(cluster + run)) ++run;
    m_probe.resize(run * m_clusterBytes);
    bool read = ReadAt(cluster, m_probe);
    if (!read && run > 1) {
      // One unreadable cluster must not cost its neighbours: fall back to this cluster alone.
      run = 1;
      m_probe.resize(m_clusterBytes);
      read = ReadAt(cluster, m_probe);
    }
    if (!read) return {};
    m_probeFirst = cluster;
    m_probeClusters = run;
    return ByteSpan(m_probe).first(m_clusterBytes);
  }

  // The whole of a probed cluster: the probe itself when it holds the cluster, else read now.
  ByteSpan WholeCluster(std::uint64_t cluster, ByteSpan probe) {
    if (probe.size() >= m_clusterBytes) return probe;
    m_whole.resize(m_clusterBytes);
    return ReadAt(cluster, m_whole) ? ByteSpan(m_whole) : ByteSpan();
  }

  // Reads from the first sector of a cluster on: free clusters have no chain to follow, and a run of
  // them lies on consecutive sectors.
  bool ReadAt(std::uint64_t cluster, std::span<std::uint8_t> out) {
    const std::uint64_t sector = m_app.Fat32ClusterToSector(m_slot, cluster);
    const std::uint64_t sectors = (out.size() + m_bytesPerSector - 1) / m_bytesPerSector;
    const std::uint64_t volumeEnd = m_geometry.partitionStart + m_geometry.partitionSectors;
    if (sector == kNoCluster || sector <= m_geometry.partitionStart || sector >= volumeEnd || sectors > volumeEnd - sector) {
      return false;
    }
    if (m_app.ReadBytes(m_app.m_devices[m_slot], sector * m_bytesPerSector, out)) return true;
    // A cluster that cannot be read is passed over and counted; a failed run of clusters is read
    // again cluster by cluster, so it is not counted here.
    if (out.size() <= m_clusterBytes) m_app.NoteUnreadableSectors(sector, sectors);
    return false;
  }

  // A known child of `parent` that an orphan folder cluster belongs to: a node recording the full
  // cluster number first; failing that, a deleted folder whose entry kept only the low 16 bits.
  ItemId FindMergeTarget(ItemId parent, std::uint64_t cluster) {
    const std::vector<ItemId>& children = m_app.m_results.Children(parent);
    for (const ItemId child : children) {
      const FolderNode* node = m_app.m_results.Node(child);
      if (node != nullptr && node->item.kind == item_kind::kFolder && node->item.start == cluster && !m_merged.count(child)) {
        return child;
      }
    }
    if (cluster < kLowWordClusters) return kNoItem;
    for (const ItemId child : children) {
      const FolderNode* node = m_app.m_results.Node(child);
      if (node != nullptr && node->item.kind == item_kind::kFolder && node->item.status != item_status::kLive &&
          node->item.start < kLowWordClusters && node->item.start == (cluster & (kLowWordClusters - 1)) &&
          !m_merged.count(child)) {
        return child;
      }
    }
    return kNoItem;
  }

  void OrphanPass() {
    for (std::uint64_t cluster = kFirstDataCluster; cluster < m_dataEnd; ++cluster) {
      if (!m_app.KeepGoing()) return;
      SpendWork();
      if (!IsCandidate(cluster)) continue;
      const ByteSpan probe = ProbeData(cluster);
      m_state[cluster] = kStateFolder;
      if (probe.empty()) continue;  // unreadable: skipped
      const ByteSpan head = probe.first(std::min<std::size_t>(probe.size(), m_bytesPerSector));
      const std::uint8_t cls = Classify(head, cluster, true);
      const bool dotFolder = cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot;
      // A folder start whose "." names another cluster was written under another layout (Undelete).
      const std::optional<std::uint64_t> otherDot =
          dotFolder || cluster == m_geometry.rootCluster ? std::nullopt : OtherLayoutDot(head, cluster);
      // A cluster that holds only directory entries is the later part of a lost folder whose first
      // cluster is gone or was found on its own: its entries go below "LOST FILES".
      const bool lostPart = !dotFolder && !otherDot && cluster != m_geometry.rootCluster && LooksLikeFatDirEntries(probe, m_units);
      if (!dotFolder && !otherDot && !lostPart && cluster != m_geometry.rootCluster) continue;
      const ByteSpan whole = WholeCluster(cluster, probe);
      if (whole.empty()) continue;  // unreadable: skipped
      if (lostPart && !LooksLikeFatDirEntries(whole, m_units)) continue;
      if (otherDot) {
        // Its ".." names its parent in the other layout's numbers too: it goes below "LOST FILES".
        m_otherLayoutDots.insert(*otherDot);
        if (!WalkOrphan(cluster, whole, 2, fat_dir_class::kNone, OrphanRecord::kOtherLayout)) return;
        continue;
      }
      if (!WalkOrphan(cluster, whole, dotFolder ? 2 : (lostPart ? FirstWholeRecord(whole) : 0), cls,
                      lostPart && m_seeOtherLayouts ? OrphanRecord::kLostPart : OrphanRecord::kNone)) {
        return;
      }
      // The pass goes on at the very next cluster: an adjacent orphan folder is probed too.
    }
  }

  // The later part of a folder may begin inside a long-name run whose first entries were in the
  // cluster before. A run is known to be whole only when it begins with its last-part flag; a deleted
  // one cannot tell, so its entry is decoded by its short name.
  static std::uint64_t FirstWholeRecord(ByteSpan data) {
    if (Le8(data, fat_dir::kAttributes) != fat_dir::kAttrLongName) return 0;
    const std::uint8_t sequence = Le8(data, fat_dir::kLfnSequence);
    if (sequence != fat_dir::kDeletedMark && (sequence & fat_dir::kLfnLastFlag) != 0) return 0;
    std::uint64_t index = 0;
    while (FitsIn(data.size(), index * kFatDirEntryBytes, kFatDirEntryBytes) &&
           Le8(data, index * kFatDirEntryBytes + fat_dir::kAttributes) == fat_dir::kAttrLongName) {
      ++index;
    }
    return index;
  }

  // A folder written under another layout of the volume (formatted again with another geometry)
  // keeps cluster numbers that name other places under the present one. Evidence of it, in Undelete:
  // - a cluster that begins with a valid "." and ".." pair whose "." names another cluster, while
  //   that cluster does not begin with a "." naming itself (a folder moved within this layout leaves
  //   its new place starting so): returns the cluster the "." names;
  // - a later part of a lost folder (or an old root folder) whose subfolder entries name the "." of
  //   such a folder, or that holds a volume label in use (the root folder of an earlier file system
  //   on this volume, not at the present root), while none of its subfolders' clusters begins with a
  //   "." naming itself under the present layout.
  // Their files are listed, but their data is not read through the present layout.
  std::optional<std::uint64_t> OtherLayoutDot(ByteSpan head, std::uint64_t cluster) {
    if (!m_seeOtherLayouts || head.size() < 2 * kFatDirEntryBytes) return std::nullopt;
    const std::uint64_t named = FatEntryCluster(head.first(kFatDirEntryBytes));
    if (named == cluster || named < kFirstDataCluster) return std::nullopt;
    const std::uint8_t cls = Classify(head, named, true);
    if (cls != fat_dir_class::kFolderStart && cls != fat_dir_class::kFolderInRoot) return std::nullopt;
    if (FolderStartsAt(named)) return std::nullopt;
    return named;
  }

  // True when, under the present layout, `cluster` begins with a "." and ".." pair naming it.
  bool FolderStartsAt(std::uint64_t cluster) {
    if (cluster < kFirstDataCluster || cluster >= m_dataEnd) return false;
    m_check.resize(m_bytesPerSector);
    if (!ReadAt(cluster, m_check)) return false;
    const std::uint8_t cls = Classify(m_check, cluster, true);
    return cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot;
  }

  // What a lost folder part tells about its layout: the clusters its subfolder entries in use name,
  // whether it holds a volume label in use, its files in folder order (deleted ones too: their
  // entries keep where they were written), and some of those whose type their content tells.
  struct LostPart {
    ItemId item = kNoItem;
    std::vector<std::uint64_t> subfolders;
    bool label = false;
    std::vector<FileStart> files;
    std::vector<ContentProbe> typed;
  };

  static LostPart DescribeLostPart(ItemId item, ByteSpan entries) {
    LostPart part;
    part.item = item;
    for (std::uint64_t at = 0; FitsIn(entries.size(), at, kFatDirEntryBytes); at += kFatDirEntryBytes) {
      const ByteSpan entry = entries.subspan(at, kFatDirEntryBytes);
      const std::uint8_t first = Le8(entry, fat_dir::kName);
      const std::uint8_t attributes = Le8(entry, fat_dir::kAttributes);
      if (first == fat_dir::kEndMark) break;
      if (first == '.' || attributes == fat_dir::kAttrLongName) continue;
      const bool deleted = first == fat_dir::kDeletedMark;
      if ((attributes & fat_dir::kAttrVolumeLabel) != 0) {
        part.label = part.label || (!deleted && (attributes & fat_dir::kAttrDirectory) == 0);
      } else if ((attributes & fat_dir::kAttrDirectory) != 0) {
        if (!deleted) part.subfolders.push_back(FatEntryCluster(entry));
      } else if (part.files.size() < kMaxGapFiles) {
        const FileStart file{FatEntryCluster(entry), Le32(entry, fat_dir::kSize)};
        part.files.push_back(file);
        // The short name's extension is all the type needs.
        std::string name = "f." + Cp437ToUtf8(entry.subspan(fat_dir::kExtension, 3));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (part.typed.size() < kMaxContentProbes && file.cluster >= kFirstDataCluster && IsContentCheckable(name)) {
          part.typed.push_back({file.cluster, file.size, std::move(name)});
        }
      }
    }
    return part;
  }

  // Whether the files of known type in a lost part begin with their content under the present
  // layout: how many do, and how many do not.
  std::pair<std::size_t, std::size_t> ContentUnderPresentLayout(const LostPart& part) {
    std::size_t fits = 0;
    std::size_t misfits = 0;
    std::vector<std::uint8_t> head(2 * m_bytesPerSector);
    for (const ContentProbe& probe : part.typed) {
      if (probe.cluster >= m_dataEnd || !ReadAt(probe.cluster, head)) continue;
      const int fit = ContentFits(probe, head);
      fits += fit > 0 ? 1 : 0;
      misfits += fit < 0 ? 1 : 0;
    }
    return {fits, misfits};
  }

  void FlagOtherLayoutFolders() {
    for (const LostPart& part : m_lostParts) {
      bool named = false;
      bool agrees = false;
      for (const std::uint64_t sub : part.subfolders) {
        named = named || m_otherLayoutDots.count(sub) != 0;
        agrees = agrees || FolderStartsAt(sub);
      }
      // Files written one after another under another cluster size: unless their distances or
      // their content agree with the present layout, their clusters are not this one's.
      const GapVotes gaps = VoteClusterSizeByGaps(part.files, m_clusterBytes, m_bytesPerSector);
      bool gapsOther = gaps.other >= 2 && gaps.present == 0;
      agrees = agrees || gaps.present > 0;
      if (gapsOther && !agrees) {
        // A file of another layout may begin, by chance, where a file of its type lies now (a card
        // full of photos): the content agrees only when it fits at least as often as not.
        const auto [fits, misfits] = ContentUnderPresentLayout(part);
        gapsOther = fits == 0 || fits < misfits;
      }
      if (((named || part.label) && !agrees) || (gapsOther && !agrees)) m_otherLayoutFolders.push_back(part.item);
    }
    for (const ItemId item : m_otherLayoutFolders) AddSubtreeFlags(m_app.m_results, item, item_flag::kOtherLayout);
  }

  // What the orphan pass keeps of a rebuilt folder for FlagOtherLayoutFolders.
  enum class OrphanRecord { kNone, kOtherLayout, kLostPart };

  // Rebuilds one orphan folder and walks it; false when a stop was requested.
  bool WalkOrphan(std::uint64_t cluster, ByteSpan probe, std::uint64_t startEntry, std::uint8_t cls,
                  OrphanRecord record = OrphanRecord::kNone) {
    FoundItem dir;
    dir.kind = item_kind::kFolder;
    dir.status = item_status::kDeletedFolder;
    dir.slot = static_cast<std::uint8_t>(m_slot + 1);
    dir.start = cluster;
    dir.size = m_clusterBytes;
    dir.name = "DIR " + std::to_string(cluster);

    // The parent named by "..": cluster 0 there means the root folder.
    ItemId parent = m_folders[0];
    bool parentKnown = false;
    if (cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot) {
      std::uint64_t parentCluster = FatEntryCluster(probe.subspan(kFatDirEntryBytes, kFatDirEntryBytes));
      if (parentCluster == 0) parentCluster = m_geometry.rootCluster;
      if (parentCluster >= kFirstDataCluster && parentCluster < m_units && m_folders[parentCluster] != kNoItem) {
        parent = m_folders[parentCluster];
        parentKnown = true;
      }
    }

    std::vector<std::uint8_t> data(probe.begin(), probe.end());
    ItemId item = kNoItem;
    std::uint64_t walkSize = m_clusterBytes;
    FoundItem folder = dir;
    if (parentKnown) {
      item = FindMergeTarget(parent, cluster);
      if (item != kNoItem) {
        FolderNode* node = m_app.m_results.Node(item);
        node->item.start = cluster;
        m_merged.insert(item);
        folder = node->item;
        walkSize = std::max<std::uint64_t>(node->item.size, m_clusterBytes);
        if (walkSize > m_clusterBytes && walkSize < kMaxMergedFolderBytes) {
          data.resize(RoundUpToClusters(walkSize, m_clusterBytes), 0);
          const std::int64_t rest = m_app.ReadFatChain(m_slot, kChainReadFolder, cluster, m_clusterBytes,
                                                       data.size() - m_clusterBytes,
                                                       std::span<std::uint8_t>(data).subspan(m_clusterBytes));
          data.resize(m_clusterBytes + static_cast<std::size_t>(std::max<std::int64_t>(rest, 0)));
        } else {
          walkSize = m_clusterBytes;
        }
      }
    }
    if (item == kNoItem) {
      item = m_app.AddFoundItem(parent, dir);
      if (item == kNoItem) return true;
    }
    m_folders[cluster] = item;
    folder.item = item;
    folder.start = cluster;
    if (record == OrphanRecord::kOtherLayout) m_otherLayoutFolders.push_back(item);
    // Everything inside a lost folder is lost too: its entries take their kind as their status.
    folder.status = item_status::kDeletedFolder;
    data.resize(std::min<std::size_t>(data.size(), walkSize / kFatDirEntryBytes * kFatDirEntryBytes));
    if (data.size() == m_clusterBytes && m_unformat && (m_table[cluster] & kFat32EntryMask) != 0) {
      // A lost folder whose chain the rebuilt table keeps is read along it.
      if (ReadOrphanChain(cluster, item, data)) {
        if (FolderNode* node = m_app.m_results.Node(item)) node->item.size = data.size();
      }
    } else if (data.size() == m_clusterBytes && ContinueLostFolder(cluster, item, data)) {
      if (FolderNode* node = m_app.m_results.Node(item)) node->item.size = data.size();
    }
    // The whole of a lost part, as far as it was followed, tells its layout.
    if (record == OrphanRecord::kLostPart) m_lostParts.push_back(DescribeLostPart(item, data));
    Push(folder, std::move(data), startEntry);
    return WalkStack();
  }

  // The rest of an orphan folder's chain in the rebuilt table, after its first cluster (in `data`):
  // its clusters become the folder's. True when anything was added.
  bool ReadOrphanChain(std::uint64_t first, ItemId item, std::vector<std::uint8_t>& data) {
    const ChainWalk walk = WalkFatChain(fs_kind::kFat32, m_table, m_units, first, kMaxSubfolderBytes / m_clusterBytes,
                                        [&](std::uint64_t c) {
                                          if (c != first && (m_folders[c] != kNoItem || m_state[c] != kStateFree)) return false;
                                          m_folders[c] = item;
                                          return true;
                                        });
    if (walk.clusters <= 1) return false;
    std::vector<std::uint8_t> rest((walk.clusters - 1) * m_clusterBytes, 0);
    const std::int64_t got = m_app.ReadFatChain(m_slot, kChainReadFolder, first, m_clusterBytes, rest.size(), rest);
    if (got <= 0) return false;
    rest.resize(static_cast<std::size_t>(got) / m_clusterBytes * m_clusterBytes);
    data.insert(data.end(), rest.begin(), rest.end());
    return !rest.empty();
  }

  // A lost folder's chain is gone from the table, but its clusters lie on free clusters after its
  // first, in order, between the data of the files written into it (LostFolderClusters). While its
  // last cluster is full (no end-of-folder entry), the folder goes on at the next such cluster that
  // holds directory entries and is not the start of a folder of its own. True when anything was
  // added to `data`.
  bool ContinueLostFolder(std::uint64_t last, ItemId item, std::vector<std::uint8_t>& data) {
    LostFolderClusters clusters(m_clusterBytes);
    clusters.Accept(ListedFiles(data));
    std::vector<std::uint8_t> head(m_bytesPerSector);
    std::vector<std::uint8_t> next(m_clusterBytes);
    std::vector<ListedFile> files;
    std::uint64_t lookedThrough = 0;
    const auto taken = [&](std::uint64_t c) {
      return m_state[c] != kStateFree || m_folders[c] != kNoItem || c == m_geometry.rootCluster;
    };
    const auto probe = [&](std::uint64_t c, std::vector<ListedFile>& listed) {
      if (!ReadAt(c, head)) return LostClusterProbe::kUnreadable;
      if (std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; })) return LostClusterProbe::kNeverWritten;
      const std::uint8_t cls = Classify(head, c, true);
      if (cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot || !LooksLikeFatDirEntries(head, m_units)) {
        return LostClusterProbe::kOther;
      }
      if (!ReadAt(c, next)) return LostClusterProbe::kUnreadable;
      if (!LooksLikeFatDirEntries(next, m_units)) return LostClusterProbe::kOther;
      listed = ListedFiles(next);
      // A cluster inside a run already looked through cannot do better than the run's first: the
      // run's clusters before it have joined the gap, and no file holds them.
      if (c > lookedThrough && !clusters.Explains(listed) && !HasEndOfFolder(next)) {
        lookedThrough = ExplainWithFollowingClusters(c, clusters, taken, listed);
      }
      return LostClusterProbe::kContinues;
    };
    bool grew = false;
    while (data.size() + m_clusterBytes <= kMaxSubfolderBytes && !HasEndOfFolder(ByteSpan(data).last(m_clusterBytes))) {
      const std::optional<std::uint64_t> found =
          FindLostFolderCluster(fs_kind::kFat32, m_map, m_dataEnd, last, clusters, taken, probe, files);
      if (!found) break;
      last = *found;
      m_state[last] = kStateFolder;
      m_folders[last] = item;
      data.insert(data.end(), next.begin(), next.end());
      clusters.Accept(files);
      grew = true;
    }
    return grew;
  }

  // A folder written in one go (all its files' data first, then the entries) keeps its later clusters
  // side by side after the data of every file they list, so the gap before the first of them is
  // explained only by the files of all of them. When the free clusters right after `first` carry the
  // folder's entries on (up to the one that ends the folder, or to the end of the run of directory
  // clusters) and their files and those of `first` together explain the gap, `listed` becomes those
  // files: `first` then continues the folder, and the clusters after it follow with no gap. Returns
  // the last cluster of the run looked through.
  template <typename Taken>
  std::uint64_t ExplainWithFollowingClusters(std::uint64_t first, const LostFolderClusters& clusters, Taken&& taken,
                                             std::vector<ListedFile>& listed) {
    std::vector<ListedFile> all = listed;
    std::vector<std::uint8_t> cluster(m_clusterBytes);
    std::uint64_t last = first;
    for (std::uint64_t count = 1; count * m_clusterBytes < kMaxSubfolderBytes; ++count) {
      const std::uint64_t next = last + 1;
      if (next >= m_dataEnd || !IsFreeForDeleted(fs_kind::kFat32, m_map, m_units, next) || taken(next) ||
          !ReadAt(next, cluster)) {
        break;
      }
      const std::uint8_t cls = Classify(cluster, next, true);
      if (cls == fat_dir_class::kFolderStart || cls == fat_dir_class::kFolderInRoot || !LooksLikeFatDirEntries(cluster, m_units)) {
        break;
      }
      const std::vector<ListedFile> files = ListedFiles(cluster);
      all.insert(all.end(), files.begin(), files.end());
      last = next;
      if (HasEndOfFolder(cluster)) break;
    }
    if (clusters.Explains(all)) listed = std::move(all);
    return last;
  }

  // The files and subfolders that directory entries list, with where their data lies.
  static std::vector<ListedFile> ListedFiles(ByteSpan entries) {
    std::vector<ListedFile> files;
    for (std::uint64_t at = 0; FitsIn(entries.size(), at, kFatDirEntryBytes); at += kFatDirEntryBytes) {
      const ByteSpan entry = entries.subspan(at, kFatDirEntryBytes);
      const std::uint8_t first = Le8(entry, fat_dir::kName);
      const std::uint8_t attributes = Le8(entry, fat_dir::kAttributes);
      if (first == fat_dir::kEndMark) break;
      if (attributes == fat_dir::kAttrLongName || (attributes & fat_dir::kAttrVolumeLabel) != 0 || first == '.') continue;
      const bool folder = (attributes & fat_dir::kAttrDirectory) != 0;
      files.push_back({FatEntryCluster(entry), folder ? 0 : Le32(entry, fat_dir::kSize), false});
    }
    return files;
  }

  // True when a folder cluster holds the entry that ends its folder (first byte 0x00).
  static bool HasEndOfFolder(ByteSpan cluster) {
    for (std::uint64_t at = 0; FitsIn(cluster.size(), at, kFatDirEntryBytes); at += kFatDirEntryBytes) {
      if (Le8(cluster, at + fat_dir::kName) == fat_dir::kEndMark) return true;
    }
    return false;
  }

  CKorvaneApp& m_app;
  int m_slot;
  const FatGeometry& m_geometry;
  std::vector<std::uint8_t>& m_state;
  std::vector<ItemId>& m_folders;
  const AllocationMap& m_map;
  const std::vector<std::uint32_t>& m_table;
  std::uint64_t m_units = 0;
  std::uint64_t m_dataEnd = 0;
  std::uint64_t m_bytesPerSector = 0;
  std::uint64_t m_clusterBytes = 0;
  bool m_unformat = false;
  bool m_undelete = false;
  bool m_seeOtherLayouts = false;
  std::vector<DirWorkItem> m_stack;
  FoundItem m_entry;
  std::vector<std::uint8_t> m_probe;
  std::vector<std::uint8_t> m_whole;
  std::uint64_t m_probeFirst = 0;
  std::uint64_t m_probeClusters = 0;
  std::unordered_set<ItemId> m_merged;
  std::vector<std::uint8_t> m_check;
  std::vector<std::uint8_t> m_chainHeads;  // Unformat: see MarkChainHeads
  // Undelete: the clusters that the "." of folders written under another layout name, the tree items
  // of those folders, and the lost folder parts that may belong to that layout too.
  std::set<std::uint64_t> m_otherLayoutDots;
  std::vector<ItemId> m_otherLayoutFolders;
  std::vector<LostPart> m_lostParts;
  // The deleted files the walk listed, and the first clusters of the files in use it met.
  std::vector<DeletedFatFile> m_deleted;
  LiveStartLog m_live;
};

}  // namespace

std::int64_t CKorvaneApp::BuildFatFolderTree(int slot, ClusterStateMap& stateMap, ClusterFolderMap& folderMap,
                                             const FoundItem& start) {
  if (slot < 0 || slot >= kSlotCount || !m_partitions[slot] || !m_bootSectors[slot] || !m_devices[slot].IsOpen()) return -1;
  if (start.kind != item_kind::kFolder || start.size == 0 || !m_pAllocationMap) return -1;
  const std::optional<FatGeometry> geometry = FatGeometryOfSlot(*this, slot);
  if (!geometry || geometry->IsExfat() || geometry->bytesPerSector != m_devices[slot].BytesPerSector()) return -1;
  if (stateMap.empty() || folderMap.empty() || start.start >= stateMap.size() || start.start >= folderMap.size()) return -1;
  FatFolderWalker walker(*this, slot, *geometry, stateMap, folderMap);
  const std::int64_t walked = walker.Run(start);
  walker.Settle();
  return walked;
}

}  // namespace korvane
