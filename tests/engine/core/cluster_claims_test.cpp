// Who holds a cluster now: deleted files that name the same clusters, the one written last holding
// them; files in use holding theirs for certain.
#include "engine/core/cluster_claims.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

// The stretches a loss query gives over [first, first + count): (clusters, loss) each.
template <typename Query>
std::vector<std::pair<std::uint64_t, ClusterLoss>> Stretches(std::uint64_t first, std::uint64_t count, Query query) {
  std::vector<std::pair<std::uint64_t, ClusterLoss>> out;
  for (std::uint64_t done = 0; done < count;) {
    ClusterLoss loss = ClusterLoss::kNone;
    const std::uint64_t n = query(first + done, count - done, loss);
    EXPECT_GT(n, 0u);
    if (n == 0) break;
    out.emplace_back(n, loss);
    done += n;
  }
  return out;
}

constexpr ClusterLoss kNone = ClusterLoss::kNone;
constexpr ClusterLoss kDoubt = ClusterLoss::kDoubtful;
constexpr ClusterLoss kGone = ClusterLoss::kCertain;

ClaimOwner File(std::uint64_t id) { return ClaimOwner{id, 0, 0}; }

// Files by id, each written at `time`, claiming [first, first + count) certainly or in doubt.
struct ClaimSpec {
  std::uint64_t id;
  std::uint64_t time;
  std::uint64_t first;
  std::uint64_t count;
  bool certain;
};

DeletedClaims Build(const std::vector<ClaimSpec>& specs, std::uint64_t clusters = 1000) {
  DeletedClaimsBuilder builder(clusters);
  for (const ClaimSpec& s : specs) builder.Add(builder.Owner(File(s.id), {s.time, 0}), s.first, s.count, s.certain);
  return builder.Finish();
}

TEST(ClusterClaims, TheFileWrittenLastHoldsWhatTwoDeletedFilesName) {
  // File 1 (day 1) at 100..119; file 2 (day 2) over 110..129, its own record naming them; file 3
  // (day 3) names 115..116 only by a guess; file 4 was written with file 2 (the same time) at 125.
  // Files 5 and 6, of one time, meet at 145..149: 5 by a guess, 6 by its record.
  const DeletedClaims claims = Build({{1, 1, 100, 20, true}, {2, 2, 110, 20, true}, {3, 3, 115, 2, false},
                                      {4, 2, 125, 3, true}, {5, 4, 140, 10, false}, {6, 4, 145, 10, true}});
  struct Case {
    const char* what;
    std::uint64_t id;
    std::uint64_t first;
    std::uint64_t count;
    std::vector<std::pair<std::uint64_t, ClusterLoss>> expected;
  };
  const Case cases[] = {
      {"the oldest loses what the others name", 1, 100, 20, {{10, kNone}, {10, kGone}}},
      {"a newer guess leaves its doubt", 2, 110, 20, {{5, kNone}, {2, kDoubt}, {8, kNone}, {3, kGone}, {2, kNone}}},
      {"the newest keeps everything", 3, 115, 2, {{2, kNone}}},
      {"written at the same time: neither holds it", 4, 126, 6, {{4, kGone}, {2, kNone}}},
      {"clusters nobody names", 1, 0, 100, {{100, kNone}}},
      {"a guess of the same time takes nothing", 6, 145, 10, {{10, kNone}}},
      {"but a record of the same time does", 5, 140, 10, {{5, kNone}, {5, kGone}}},
  };
  for (const Case& c : cases) {
    const DeletedClaims::Owner* self = claims.Find(File(c.id));
    ASSERT_NE(self, nullptr) << c.what;
    const auto got = Stretches(c.first, c.count, [&](std::uint64_t first, std::uint64_t count, ClusterLoss& loss) {
      return claims.LossStretch(self, self->written, first, count, loss);
    });
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // A file that claims nothing itself (read from somewhere its entry does not name) loses to
  // whoever was written at its time or later.
  const auto stranger = Stretches(100, 30, [&](std::uint64_t first, std::uint64_t count, ClusterLoss& loss) {
    return claims.LossStretch(nullptr, {2, 0}, first, count, loss);
  });
  EXPECT_EQ(stranger, (std::vector<std::pair<std::uint64_t, ClusterLoss>>{{10, kNone}, {20, kGone}}));
  EXPECT_EQ(claims.Find(File(9)), nullptr);
}

TEST(ClusterClaims, AFileNamedAgainIsOneFileAtItsLatestTimeAndClaimsAreCutAtTheVolume) {
  DeletedClaimsBuilder builder(50);
  // The same record met twice (a parent read again), and its extension record without a time.
  const std::size_t a = builder.Owner(File(7), {5, 3});
  builder.Add(a, 10, 5, true);
  builder.Add(builder.Owner(File(7), {}), 12, 10, true);
  builder.Add(builder.Owner(File(8), {5, 2}), 20, 100, true);  // past the volume
  builder.Add(a, 60, 1, true);                                 // outside it: nothing
  const DeletedClaims claims = builder.Finish();
  ASSERT_EQ(claims.Owners(), 2u);
  const DeletedClaims::Owner* seven = claims.Find(File(7));
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->written, (WrittenStamp{5, 3}));
  // The log sequence number breaks the tie of the times: record 7 is the later one, and record 8
  // loses what 7 names, its own clusters or not.
  const DeletedClaims::Owner* eight = claims.Find(File(8));
  const auto got = Stretches(0, 60, [&](std::uint64_t first, std::uint64_t count, ClusterLoss& loss) {
    return claims.LossStretch(eight, eight->written, first, count, loss);
  });
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, ClusterLoss>>{{10, kNone}, {12, kGone}, {38, kNone}}));
}

TEST(ClusterClaims, HeldClustersAndClaimsTogether) {
  // Clusters 8..15 are held by files in use (a whole byte of marks), 20 and 21 too; a FAT32 table
  // holds a chain at 30..31.
  std::vector<std::uint8_t> held(8, 0);
  held[1] = 0xFF;
  held[2] = 0x30;
  std::vector<std::uint32_t> table(64, 0);
  table[30] = 31;
  table[31] = 0x0FFFFFFF;
  table[40] = 0xF0000000;  // only reserved bits: free
  const DeletedClaims claims = Build({{1, 1, 0, 64, false}, {2, 2, 12, 12, true}});
  const DeletedClaims::Owner* one = claims.Find(File(1));

  const DeletedFileLoss marks(held, &claims, one, one->written);
  EXPECT_EQ(Stretches(0, 64, [&](auto f, auto c, ClusterLoss& l) { return marks.Stretch(f, c, l); }),
            (std::vector<std::pair<std::uint64_t, ClusterLoss>>{{8, kNone}, {16, kGone}, {40, kNone}}));
  const DeletedFileLoss withTable(held, &claims, one, one->written, table, 0x0FFFFFFF);
  EXPECT_EQ(Stretches(0, 64, [&](auto f, auto c, ClusterLoss& l) { return withTable.Stretch(f, c, l); }),
            (std::vector<std::pair<std::uint64_t, ClusterLoss>>{{8, kNone}, {16, kGone}, {6, kNone}, {2, kGone},
                                                                {32, kNone}}));
  // A file in use loses nothing.
  const DeletedFileLoss none;
  EXPECT_FALSE(none.Any());
  EXPECT_EQ(Stretches(0, 64, [&](auto f, auto c, ClusterLoss& l) { return none.Stretch(f, c, l); }),
            (std::vector<std::pair<std::uint64_t, ClusterLoss>>{{64, kNone}}));
}

TEST(ClusterClaims, MarkedStretchesPassWholeBytesAndEndAtTheMarks) {
  const std::vector<std::uint8_t> marks = {0x00, 0xFF, 0xFF, 0x0F};
  struct Case {
    std::uint64_t first;
    std::uint64_t count;
    std::uint64_t stretch;
    bool set;
  };
  for (const Case& c : {Case{0, 100, 8, false}, Case{8, 100, 20, true}, Case{10, 5, 5, true}, Case{28, 100, 100, false},
                        Case{40, 3, 3, false}, Case{5, 0, 0, false}}) {
    bool set = !c.set;
    EXPECT_EQ(MarkedStretch(marks, c.first, c.count, set), c.stretch) << c.first;
    if (c.count != 0) {
      EXPECT_EQ(set, c.set) << c.first;
    }
  }
}

TEST(ClusterClaims, ManyFilesOverTheSameClustersStayCheap) {
  // A damaged table whose deleted entries all name the same clusters: the oldest loses all, the
  // newest keeps them, and the stretches stay few.
  DeletedClaimsBuilder builder(1u << 20);
  for (std::uint64_t id = 0; id < 20000; ++id) builder.Add(builder.Owner(File(id), {id, 0}), 0, 1u << 20, true);
  const DeletedClaims claims = builder.Finish();
  ClusterLoss loss = kNone;
  const DeletedClaims::Owner* oldest = claims.Find(File(0));
  EXPECT_EQ(claims.LossStretch(oldest, oldest->written, 0, 1u << 20, loss), 1u << 20);
  EXPECT_EQ(loss, kGone);
  const DeletedClaims::Owner* newest = claims.Find(File(19999));
  EXPECT_EQ(claims.LossStretch(newest, newest->written, 5, 10, loss), 10u);
  EXPECT_EQ(loss, kNone);
}

}  // namespace
}  // namespace korvane
