// The search for an old MFT's pieces by the numbers of their records: the layout that keeps them,
// the extension of one record into its piece, and the sweeps over a volume.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/ntfs/ntfs_mft_search.h"
#include "engine/core/file_data.h"
#include "platform/virtual_platform.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/common/sparse_source.h"

namespace korvane::ntfs {
namespace {

using test::Bytes;
using test::NtfsRecordBuilder;
using test::SparseSource;

constexpr std::uint64_t kKiB = 1024;

TEST(MftLayout, KeepsEachRecordNumberOnceAndMapsItsSectors) {
  MftLayout layout;
  EXPECT_EQ(layout.Add({10, 10, 100 * kKiB}), 10u);
  // Overlapping pieces keep only the numbers not held yet, each at its own place.
  EXPECT_EQ(layout.Add({15, 15, 500 * kKiB}), 10u);
  EXPECT_EQ(layout.Add({0, 40, 900 * kKiB}), 20u);
  EXPECT_EQ(layout.Add({12, 3, 50 * kKiB}), 0u);
  EXPECT_EQ(layout.Held(), 40u);
  EXPECT_EQ(layout.RecordEnd(), 40u);
  EXPECT_EQ(layout.Pieces().size(), 4u);
  EXPECT_EQ(layout.Pieces().at(20).byte, 505 * kKiB);
  EXPECT_EQ(layout.Pieces().at(30).byte, 930 * kKiB);
  EXPECT_TRUE(layout.Holds(39));
  EXPECT_FALSE(layout.Holds(40));
  ASSERT_TRUE(layout.PieceAtByte(506 * kKiB));
  EXPECT_EQ(layout.PieceAtByte(506 * kKiB)->firstRecord, 20u);
  EXPECT_FALSE(layout.PieceAtByte(520 * kKiB));

  layout.Add({100, 1, 2000 * kKiB});
  EXPECT_EQ(layout.MissingFrom(0), 60u);
  EXPECT_EQ(layout.MissingFrom(64), 36u);

  // 512-byte sectors: two per record; where no piece reaches, a hole.
  const auto map = layout.SectorMap(102, 512);
  ASSERT_EQ(map.size(), 204u);
  EXPECT_EQ(map[0], 900u * 2);
  EXPECT_EQ(map[21], 100u * 2 + 1);
  EXPECT_EQ(map[40], 500u * 2 + 10);
  EXPECT_EQ(map[80], kHoleSector);
  EXPECT_EQ(map[200], 2000u * 2);
  EXPECT_EQ(map[203], kHoleSector);

  // 4096-byte sectors: four records each, placed by the piece that holds the sector's first
  // record; a piece that does not start on a sector places none of its partial sectors.
  MftLayout wide;
  wide.Add({0, 6, 40 * kKiB});
  wide.Add({6, 6, 81 * kKiB});
  const auto sectors = wide.SectorMap(12, 4096);
  ASSERT_EQ(sectors.size(), 3u);
  EXPECT_EQ(sectors[0], 10u);
  EXPECT_EQ(sectors[1], 11u);
  EXPECT_EQ(sectors[2], kHoleSector);
}

TEST(MftByteRanges, MergeAndTellWhereARangeEnds) {
  ByteRanges ranges;
  ranges.Add(100, 200);
  ranges.Add(500, 600);
  ranges.Add(150, 300);  // overlaps the first
  ranges.Add(300, 350);  // touches it
  ranges.Add(40, 40);    // empty
  ranges.Finish();
  EXPECT_EQ(ranges.Size(), 2u);
  const std::pair<std::uint64_t, std::optional<std::uint64_t>> cases[] = {
      {99, std::nullopt}, {100, 350}, {349, 350}, {350, std::nullopt}, {550, 600}, {600, std::nullopt},
  };
  for (const auto& [byte, end] : cases) EXPECT_EQ(ranges.EndAt(byte), end) << byte;
}

// An engine over a sparse volume of 64 MiB whose old table lies in pieces.
class PieceSearch : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kVolumeBytes = 64 << 20;

  PieceSearch() : m_disk(std::make_shared<SparseSource>(kVolumeBytes)) {}

  // Records [first, first + count) of the table at byte `byte`.
  void PlacePiece(std::uint64_t first, std::uint64_t count, std::uint64_t byte) {
    for (std::uint64_t i = 0; i < count; ++i) m_disk->Put(byte + i * kKiB, NtfsRecordBuilder(first + i).InUse().Build());
  }

  MftLayout Sweep(std::uint64_t* probes = nullptr) {
    platform::VirtualDisk disk;
    disk.source = m_disk;
    disk.sectorSize = 512;
    platform::VirtualPlatform machine({disk});
    CKorvaneApp app(machine);
    DeviceRecord device;
    device.handle = machine.Open(platform::DiskPath(0));
    EXPECT_TRUE(machine.GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = 512;
    app.m_nWorkerState = worker_state::kRunning;
    MftProber prober(app, device, 0, kVolumeBytes / 512);
    MftLayout layout;
    if (const auto piece = ExtendPiece(app, prober, 0x4000, 0)) layout.Add(*piece);
    std::uint64_t previous = 0;
    for (std::uint64_t stride : {64 * kKiB, 16 * kKiB, 4 * kKiB}) {
      EXPECT_TRUE(SweepForPieces(app, prober, layout, stride, previous));
      previous = stride;
    }
    if (probes != nullptr) *probes = prober.Count();
    app.Shutdown();
    return layout;
  }

  std::shared_ptr<SparseSource> m_disk;
};

TEST_F(PieceSearch, FindsEveryPieceOfAtLeastOneClusterOnce) {
  // 1000 records in pieces of 100, 4 (one cluster), 16, 64 and 816 records, scattered.
  PlacePiece(0, 100, 0x4000);
  PlacePiece(100, 4, 40000 * kKiB);
  PlacePiece(104, 16, 7000 * kKiB + 12 * kKiB);
  PlacePiece(120, 64, 30000 * kKiB + 4 * kKiB);
  PlacePiece(184, 816, 50000 * kKiB);
  // The table went on elsewhere for three clusters (records 1000-1011) and then, after clusters a
  // file took, right where it would have been had it not been interrupted (1012-1099).
  PlacePiece(1000, 12, 10000 * kKiB);
  PlacePiece(1012, 88, 50000 * kKiB + (1012 - 184) * kKiB);
  // Noise: a stale copy of records 0 to 3 (a mirror), a lone record of another table, a torn
  // record in the middle of a piece (which cuts the piece in two: the rest is found by the sweeps).
  PlacePiece(0, 4, 32000 * kKiB);
  PlacePiece(5000, 1, 20000 * kKiB);
  Bytes torn = NtfsRecordBuilder(500).InUse().Build();
  torn[1022] ^= 0xFF;
  m_disk->Put(50000 * kKiB + 316 * kKiB, torn);

  std::uint64_t probes = 0;
  const MftLayout layout = Sweep(&probes);
  for (std::uint64_t n = 0; n < 1100; ++n) ASSERT_EQ(layout.Holds(n), n != 500) << n;
  EXPECT_EQ(layout.Pieces().at(1000).byte, 10000 * kKiB);
  EXPECT_EQ(layout.Pieces().at(1000).records, 12u);
  EXPECT_TRUE(layout.Holds(5000));
  EXPECT_EQ(layout.Pieces().at(0).byte, 0x4000u);
  EXPECT_EQ(layout.Pieces().at(100).byte, 40000 * kKiB);
  // One pass over the volume at the finest stride, and a few reads per piece.
  EXPECT_LE(probes, kVolumeBytes / (4 * kKiB) + 7 * 200);
}

}  // namespace
}  // namespace korvane::ntfs
