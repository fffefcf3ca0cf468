// Who holds a cluster now, as a deleted file's data is read. A deleted file's clusters were free to
// be taken again: where a file or folder in use holds one of them now, or another deleted file that
// was written after it names it too, the bytes there are not the deleted file's any more. The scans
// learn both: the clusters of what is in use (one bit per cluster, AllocationMap::liveClusters) and
// the clusters that deleted files name (DeletedClaims), each deleted file with when it was written.
//
// Of two deleted files that name one cluster the one written last holds it: it was written after
// the other one was deleted, or it could not have taken the cluster. Two written at the same time
// (as far as their entries tell) cannot be told apart, and where both record the cluster as theirs
// neither holds it; a guess of one file's clusters takes nothing from a file of its time.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvane {

// When a file's data was last written, as far as its entry or record tells: a time in the file
// system's own unit, then a counter that grows with every change (NTFS's log sequence number) or 0.
// Later compares greater.
struct WrittenStamp {
  std::uint64_t time = 0;
  std::uint64_t sequence = 0;
  auto operator<=>(const WrittenStamp&) const = default;
};

// A DOS date and time (date << 16 | time, as FAT32 and exFAT entries keep them) with its count of 10
// milliseconds (0..199) as one number that grows with the time.
constexpr std::uint64_t DosTimeKey(std::uint32_t dateTime, std::uint8_t tenMilliseconds) {
  return std::uint64_t{dateTime} * 200 + (tenMilliseconds < 200 ? tenMilliseconds : 199);
}

// Names one deleted file among the claims: NTFS by its record number; FAT32 and exFAT by its first
// cluster, size and written time (entries that agree in all three are one file listed twice).
struct ClaimOwner {
  std::uint64_t id = 0;
  std::uint64_t size = 0;
  std::uint64_t tag = 0;
  auto operator<=>(const ClaimOwner&) const = default;
};

// Consecutive clusters [first, first + count).
struct ClusterRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// What a deleted file has lost of a cluster.
enum class ClusterLoss : std::uint8_t {
  kNone,      // nothing else holds it
  kDoubtful,  // a deleted file written since may hold it: only a guess of that file's clusters names it
  kCertain,   // a file or folder in use holds it, or a deleted file written since records it as its own
};

// What a deleted file's content says of its own start: still where its entry says (it begins as its
// type does, by a real signature), gone (it does not begin so at all), or not known (a type whose
// content is not checked, a one-byte signature, a cluster that cannot be read).
enum class StartEvidence : std::uint8_t { kUnknown, kThere, kGone };

// From cluster `first`, the number of clusters (1..count) whose bits in `marks` (one per cluster,
// bit c % 8 of byte c / 8) are all set or all clear, and which in `set`. Clusters past the marks are
// clear; count 0 gives 0.
std::uint64_t MarkedStretch(std::span<const std::uint8_t> marks, std::uint64_t first, std::uint64_t count, bool& set);

// The clusters that deleted files name, each file with its written stamp, kept as the stretches
// where their claims lie and, in each, the files that claim it (the latest written first).
class DeletedClaims {
 public:
  // One deleted file as the claims know it.
  struct Owner {
    ClaimOwner owner;
    WrittenStamp written;
    // How many of its clusters a read takes, where the scan worked them out (a guess over free
    // clusters; DeletedClaims::Runs): fewer where they run into the first cluster of another file
    // whose own data may still be there.
    std::uint64_t readClusters = 0;
    bool hasRuns = false;
    std::uint32_t runsBegin = 0;  // into the claims' runs
    std::uint32_t runsCount = 0;
  };

  bool Empty() const { return m_owners.empty(); }
  std::size_t Owners() const { return m_owners.size(); }
  // The file of that name, or null.
  const Owner* Find(const ClaimOwner& owner) const;
  // Its clusters in file order, as the scan worked them out (empty when it did not).
  std::span<const ClusterRun> Runs(const Owner& owner) const {
    return std::span<const ClusterRun>(m_runs).subspan(owner.runsBegin, owner.runsCount);
  }
  // For the deleted file `self` (null when it claims nothing itself) written at `written`: from
  // cluster `first`, the number of clusters (1..count) that it loses alike, and how in `loss`. A
  // cluster is lost when another file that names it was written later, or at the same time and
  // records it as its own.
  std::uint64_t LossStretch(const Owner* self, WrittenStamp written, std::uint64_t first, std::uint64_t count,
                            ClusterLoss& loss) const;

 private:
  friend class DeletedClaimsBuilder;
  struct Claimant {
    std::uint32_t owner = 0;  // index into m_owners
    bool certain = false;
  };
  struct Segment {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint32_t claimants = 0;  // first index into m_claimants
    std::uint32_t count = 0;
  };
  ClusterLoss LossIn(const Segment& segment, const Owner* self, WrittenStamp written) const;

  std::vector<Owner> m_owners;        // sorted by owner
  std::vector<Segment> m_segments;    // sorted and apart
  std::vector<Claimant> m_claimants;  // per segment, the latest written first
  std::vector<ClusterRun> m_runs;     // the owners' worked-out clusters, one after the other
};

// Gathers the claims of a scan. Claims past `clusters` are cut there; when there are more claims
// than memory allows, later ones are not kept (their files then lose only what files in use hold).
class DeletedClaimsBuilder {
 public:
  explicit DeletedClaimsBuilder(std::uint64_t clusters = 0) : m_clusters(clusters) {}

  // The index under which a file's claims are added; a file named more than once is one file, at
  // the latest stamp given.
  std::size_t Owner(const ClaimOwner& owner, WrittenStamp written);
  // Room for so many files and claims, where the caller knows.
  void Reserve(std::size_t owners, std::size_t claims);
  // Clusters [first, first + count) are named by the file: certain where its own entry or record
  // records them, doubtful where they are a guess.
  void Add(std::size_t owner, std::uint64_t first, std::uint64_t count, bool certain);
  // The clusters the scan worked out for the file, in file order, and how many a read takes.
  void SetRuns(std::size_t owner, std::span<const ClusterRun> runs, std::uint64_t readClusters);
  // The claims; the builder is empty afterwards.
  [[nodiscard]] DeletedClaims Finish();

  // Most claimed stretches kept (about 24 bytes each).
  static constexpr std::size_t kMaxClaims = std::size_t{1} << 22;

 private:
  struct Claim {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint32_t owner = 0;
    bool certain = false;
  };
  // The owners sorted by name into `out`, each file once, and the claims pointed at them there.
  void JoinOwners(DeletedClaims& out);
  // The claims that overlap, in their order, become stretches with the files that claim each.
  void Sweep(std::span<const Claim> group, DeletedClaims& out) const;
  void Emit(DeletedClaims& out, std::uint64_t first, std::uint64_t end,
            std::span<const DeletedClaims::Claimant> claimants) const;

  std::uint64_t m_clusters;
  std::vector<DeletedClaims::Owner> m_owners;
  std::vector<Claim> m_claims;
  std::vector<ClusterRun> m_runs;
};

// What a deleted file has lost of the clusters it names: those that files and folders in use hold
// (`held`, one bit per cluster; with `table`, also every cluster whose entry there is not free under
// `entryMask`, as FAT32 keeps the chains in use), and those that deleted files written since name
// (`claims`). A file in use loses nothing: it gets the default object.
class DeletedFileLoss {
 public:
  DeletedFileLoss() = default;
  DeletedFileLoss(std::span<const std::uint8_t> held, const DeletedClaims* claims, const DeletedClaims::Owner* self,
                  WrittenStamp written, std::span<const std::uint32_t> table = {}, std::uint32_t entryMask = 0)
      : m_held(held), m_table(table), m_entryMask(entryMask), m_claims(claims), m_self(self), m_written(written) {}

  // True when some cluster may be lost at all.
  bool Any() const { return !m_held.empty() || !m_table.empty() || (m_claims != nullptr && !m_claims->Empty()); }
  // From cluster `first`, the number of clusters (1..count) lost alike, and how in `loss`.
  std::uint64_t Stretch(std::uint64_t first, std::uint64_t count, ClusterLoss& loss) const;

 private:
  bool Held(std::uint64_t cluster) const;
  std::uint64_t Piece(std::uint64_t first, std::uint64_t count, ClusterLoss& loss) const;

  std::span<const std::uint8_t> m_held;
  std::span<const std::uint32_t> m_table;
  std::uint32_t m_entryMask = 0;
  const DeletedClaims* m_claims = nullptr;
  const DeletedClaims::Owner* m_self = nullptr;
  WrittenStamp m_written;
};

}  // namespace korvane
