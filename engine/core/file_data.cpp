// The common output of every file writer and reader.
#include "engine/core/file_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"

namespace korvane {

// Each error maps to a short fixed key, and kNone maps to the empty string; a value outside the
// listed cases falls through the switch and also gives the empty string.
const char* FileDataErrorKey(FileDataError error) {
  switch (error) {
    case FileDataError::kNone:
      return "";
    case FileDataError::kRefused:
      return "refused";
    case FileDataError::kReadFailed:
      return "read-failed";
    case FileDataError::kWriteFailed:
      return "write-failed";
    case FileDataError::kNoSpace:
      return "no-space";
    case FileDataError::kBrokenChain:
      return "broken-chain";
    case FileDataError::kPastDeviceEnd:
      return "past-device-end";
    case FileDataError::kOtherLayout:
      return "other-layout";
    case FileDataError::kUnprovenLayout:
      return "unproven-layout";
    case FileDataError::kOverwritten:
      return "overwritten";
    case FileDataError::kStopped:
      return "stopped";
    case FileDataError::kNameTaken:
      return "name-taken";
    case FileDataError::kNameRefused:
      return "name-refused";
    case FileDataError::kNoFolder:
      return "no-folder";
    case FileDataError::kNotWritable:
      return "not-writable";
  }
  return "";
}

// Only a full disk (ENOSPC) or an exhausted quota (EDQUOT) counts as kNoSpace; every other errno
// is a plain write failure.
FileDataError WriteErrorOf(int error) {
  return error == ENOSPC || error == EDQUOT ? FileDataError::kNoSpace : FileDataError::kWriteFailed;
}

// Permission and read-only errors at creation become kNotWritable; anything else goes through
// WriteErrorOf, so a full disk met while creating still reports kNoSpace.
FileDataError CreateErrorOf(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? FileDataError::kNotWritable : WriteErrorOf(error);
}

// Succeeds only when the descriptor is moved to offset 0, so that a retried output starts writing
// at the beginning.
FileDataError FdSink::Rewind() {
  return lseek(m_fd, 0, SEEK_SET) == 0 ? FileDataError::kNone : FileDataError::kWriteFailed;
}

// A write may take fewer bytes than asked, so the rest is written again from where it stopped; an
// interrupted call (EINTR) is simply retried.
FileDataError FdSink::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return WriteErrorOf(errno);
    }
    // A call that writes nothing and reports no error would otherwise spin forever, so it counts
    // as a failure.
    if (written == 0) return FileDataError::kWriteFailed;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return FileDataError::kNone;
}

FileDataOutput::FileDataOutput(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t fileSize, ByteSink& sink)
    : m_app(app), m_device(device), m_size(fileSize), m_sink(&sink) {}

FileDataOutput::FileDataOutput(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t fileSize,
                               FileDataTarget target)
    : m_app(app), m_device(device), m_size(fileSize), m_target(target) {}

// A sink is rewound. A sector target needs one entry per started sector unless a runs list takes
// them; for example, 1000 bytes at 512 bytes per sector need 2 entries. A byte target must hold
// the whole file size.
FileDataError FileDataOutput::Begin() {
  if (m_sink != nullptr) return m_sink->Rewind();
  if (m_target.WantsSectors()) {
    const std::uint32_t sectorBytes = m_device.BytesPerSector();
    if (sectorBytes == 0) return FileDataError::kRefused;
    const std::uint64_t entries = m_size / sectorBytes + (m_size % sectorBytes != 0 ? 1 : 0);
    return m_target.runs != nullptr || m_target.sectors.size() >= entries ? FileDataError::kNone : FileDataError::kRefused;
  }
  return m_target.bytes.size() >= m_size ? FileDataError::kNone : FileDataError::kRefused;
}

// The byte target can take the copy at m_produced without a check because Begin proved it holds
// m_size bytes and each Append clips its length to Remaining() first.
FileDataError FileDataOutput::Emit(std::span<const std::uint8_t> bytes) {
  if (m_sink != nullptr) {
    const FileDataError error = m_sink->Write(bytes);
    if (error != FileDataError::kNone) return error;
  } else {
    std::copy(bytes.begin(), bytes.end(), m_target.bytes.begin() + static_cast<std::ptrdiff_t>(m_produced));
  }
  m_produced += bytes.size();
  return FileDataError::kNone;
}

FileDataError FileDataOutput::EmitSectors(std::uint64_t deviceOffset, std::uint64_t length, bool hole) {
  const std::uint32_t sectorBytes = m_device.BytesPerSector();
  if (sectorBytes == 0) return FileDataError::kRefused;
  // A run that starts inside a sector (never on real volumes) is listed from the sector it starts in.
  // A hole that starts inside a sector (data that ends mid-sector: exFAT's ValidDataLength, NTFS's
  // initialized size) leaves that sector to the data before it, so the data stays visible.
  std::uint64_t entry = m_produced / sectorBytes;
  // Example at 512 bytes per sector: with 1000 bytes produced, a hole of 500 gives entry 1, which
  // is raised to 2; end is 1500 and lastEntry is 3, so only entry 2 is marked as a hole and sector
  // 1 keeps the data that ends inside it.
  if (hole && m_produced % sectorBytes != 0) ++entry;
  const std::uint64_t end = m_produced + length;
  const std::uint64_t lastEntry = end / sectorBytes + (end % sectorBytes != 0 ? 1 : 0);
  std::uint64_t sector = deviceOffset / sectorBytes;
  if (m_target.runs != nullptr) {
    if (entry < lastEntry) m_target.runs->AppendSectors(entry, hole ? kHoleSector : sector, lastEntry - entry);
    m_produced = end;
    return FileDataError::kNone;
  }
  // Entries past the table's end are dropped, but m_produced still advances by the full length, so
  // Remaining() stays correct.
  for (; entry < lastEntry && entry < m_target.sectors.size(); ++entry, ++sector) {
    m_target.sectors[entry] = hole ? kHoleSector : sector;
  }
  m_produced = end;
  return FileDataError::kNone;
}

// Sector targets only record where the run lies, and nothing is read. For a byte copy, deviceEnd
// is the device length rounded down to whole sectors. For example, a length of 10000 at 512 bytes
// per sector gives 9728; a run of 1024 bytes at 9216 copies 512 bytes and then reports
// kPastDeviceEnd.
FileDataError FileDataOutput::AppendRun(std::uint64_t deviceOffset, std::uint64_t length) {
  length = std::min(length, Remaining());
  if (length == 0) return FileDataError::kNone;
  if (m_sink == nullptr && m_target.WantsSectors()) return EmitSectors(deviceOffset, length, false);
  // A volume cut short by the end of its device (an image of a smaller or failing disk): what lies on
  // the device is copied, and the file ends there.
  const std::uint32_t sectorBytes = m_device.BytesPerSector();
  const std::uint64_t deviceEnd = sectorBytes != 0 ? m_device.length / sectorBytes * sectorBytes : 0;
  const std::uint64_t onDevice = deviceOffset < deviceEnd ? std::min(length, deviceEnd - deviceOffset) : 0;
  if (onDevice == 0) return FileDataError::kPastDeviceEnd;
  const FileDataError copied = CopyRun(deviceOffset, onDevice);
  if (copied != FileDataError::kNone) return copied;
  return onDevice < length ? FileDataError::kPastDeviceEnd : FileDataError::kNone;
}

FileDataError FileDataOutput::CopyRun(std::uint64_t deviceOffset, std::uint64_t length) {
  // Sized by the largest run so far: a small first fragment must not make later large runs crawl.
  const std::uint64_t wanted = std::min(kChunkBytes, std::max<std::uint64_t>(length, 4096));
  // The buffer only ever grows, never below 4096 bytes and never above kChunkBytes, and it is
  // reused for every later run.
  if (m_buffer.size() < wanted) m_buffer.resize(static_cast<std::size_t>(wanted));
  while (length > 0) {
    // Stopping is checked before each piece, so a stop request ends a large run at a chunk
    // boundary.
    if (!m_app.KeepGoingForJob()) return FileDataError::kStopped;
    const std::uint64_t piece = std::min<std::uint64_t>(length, m_buffer.size());
    const std::span<std::uint8_t> chunk(m_buffer.data(), static_cast<std::size_t>(piece));
    // A bad stretch of the disk costs the file those sectors, not the rest of it.
    const std::uint64_t sectorBytes = m_device.BytesPerSector();
    // Unreadable bytes come back as zeros and add to m_unreadable; a partial sector rounds up, so
    // 700 bad bytes at 512 bytes per sector are noted as 2 sectors.
    m_unreadable += m_app.ReadBytesOrZeros(m_device, deviceOffset, chunk, [&](std::uint64_t position, std::uint64_t bytes) {
      // The job's reads count with the scan's (each sector once); a preview's do not.
      if (m_sink != nullptr && sectorBytes != 0) {
        m_app.NoteUnreadableSectors(position / sectorBytes, (bytes + sectorBytes - 1) / sectorBytes);
      }
    });
    const FileDataError error = Emit(chunk);
    if (error != FileDataError::kNone) return error;
    deviceOffset += piece;
    length -= piece;
  }
  return FileDataError::kNone;
}

// Zeros come from a static 64 KiB block in pieces, with no allocation; a sector target instead
// marks the span as hole entries.
FileDataError FileDataOutput::AppendHole(std::uint64_t length) {
  length = std::min(length, Remaining());
  if (length == 0) return FileDataError::kNone;
  if (m_sink == nullptr && m_target.WantsSectors()) return EmitSectors(0, length, true);
  static constexpr std::uint8_t kZeros[64 * 1024] = {};
  while (length > 0) {
    const std::uint64_t piece = std::min<std::uint64_t>(length, sizeof kZeros);
    const FileDataError error = Emit(std::span<const std::uint8_t>(kZeros, static_cast<std::size_t>(piece)));
    if (error != FileDataError::kNone) return error;
    length -= piece;
  }
  return FileDataError::kNone;
}

FileDataError FileDataOutput::AppendBytes(std::span<const std::uint8_t> bytes) {
  bytes = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), Remaining())));
  if (bytes.empty()) return FileDataError::kNone;
  // Literal bytes have no device sector that could be listed, so a sector target refuses them.
  if (m_sink == nullptr && m_target.WantsSectors()) return FileDataError::kRefused;
  return Emit(bytes);
}

// Precedence: an error passed in wins, then a short file (kBrokenChain), then any zeroed sector
// (kReadFailed); the byte and unreadable counts are reported in every case.
FileDataResult FileDataOutput::Finish(FileDataError error) const {
  FileDataResult result;
  result.bytes = m_produced;
  result.unreadable = m_unreadable;
  if (error != FileDataError::kNone) {
    result.error = error;
  } else if (!Complete()) {
    result.error = FileDataError::kBrokenChain;
  } else if (m_unreadable != 0) {
    result.error = FileDataError::kReadFailed;
  }
  return result;
}

// The bytes at deviceOffset begin at cluster `cluster`. They are cut into stretches: a certain
// loss or an overwritten sector range becomes a hole of zeros, and anything else is read. `lost`
// is set when any stretch is doubtful or certain, and it is never cleared here.
FileDataError AppendClusterRun(FileDataOutput& output, std::uint64_t cluster, std::uint64_t deviceOffset,
                               std::uint64_t byteCount, std::uint64_t clusterBytes, std::uint32_t sectorBytes,
                               const DeletedFileLoss& loss, OverwrittenSectors overwritten, bool& lost) {
  std::uint64_t end = 0;
  // A run that would wrap past the end of the 64-bit offset range is treated as a broken chain.
  if (!CheckedAdd(deviceOffset, byteCount, end)) return FileDataError::kBrokenChain;
  // The first overwritten range that ends past the start.
  auto range = sectorBytes == 0 ? overwritten.end()
                                : std::upper_bound(overwritten.begin(), overwritten.end(), deviceOffset / sectorBytes,
                                                   [](std::uint64_t sector, const auto& r) { return sector < r.second; });
  // Cluster losses are consulted only when clusterBytes is non-zero, since it divides the position
  // below.
  const bool losing = loss.Any() && clusterBytes != 0;
  // The copy in stretches that are kept, lost or in doubt alike, whichever of the two says so.
  for (std::uint64_t from = deviceOffset; from < end;) {
    ClusterLoss gone = ClusterLoss::kNone;
    std::uint64_t stretchEnd = end;
    if (losing) {
      // Example with 4096-byte clusters and byteCount 10000: with `from` at 8192 past the start,
      // skipped is 2 and left is 9999 / 4096 + 1 - 2 = 1. When Stretch covers fewer than left, the
      // stretch stops on a cluster boundary.
      const std::uint64_t skipped = (from - deviceOffset) / clusterBytes;
      // The clusters from the one `from` lies in to the end, the last maybe in part.
      const std::uint64_t left = (end - deviceOffset - 1) / clusterBytes + 1 - skipped;
      const std::uint64_t clusters = loss.Stretch(cluster + skipped, left, gone);
      if (clusters < left) stretchEnd = deviceOffset + (skipped + clusters) * clusterBytes;
    }
    std::uint64_t holeFrom = 0;
    std::uint64_t holeEnd = 0;
    while (range != overwritten.end() && CheckedMul(range->second, sectorBytes, holeEnd) && holeEnd <= from) ++range;
    // Overwritten ranges matter only when the clusters are not already certainly lost. A range
    // that has begun makes a hole up to its end; one still ahead cuts the stretch where it begins,
    // so the next pass handles it.
    if (gone != ClusterLoss::kCertain && range != overwritten.end() && CheckedMul(range->first, sectorBytes, holeFrom) &&
        CheckedMul(range->second, sectorBytes, holeEnd)) {
      if (holeFrom <= from) {
        gone = ClusterLoss::kCertain;
        stretchEnd = std::min(stretchEnd, holeEnd);
      } else {
        stretchEnd = std::min(stretchEnd, holeFrom);
      }
    }
    // A doubtful stretch is still copied, but it marks the file as having lost data.
    if (gone != ClusterLoss::kNone) lost = true;
    const FileDataError error = gone == ClusterLoss::kCertain ? output.AppendHole(stretchEnd - from)
                                                              : output.AppendRun(from, stretchEnd - from);
    if (error != FileDataError::kNone) return error;
    from = stretchEnd;
  }
  return FileDataError::kNone;
}

}  // namespace korvane
