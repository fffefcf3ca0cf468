// Deleted FAT32 and exFAT files whose clusters another file holds now, on volumes built byte by byte
// and scanned as Undelete scans them: a file in use over a deleted one's clusters, two deleted files
// over the same clusters (the one written last holds them), a deleted file's guessed clusters that
// run into another deleted file's start, and a start that no longer begins as its type does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/exfat/exfat_entry_set.h"
#include "tests/common/exfat_builder.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/engine/exfat/exfat_test_support.h"
#include "tests/engine/recover/fat_file_data_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::ClusterPattern;

// Every file of the result tree, by name.
std::map<std::string, FoundItem> FilesByName(CKorvaneApp& app) {
  std::map<std::string, FoundItem> out;
  for (FoundItem& file : test::FoundFiles(app)) out[file.name] = std::move(file);
  return out;
}

// DOS date and time of day `day` of March 2024, noon.
constexpr std::uint16_t Day(int day) { return static_cast<std::uint16_t>((44 << 9) | (3 << 5) | day); }
constexpr std::uint16_t kNoon = 12 << 11;

struct Expected {
  const char* name;
  FileDataError error;
  Bytes bytes;
};

Bytes Clusters(std::initializer_list<int> clusters, std::uint64_t clusterBytes) {
  Bytes out;
  for (const int c : clusters) {
    const Bytes part = c < 0 ? Bytes(clusterBytes, 0) : ClusterPattern(static_cast<std::uint32_t>(c), clusterBytes);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// -1 in a cluster list: a cluster the file lost for certain, given as zeros.
constexpr int kZeros = -1;

void ExpectEach(CKorvaneApp& app, const std::vector<Expected>& expected, bool exfat) {
  const std::map<std::string, FoundItem> files = FilesByName(app);
  for (const Expected& e : expected) {
    const auto it = files.find(e.name);
    ASSERT_NE(it, files.end()) << e.name;
    VectorSink sink;
    const FileDataResult written = exfat ? app.WriteExfatFile(sink, it->second) : app.WriteFat32File(sink, nullptr, it->second);
    EXPECT_EQ(written.error, e.error) << e.name << " " << FileDataErrorKey(written.error);
    EXPECT_EQ(sink.Bytes(), e.bytes) << e.name;
    // The reader gives the same bytes, zeros where the writer wrote them.
    Bytes read(it->second.size, 0xEE);
    const FileDataResult r = exfat ? app.ReadExfatFile(FileDataTarget{read, {}}, it->second)
                                   : app.ReadFat32File(FileDataTarget{read, {}}, it->second);
    EXPECT_EQ(r.error, e.error) << e.name;
    read.resize(r.bytes);
    EXPECT_EQ(read, e.bytes) << e.name << " (reader)";
  }
}

TEST(DeletedClaims, Fat32DeletedFilesGiveUpWhatOthersHoldNow) {
  test::Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  test::Fat32ImageBuilder b(layout);
  for (std::uint32_t c = 3; c < b.DataClusters() + 2; ++c) b.Write(c, ClusterPattern(c, b.ClusterBytes()));
  const std::uint64_t cluster = b.ClusterBytes();
  // A picture's true start at 50.
  const std::string photo = test::ReadTextFile(test::FixtureSourceFile("samples/ident_photo.jpg"));
  Bytes jpeg(photo.begin(), photo.end());
  jpeg.resize(2 * cluster);
  b.Write(50, jpeg);
  b.Chain({2});
  b.Chain({10, 11, 12});
  b.Chain({71});
  b.Chain({81});
  // Deleted entries keep their name but its first byte (shown as '#').
  auto deleted = [](std::string_view name83, std::uint32_t first, std::uint32_t size, int day) {
    Bytes e = test::FatShortEntry(name83, 0x20, first, size, Day(day), kNoon);
    e[0] = 0xE5;
    return e;
  };
  b.Write(2, test::Concat({
                 test::FatShortEntry("LIVE    JPG", 0x20, 10, 3 * 512, Day(5), kNoon),
                 deleted("XOLD    TXT", 10, 2 * 512, 1),  // its first cluster is the live picture's
                 deleted("XA      TXT", 20, 4 * 512, 1),  // B, written later, took its last two clusters
                 deleted("XB      TXT", 22, 4 * 512, 2),
                 deleted("XC      TXT", 30, 4 * 512, 2),  // its guess runs into the older D's start
                 deleted("XD      TXT", 32, 2 * 512, 1),
                 deleted("XP      JPG", 40, 2 * 512, 1),  // no picture at its start any more
                 deleted("XQ      JPG", 50, 2 * 512, 1),  // its picture is still there
                 deleted("XE      TXT", 60, 2 * 512, 1),  // nothing near it
                 // Around a file in use: one written since may sit where the deleted one went on.
                 test::FatShortEntry("NEWER   TXT", 0x20, 71, 512, Day(5), kNoon),
                 deleted("XF      TXT", 70, 3 * 512, 1),
                 test::FatShortEntry("OLDER   TXT", 0x20, 81, 512, Day(1), kNoon),
                 deleted("XG      TXT", 80, 3 * 512, 2),
             }));
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  test::RunScan(m, scan_mode::kUndelete);
  ExpectEach(*m.app,
             {
                 // Zeros for the picture's cluster, then the free cluster after it, as a deleted
                 // file's clusters are found.
                 {"#OLD.TXT", FileDataError::kOverwritten, Clusters({kZeros, 13}, cluster)},
                 // B records 22 as its start: lost for certain. 23 only B's guess names: in doubt,
                 // its bytes are kept.
                 {"#A.TXT", FileDataError::kOverwritten, Clusters({20, 21, kZeros, 23}, cluster)},
                 {"#B.TXT", FileDataError::kNone, Clusters({22, 23, 24, 25}, cluster)},
                 // C ends where D, older, begins: D's data may well still be there (a text shows no
                 // start to check). C keeps what it had before; D, over which C may have gone on,
                 // fails with its bytes kept.
                 {"#C.TXT", FileDataError::kBrokenChain, Clusters({30, 31}, cluster)},
                 {"#D.TXT", FileDataError::kOverwritten, Clusters({32, 33}, cluster)},
                 {"#P.JPG", FileDataError::kOverwritten, Clusters({40, 41}, cluster)},
                 {"#Q.JPG", FileDataError::kNone, jpeg},
                 {"#E.TXT", FileDataError::kNone, Clusters({60, 61}, cluster)},
                 // NEWER.TXT, written since, may have taken what F had at 71: F keeps its first
                 // cluster and fails. OLDER.TXT was there before G, which went on around it.
                 {"#F.TXT", FileDataError::kBrokenChain, Clusters({70}, cluster)},
                 {"#G.TXT", FileDataError::kNone, Clusters({80, 82, 83}, cluster)},
             },
             false);
}

// exFAT: a contiguous deleted file part of which a live one holds, a chained deleted file whose
// guessed clusters run into an older file's start, chained ones around a live file written after
// them and before them, and
// contiguous deleted files that overlap, written at different times and at the same time.
TEST(DeletedClaims, ExfatDeletedFilesGiveUpWhatOthersHoldNow) {
  test::ExfatVolumeParams params;
  params.clusterCount = 128;
  params.rootCluster = 100;  // three clusters of entries, apart from the files' clusters
  test::ExfatVolumeBuilder volume(params);
  for (std::uint32_t c = 5; c < 100; ++c) volume.WriteClusters(c, ClusterPattern(c, 512));
  volume.Chain({100, 101, 102});
  auto set = [](const char16_t* name, std::uint32_t first, std::uint64_t clusters, bool contiguous, bool deleted, int day) {
    test::ExfatFileDesc d;
    d.name = name;
    d.firstCluster = first;
    d.dataLength = clusters * 512;
    d.contiguous = contiguous;
    d.deleted = deleted;
    d.modified = static_cast<std::uint32_t>(Day(day)) << 16 | kNoon;
    return test::ExfatFileSet(d);
  };
  volume.WriteRoot(test::Join({
      volume.RootHeader(),
      set(u"keep.bin", 10, 2, true, false, 5),
      set(u"old.bin", 9, 4, true, true, 1),     // keep.bin took its middle two clusters
      set(u"big.bin", 20, 6, false, true, 2),   // chained: its guess meets mid.txt's start at 23
      set(u"mid.txt", 23, 2, true, true, 1),
      set(u"hold.bin", 31, 1, true, false, 5),
      set(u"gap.bin", 30, 3, false, true, 2),   // chained: hold.bin, written since, sits in its way
      set(u"was.bin", 36, 1, true, false, 1),
      set(u"around.bin", 35, 3, false, true, 2),  // chained around was.bin, which was there before it
      set(u"newer.bin", 40, 2, true, true, 2),
      set(u"older.bin", 41, 2, true, true, 1),
      set(u"tie_a.bin", 50, 2, true, true, 3),  // written at the same time as tie_b
      set(u"tie_b.bin", 51, 2, true, true, 3),
  }));
  test::ExfatRig rig(volume.Image());
  ASSERT_EQ(rig.Scan(), 0);
  ExpectEach(rig.App(),
             {
                 {"old.bin", FileDataError::kOverwritten, Clusters({9, kZeros, kZeros, 12}, 512)},
                 {"big.bin", FileDataError::kBrokenChain, Clusters({20, 21, 22}, 512)},
                 {"mid.txt", FileDataError::kOverwritten, Clusters({23, 24}, 512)},
                 {"gap.bin", FileDataError::kBrokenChain, Clusters({30}, 512)},
                 {"around.bin", FileDataError::kNone, Clusters({35, 37, 38}, 512)},
                 {"newer.bin", FileDataError::kNone, Clusters({40, 41}, 512)},
                 {"older.bin", FileDataError::kOverwritten, Clusters({kZeros, 42}, 512)},
                 {"tie_a.bin", FileDataError::kOverwritten, Clusters({50, kZeros}, 512)},
                 {"tie_b.bin", FileDataError::kOverwritten, Clusters({kZeros, 52}, 512)},
             },
             true);
}

}  // namespace
}  // namespace korvane
