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
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/drive_row.h"
#include "engine/records.h"
#include "engine/result_tree.h"
#include "engine/scan_params.h"
#include "platform/platform.h"

namespace korvane {

struct DriveLetterInfo;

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

  // ---- Device access ----------------------------------------------------------------------------
  // Reads `length` bytes at an absolute byte position, rounded up to whole sectors on the device and
  // trimmed back; full count or failure. Refused when the range does not lie inside the device.
  [[nodiscard]] bool ReadBounded(std::uint64_t position, const DeviceRecord& device, std::uint8_t* buffer,
                                 std::uint32_t length, std::uint32_t* bytesRead);
  [[nodiscard]] bool ReadBytes(const DeviceRecord& device, std::uint64_t position, std::span<std::uint8_t> out);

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

  // ---- FAT directories, chains and the FAT32 scan (engine/fat_*.cpp) ------------------------------
  // ---- exFAT entry sets and scan (engine/exfat_*.cpp) ---------------------------------------------
  // ---- NTFS records, scan and file data (engine/ntfs_*.cpp) ---------------------------------------
  // ---- Boot-sector validators and the lost-partition search (engine/partition_*.cpp) -------------
  // ---- File data (engine/file_data*.cpp) and the recovery job (engine/recovery_*.cpp) -------------

  // ---- Workers ------------------------------------------------------------------------------------
  // What runs on the worker thread; callable directly (korvane-bench does) as well.
  std::int32_t ScanThreadProc(std::unique_ptr<ScanParams> params);
  std::int32_t PartitionSearchThreadProc(std::vector<DriveRow>* rows, int selectedRow);
  // Start a worker thread (worker state 1 first); false while another worker has not finished.
  bool StartScan(std::unique_ptr<ScanParams> params);
  bool StartPartitionSearch(std::vector<DriveRow>* rows, int selectedRow);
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
  void AddRowForSlot(std::vector<DriveRow>& rows, int slot, std::uint64_t rawSize);
  // Geometry (and optionally length) of an opened device into a record; false when the platform
  // cannot describe it or describes a zero geometry.
  bool QueryDevice(platform::Handle handle, DeviceRecord& record, bool needLength);
  // Drops a slot's device, closing the handle when no other slot shares it.
  void DetachSlotDevice(int slot);
  std::uint8_t ProbeGptPartitionType(int slot, std::uint64_t firstSector);

  bool StartWorker(std::function<std::int32_t()> work);

  platform::Platform* m_platform;
  std::thread m_worker;
  ScanDispatch m_dispatch;
  std::atomic<bool> m_workerFinished{false};
  std::atomic<std::int32_t> m_workerExitCode{0};
  // The path each slot's handle was opened from, so a slot is only reused for the device it holds.
  std::array<std::string, kSlotCount> m_slotPaths{};
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_jobStopRequested{false};
  mutable std::mutex m_stateMutex;  // guards m_strCurrentName and the pause wait
  std::condition_variable m_pauseChanged;
  std::string m_strCurrentName;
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
