// Turning a found file back into bytes. Every file system's writer and reader produces the file as
// a sequence of device byte runs and holes; FileDataOutput turns that sequence into what the caller
// asked for: bytes written to an output file, bytes copied into memory, or the absolute device
// sector of every sector of the file (for the hex view).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/cluster_claims.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;
class TargetFolder;

// A sector-list entry for a part of the file that has no sectors on disk (a sparse hole, the zeros
// past an exFAT file's valid length): the hex view shows zeros for it.
inline constexpr std::uint64_t kHoleSector = ~std::uint64_t{0};

enum class FileDataError {
  kNone,
  kRefused,      // the item does not belong here: wrong volume, not a file, no map, out of range
  kReadFailed,   // the device could not be read
  kWriteFailed,  // the output could not be written
  kNoSpace,      // the output's disk is full
  kBrokenChain,  // the file's clusters or runs end before its size
  kPastDeviceEnd,  // the file runs past the end of the device (a volume cut short by it); the bytes
                   // before the end were produced
  kOtherLayout,  // the file lies in a folder written under an earlier layout of the volume (formatted
                 // again with another geometry): its cluster numbers name other places now
  kUnprovenLayout,  // Unformat: nothing confirms the layout the old volume was rebuilt with, so the
                    // file's cluster numbers may name other places
  kOverwritten,  // a deleted file some of whose clusters another file or folder holds now, or that the
                 // present format wrote over: the rest was produced, zeros where its bytes are gone
  kStopped,      // the job was asked to stop
  // The target folder's own reasons, for the recovery job's report:
  kNameTaken,    // another file or folder holds the name in the target folder
  kNameRefused,  // the target's file system does not allow the name (exFAT and FAT32 refuse : * ? and more)
  kNoFolder,     // the folder that would hold the file could not be created in the target
  kNotWritable,  // the target folder (or the one that would hold the new folder) exists but may not be
                 // written: a read-only file system, no write permission
};

// The error a failed write or file creation gives by its errno: kNoSpace when the target is full (or
// the user's quota is), else kWriteFailed.
FileDataError WriteErrorOf(int error);
// The error creating a file or folder in an existing folder gives by its errno: kNotWritable when the
// folder may not be written (EACCES, EPERM, EROFS), else as WriteErrorOf.
FileDataError CreateErrorOf(int error);

// A short fixed word for an error, for tab-separated reports: "read-failed", "no-space", ...; empty
// for kNone.
const char* FileDataErrorKey(FileDataError error);

struct FileDataResult {
  FileDataError error = FileDataError::kNone;
  std::uint64_t bytes = 0;  // bytes produced (written, copied or listed as sectors x sector size)
  // Of those, bytes given as zeros because the device could not read their sectors; the error is
  // then kReadFailed unless something worse ended the copy.
  std::uint64_t unreadable = 0;
  bool Ok() const { return error == FileDataError::kNone; }
  // The engine's convention: 0 success, -1 failure.
  std::int64_t Code() const { return Ok() ? 0 : -1; }
};

// Where a writer's bytes go: the recovery job gives a file in the target folder, tests a buffer.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Back to offset 0 before the first byte.
  [[nodiscard]] virtual FileDataError Rewind() = 0;
  // Writes all of `bytes` or reports why not.
  [[nodiscard]] virtual FileDataError Write(std::span<const std::uint8_t> bytes) = 0;
};

// A sink over an open file descriptor (not owned).
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : m_fd(fd) {}
  [[nodiscard]] FileDataError Rewind() override;
  [[nodiscard]] FileDataError Write(std::span<const std::uint8_t> bytes) override;

 private:
  int m_fd;
};

// A sink into memory, for tests and small previews.
class VectorSink final : public ByteSink {
 public:
  [[nodiscard]] FileDataError Rewind() override {
    m_bytes.clear();
    return FileDataError::kNone;
  }
  [[nodiscard]] FileDataError Write(std::span<const std::uint8_t> bytes) override {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return FileDataError::kNone;
  }
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// A file's sector list kept as runs instead of one entry per sector, so that a file of many
// gigabytes costs memory by its fragments, not by its sectors. Readers report the sectors in file
// order; a run may start at a file sector an earlier run already covered, and then replaces it from
// there on (a run that starts inside a sector is listed from the sector it starts in).
class SectorRunSink {
 public:
  virtual ~SectorRunSink() = default;
  // File sectors fileSector .. fileSector + count - 1 lie on the device from deviceSector on, or
  // nowhere when deviceSector is kHoleSector (they read as zeros).
  virtual void AppendSectors(std::uint64_t fileSector, std::uint64_t deviceSector, std::uint64_t count) = 0;
};

// What a reader fills: the bytes, or the sector list as an array or as runs. `bytes` must hold the
// file's size; `sectors` must hold ceil(size / bytes per sector) entries; `runs`, when given, takes
// the sector list instead of `sectors`.
struct FileDataTarget {
  std::span<std::uint8_t> bytes;
  std::span<std::uint64_t> sectors;
  SectorRunSink* runs = nullptr;
  bool WantsSectors() const { return bytes.empty(); }
};

// Collects a file's data in file order from runs of device bytes and holes, and never produces more
// than the file's size: the last run is cut to what is left. Device reads are made in large
// requests. With a sink the data goes out as it is read; otherwise into the target.
class FileDataOutput {
 public:
  FileDataOutput(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t fileSize, ByteSink& sink);
  FileDataOutput(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t fileSize, FileDataTarget target);

  // Must be called once before the first run when writing: positions the sink at offset 0.
  [[nodiscard]] FileDataError Begin();
  // The next `length` bytes of the file lie on the device at an absolute byte offset. Bytes past the
  // device's end are not there to read: those before it are produced, then kPastDeviceEnd. Sectors
  // the device cannot read are given as zeros and the copy goes on: every readable byte of the file
  // is kept, and Finish reports kReadFailed.
  [[nodiscard]] FileDataError AppendRun(std::uint64_t deviceOffset, std::uint64_t length);
  // The next `length` bytes of the file are zeros that lie nowhere on the device.
  [[nodiscard]] FileDataError AppendHole(std::uint64_t length);
  // The next bytes of the file are given in memory (data kept inside an NTFS file record). A sector
  // list cannot name them: refused in that mode.
  [[nodiscard]] FileDataError AppendBytes(std::span<const std::uint8_t> bytes);

  std::uint64_t Produced() const { return m_produced; }
  std::uint64_t Remaining() const { return m_size - m_produced; }
  bool Complete() const { return m_produced == m_size; }
  // Bytes given as zeros so far because their sectors could not be read.
  std::uint64_t Unreadable() const { return m_unreadable; }
  // The result for the caller: the error that stopped it, else a broken chain when it is short, else
  // kReadFailed when sectors could not be read, else complete.
  FileDataResult Finish(FileDataError error = FileDataError::kNone) const;

  // Largest single device read: big enough for throughput, small enough for memory.
  static constexpr std::uint64_t kChunkBytes = 4u << 20;

 private:
  [[nodiscard]] FileDataError Emit(std::span<const std::uint8_t> bytes);
  // Copies a run that lies on the device, in chunks.
  [[nodiscard]] FileDataError CopyRun(std::uint64_t deviceOffset, std::uint64_t length);
  [[nodiscard]] FileDataError EmitSectors(std::uint64_t deviceOffset, std::uint64_t length, bool hole);

  CKorvaneApp& m_app;
  DeviceRecord m_device;
  std::uint64_t m_size;
  ByteSink* m_sink = nullptr;
  FileDataTarget m_target;
  std::uint64_t m_produced = 0;
  std::uint64_t m_unreadable = 0;
  std::vector<std::uint8_t> m_buffer;
};

// The writer for a file, chosen by scan mode and file-system kind. The folder is the one receiving
// the file (the FAT32 writer puts further start-cluster candidates beside it).
using FileWriter = std::function<FileDataResult(ByteSink& out, const TargetFolder& folder, const FoundItem& item)>;

// Absolute sector ranges [first, end), sorted and apart, that hold nothing of the files that were
// there before: what the present format wrote over a volume that Unformat rebuilt
// (AllocationMap::overwritten).
using OverwrittenSectors = std::span<const std::pair<std::uint64_t, std::uint64_t>>;

// Appends `byteCount` bytes of a file's clusters that lie one after the other from cluster `cluster`
// (`clusterBytes` each), at device byte `deviceOffset` on, to the output. What the file has lost
// for certain (`loss` says so, or it lies in `overwritten` sectors) is given as zeros; what it may
// have lost as the bytes that are there. `lost` is set when it lost anything. Device reads stay
// large: the run is cut only where what is lost changes.
[[nodiscard]] FileDataError AppendClusterRun(FileDataOutput& output, std::uint64_t cluster, std::uint64_t deviceOffset,
                                             std::uint64_t byteCount, std::uint64_t clusterBytes,
                                             std::uint32_t sectorBytes, const DeletedFileLoss& loss,
                                             OverwrittenSectors overwritten, bool& lost);

}  // namespace korvane
