/*
 * Tests the NTFS record layer: update-sequence fixups, record-number checks, the attribute walk,
 * $FILE_NAME choice and decoding, UTF-16 conversion, run-list decoding, boot-sector size fields,
 * attribute lists and sequence-number matching. Records come from NtfsRecordBuilder; Build()
 * protects them with an update sequence and Build(false) leaves them plain, so tests that walk
 * attributes without calling ApplyFixups use Build(false). The builder puts the first attribute at
 * 0x38, which is why raw offsets below are written as 0x38 plus a field offset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/boot_fields.h"
#include "engine/ntfs/ntfs_record.h"
#include "tests/common/ntfs_record_builder.h"

namespace korvane::ntfs {
namespace {

using test::Bytes;
using test::FileNameSpec;
using test::NtfsRecordBuilder;
using test::RunSpec;

// ---- Update sequence ------------------------------------------------------------------------------

TEST(NtfsFixups, RestoreTheBytesUnderTheSequenceNumber) {
  // A resident value that runs over offset 0x1FE: its bytes there are only right after the fixup.
  Bytes value(600);
  // Varied bytes, so any pair the fixup fails to restore shows up as a mismatch.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const Bytes plain = NtfsRecordBuilder(40).InUse().ResidentData(value).Build(false);
  Bytes record = NtfsRecordBuilder(40).InUse().ResidentData(value).Build();
  // The protected record must differ from the plain one; otherwise the assertions that follow
  // would prove nothing about restoring the bytes.
  ASSERT_NE(record, plain);
  ASSERT_TRUE(ApplyFixups(record));
  // The comparison starts at the first attribute (0x38), which leaves out the header area where
  // the protected and plain records are allowed to differ.
  EXPECT_EQ(Bytes(record.begin() + 0x38, record.end()), Bytes(plain.begin() + 0x38, plain.end()));
  const auto data = FindMftAttribute(record, kAttrData);
  ASSERT_TRUE(data);
  const auto stored = ResidentValue(record, *data);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Bytes(stored->begin(), stored->end()), value);
  // Twice is a mismatch: the tails no longer hold the sequence number.
  EXPECT_FALSE(ApplyFixups(record));
}

// Each case damages a single 16-bit field of an otherwise good 1024-byte record.
TEST(NtfsFixups, RefuseTornAndMalformedRecords) {
  struct Case {
    const char* name;
    std::size_t at;
    std::uint16_t value;
    std::size_t size;
  };
  // A 1024-byte record has two 512-byte stretches, so the count at 0x06 must be 3: one sequence
  // number plus one saved pair per stretch. The 4096-byte test below checks 9 (8 + 1). An array at
  // 0x1FC with 3 entries (6 bytes) would reach 0x202, past the stretch tail at 0x1FE.
  const Case cases[] = {
      {"second stretch torn", 1022, 0x0202, 1024},
      {"first stretch torn", 510, 0x0000, 1024},
      {"count one short", 0x06, 2, 1024},
      {"count one long", 0x06, 4, 1024},
      {"count zero", 0x06, 0, 1024},
      {"array past its stretch", 0x04, 0x1FC, 1024},
      {"odd array offset", 0x04, 0x31, 1024},
      {"array over the header", 0x04, 0x02, 1024},
  };
  for (const Case& c : cases) {
    Bytes record = NtfsRecordBuilder(7).InUse().StandardInformation().Build();
    record[c.at] = static_cast<std::uint8_t>(c.value);
    record[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
    const Bytes before = record;
    EXPECT_FALSE(ApplyFixups(record)) << c.name;
    // ApplyFixups must check everything before it writes anything, because a refused record has to
    // come back byte for byte unchanged.
    EXPECT_EQ(record, before) << c.name << ": a refused record is left as it was";
  }
  // A buffer of 1000 bytes, a size the builder never makes, is refused.
  Bytes shortRecord(1000, 0);
  EXPECT_FALSE(ApplyFixups(shortRecord));
}

// The 3000-byte value crosses most of the eight 512-byte tails, so every saved pair has to be put
// back.
TEST(NtfsFixups, CoverEveryStretchOfA4096ByteRecord) {
  Bytes value(3000, 0xA5);
  Bytes record = NtfsRecordBuilder(9, 4096).InUse().ResidentData(value).Build();
  ASSERT_EQ(record[0x06], 9);
  ASSERT_TRUE(ApplyFixups(record));
  const auto data = FindMftAttribute(record, kAttrData);
  ASSERT_TRUE(data);
  const auto stored = ResidentValue(record, *data);
  EXPECT_EQ(Bytes(stored->begin(), stored->end()), value);
}

// RecordNumberMatches compares the expected number with the number stored in the record header.
TEST(NtfsRecordNumber, IsCheckedWhereTheHeaderHasIt) {
  Bytes record = NtfsRecordBuilder(77).InUse().Build(false);
  EXPECT_TRUE(RecordNumberMatches(record, 77));
  EXPECT_FALSE(RecordNumberMatches(record, 78));
  // Only the low 32 bits are stored.
  EXPECT_TRUE(RecordNumberMatches(record, 77 + (std::uint64_t{1} << 32)));
  // A header whose update sequence array starts at 0x2A keeps no number.
  record[0x04] = 0x2A;
  // Once there is no stored number, any expected number passes, including 78, which failed above.
  EXPECT_TRUE(RecordNumberMatches(record, 78));
}

// ---- Attribute walk ---------------------------------------------------------------------------------

std::vector<std::uint32_t> Types(const Bytes& record) {
  // Collects the type of each attribute in the order the walker yields it. The walker ends on the
  // end marker, on the bytes-in-use limit or on damage.
  std::vector<std::uint32_t> types;
  AttributeWalker walker(record);
  while (auto header = walker.Next()) types.push_back(header->type);
  return types;
}

// An attribute header with only its type, length and resident flag set.
Bytes RawAttribute(std::uint32_t type, std::uint32_t length, bool nonResident = false) {
  // Short lengths still get a 0x18-byte buffer, so even a header that states a length of 0 or 0x10
  // is fully present. That way only the stated length causes the refusal.
  Bytes a(std::max<std::uint32_t>(length, 0x18), 0);
  for (int i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(type >> (8 * i));
  for (int i = 0; i < 4; ++i) a[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  a[8] = nonResident ? 1 : 0;
  return a;
}

TEST(NtfsAttributeWalk, StopsAtTheEndMarkerTheBytesInUseAndDamage) {
  const Bytes data{1, 2, 3};
  struct Case {
    const char* name;
    Bytes record;
    std::vector<std::uint32_t> expected;
  };
  const Bytes endMarker{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // A resident header is 0x18 bytes, and the default $STANDARD_INFORMATION value is 0x48, so that
  // attribute spans 0x60. A bytes-in-use of 0x38 + 0x60 therefore stops right where $DATA would
  // begin. Placed at 0x3F8, the first attribute has only 8 bytes before the 0x400 end, less than a
  // header.
  const Case cases[] = {
      {"plain", NtfsRecordBuilder(30).InUse().StandardInformation().FileName({5, u"a", 1}).ResidentData(data).Build(false),
       {0x10, 0x30, 0x80}},
      {"after the end marker",
       NtfsRecordBuilder(30).InUse().StandardInformation().Raw(endMarker).ResidentData(data).Build(false), {0x10}},
      {"bytes in use end the walk",
       NtfsRecordBuilder(30).InUse().StandardInformation().ResidentData(data).NoEndMarker().BytesInUse(0x38 + 0x60).Build(false),
       {0x10}},
      {"small attribute just before the bytes in use",
       NtfsRecordBuilder(30).InUse().ResidentData(data).NoEndMarker().Build(false), {0x80}},
      {"first attribute of length 0", NtfsRecordBuilder(30).InUse().Raw(RawAttribute(0x10, 0)).Build(false), {}},
      {"length below a header", NtfsRecordBuilder(30).InUse().Raw(RawAttribute(0x10, 0x10)).Build(false), {}},
      {"non-resident header cut short",
       NtfsRecordBuilder(30).InUse().StandardInformation().Raw(RawAttribute(0x80, 0x20, true)).Build(false), {0x10}},
      {"first attribute past the record", NtfsRecordBuilder(30).InUse().FirstAttributeAt(0x3F8).Build(false), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Types(c.record), c.expected) << c.name;

  // Breaking the first byte of the magic makes the walker yield nothing, even though the
  // attributes themselves are sound.
  Bytes noMagic = NtfsRecordBuilder(30).InUse().StandardInformation().Build(false);
  noMagic[0] = 'B';
  EXPECT_EQ(Types(noMagic), std::vector<std::uint32_t>{});
}

// Value length sits at offset 0x10 of the resident header. Raising it from 16 to 0x200 makes the
// value run past the attribute's own length, so the lookup must fail rather than return
// out-of-range bytes.
TEST(NtfsAttributeWalk, RefusesValuesOutsideTheirAttribute) {
  Bytes record = NtfsRecordBuilder(30).InUse().ResidentData(Bytes(16, 1)).Build(false);
  // Value length 16 -> 0x200: past the attribute's own length.
  record[0x38 + 0x10] = 0x00;
  record[0x38 + 0x11] = 0x02;
  EXPECT_FALSE(FindMftAttribute(record, kAttrData));
}

// ---- $FILE_NAME -------------------------------------------------------------------------------------

TEST(NtfsFileName, PrefersWin32ThenDosThenPosix) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> spaces;
    bool dataBetween;  // a $DATA attribute after the first name
    std::optional<std::string> expected;
  };
  // Each name is "n" followed by its namespace digit, so the expected string tells which entry
  // won. The "$DATA between" case shows that a Win32 name appearing after another attribute is not
  // picked. The "4 and 9" case shows that namespaces outside 0–3 are never chosen. A tie keeps the
  // earlier name.
  const Case cases[] = {
      {"2 0 1", {2, 0, 1}, false, "n1"},
      {"0 2", {0, 2}, false, "n2"},
      {"0 alone", {0}, false, "n0"},
      {"3 alone", {3}, false, "n3"},
      {"2 then $DATA then 1", {2, 1}, true, "n2"},
      {"0 0: the first", {0, 0}, false, "n0"},
      {"4 and 9 only", {4, 9}, false, std::nullopt},
      {"9 then 0", {9, 0}, false, "n0"},
  };
  for (const Case& c : cases) {
    NtfsRecordBuilder builder(40);
    builder.InUse().StandardInformation();
    for (std::size_t i = 0; i < c.spaces.size(); ++i) {
      const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + c.spaces[i]));
      builder.FileName({5, name, c.spaces[i]});
      if (i == 0 && c.dataBetween) builder.ResidentData({1});
    }
    const Bytes record = builder.Build(false);
    const auto found = FindMftFileName(record);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->name, *c.expected) << c.name;
    }
  }
}

TEST(NtfsFileName, NeedsTheWholeNameInsideAResidentValue) {
  // A stated length of 40 units for a 3-unit name: the name would run past the value.
  const Bytes longer = NtfsRecordBuilder(40).InUse().FileName({5, u"abc", 1, false, 0, 40}).Build(false);
  EXPECT_FALSE(FindMftFileName(longer));

  // A value shorter than the fixed part.
  EXPECT_FALSE(ParseFileNameValue(Bytes(0x41, 0)));
  Bytes minimal(0x42, 0);
  ASSERT_TRUE(ParseFileNameValue(minimal));
  EXPECT_EQ(ParseFileNameValue(minimal)->name, "");

  // The same name, made non-resident: not read.
  Bytes record = NtfsRecordBuilder(40).InUse().FileName({5, u"abc", 1}).Build(false);
  // Offset 8 of the attribute header is the non-resident flag. Only resident $FILE_NAME values are
  // read.
  record[0x38 + 8] = 1;
  EXPECT_FALSE(FindMftFileName(record));
}

TEST(NtfsFileName, DecodesFieldsAndUnicode) {
  // Covers two-byte and three-byte UTF-8, plus a surrogate pair (U+1F600) that has to become a
  // single four-byte sequence.
  const std::u16string name = u"\u00DCn\u00EFc\u00F8d\u00E9 \u6587\u4EF6 \U0001F600";
  const Bytes record =
      NtfsRecordBuilder(90).Deleted(true).FileName({77, name, 1, true, 0x01D9000000000000ULL}).Build(false);
  const auto found = FindMftFileName(record);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ParentRecord(), 77u);
  EXPECT_TRUE(found->IsFolder());
  EXPECT_EQ(found->modifiedTime, 0x01D9000000000000ULL);
  EXPECT_EQ(found->name, "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80");
  const auto summary = SummarizeMftRecord(record);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->inUse);
}

// Units: 'a', a lone high surrogate, 'b', a lone low surrogate, NUL, 'c'. Each lone surrogate
// becomes U+FFFD. Conversion stops at the NUL, or at the stated unit count when that comes first.
// A count of 100, beyond the buffer, still stops at the NUL.
TEST(NtfsUtf16, StopsAtNulAndReplacesLoneSurrogates) {
  const Bytes text{'a', 0, 0x00, 0xD8, 'b', 0, 0x00, 0xDC, 0, 0, 'c', 0};
  EXPECT_EQ(Utf16LeToUtf8(text, 6), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(Utf16LeToUtf8(text, 2), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf16LeToUtf8(text, 100), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// ---- Run lists ------------------------------------------------------------------------------------

struct Decoded {
  std::vector<NtfsRun> runs;
  RunStatus last = RunStatus::kEnd;
};

// The guard caps the loop at 100 calls, so a reader that never stops fails the test instead of
// hanging. A run is kept only when Next returns kRun, and `last` records the status that ended the
// loop.
Decoded Decode(const Bytes& list, std::uint64_t volumeClusters = 1ULL << 40) {
  Decoded d;
  RunListReader reader(list, volumeClusters);
  NtfsRun run;
  for (int guard = 0; guard < 100; ++guard) {
    d.last = reader.Next(run);
    if (d.last != RunStatus::kRun) break;
    d.runs.push_back(run);
  }
  // Once ended, it stays ended.
  EXPECT_EQ(reader.Next(run), RunStatus::kEnd);
  return d;
}

// The last run, 0x11 02 7F, is placed 0x7F after the last non-sparse run, not after the sparse
// one.
TEST(NtfsRunList, DecodesSignedOffsetsAndSparseRuns) {
  // 0x31: one length byte 0x10, three offset bytes 00 00 F0 = -0x100000 after a run at 0x200000.
  const Bytes list{0x31, 0x05, 0x00, 0x00, 0x20, 0x31, 0x10, 0x00, 0x00, 0xF0, 0x01, 0x04, 0x11, 0x02, 0x7F, 0x00};
  const Decoded d = Decode(list);
  ASSERT_EQ(d.last, RunStatus::kEnd);
  ASSERT_EQ(d.runs.size(), 4u);
  EXPECT_EQ(d.runs[0].lcn, 0x200000u);
  EXPECT_EQ(d.runs[0].clusters, 5u);
  EXPECT_EQ(d.runs[1].lcn, 0x100000u);
  EXPECT_EQ(d.runs[1].clusters, 16u);
  EXPECT_TRUE(d.runs[2].sparse);
  EXPECT_EQ(d.runs[2].clusters, 4u);
  // The sparse run does not move the position: the next offset counts from 0x100000.
  EXPECT_FALSE(d.runs[3].sparse);
  EXPECT_EQ(d.runs[3].lcn, 0x100000u + 0x7F);
}

TEST(NtfsRunList, EncodedRunsRoundTrip) {
  const std::vector<RunSpec> specs{
      {8, 0x1000},  {3, -0x800}, {2, 0, true}, {1, 0x7FFFFF},  {9, -0x7FFFFF}, {0xFFFFFFFF, 1},
      {4, -1, false, 8, 8},
  };
  // Offsets are deltas from the previous non-sparse run, so the expected LCN is accumulated here;
  // sparse specs leave it unchanged.
  const Decoded d = Decode(test::EncodeRunList(specs));
  ASSERT_EQ(d.last, RunStatus::kEnd);
  ASSERT_EQ(d.runs.size(), specs.size());
  std::int64_t lcn = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(d.runs[i].clusters, specs[i].clusters) << i;
    EXPECT_EQ(d.runs[i].sparse, specs[i].sparse) << i;
    if (!specs[i].sparse) {
      lcn += specs[i].offset;
      EXPECT_EQ(d.runs[i].lcn, static_cast<std::uint64_t>(lcn)) << i;
    }
  }
}

TEST(NtfsRunList, RefusesDamagedLists) {
  struct Case {
    const char* name;
    Bytes list;
    std::uint64_t volumeClusters;
    std::size_t goodRuns;
    RunStatus last;
  };
  // Worked cases with 1000 clusters: 0x03E8 = 1000 starts at the volume end and is refused; 0x03E4
  // = 996 with 5 clusters ends at 1001 and is refused; with 4 clusters it ends at exactly 1000 and
  // is accepted. "Negative cluster" goes 0x10 + (-0x20) = -0x10. "64-bit overflow" goes 1 +
  // 0x7FFFFFFFFFFFFFFF, which fails as malformed even with an unbounded volume. Runs read before
  // the failure are still returned.
  const Case cases[] = {
      {"9-byte length", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, 1000, 0, RunStatus::kMalformed},
      {"9-byte offset", {0x91, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1000, 0, RunStatus::kMalformed},
      {"no length bytes", {0x10, 5, 0}, 1000, 0, RunStatus::kMalformed},
      {"length 0", {0x11, 0, 5, 0}, 1000, 0, RunStatus::kMalformed},
      {"runs off its bytes", {0x21, 4, 0x10}, 1000, 0, RunStatus::kMalformed},
      {"no closing byte", {0x11, 4, 0x10}, 1000, 1, RunStatus::kMalformed},
      {"negative cluster", {0x11, 4, 0x10, 0x11, 4, 0xE0, 0}, 1000, 1, RunStatus::kOutsideVolume},
      {"starts past the volume", {0x21, 4, 0xE8, 0x03, 0}, 1000, 0, RunStatus::kOutsideVolume},
      {"ends past the volume", {0x21, 5, 0xE4, 0x03, 0}, 1000, 0, RunStatus::kOutsideVolume},
      {"ends on the volume's end", {0x21, 4, 0xE4, 0x03, 0}, 1000, 1, RunStatus::kEnd},
      {"64-bit overflow", {0x11, 1, 0x01, 0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}, ~0ULL, 1,
       RunStatus::kMalformed},
      {"length beyond the volume", {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}, 1000, 0,
       RunStatus::kOutsideVolume},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.list, c.volumeClusters);
    EXPECT_EQ(d.runs.size(), c.goodRuns) << c.name;
    EXPECT_EQ(d.last, c.last) << c.name;
  }
}

// ---- Boot sector fields ------------------------------------------------------------------------------

TEST(NtfsBoot, DecodesSectorsPerCluster) {
  struct Case {
    std::uint8_t stored;
    std::uint32_t expected;
  };
  // Stored bytes above 0x80 are negative exponents: 0xF4 is -12, giving 4096; 0xF7 is -9, giving
  // 512; 0xFF is -1, giving 2. 0xF3 (-13) and 0x81 (-127) give 0, as does a stored 0.
  const Case cases[] = {{0, 0},    {1, 1},    {8, 8},      {0x80, 128},  {0x81, 0},   {0xF3, 0},
                        {0xF4, 4096}, {0xF7, 512}, {0xFF, 2}, {3, 3}};
  for (const Case& c : cases) EXPECT_EQ(boot_field::NtfsSectorsPerCluster(c.stored), c.expected) << int(c.stored);
}

TEST(NtfsBoot, AcceptsRecordSizesFrom1024To4096) {
  struct Case {
    std::uint8_t stored;
    std::uint16_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::uint32_t expected;
  };
  // A positive byte counts clusters: 1 × 512 × 2 = 1024 is accepted, while 2 × 4096 = 8192 and 1 ×
  // 512 × 3 = 1536 are refused. A negative byte is a power of two: 0xF6 gives 1024, 0xF7 gives 512
  // (too small), 0xE0 is far too large. Sectors-per-cluster 0xF8 means 256, giving 131072.
  const Case cases[] = {
      {0xF6, 512, 8, 1024}, {0xF5, 512, 8, 2048}, {0xF4, 512, 8, 4096}, {0xF7, 512, 8, 0},  {0xF3, 512, 8, 0},
      {0x00, 512, 8, 0},    {0x01, 512, 2, 1024}, {0x01, 512, 8, 4096}, {0x02, 512, 8, 0},  {0x01, 512, 3, 0},
      {0x80, 512, 8, 0},    {0x01, 4096, 1, 4096}, {0xE0, 512, 8, 0},   {0x01, 512, 0xF8, 0},
  };
  for (const Case& c : cases) {
    test::NtfsParams p;
    p.bytesPerSector = c.bytesPerSector;
    p.sectorsPerCluster = c.sectorsPerCluster;
    p.clustersPerRecord = c.stored;
    EXPECT_EQ(MftRecordBytesFromBoot(test::MakeNtfsBootSector(p)), c.expected) << int(c.stored);
  }
  // A buffer too short to hold the fields yields 0.
  EXPECT_EQ(MftRecordBytesFromBoot(Bytes(0x40, 0)), 0u);
}

// The cluster size comes from allocatedSize / (lastVcn - firstVcn + 1): 20480 / 5 = 4096, while
// 20000 / 5 = 4000 is refused. A lastVcn of ~0 with firstVcn 0 makes the count wrap to 0, and one
// 32 MiB cluster is refused.
TEST(NtfsAttribute, ImpliesItsClusterSize) {
  NtfsAttributeHeader h;
  h.nonResident = true;
  h.firstVcn = 0;
  h.lastVcn = 4;
  h.allocatedSize = 20480;
  EXPECT_EQ(ImpliedClusterBytes(h), 4096u);
  h.allocatedSize = 20000;
  EXPECT_EQ(ImpliedClusterBytes(h), 0u);
  h.lastVcn = ~0ULL;
  EXPECT_EQ(ImpliedClusterBytes(h), 0u);
  h.lastVcn = 0;
  h.allocatedSize = 65536u * 512;
  EXPECT_EQ(ImpliedClusterBytes(h), 0u) << "larger than any NTFS cluster";
}

// ---- Attribute lists and references -----------------------------------------------------------

TEST(NtfsAttributeList, DecodesEntriesUpToWhereTheyStopMakingSense) {
  // The first entry has an empty name and takes 0x20 bytes, so the second starts at 0x20. Within
  // an entry, offset 4 holds its length and offset 7 its name offset, which the damage cases below
  // change.
  const Bytes two = test::EncodeAttributeList({{kAttrFileName, 71, 3, 0, 2, u""}, {kAttrData, 72, 0, 162, 2, u"ads"}});
  const auto entries = ParseAttributeList(two);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, kAttrFileName);
  EXPECT_EQ(ReferenceRecord(entries[0].reference), 71u);
  EXPECT_EQ(ReferenceSequence(entries[0].reference), 2u);
  EXPECT_EQ(entries[0].instance, 3u);
  EXPECT_TRUE(entries[0].name.empty());
  EXPECT_EQ(entries[1].firstVcn, 162u);
  EXPECT_EQ(Utf16LeToUtf8(entries[1].name, entries[1].name.size() / 2), "ads");

  struct Case {
    const char* name;
    std::size_t at;  // byte of the second entry to change
    std::uint8_t value;
    std::size_t expected;
  };
  const Case cases[] = {
      {"both", 0, kAttrData, 2},
      {"second type 0 ends the list", 0, 0, 1},
      {"second shorter than an entry", 4, 0x10, 1},
      {"second longer than the value", 4, 0x60, 1},
      {"second's name past its entry", 7, 0x1F, 1},
  };
  for (const Case& c : cases) {
    Bytes list = two;
    list[0x20 + c.at] = c.value;
    EXPECT_EQ(ParseAttributeList(list).size(), c.expected) << c.name;
  }
  // A list cut inside an entry keeps the whole entries before it.
  EXPECT_EQ(ParseAttributeList(ByteSpan(two).first(0x30)).size(), 1u);
  EXPECT_TRUE(ParseAttributeList({}).empty());
}

TEST(NtfsReferences, SequenceNumbersTellTheRecordAsItIsNow) {
  struct Case {
    std::uint16_t stated;
    std::uint16_t sequence;
    bool inUse;
    bool expected;
  };
  // For a freed record, a stated number one below the current one still matches, and 0xFFFF steps
  // to 1 rather than 0.
  const Case cases[] = {
      {1, 1, true, true},         // the same record
      {1, 2, true, false},        // freed and taken by another file
      {1, 2, false, true},        // freed since (freeing moves the number on)
      {1, 3, false, false},       // freed, taken, freed again
      {2, 1, false, false},       // older than the reference
      {0xFFFF, 1, false, true},   // the number skips 0 when it wraps
      {0xFFFF, 0, false, false},
      {0, 7, true, true},         // a reference without a sequence number names any record
  };
  for (const Case& c : cases) {
    MftRecordHeader header;
    header.sequence = c.sequence;
    header.inUse = c.inUse;
    EXPECT_EQ(SequenceMatches(c.stated, header), c.expected) << c.stated << " " << c.sequence << " " << c.inUse;
  }
  // Built with fixups, so the header is read only after ApplyFixups, just as a scan would read it.
  const Bytes extension = NtfsRecordBuilder(74).Deleted().Sequence(3).BaseRecord(test::Reference(71, 2)).Build();
  Bytes record = extension;
  ASSERT_TRUE(ApplyFixups(record));
  const MftRecordHeader header = ReadRecordHeader(record);
  EXPECT_EQ(header.sequence, 3u);
  EXPECT_FALSE(header.inUse);
  EXPECT_TRUE(header.IsExtension());
  EXPECT_EQ(ReferenceRecord(header.baseReference), 71u);
}

}  // namespace
}  // namespace korvane::ntfs
