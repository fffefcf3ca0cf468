// The clusters that the deleted files of a FAT32 or exFAT volume name, as the scans leave them for
// the readers (AllocationMap::deletedClaims). A deleted file's entry records its first cluster and
// its size; where its clusters were contiguous (exFAT's NoFatChain) it records them all. Otherwise
// its chain is gone with it, and its clusters are taken to be its first one and the free clusters
// after it, in order: right for a file written into one free stretch, or around files that are
// still in use. Where that guess meets the first cluster of another deleted file, it may have run
// out of the file into the other one:
// - another file written at the same time or later took the cluster: the guess goes on, and that
//   cluster is the other file's (the claims say so);
// - an older file whose start is still there (its content fits its type) holds it: the file ends
//   before it, and does not claim the other one's clusters;
// - an older file whose start shows nothing (its content does not fit its type) lost it: the guess
//   goes on over it;
// - an older file whose start cannot be checked (a type without a signature): the read ends there,
//   since the rest may be the other file's, but the claim goes on (the other file may have lost the
//   clusters to this one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/cluster_claims.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

// A deleted file that a FAT32 or exFAT walk listed, as its entry records it.
struct DeletedFatFile {
  std::uint64_t start = 0;      // first cluster
  std::uint64_t size = 0;       // as the entry records it
  std::uint64_t dataBytes = 0;  // bytes of data from the first cluster (exFAT: up to ValidDataLength)
  std::uint64_t written = 0;  // FoundItem::written
  bool contiguous = false;    // exFAT NoFatChain: its clusters are [start, start + clusters)
  bool startCertain = true;   // false where the entry may have lost the high bits of its first cluster
  // Its entry is still in use, in a folder that is lost itself (a formatted volume's old folders):
  // the file was there to the end, so it holds its clusters against every deleted one.
  bool inUse = false;
  std::uint64_t type = 0;     // the type its name gives (filetype::GetExtensionCode)
};

// A file in use as a walk met it: its first cluster and FoundItem::written. Where a deleted file's
// guess passes over it, the deleted file may have been there before it.
struct LiveFileStart {
  std::uint64_t start = 0;
  std::uint64_t written = 0;
};

// The files in use a walk met, as it meets them. A volume holds many more of them than deleted files,
// and they matter only where a deleted file's guess passes over clusters in use, so they are kept
// packed (each number as its difference from the one before, seven bits a byte: a folder's files
// mostly lie and were written close together) and unpacked only when a guess asks.
class LiveStartLog {
 public:
  void Add(const LiveFileStart& file);
  bool Empty() const { return m_count == 0; }
  // Every file added, in order of their first cluster.
  std::vector<LiveFileStart> Sorted() const;

 private:
  static constexpr std::size_t kMaxPackedBytes = 10;  // a 64-bit number, seven bits a byte

  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::size_t m_capacity = 0;
  std::size_t m_used = 0;
  std::size_t m_count = 0;
  LiveFileStart m_last;
};

// The written stamp a deleted file's claims carry: an entry still in use ranks above every deleted
// one, then the later written ranks above the earlier.
inline WrittenStamp FatClaimStamp(const DeletedFatFile& file) {
  constexpr std::uint64_t kInUseRank = std::uint64_t{1} << 62;  // above every DOS time key
  return WrittenStamp{(file.inUse ? kInUseRank : 0) | file.written, 0};
}

// The claim name of a deleted FAT32 or exFAT file (DeletedClaims::Find).
inline ClaimOwner FatClaimOwner(std::uint64_t start, std::uint64_t size, std::uint64_t written) {
  return ClaimOwner{start, size, written};
}

// The clusters that may hold a deleted file's data after its first (IsFreeForDeleted), as bits, so
// that the next one after a cluster is found a word at a time however many clusters in use lie
// between.
class FreeClusterIndex {
 public:
  FreeClusterIndex(FsKind kind, const AllocationMap& map, std::uint64_t units);
  // The first free cluster after `cluster`, below the units; nullopt when there is none.
  std::optional<std::uint64_t> NextAfter(std::uint64_t cluster) const;
  // How many clusters from `cluster` on (at most `limit`) are free, one after the other.
  std::uint64_t FreeRun(std::uint64_t cluster, std::uint64_t limit) const;

 private:
  bool Free(std::uint64_t cluster) const {
    return cluster < m_units && ((m_words[cluster / 64] >> (cluster % 64)) & 1u) != 0;
  }
  std::uint64_t m_units = 0;
  std::vector<std::uint64_t> m_words;    // bit c: cluster c is free
  std::vector<std::uint64_t> m_summary;  // bit w: word w has a free cluster
};

// What the content at a deleted file's first cluster on the volume in `slot` says of its start.
StartEvidence CheckDeletedStart(CKorvaneApp& app, int slot, const DeletedFatFile& file);

// The claims of `files` on a volume of `units` cluster numbers of `clusterBytes` each, whose
// table, live marks and lost-folder marks are in `map`. `start` tells whether an older file's start
// is still there where a guess meets it (it may read the disk; asked once per file at most). A guess
// that would pass over the first cluster of a file in `live` written after its file ends before it:
// that file may have taken the clusters the deleted one had there.
DeletedClaims BuildFatDeletedClaims(FsKind kind, const AllocationMap& map, std::uint64_t units, std::uint64_t clusterBytes,
                                    std::vector<DeletedFatFile> files, const LiveStartLog& live,
                                    const std::function<StartEvidence(const DeletedFatFile&)>& start);

}  // namespace korvane
