// The signature matcher: two fixed tests ahead of the table (OLE compound files and the ZIP header
// that office documents write), then the rows of the group the first byte selects.
#include "filetype/signature_matcher.h"

#include <array>

#include "filetype/byte_view.h"
#include "filetype/length_walkers.h"
#include "filetype/signature_table.h"

namespace korvane::filetype {
namespace {

constexpr std::uint64_t kNoBuffer = ~0ULL;

constexpr std::array<std::uint8_t, 8> kOleSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// A ZIP local header with version 20 and flags 6, as office suites write it for their documents.
constexpr std::array<std::uint8_t, 8> kDocxLocalHeader = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00};
constexpr FileTypeCode kDocxCode = MakeTypeCode("docx");

// The first sector after the OLE header: FD FF FF FF there is a kind the subtype rows did not know.
constexpr std::uint64_t kOleSubtypeOffset = 0x200;
constexpr std::uint32_t kOleUnknownKindMarker = 0xFFFFFFFD;

constexpr FileTypeCode kIcoCode = MakeTypeCode("ico");
constexpr FileTypeCode kSplCode = MakeTypeCode("spl");
constexpr FileTypeCode kAniCode = MakeTypeCode("ani");
constexpr FileTypeCode kAcmCode = MakeTypeCode("acm");

struct WalkBuffer {
  std::span<const std::uint8_t> bytes;
  bool isSecond = false;
};

// A walker's answer that names a real length: neither "no image here" (0) nor "not parsed".
bool Measured(WalkerResult r) { return r != 0 && r != kWalkerNotParsed; }

std::uint64_t ApplyRule(const LengthRule& rule, const WalkBuffer& walk, WalkerResult& size) {
  switch (rule.kind) {
    case LengthRuleKind::Zero:
      size = 0;
      return 0;
    case LengthRuleKind::Walk:
      // Without a second buffer there is no window to walk through; the length stays unknown.
      size = walk.isSecond ? rule.function(walk.bytes) : 0;
      return size;
    case LengthRuleKind::Unconditional:
      size = rule.function(walk.bytes);
      return 0;
  }
  size = 0;
  return 0;
}

std::uint64_t RunProcedure(RowProcedure procedure, const WalkBuffer& walk, FileTypeCode& type, WalkerResult& size) {
  switch (procedure) {
    case RowProcedure::IconOrSpool: {
      const WalkerResult length = IcoLength(walk.bytes);
      // 00 00 01 00 that is no icon directory is taken for a print spool file.
      if (length == kWalkerNotParsed) {
        type = kSplCode;
        size = 0;
      } else {
        type = kIcoCode;
        size = length;
      }
      return 0;
    }
    case RowProcedure::Executable: {
      struct Candidate {
        FileTypeCode code;
        LengthFunction walker;
      };
      static constexpr Candidate kCandidates[] = {
          {MakeTypeCode("dll"), &PeImageLengthDll},
          {MakeTypeCode("sys"), &PeImageLengthSystem},
          {MakeTypeCode("exe"), &PeImageLength},
      };
      for (const Candidate& candidate : kCandidates) {
        const WalkerResult length = candidate.walker(walk.bytes);
        if (Measured(length)) {
          type = candidate.code;
          size = length;
          return 0;
        }
      }
      type = kAcmCode;
      size = PeImageLength(walk.bytes);
      return 0;
    }
    case RowProcedure::AnimatedCursor: {
      const WalkerResult length = AniLength(walk.bytes);
      if (Measured(length)) {
        type = kAniCode;
        size = length;
      } else {
        type = NoTypeCode;
        size = 0;
      }
      return 0;
    }
    case RowProcedure::None:
      break;
  }
  return 0;
}

// Tries the rows in order; the first that holds decides, and is given in `decided` when asked for.
// False when none did.
bool DecideByRows(const RowTable& table, std::span<const SignatureRow> rows, std::span<const std::uint8_t> ident,
                  const WalkBuffer& walk, FileTypeCode& type, WalkerResult& size, std::uint64_t& result,
                  const SignatureRow** decided = nullptr) {
  for (const SignatureRow& row : rows) {
    if (!table.TestHolds(row, ident)) continue;
    if (decided != nullptr) *decided = &row;
    if (const KeptPreset* keep = table.FindKeep(row, type)) {
      result = ApplyRule(keep->rule, walk, size);
      return true;
    }
    if (row.procedure != RowProcedure::None) {
      result = RunProcedure(row.procedure, walk, type, size);
      return true;
    }
    if (row.code == NoTypeCode) continue;  // a row that only keeps presets, and this one is not among them
    type = row.code;
    result = ApplyRule(row.rule, walk, size);
    return true;
  }
  if (decided != nullptr) *decided = nullptr;
  return false;
}

}  // namespace

std::uint64_t MatchOleSubtype(std::span<const std::uint8_t> ident, FileTypeCode& type, WalkerResult& size) {
  const RowTable& table = OleSubtypeTable();
  // The compound-file header holds what the OLE walkers read, so they are given the start itself.
  const WalkBuffer walk{ident, true};
  std::uint64_t result = 0;
  if (DecideByRows(table, table.rows, ident, walk, type, size, result)) return 0;
  if (ByteView(ident).U32Le(kOleSubtypeOffset) == kOleUnknownKindMarker) type = NoTypeCode;
  return 0;
}

std::uint64_t MatchFileSignature(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                                 FileTypeCode& type, WalkerResult& size) {
  if (ident.empty()) return kNoBuffer;
  const ByteView view(ident);
  if (view.Equals(0, kOleSignature)) return MatchOleSubtype(ident, type, size);

  const WalkBuffer walk = second ? WalkBuffer{*second, true} : WalkBuffer{ident, false};
  if (view.Equals(0, kDocxLocalHeader)) {
    type = kDocxCode;
    size = walk.isSecond ? ZipRecordLength(walk.bytes) : 0;
    return size;
  }

  const RowTable& table = SignatureTable();
  const GroupRange group = SignatureGroups()[ident[0]];
  std::uint64_t result = 0;
  if (DecideByRows(table, table.rows.subspan(group.first, group.count), ident, walk, type, size, result)) {
    return result;
  }
  type = NoTypeCode;
  return 0;
}

std::optional<std::size_t> SignatureBytesTested(std::span<const std::uint8_t> ident, FileTypeCode preset) {
  if (ident.empty()) return std::nullopt;
  const ByteView view(ident);
  if (view.Equals(0, kOleSignature)) return kOleSignature.size();
  if (view.Equals(0, kDocxLocalHeader)) return kDocxLocalHeader.size();
  const RowTable& table = SignatureTable();
  const GroupRange group = SignatureGroups()[ident[0]];
  FileTypeCode type = preset;
  WalkerResult size = 0;
  std::uint64_t result = 0;
  const SignatureRow* decided = nullptr;
  if (!DecideByRows(table, table.rows.subspan(group.first, group.count), ident, WalkBuffer{ident, false}, type, size,
                    result, &decided) ||
      decided == nullptr) {
    return std::nullopt;
  }
  std::size_t bytes = 0;
  for (const TestRun& run : table.RunsOf(*decided)) bytes += run.kind == TestRunKind::Exact ? run.count : 1;
  return bytes;
}

}  // namespace korvane::filetype
