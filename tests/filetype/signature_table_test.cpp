// Checks on the signature table itself, to catch transcription mistakes, and one identification per
// row from a buffer built out of the row's own test.
#include "filetype/signature_table.h"

#include <gtest/gtest.h>

#include <bitset>
#include <map>
#include <set>
#include <string>

#include "filetype/length_walkers.h"
#include "tests/filetype/signature_test_support.h"

namespace korvane::filetype {
namespace {

using testing::Bytes;
using testing::Match;

// The furthest offset the signature rows may test: the identification buffer's fixed-offset reads
// are bounded by it.
constexpr std::size_t kFurthestRowOffset = 0x37;

std::string Describe(const RowTable& table, const SignatureRow& row) {
  const auto index = static_cast<std::size_t>(&row - table.rows.data());
  const RowText& written = table.texts[index];
  return "row " + std::to_string(index) + " [" + std::string(written.code) + " " + std::string(written.test) + "]";
}

std::size_t RunWidth(const TestRun& run) { return run.kind == TestRunKind::Exact ? run.count : 1; }

// The bytes a row allows at each offset it tests.
std::map<std::size_t, std::bitset<256>> AllowedBytes(const RowTable& table, const SignatureRow& row) {
  std::map<std::size_t, std::bitset<256>> allowed;
  for (const TestRun& run : table.RunsOf(row)) {
    const std::uint8_t* want = table.bytes.data() + run.first;
    switch (run.kind) {
      case TestRunKind::Exact:
        for (std::size_t i = 0; i < run.count; ++i) allowed[run.offset + i].set(want[i]);
        break;
      case TestRunKind::Range:
        for (unsigned b = want[0]; b <= want[1]; ++b) allowed[run.offset].set(b);
        break;
      case TestRunKind::OneOf:
        for (std::size_t i = 0; i < run.count; ++i) allowed[run.offset].set(want[i]);
        break;
    }
  }
  return allowed;
}

// A buffer that passes the row's test: exact bytes, the low end of a range, the first of a choice.
// The bytes the row does not look at are filled so that no earlier row of the table takes the
// buffer first (zeros would make 03 00 00 00 out of the row 03, which an earlier row names).
Bytes BufferFor(const RowTable& table, const SignatureRow& row, std::size_t size = 1024) {
  Bytes bytes;
  for (std::uint8_t filler : {0x00, 0x5A, 0xA5, 0x11, 0xEE}) {
    bytes.assign(size, filler);
    for (const TestRun& run : table.RunsOf(row)) {
      const std::uint8_t* want = table.bytes.data() + run.first;
      const std::size_t width = RunWidth(run);
      for (std::size_t i = 0; i < width; ++i) bytes[run.offset + i] = want[i];
    }
    bool taken = false;
    for (const SignatureRow* earlier = table.rows.data(); earlier != &row && !taken; ++earlier) {
      taken = earlier->code != NoTypeCode && table.TestHolds(*earlier, bytes);
    }
    if (!taken) break;
  }
  return bytes;
}

// A row decides whatever the preset when it has its own code (or is a procedure).
bool AlwaysDecides(const SignatureRow& row) { return row.code != NoTypeCode; }

TEST(SignatureTable, GroupsHoldEveryRowUnderItsFirstByte) {
  const RowTable& table = SignatureTable();
  const auto& groups = SignatureGroups();
  std::size_t covered = 0;
  for (std::size_t first = 0; first < groups.size(); ++first) {
    for (std::size_t i = groups[first].first; i < groups[first].first + groups[first].count; ++i) {
      const SignatureRow& row = table.rows[i];
      const TestRun& run = table.RunsOf(row).front();
      ASSERT_EQ(run.offset, 0) << Describe(table, row);
      ASSERT_EQ(run.kind, TestRunKind::Exact) << Describe(table, row);
      EXPECT_EQ(table.bytes[run.first], first) << Describe(table, row);
    }
    covered += groups[first].count;
  }
  EXPECT_EQ(covered, table.rows.size());
}

TEST(SignatureTable, NoRowLooksBeyondItsBound) {
  const RowTable& table = SignatureTable();
  for (const SignatureRow& row : table.rows) {
    for (const TestRun& run : table.RunsOf(row)) {
      EXPECT_LE(run.offset + RunWidth(run) - 1, kFurthestRowOffset) << Describe(table, row);
    }
  }
}

// A row is shadowed when every buffer it takes is taken by an earlier row of its group first.
TEST(SignatureTable, NoRowIsShadowedByAnEarlierOne) {
  const RowTable& table = SignatureTable();
  for (const GroupRange& group : SignatureGroups()) {
    for (std::size_t j = group.first; j < group.first + group.count; ++j) {
      const SignatureRow& later = table.rows[j];
      const auto laterAllowed = AllowedBytes(table, later);
      for (std::size_t i = group.first; i < j; ++i) {
        const SignatureRow& earlier = table.rows[i];
        bool implied = true;
        for (const auto& [offset, allowed] : AllowedBytes(table, earlier)) {
          const auto it = laterAllowed.find(offset);
          if (it == laterAllowed.end() || (it->second & ~allowed).any()) {
            implied = false;
            break;
          }
        }
        if (!implied) continue;
        bool keepsCovered = !AlwaysDecides(later);
        for (const KeptPreset& keep : table.KeepsOf(later)) {
          keepsCovered = keepsCovered && table.FindKeep(earlier, keep.code) != nullptr;
        }
        EXPECT_FALSE(AlwaysDecides(earlier) || keepsCovered)
            << Describe(table, later) << " is shadowed by " << Describe(table, earlier);
      }
    }
  }
}

// The table together with the docx test names 232 file types.
TEST(SignatureTable, NamesTheStatedNumberOfTypes) {
  const RowTable& table = SignatureTable();
  std::set<FileTypeCode> codes = {MakeTypeCode("docx")};
  for (const SignatureRow& row : table.rows) {
    if (row.code != NoTypeCode) codes.insert(row.code);
  }
  // The codes the procedures choose besides their rows' own.
  for (const char* code : {"spl", "dll", "sys", "acm"}) codes.insert(MakeTypeCode(code));
  EXPECT_EQ(codes.size(), 232u);
}

TEST(SignatureTable, ProcedureRowsAreWhereTheirFormatsStart) {
  const RowTable& table = SignatureTable();
  std::map<RowProcedure, std::string> found;
  for (const SignatureRow& row : table.rows) {
    if (row.procedure == RowProcedure::None) continue;
    found[row.procedure] = table.texts[static_cast<std::size_t>(&row - table.rows.data())].test;
  }
  EXPECT_EQ(found[RowProcedure::IconOrSpool], "00 00 01 00");
  EXPECT_EQ(found[RowProcedure::Executable], "'MZ'");
  EXPECT_EQ(found[RowProcedure::AnimatedCursor], "'RIFF'");
}

// One buffer per ordinary row, made from the row itself: no preset gives the row's code, with the
// size its rule gives; a second buffer is where walked lengths come from.
TEST(SignatureTable, EveryRowNamesItsTypeFromItsOwnBytes) {
  const RowTable& table = SignatureTable();
  Bytes second = testing::RandomBytes(2048, 11);
  for (const SignatureRow& row : table.rows) {
    if (row.procedure != RowProcedure::None || row.code == NoTypeCode) continue;
    const Bytes ident = BufferFor(table, row);
    const auto alone = Match(ident);
    ASSERT_EQ(alone.type, row.code) << Describe(table, row) << " gave " << TypeCodeText(alone.type);
    const auto walked = Match(ident, NoTypeCode, std::span<const std::uint8_t>(second));
    ASSERT_EQ(walked.type, row.code) << Describe(table, row);
    switch (row.rule.kind) {
      case LengthRuleKind::Zero:
        EXPECT_EQ(alone.size, 0u) << Describe(table, row);
        EXPECT_EQ(alone.result, 0u) << Describe(table, row);
        break;
      case LengthRuleKind::Walk:
        EXPECT_EQ(alone.size, 0u) << Describe(table, row);
        EXPECT_EQ(alone.result, 0u) << Describe(table, row);
        EXPECT_EQ(walked.size, row.rule.function(second)) << Describe(table, row);
        EXPECT_EQ(walked.result, walked.size) << Describe(table, row);
        break;
      case LengthRuleKind::Unconditional:
        EXPECT_EQ(alone.size, row.rule.function(ident)) << Describe(table, row);
        EXPECT_EQ(walked.size, row.rule.function(second)) << Describe(table, row);
        EXPECT_EQ(alone.result, 0u) << Describe(table, row);
        EXPECT_EQ(walked.result, 0u) << Describe(table, row);
        break;
    }
  }
}

// Each kept preset stays; a preset the row does not keep gives way to the row's own code.
TEST(SignatureTable, KeptPresetsStayAndOthersGiveWay) {
  const RowTable& table = SignatureTable();
  const FileTypeCode stranger = MakeTypeCode("zzq");
  for (const SignatureRow& row : table.rows) {
    const Bytes ident = BufferFor(table, row);
    for (const KeptPreset& keep : table.KeepsOf(row)) {
      const auto out = Match(ident, keep.code);
      EXPECT_EQ(out.type, keep.code) << Describe(table, row) << " preset " << TypeCodeText(keep.code);
      if (keep.rule.kind == LengthRuleKind::Zero) {
        EXPECT_EQ(out.size, 0u) << Describe(table, row) << " preset " << TypeCodeText(keep.code);
      } else if (keep.rule.kind == LengthRuleKind::Unconditional) {
        EXPECT_EQ(out.size, keep.rule.function(ident)) << Describe(table, row) << " " << TypeCodeText(keep.code);
      }
    }
    if (row.procedure == RowProcedure::None && row.code != NoTypeCode) {
      EXPECT_EQ(Match(ident, stranger).type, row.code) << Describe(table, row);
    }
  }
}

TEST(SignatureTable, RowsWithoutACodeHoldOnlyForTheirPresets) {
  const RowTable& table = SignatureTable();
  int keepOnlyRows = 0;
  for (const SignatureRow& row : table.rows) {
    if (row.code != NoTypeCode) continue;
    ++keepOnlyRows;
    const Bytes ident = BufferFor(table, row);
    EXPECT_EQ(Match(ident, MakeTypeCode("jpg")).type, NoTypeCode) << Describe(table, row);
    EXPECT_EQ(Match(ident).type, NoTypeCode) << Describe(table, row);
  }
  EXPECT_EQ(keepOnlyRows, 2);
}

TEST(SignatureTable, EveryOleKindIsNamedFromItsFirstSector) {
  const RowTable& table = OleSubtypeTable();
  for (const SignatureRow& row : table.rows) {
    Bytes ident = BufferFor(table, row);
    testing::Put(ident, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    const auto out = Match(ident);
    EXPECT_EQ(out.type, row.code) << Describe(table, row);
    const WalkerResult expected = row.rule.kind == LengthRuleKind::Zero ? 0 : row.rule.function(ident);
    EXPECT_EQ(out.size, expected) << Describe(table, row);
    EXPECT_EQ(out.result, 0u);
  }
}

TEST(SignatureTable, RuleFIsTheRiffSizePlusItsHeader) {
  Bytes riff = testing::Zeros(64);
  testing::Put(riff, 0, "RIFF");
  testing::PutLe(riff, 4, 0xFFFFFFFF, 4);
  EXPECT_EQ(RiffFormLength(riff), 0xFFFFFFFFULL + 8);  // no 32-bit wrap
  EXPECT_EQ(RiffFormLength(std::span<const std::uint8_t>(riff).first(7)), kWalkerNotParsed);
  EXPECT_EQ(RiffWaveLength(riff), kWalkerNotParsed);
  testing::Put(riff, 0x24, "data");
  EXPECT_EQ(RiffWaveLength(riff), 0xFFFFFFFFULL + 8);
}

}  // namespace
}  // namespace korvane::filetype
