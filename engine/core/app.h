// CKorvaneApp: the single owner of the recovery engine's state. It holds the 54 volume slots with their
// open devices, partition entries and boot-sector copies, the current volume and scan mode, the
// parameters of the volume being scanned, and the progress the user interface shows. Every engine
// operation is a method of it, declared here and implemented across engine/ by concern.
//
// Threads: at most one worker runs at a time. The worker state, the progress counters and the
// current name are the only fields the user interface reads while a worker runs; they are atomics
// and a mutex-guarded string. Everything else is touched by one thread at a time: the drive list is
// built on the user-interface thread while no worker runs, and a worker owns the scan parameters
// while it runs.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/boot_copy.h"
#include "engine/core/byte_reader.h"
#include "engine/core/drive_row.h"
#include "engine/core/records.h"
#include "engine/core/result_tree.h"
#include "engine/core/file_data.h"
#include "engine/core/scan_params.h"
#include "platform/platform.h"

namespace korvane {

struct DriveLetterInfo;
// The recovery job and what it is asked to do live above the engine state (engine/recover/); the
// state only keeps the last job for the user interface to read.
class RecoveryJob;
struct RecoveryRequest;
// The rebuilds' sector reader and ranges (engine/core/rebuild_support.h).
class RebuildReader;
struct SectorRange;

// What the last Unformat rebuild took the old volume's geometry from, strongest first, so that the
// user interface can say how sure the result is. kNone while no rebuild has succeeded (any other
// mode, a failed rebuild, a new scan). Set by the rebuild on the scan worker; read by the user
// interface during and after the scan.
enum class RebuildEvidence : std::uint8_t {
  kNone = 0,
  // FAT32: three old folders (each found by its "." and ".." entries) agree on the cluster size and
  // where cluster 2 lies.
  kThreeFolders,
  // FAT32: two old folders agree; nothing else confirms them.
  kTwoFolders,
  // FAT32: one old folder, which the present FAT32 boot sector places exactly at its cluster.
  kFolderAndBootSector,
  // FAT32: one old folder and the old root folder that names it, where the folder puts cluster 2.
  kFolderAndRoot,
  // FAT32: old files whose type their content tells lie where the geometry puts them (one old folder,
  // or none, leaves a few geometries to weigh).
  kFileContent,
  // FAT32: no old folder at all; the present FAT32 boot sector's geometry is taken as the old one
  // (right after a reformat with the same geometry, a guess otherwise). exFAT: the present exFAT boot
  // sector, which nothing found on the disk contradicts.
  kPresentBootSector,
  // exFAT: the old volume's backup boot sector (sector 12), which the new file system left.
  kBackupBootSector,
  // exFAT: geometry rebuilt from the old volume's directory sectors.
  kDirectorySectors,
  // NTFS: the old master file table, found by its records.
  kMftRecords,
};

// How the content at a deleted file's candidate first cluster fits the file (CheckCandidate).
enum class CandidateFit : std::uint8_t {
  kNone,  // it does not
  kWeak,  // only by a signature of one byte, which one cluster in 256 of anything has
  kFits,  // by a real signature, or by the name alone for a type whose content is not checked
};

// Which copy of the old FAT the last FAT32 Unformat rebuild took its table from. The table is
// taken sector by sector: a sector of the first copy when it reads as a table, else the second
// copy's; a sector of neither leaves its entries free, and the files whose chains pass there are
// read as deleted files are. kNone while no FAT32 rebuild has succeeded.
enum class RebuildFatCopy : std::uint8_t {
  kNone = 0,
  kFirst,    // every sector taken from the first copy (or the only one)
  kSecond,   // every sector taken from the second copy
  kBoth,     // some sectors from each
  kNeither,  // no copy was found or none reads as a table: every chain is read as a deleted file's
};

class CKorvaneApp {
 public:
  explicit CKorvaneApp(platform::Platform& platform);
  ~CKorvaneApp();
  CKorvaneApp(const CKorvaneApp&) = delete;
  CKorvaneApp& operator=(const CKorvaneApp&) = delete;

  platform::Platform& Platform() { return *m_platform; }

  // ---- Life cycle --------------------------------------------------------------------------------
  // Empties every slot without closing anything (first initialisation) and clears the parameters.
  void ResetEngine();
  // Closes every distinct handle once, frees the slot buffers, the map and the current volume.
  void Shutdown();
  // Closes every distinct open handle once and frees the per-slot entries and boot-sector copies.
  void ReleaseSlots();

  // ---- Worker control (shared with the user interface) -------------------------------------------
  // The engine's one "keep going?" check: blocks while paused, false once a stop is requested.
  bool KeepGoing();
  void RequestStop();
  // The recovery job's stop check: the job does not run under the worker state, it has its own flag.
  bool KeepGoingForJob() const { return !m_jobStopRequested.load(std::memory_order_relaxed); }
  void RequestJobStop(bool stop = true) { m_jobStopRequested = stop; }
  void SetPaused(bool paused);
  bool IsPaused() const { return m_paused.load(); }
  void SetCurrentName(std::string name);
  std::string CurrentName() const;
  // Why the last scan or partition search failed, in a sentence a user can act on ("the boot sector
  // of the volume cannot be read"); empty when it did not fail. The step that fails says why, and the
  // first reason of a run stands: a caller further out does not replace it with a vaguer one. The
  // workers clear it when they start.
  void ReportFailure(std::string reason);
  std::string FailureReason() const;
  void ClearFailure();

  // ---- Device access ----------------------------------------------------------------------------
  // Reads `length` bytes at an absolute byte position, rounded up to whole sectors on the device and
  // trimmed back; full count or failure. Refused when the range does not lie inside the device.
  [[nodiscard]] bool ReadBounded(std::uint64_t position, const DeviceRecord& device, std::uint8_t* buffer,
                                 std::uint32_t length, std::uint32_t* bytesRead);
  [[nodiscard]] bool ReadBytes(const DeviceRecord& device, std::uint64_t position, std::span<std::uint8_t> out);
  // Reads `out` as ReadBytes does; where the device cannot give it, again in pieces of 64 KiB and
  // then sector by sector, leaving zeros for each sector that still cannot be read and telling
  // `unreadable` (when given) where that sector lies (absolute byte position, bytes). The count of
  // bytes left as zeros. For data on a failing disk, whose good sectors are worth having.
  std::uint64_t ReadBytesOrZeros(const DeviceRecord& device, std::uint64_t position, std::span<std::uint8_t> out,
                                 const std::function<void(std::uint64_t, std::uint64_t)>& unreadable = {});

  // ---- Parameters -------------------------------------------------------------------------------
  void ResetVolumeParams();
  std::int64_t SaveVolumeParams(FsParams* record);
  std::int64_t ApplyVolumeParams(FsParams record);

  // ---- Volume probing ---------------------------------------------------------------------------
  std::int32_t ProbeVolumeKind(int slot, std::uint64_t* sectorCount);
  std::int32_t RegisterPartition(int slot, PartitionEntry entry);
  std::int32_t IsExfatBootSector(int slot, std::uint64_t sector, std::uint8_t* output512);
  int CacheRawBootSector(int slot, std::uint64_t sector);
  int CacheFat16BootSector(int slot, std::uint64_t sector);
  int CacheFat32BootSector(int slot, std::uint64_t sector);
  int CacheExfatBootSector(int slot, std::uint64_t sector);
  int CacheNtfsBootSector(int slot, std::uint64_t sector);
  // Reads the first 512 bytes of the given sector of a slot's device.
  [[nodiscard]] bool ReadBootSector(int slot, std::uint64_t sector, std::array<std::uint8_t, kBootSectorBytes>& out);
  // The boot sector that the volume of `kind` starting at `sector` of a slot's device is read by: its
  // main copy, or for FAT32 and exFAT the backup where only that one is sound (ChooseBootCopy; a main
  // copy that cannot be read counts as one that fails `acceptable`). Its first 512 bytes into `out`;
  // false when no copy passes `acceptable`.
  [[nodiscard]] bool ReadChosenBootSector(int slot, std::uint64_t sector, FsKind kind, const BootCopyTest& acceptable,
                                          BootSectorCache& out);

  // ---- Drive enumeration ------------------------------------------------------------------------
  std::int32_t EnumerateDrives(std::vector<DriveRow>& rows);
  std::int32_t AddStandaloneVolume(std::vector<DriveRow>& rows, int slot);

  // ---- Result tree ------------------------------------------------------------------------------
  // Adds a found item under a parent: a file joins the parent's file list (the result is the parent),
  // anything else becomes a new tree item (the result is that item). kNoItem when the parent is gone.
  // Counts the item and makes its name the current one.
  ItemId AddFoundItem(ItemId parent, const FoundItem& item);
  // Empties the tree and makes its top item (kind 7), under which a scan puts the volume root.
  ItemId MakeTopItem(const std::string& name);
  // Shows an already-built folder subtree a second time under another parent. Files are shared;
  // the copies have check bits of their own. Cycles and folders already shown are passed over.
  void CopyFolderSubtree(ItemId source, ItemId destination);
  // Releases an item's files, check bits and saved parameters; deletes the item when asked.
  void ReleaseResultNode(ItemId item, bool deleteItem);
  // Releases and deletes everything below an item; the item itself stays.
  void ReleaseResultSubtree(ItemId item);
  ResultTree& Results() { return m_results; }

  // The top item of the result tree (kind 7), or kNoItem before the results page made it.
  ItemId TopItem() const;
  // Fills the root item of the volume in a slot: name "ROOT", its kind, first cluster and size.
  std::int32_t MakeRootEntry(int slot, FoundItem* root);

  // ---- Scanners (each adds what it finds under root.item) -----------------------------------------
  std::int64_t ScanFat32Volume(int slot, FoundItem root);
  std::int64_t ScanFat32Unformatted(FoundItem root);
  std::int64_t ScanExfatVolume(int slot, FoundItem root);
  std::int64_t ScanExfatUnformatted(FoundItem root);
  std::int64_t ScanNtfsVolume(int slot, FoundItem root);
  std::int64_t ScanNtfsUnformatted(FoundItem root);
  std::int64_t RebuildGeometry(const FormatOptions* options, int slot);
  std::int64_t DeepScan(int slot, std::uint64_t startSector, std::uint64_t endSector, FoundItem root);
  std::int64_t MountFoundVolume();
  // Searches a whole disk for lost partitions and appends one row per volume found; the number of
  // rows added, or -1.
  std::int32_t SearchLostPartitions(std::vector<DriveRow>& rows, VolumeRecord disk);

  // The scanners the scan worker dispatches to, by mode and kind. They are the methods above; tests
  // put recording fakes in their place.
  struct ScanDispatch {
    std::function<std::int64_t(int, FoundItem)> fat32Volume, exfatVolume, ntfsVolume;
    std::function<std::int64_t(FoundItem)> fat32Unformatted, exfatUnformatted, ntfsUnformatted;
    std::function<std::int64_t(const FormatOptions*, int)> rebuildGeometry;
    std::function<std::int64_t(int, std::uint64_t, std::uint64_t, FoundItem)> deepScan;
    std::function<std::int64_t()> mountFoundVolume;
  };
  ScanDispatch& Dispatch() { return m_dispatch; }

  // ---- FAT directories, chains and the FAT32 scan (engine/fat/) ------------------------------
  // (Geometry and the pure chain helpers: engine/clusters/fat_chain.h, FatGeometryOfSlot among them.)
  // Loads FAT copy `copy` (0 = first) of the FAT32 or exFAT volume in `slot` into the engine's map
  // (m_pAllocationMap->fatEntries, in large reads) and sets m_nMapBytes and m_nUnitCount: the
  // cluster numbers that exist, never more than the map holds. The slot need not be current yet.
  // 0, or -1 with the map freed (invalid geometry, read failure).
  std::int64_t LoadFatAllocationMap(int slot, std::uint32_t copy);
  // The table entry of `cluster` in FAT copy `copy`: from the map when the slot is the current volume
  // and the map is loaded, else from the disk. FAT32: the entry with its top four bits masked off
  // (0 included). exFAT: the entry, or cluster + 1 for an entry 0. kNoCluster when the slot is not a
  // FAT32/exFAT volume with a valid geometry, the cluster is outside [2, unit count) (the map's or
  // the table's entries, whichever bounds it), the copy does not exist, or the read fails.
  std::uint64_t NextCluster(int slot, std::uint32_t copy, std::uint64_t cluster);
  // Absolute first sector of a cluster. With the Unformat override (current volume, Unformat mode,
  // m_nUnformatKind the volume's kind) the rebuilt m_nDataStart and m_nSectorsPerCluster are used.
  // kNoCluster for a cluster below 2, a slot without a valid geometry, or an overflow; callers still
  // check the sector against the volume.
  std::uint64_t Fat32ClusterToSector(int slot, std::uint64_t cluster);
  std::uint64_t ExfatClusterToSector(int slot, std::uint64_t cluster);
  // Copies `length` bytes of a cluster chain, from byte `offset` of the chain, into `destination`
  // (which must hold `length` bytes; nothing beyond it is written). Variant kChainReadFolder may span
  // clusters; kChainReadFile reads within the first cluster only. Contiguous clusters are read in one
  // request. Returns the bytes placed, or -1:
  //   - -1 for length 0, a closed device, a sector size that differs from the device's, another
  //     variant, a bad-cluster mark (even after data was placed), a sector outside the volume, or a
  //     failed read;
  //   - a short count when the chain ends first: an end mark, or a broken chain (a revisited cluster,
  //     a link outside [2, unit count)); a broken chain with nothing placed yet gives -1.
  //   - FAT32 entry 0 (broken at a free cluster): continues at the next free cluster after it, or -1.
  std::int64_t ReadFatChain(int slot, int variant, std::uint64_t firstCluster, std::uint64_t offset,
                            std::uint64_t length, std::span<std::uint8_t> destination);
  std::int64_t ReadExfatChain(int slot, int variant, std::uint64_t firstCluster, std::uint64_t offset,
                              std::uint64_t length, std::span<std::uint8_t> destination);
  // Per-scan tables of the folder walkers, one entry per cluster number: the cluster's state (0 not
  // seen or walked, 1 folder being walked or probed, 2 live file) and the tree item of the folder
  // that owns it (entry 0: "LOST FILES").
  using ClusterStateMap = std::vector<std::uint8_t>;
  static constexpr std::uint8_t kClusterLiveFile = 2;  // the ClusterStateMap value of a live file's cluster
  using ClusterFolderMap = std::vector<ItemId>;
  // The FAT32 folder walk from `start` (a folder item whose `item` is its tree item), then the orphan
  // pass. Both maps have m_nUnitCount entries. 0 when the walk ended or was stopped; -1 when it
  // could not start.
  std::int64_t BuildFatFolderTree(int slot, ClusterStateMap& stateMap, ClusterFolderMap& folderMap,
                                  const FoundItem& start);
  // ---- exFAT entry sets and scan (engine/exfat/) ---------------------------------------------
  // (The entry-set decoder and the grammar check: engine/exfat/exfat_entry_set.h.)
  // The exFAT folder walk from `start` (a folder item whose `item` is its tree item and whose `slot`
  // is the volume's), then the orphan pass that rebuilds lost folder clusters as "DIR %u". `stateMap`
  // and `folderMap` have m_nUnitCount entries; folderMap[0] is "LOST FILES". 0 when the walk ended or
  // was stopped; -1 when it could not start.
  std::int64_t BuildExfatFolderTree(std::vector<std::uint8_t>& stateMap, std::vector<ItemId>& folderMap,
                                    const FoundItem& start);
  // Copies destination.size() bytes of an exFAT file's or folder's data, from byte `offset`: from
  // consecutive clusters when the item's flags say NoFatChain (its table entries are not a chain),
  // else along its chain (ReadExfatChain). The bytes placed (short when the data ends first: the
  // volume's end, the last cluster, the chain's end), or -1.
  std::int64_t ReadExfatExtent(int slot, const FoundItem& item, std::uint64_t offset, std::span<std::uint8_t> destination);
  // ---- NTFS records, scan and file data (engine/ntfs/) ---------------------------------------
  // (Record, attribute and run-list decoding: engine/ntfs/ntfs_record.h; reads through the MFT's sector
  // map: engine/ntfs/ntfs_mft.h; the copy of one record's data: engine/ntfs/ntfs_file_data.h.)
  // The state of one MFT scan (placement table, records read ahead), private to engine/ntfs/ntfs_scan.cpp.
  struct MftScanState;
  // Places record n and, first, the folders above it: the tree item under which n's children go.
  // The top item for a record that cannot be read or named, or whose parent chain comes back to a
  // record being placed. A record whose parent is gone (unreadable, no folder, or its record taken
  // by another file since: the sequence numbers differ) goes below "LOST FILES", into "DIR %u" named
  // after the parent's record. Iterative: a chain of any depth needs no stack.
  ItemId PlaceMftRecord(MftScanState& scan, std::uint64_t record);
  // Absolute device sector of a cluster of the NTFS volume in a slot; all ones for a slot without a
  // usable geometry or a cluster beyond 64 bits.
  std::uint64_t NtfsClusterToSector(int slot, std::uint64_t lcn) const;
  // Copy a found NTFS file's first $DATA as its MFT record describes it now (in every piece its
  // attribute list names): writers into a sink, readers into memory or a sector list. The plain members serve Undelete and Recover Partition,
  // the Unformatted ones Unformat and Recover Partition. Compressed or encrypted data is copied as
  // stored (the scan flags such items kStoredTransformed).
  FileDataResult WriteNtfsFile(ByteSink& output, const FoundItem& item);
  FileDataResult WriteNtfsFileUnformatted(ByteSink& output, const FoundItem& item);
  FileDataResult ReadNtfsFile(FileDataTarget target, const FoundItem& item);
  FileDataResult ReadNtfsFileUnformatted(FileDataTarget target, const FoundItem& item);
  // ---- Boot-sector validators and the lost-partition search (engine/volumes/) -------------
  // The boot-sector tests of engine/volumes/boot_sector_check.h in their device form: given an empty image
  // they read the sector at the entry's first sector and, when that fails, the kind's backup boot
  // sector (FAT32 +6, exFAT +12, NTFS the last sector of the entry's extent). 1 pass, 0 refused.
  int CheckFat32BootSector(const DeviceRecord& device, PartitionEntry* entry, BpbCopy* bpb,
                           std::uint16_t bytesPerSector, std::span<const std::uint8_t> sectorImage = {});
  int CheckNtfsBootSector(const DeviceRecord& device, PartitionEntry* entry, BpbCopy* bpb,
                          std::uint16_t bytesPerSector, std::span<const std::uint8_t> sectorImage = {});
  int CheckExfatBootSector(const DeviceRecord& device, PartitionEntry* entry, BpbCopy* bpb,
                           std::uint16_t bytesPerSector, std::span<const std::uint8_t> sectorImage = {});
  // Sectors the running or last scan or partition search could not read and passed over (the
  // scan goes on without them); the workers clear it when they start.
  std::atomic<std::uint64_t> m_nUnreadableSectors{0};
  // Notes that the absolute sectors [first, first + count) of the scanned device could not be read
  // and were passed over, in m_nUnreadableSectors. A sector counts once however often a scan's
  // phases try it (the Unformat rebuild and the scan after it read much the same sectors).
  void NoteUnreadableSectors(std::uint64_t first, std::uint64_t count);
  // Empties the count and the sectors noted; the workers call it when they start.
  void ClearUnreadableSectors();
  // ---- File data and the recovery job (engine/recover/) -------------
  // FAT32 and exFAT file data (engine/recover/fat_file_data.cpp): writers into a sink, readers into memory or
  // a sector list. The plain members serve Undelete and Recover Partition, the Unformatted ones
  // (which refuse any mode but Unformat and Recover Partition) Unformat. A live file follows its
  // chain, a deleted one takes the free clusters after its first, an exFAT NoFatChain file is
  // contiguous; a link outside [2, unit count) ends the copy as kBrokenChain with what came before.
  // exFAT bytes past ValidDataLength are zeros. A deleted FAT32 file recorded below cluster 0x10000
  // is taken from the first of r, r + 0x10000, ... that is free and whose content fits; the writer
  // puts each further fitting candidate k into `candidates` (when given) as "Candidate(k)" + name.
  FileDataResult WriteFat32File(ByteSink& output, const TargetFolder* candidates, const FoundItem& item);
  FileDataResult WriteFat32FileUnformatted(ByteSink& output, const TargetFolder* candidates, const FoundItem& item);
  FileDataResult WriteExfatFile(ByteSink& output, const FoundItem& item);
  FileDataResult WriteExfatFileUnformatted(ByteSink& output, const FoundItem& item);
  FileDataResult ReadFat32File(FileDataTarget target, const FoundItem& item);
  FileDataResult ReadFat32FileUnformatted(FileDataTarget target, const FoundItem& item);
  FileDataResult ReadExfatFile(FileDataTarget target, const FoundItem& item);
  FileDataResult ReadExfatFileUnformatted(FileDataTarget target, const FoundItem& item);
  // Hears of each file that a writer puts beside the one it was asked for (the FAT32 writer's
  // further start-cluster candidates), once it has its final name in the receiving folder: the job
  // lists it in its report. Set by the recovery job while a writer runs, empty otherwise.
  std::function<void(const std::string& name, const FileDataResult& written)> m_sideFileWritten;
  // The writer of each scan mode and file system, as the recovery job dispatches to them.
  struct FileWriters {
    FileWriter fat32, fat32Unformatted, exfat, exfatUnformatted, ntfs, ntfsUnformatted, carved, foundVolume;
  };
  FileWriters& Writers() { return m_writers; }
  const FileWriters& Writers() const { return m_writers; }
  // Starting at the folder an item lies in, finds the partition root above it and makes its saved
  // parameters current; -1 when there is none.
  std::int64_t ApplyPartitionParamsOfItem(const FoundItem& item);
  // True when writing into the target folder could change the bytes of the current volume (its
  // file system lies on that volume's partition or disk, on a loop device of the scanned image, on
  // a file stored there): recovering there could overwrite the very data being recovered, so the
  // target is refused. Before a volume is chosen, every open device counts.
  bool TargetOnScannedDevice(const TargetFolder& target);

  // ---- Deep scan and carved file data (engine/carve/) ---
  // (DeepScan is declared with the scanners: it lists files found by content in the free units of a
  // volume or a lost region under "RAW FILES"-style type folders, one per full type code, named
  // "<first sector>.<ext>"; 0 when the range was scanned or the scan was stopped, -1 when refused or a
  // map cannot be read. Unit geometry, maps and the shared free-unit walk: engine/carve/deep_scan_units.h.)
  // A carved file's data, read by the same unit rule the scan measured it by: a writer into a sink, a
  // reader into memory or a sector list. kRefused for an item of another volume or mode, a volume
  // without its map, or a file that does not lie inside its volume; kBrokenChain when the free units
  // end before the file does.
  FileDataResult WriteCarvedFile(ByteSink& output, const FoundItem& item);
  FileDataResult ReadCarvedFile(FileDataTarget target, const FoundItem& item);
  // The mount of a volume that the deep scan of a lost region finds (Recover Partition): with
  // m_pVolume describing the volume, attaches it under `root` as its file-system root (kind 10) or its
  // free space (kind 11) and scans it. The found-volume mounting sets it; until then the roots are
  // added and nothing is scanned.
  std::function<std::int64_t(ItemId root, std::uint8_t kind)> m_attachFoundVolume =
      [](ItemId, std::uint8_t) { return std::int64_t{0}; };

  // ---- Unformat rebuilds (engine/{fat,exfat,ntfs}/*_rebuild.cpp) ---
  // Each finds the geometry of the volume that a later format replaced, loads its table into the
  // map and sets the current parameters; on success the mounted slot holds the rebuilt volume and is
  // current (exFAT may adopt the volume's own boot sector instead). 0, or -1.
  std::int64_t RebuildFat32Geometry(int slot);
  std::int64_t RebuildExfatGeometry(int slot);
  std::int64_t RebuildNtfsGeometry(const FormatOptions* options, int slot);
  // After a FAT32 or exFAT Unformat scan under `top`: a layout the rebuild could only guess (the map
  // says it is unproven) is confirmed when the old files whose type their first bytes tell begin
  // where it puts them; otherwise it stays unproven and no file is read through it.
  void ConfirmUnformatLayout(ItemId top);
  // The sectors that the format of the file system now on the volume wrote over the old one, absolute,
  // from its boot sector `boot` (kind `kind`, volume of `sectors` sectors from `first`):
  //   FAT32: everything before its data area, and its root folder's first cluster;
  //   exFAT: everything before its cluster heap (its format zeroes that), and the allocation bitmap,
  //     up-case table and root folder that its root folder's first sector names (the root folder's
  //     first cluster when it names none);
  //   NTFS: its boot sector and the backup at the volume's end, its first 64 MFT sectors, and every
  //     run of every attribute of its system files (records 0 to 26: the MFT and its mirror, the log,
  //     the bitmap, the up-case table, the root folder's index ...).
  // Nothing for another kind. Ranges are clipped to the volume; a field that does not hold together
  // gives no range for what it describes.
  // (engine/volumes/unformat_rebuild.cpp, which knows every file system's format.)
  std::vector<SectorRange> PresentFormatWrites(RebuildReader& reader, FsKind kind, ByteSpan boot, std::uint64_t first,
                                               std::uint64_t sectors);
  // What the last successful rebuild stood on (see RebuildEvidence); kNone after a failure and
  // whenever the current parameters are reset.
  std::atomic<RebuildEvidence> m_nRebuildEvidence{RebuildEvidence::kNone};
  // FAT32: which copy of the old FAT the rebuilt table came from (see RebuildFatCopy); reset with
  // the evidence.
  std::atomic<RebuildFatCopy> m_nRebuildFatCopy{RebuildFatCopy::kNone};

  // ---- NTFS rebuild and found-volume mounting (engine/ntfs/ntfs_rebuild.cpp, engine/volumes/volume_mount.cpp) ---
  // (RebuildNtfsGeometry is declared with the Unformat rebuilds: it takes the old MFT's first sector
  // from what most of the surviving records' numbers say; follows the old record 0's runs (or its
  // mirror's copy) where that survived, else finds the table's pieces by their records' numbers in
  // sweeps over the volume; learns the cluster size from record 0, else from what most of the old
  // files' data attributes say (the user's value settling a tie or replacing a value the files'
  // sizes contradict); and leaves the table's sector map. A failure says why through
  // ReportFailure.)
  // (MountFoundVolume is declared with the scanners: in Recover Partition it mounts m_pVolume in the
  // mounted slot under the file-system root "NTFS", "EXFAT" or "FAT32" and the "RAW" root, or a whole
  // disk or lost region under "RAW" alone, each root with its saved parameters. An empty volume is
  // refused; a file-system scan or deep scan that fails fails the mount (with a reason), after both
  // roots were attached.)
  // Makes m_pVolume the mounted slot's volume (its boot-sector image made afresh) and scans it under
  // `parent` (kNoItem: the top item): kind 10 adds the volume's root entry and runs its file-system
  // scan, kind 11 adds "RAW FILES" and runs the deep scan over the whole volume. 0, or -1 outside
  // Recover Partition, for an empty volume, when an item cannot be added or when the scan failed.
  // (A volume the deep scan of a lost region meets is attached through m_attachFoundVolume, whose
  // failure is not the run's.)
  std::int64_t AttachVolumeToTree(ItemId parent, std::uint8_t rootKind);
  // A found file of Recover Partition to its writer or reader, after its root's saved parameters
  // were made current: carved files to the carved-file data, others by the volume's kind. kRefused
  // for an item that is not the mounted slot's, outside Recover Partition, or on a lost region.
  FileDataResult WriteFoundVolumeFile(ByteSink& output, const TargetFolder* folder, const FoundItem& item);
  FileDataResult ReadFoundVolumeFile(FileDataTarget target, const FoundItem& item);
  // A found file of the current scan into memory or a sector list, through the reader of the scan's
  // mode and file system (engine/recover/file_data_family.h: the recovery job's writers follow the
  // same choice). In Recover Partition the caller first makes the partition of the item current
  // (ApplyPartitionParamsOfItem). kRefused when no reader serves the mode and file system.
  FileDataResult ReadFoundFile(FileDataTarget target, const FoundItem& item);

  // ---- Content identification (engine/carve/content_identification.cpp) -------------------------------
  // Recognises a buffer the deep scan has read: all ones when the slot is not the current volume,
  // else the recognition's result (the walker's continuation for walked formats, 0 when final).
  std::uint64_t IdentifyBufferType(int slot, std::span<const std::uint8_t> ident,
                                   std::optional<std::span<const std::uint8_t>> second, std::uint64_t& type,
                                   std::uint64_t& size);
  // Reads the two sectors at a cluster (or a sector) of a volume and recognises them: 0, or all ones
  // when the geometry is refused or the sectors cannot be read.
  std::uint64_t IdentifyClusterType(int slot, std::uint64_t number, bool isCluster, std::uint64_t& type,
                                    std::uint64_t& size);
  // 1 when a deleted file's content really starts at its first-cluster field, else 0.
  int VerifyCandidate(FoundItem item);
  // The same check, telling a fit by a signature too short to be evidence (one byte) from a real one.
  CandidateFit CheckCandidate(FoundItem item);
  // What the content at a deleted file's first cluster says of its start: there (it fits the file
  // by a real signature), gone (it does not fit), or not known (a type whose content is not
  // checked, a one-byte signature, a cluster that cannot be read).
  StartEvidence CheckStartEvidence(const FoundItem& item);

  // ---- Workers ------------------------------------------------------------------------------------
  // What runs on the worker thread; callable directly (korvane-bench does) as well. Both clear the
  // failure reason and the unreadable-sector count when they start.
  // The scan worker answers 0 when the scan ran (or the user stopped it), -1 when it failed: no
  // volume, a mode and file system without a scanner, a closed device, a failed rebuild, a scanner
  // that could not run, or an Unformat scan that found nothing. FailureReason() then says why; it is
  // empty after a success.
  std::int32_t ScanThreadProc(std::unique_ptr<ScanParams> params);
  // The number of rows the partition search added, or -1 (with a reason) when there is no disk to
  // search or it could not be searched.
  std::int32_t PartitionSearchThreadProc(std::vector<DriveRow>* rows, int selectedRow);
  // The recovery worker: recovers the request's search hits, or the checked tree below its folder,
  // with `job`, then sets the worker state to 2 as the other workers do. The job's own stop flag
  // (RequestJobStop) ends it before the next file, or inside a file between two reads. 0; -1 for a
  // request without a target folder.
  std::int32_t RecoverThreadProc(RecoveryJob& job, const RecoveryRequest& request);
  // Start a worker thread (worker state 1 first); false while another worker has not finished.
  bool StartScan(std::unique_ptr<ScanParams> params);
  bool StartPartitionSearch(std::vector<DriveRow>* rows, int selectedRow);
  // Starts the recovery worker with a new job (the stop flag cleared first); false while another
  // worker has not finished, or for a request without a target folder or a prompter. The prompter
  // must answer without waiting for the thread that joins the worker.
  bool StartRecovery(RecoveryRequest request);
  // The job of the last StartRecovery: its counters may be read while the worker runs, its report
  // once the worker has finished; null before the first recovery.
  const RecoveryJob* Recovery() const { return m_recovery.get(); }
  // True once the worker's procedure has returned; its exit code is then valid.
  bool WorkerFinished() const { return m_workerFinished.load(); }
  std::int32_t WorkerExitCode() const { return m_workerExitCode.load(); }
  void JoinWorker();

  // ---- Engine state: slots ----------------------------------------------------------------------
  std::uint8_t m_nPartitionSlots = 0;
  std::array<DeviceRecord, kSlotCount> m_devices{};
  std::array<std::unique_ptr<PartitionEntry>, kSlotCount> m_partitions{};
  std::array<std::unique_ptr<BootSectorCache>, kSlotCount> m_bootSectors{};

  // ---- Engine state: the current volume (its FsParams) -------------------------------------------
  std::uint64_t m_nMapBytes = 0;
  std::atomic<std::uint64_t> m_nUnitCount{0};
  std::uint8_t m_nCurrentVolume = kNoVolume;  // slot + 1; 54 = the mounted slot
  std::uint8_t m_nScanMode = scan_mode::kNone;
  std::atomic<std::uint8_t> m_nWorkerState{worker_state::kIdle};
  std::atomic<std::uint64_t> m_nFoundCount{0};
  std::atomic<std::uint64_t> m_nWorkLeft{0};
  FsKind m_nUnformatKind = 0;
  std::uint32_t m_nSectorsPerCluster = 0;
  std::uint64_t m_nBytesPerSector = 0;
  std::uint64_t m_nDataStart = 0;
  std::unique_ptr<VolumeRecord> m_pVolume;
  std::shared_ptr<AllocationMap> m_pAllocationMap;
  ResultTree m_results;

 private:
  void AddDiskPartitions(const std::vector<platform::LayoutEntry>& layout, int diskSlot,
                         std::vector<DriveRow>& rows, std::vector<DriveLetterInfo>& letters);
  // `partitionNumber`: the volume's entry in its disk's partition table; 0 for a standalone volume.
  void AddRowForSlot(std::vector<DriveRow>& rows, int slot, std::uint64_t rawSize, std::uint32_t partitionNumber);
  // Says in the row where its bytes lie (the device or image, the partition): `length` bytes from
  // byte `firstByte` of the device behind `handle`. Keeps what the row says already when the
  // platform cannot tell.
  void DescribeRowLocation(DriveRow& row, platform::Handle handle, std::uint64_t firstByte, std::uint64_t length,
                           std::uint32_t partitionNumber);
  // Geometry (and optionally length) of an opened device into a record; false when the platform
  // cannot describe it or describes a zero geometry.
  bool QueryDevice(platform::Handle handle, DeviceRecord& record, bool needLength);
  // Drops a slot's device, closing the handle when no other slot shares it.
  void DetachSlotDevice(int slot);
  std::uint8_t ProbeGptPartitionType(int slot, std::uint64_t firstSector);
  // True when the volume at `firstSector` of a slot's device, whose main boot sector is not NTFS's,
  // keeps a sound exFAT backup boot region (a partition of type 0x07 whose exFAT boot sector is gone).
  bool SoundExfatBackupStands(int slot, std::uint64_t firstSector);

  bool StartWorker(std::function<std::int32_t()> work);

  platform::Platform* m_platform;
  std::thread m_worker;
  // Shared, so that the state can hold the job without knowing its definition.
  std::shared_ptr<RecoveryJob> m_recovery;
  ScanDispatch m_dispatch;
  FileWriters m_writers;
  std::atomic<bool> m_workerFinished{false};
  std::atomic<std::int32_t> m_workerExitCode{0};
  // The path each slot's handle was opened from, so a slot is only reused for the device it holds.
  std::array<std::string, kSlotCount> m_slotPaths{};
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_jobStopRequested{false};
  mutable std::mutex m_stateMutex;  // guards m_strCurrentName, m_strFailure and the pause wait
  std::condition_variable m_pauseChanged;
  std::string m_strCurrentName;
  std::string m_strFailure;
  // The unreadable sectors noted, as disjoint ranges first -> end; written by the worker only.
  std::map<std::uint64_t, std::uint64_t> m_unreadableRanges;
};

// Checks that a position lies below a device's limit; reads are positioned (pread), so there is no
// file pointer to move. Returns the position, or -1 for a missing handle or position or one at or
// past the limit.
std::int64_t SeekBounded(platform::Handle handle, std::uint64_t limit, const std::uint64_t* position);

// Utilities shared across the engine.
std::uint64_t NtfsFileRecordSize(const std::uint8_t* bootSector);
std::int32_t FileTimeToDate(std::uint64_t fileTime, FoundItem* item);
std::uint8_t DriveIndexFromPath(const char* path, char* output4);
std::int32_t FormatSize(std::uint64_t bytes, std::string* output);
std::string FormatSize(std::uint64_t bytes);

}  // namespace korvane
