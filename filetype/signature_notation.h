// The signature rows as data, and the compiler that turns them from their written notation into
// compact tables at compile time.
//
// A row is written as text, the way the format references write signatures:
//   test:  two-digit hex bytes from offset 0; 'text' for its ASCII bytes; +k (hex) moves to offset
//          k before the next bytes; [a|b|c] is one of the listed bytes, [a-b] a byte in that range.
//          Offsets between tested bytes are not looked at.
//   keeps: presets that stay in place of the row's code, separated by spaces; "ax=U:PeImageLength"
//          gives a kept preset a length rule of its own (otherwise it takes the row's).
//   rule:  "0" or "" (size 0, length unknown), "F" (RIFF size field + 8), "W:Walker" (walked only
//          when the caller has a second buffer; the result is the size), "U:Walker" (always walked;
//          the result is 0).
// A notation error is a compile error: the compiler throws during constant evaluation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "filetype/file_type_code.h"
#include "filetype/walker_result.h"

namespace korvane::filetype {

using LengthFunction = WalkerResult (*)(std::span<const std::uint8_t>);

enum class LengthRuleKind : std::uint8_t {
  Zero,           // size 0: the length is not known
  Walk,           // size from the function on the walk buffer, only with a second buffer; result = size
  Unconditional,  // size from the function on the walk buffer in every case; result 0
};

struct LengthRule {
  LengthRuleKind kind = LengthRuleKind::Zero;
  LengthFunction function = nullptr;
};

// A length function the notation may name.
struct NamedLength {
  std::string_view name;
  LengthFunction function;
};

// The name "F" stands for in a rule: the RIFF size field plus 8.
inline constexpr std::string_view kRiffFormRuleFunction = "RiffFormLength";

// Rows whose decision depends on what a walker finds, beyond one test and one code.
enum class RowProcedure : std::uint8_t {
  None,
  IconOrSpool,     // ico when the icon directory measures, else spl
  Executable,      // dll, sys, exe by the first image walker that measures, else acm
  AnimatedCursor,  // ani when the ACON walker measures, else no match
};

struct RowText {
  std::string_view code;  // the code's text; "" for a row that only keeps presets
  std::string_view test;
  std::string_view keeps = {};
  std::string_view rule = {};
  RowProcedure procedure = RowProcedure::None;
};

enum class TestRunKind : std::uint8_t {
  Exact,  // `count` bytes equal to bytes[first..]
  Range,  // one byte in bytes[first] .. bytes[first + 1]
  OneOf,  // one byte equal to one of bytes[first .. first + count)
};

struct TestRun {
  std::uint16_t offset = 0;
  TestRunKind kind = TestRunKind::Exact;
  std::uint8_t count = 0;
  std::uint16_t first = 0;
};

struct KeptPreset {
  FileTypeCode code = NoTypeCode;
  LengthRule rule;
};

struct SignatureRow {
  FileTypeCode code = NoTypeCode;  // NoTypeCode: the row holds only for a kept preset
  std::uint16_t firstRun = 0;
  std::uint16_t runCount = 0;
  std::uint16_t firstKeep = 0;
  std::uint16_t keepCount = 0;
  LengthRule rule;
  RowProcedure procedure = RowProcedure::None;
};

struct RowCounts {
  std::size_t rows = 0;
  std::size_t runs = 0;
  std::size_t bytes = 0;
  std::size_t keeps = 0;
};

template <std::size_t Rows, std::size_t Runs, std::size_t Bytes, std::size_t Keeps>
struct CompiledRows {
  std::array<SignatureRow, Rows> rows{};
  std::array<TestRun, Runs> runs{};
  std::array<std::uint8_t, Bytes> bytes{};
  std::array<KeptPreset, Keeps> keeps{};
};

namespace notation_detail {

[[nodiscard]] constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw "signature notation: not a hex digit";
}

[[nodiscard]] constexpr std::uint8_t HexByte(std::string_view token) {
  if (token.size() != 2) throw "signature notation: a byte is two hex digits";
  return static_cast<std::uint8_t>(HexDigit(token[0]) * 16 + HexDigit(token[1]));
}

[[nodiscard]] constexpr std::size_t HexNumber(std::string_view token) {
  if (token.empty() || token.size() > 4) throw "signature notation: bad offset";
  std::size_t value = 0;
  for (char c : token) value = value * 16 + static_cast<std::size_t>(HexDigit(c));
  return value;
}

[[nodiscard]] constexpr LengthFunction FindFunction(std::string_view name, std::span<const NamedLength> names) {
  for (const NamedLength& entry : names) {
    if (entry.name == name) return entry.function;
  }
  throw "signature notation: unknown length function";
}

[[nodiscard]] constexpr LengthRule ParseRule(std::string_view text, std::span<const NamedLength> names) {
  if (text.empty() || text == "0") return {};
  if (text == "F") return {LengthRuleKind::Unconditional, FindFunction(kRiffFormRuleFunction, names)};
  if (text.size() > 2 && text[1] == ':') {
    if (text[0] == 'W') return {LengthRuleKind::Walk, FindFunction(text.substr(2), names)};
    if (text[0] == 'U') return {LengthRuleKind::Unconditional, FindFunction(text.substr(2), names)};
  }
  throw "signature notation: bad length rule";
}

// Builds the tables; with Write false it only counts, so that the real tables can be sized exactly.
template <bool Write, std::size_t Rows, std::size_t Runs, std::size_t Bytes, std::size_t Keeps>
class Builder {
 public:
  CompiledRows<Rows, Runs, Bytes, Keeps> out{};
  RowCounts counts{};

  constexpr void AddRow(const RowText& written, std::span<const NamedLength> names) {
    SignatureRow row;
    row.code = written.code.empty() ? NoTypeCode : MakeTypeCode(written.code);
    row.rule = ParseRule(written.rule, names);
    row.procedure = written.procedure;
    row.firstRun = Index16(counts.runs);
    row.firstKeep = Index16(counts.keeps);
    m_openExact = false;
    ParseTest(written.test);
    row.runCount = Index16(counts.runs - row.firstRun);
    if (row.runCount == 0) throw "signature notation: a row tests nothing";
    ParseKeeps(written.keeps, row.rule, names);
    row.keepCount = Index16(counts.keeps - row.firstKeep);
    if (row.code == NoTypeCode && row.keepCount == 0) throw "signature notation: a row neither names nor keeps";
    if constexpr (Write) out.rows[counts.rows] = row;
    ++counts.rows;
  }

 private:
  [[nodiscard]] static constexpr std::uint16_t Index16(std::size_t value) {
    if (value > 0xFFFF) throw "signature notation: table too large";
    return static_cast<std::uint16_t>(value);
  }

  constexpr void PutByte(std::uint8_t value) {
    if constexpr (Write) out.bytes[counts.bytes] = value;
    ++counts.bytes;
  }

  constexpr void PutRun(const TestRun& run) {
    if constexpr (Write) out.runs[counts.runs] = run;
    ++counts.runs;
  }

  // Adjacent exact bytes share one run, so a test is a few comparisons of whole strings.
  constexpr void ExactByte(std::size_t offset, std::uint8_t value) {
    if (m_openExact && m_openEnd == offset && m_openCount < 255) {
      ++m_openCount;
      if constexpr (Write) out.runs[counts.runs - 1].count = static_cast<std::uint8_t>(m_openCount);
    } else {
      PutRun({Index16(offset), TestRunKind::Exact, 1, Index16(counts.bytes)});
      m_openExact = true;
      m_openCount = 1;
    }
    m_openEnd = offset + 1;
    PutByte(value);
  }

  constexpr void ParseTest(std::string_view test) {
    std::size_t offset = 0;
    std::size_t i = 0;
    while (i < test.size()) {
      const char c = test[i];
      if (c == ' ') {
        ++i;
      } else if (c == '\'') {
        const std::size_t close = test.find('\'', i + 1);
        if (close == std::string_view::npos || close == i + 1) throw "signature notation: bad quoted text";
        for (std::size_t k = i + 1; k < close; ++k) ExactByte(offset++, static_cast<std::uint8_t>(test[k]));
        i = close + 1;
      } else if (c == '+') {
        const std::size_t end = TokenEnd(test, i);
        const std::size_t target = HexNumber(test.substr(i + 1, end - i - 1));
        if (target <= offset && offset != 0) throw "signature notation: offsets must move forward";
        offset = target;
        m_openExact = false;
        i = end;
      } else if (c == '[') {
        const std::size_t close = test.find(']', i);
        if (close == std::string_view::npos) throw "signature notation: unclosed [";
        ParseChoice(test.substr(i + 1, close - i - 1), offset++);
        i = close + 1;
      } else {
        const std::size_t end = TokenEnd(test, i);
        ExactByte(offset++, HexByte(test.substr(i, end - i)));
        i = end;
      }
      if (offset > 0xFFFF) throw "signature notation: offset too large";
    }
  }

  [[nodiscard]] static constexpr std::size_t TokenEnd(std::string_view text, std::size_t from) {
    const std::size_t end = text.find(' ', from);
    return end == std::string_view::npos ? text.size() : end;
  }

  constexpr void ParseChoice(std::string_view inside, std::size_t offset) {
    m_openExact = false;
    if (inside.size() == 5 && inside[2] == '-') {
      const std::uint8_t low = HexByte(inside.substr(0, 2));
      const std::uint8_t high = HexByte(inside.substr(3, 2));
      if (low >= high) throw "signature notation: empty or single-byte range";
      PutRun({Index16(offset), TestRunKind::Range, 2, Index16(counts.bytes)});
      PutByte(low);
      PutByte(high);
      return;
    }
    const std::size_t first = counts.bytes;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at <= inside.size()) {
      std::size_t bar = inside.find('|', at);
      if (bar == std::string_view::npos) bar = inside.size();
      PutByte(HexByte(inside.substr(at, bar - at)));
      ++count;
      at = bar + 1;
    }
    if (count < 2) throw "signature notation: a choice needs two bytes";
    PutRun({Index16(offset), TestRunKind::OneOf, static_cast<std::uint8_t>(count), Index16(first)});
  }

  constexpr void ParseKeeps(std::string_view keeps, LengthRule rowRule, std::span<const NamedLength> names) {
    std::size_t i = 0;
    while (i < keeps.size()) {
      if (keeps[i] == ' ') {
        ++i;
        continue;
      }
      const std::size_t end = TokenEnd(keeps, i);
      const std::string_view token = keeps.substr(i, end - i);
      const std::size_t equals = token.find('=');
      KeptPreset keep;
      keep.code = MakeTypeCode(token.substr(0, equals));
      keep.rule = equals == std::string_view::npos ? rowRule : ParseRule(token.substr(equals + 1), names);
      if constexpr (Write) out.keeps[counts.keeps] = keep;
      ++counts.keeps;
      i = end;
    }
  }

  bool m_openExact = false;
  std::size_t m_openEnd = 0;
  std::size_t m_openCount = 0;
};

}  // namespace notation_detail

// Pass 1: how large the compiled tables of these rows are.
[[nodiscard]] constexpr RowCounts CountRows(std::span<const RowText> texts, std::span<const NamedLength> names) {
  notation_detail::Builder<false, 0, 0, 0, 0> builder;
  for (const RowText& written : texts) builder.AddRow(written, names);
  return builder.counts;
}

// Pass 2: the compiled tables, sized by CountRows.
template <std::size_t Rows, std::size_t Runs, std::size_t Bytes, std::size_t Keeps>
[[nodiscard]] constexpr CompiledRows<Rows, Runs, Bytes, Keeps> CompileRows(std::span<const RowText> texts,
                                                                           std::span<const NamedLength> names) {
  notation_detail::Builder<true, Rows, Runs, Bytes, Keeps> builder;
  for (const RowText& written : texts) builder.AddRow(written, names);
  return builder.out;
}

// A compiled table as the matcher and the tests see it.
struct RowTable {
  std::span<const RowText> texts;
  std::span<const SignatureRow> rows;
  std::span<const TestRun> runs;
  std::span<const std::uint8_t> bytes;
  std::span<const KeptPreset> keeps;

  [[nodiscard]] std::span<const TestRun> RunsOf(const SignatureRow& row) const {
    return runs.subspan(row.firstRun, row.runCount);
  }
  [[nodiscard]] std::span<const KeptPreset> KeepsOf(const SignatureRow& row) const {
    return keeps.subspan(row.firstKeep, row.keepCount);
  }

  // True when every tested byte of the row is inside `ident` and as the row wants it.
  [[nodiscard]] bool TestHolds(const SignatureRow& row, std::span<const std::uint8_t> ident) const {
    for (const TestRun& run : RunsOf(row)) {
      const std::size_t width = run.kind == TestRunKind::Exact ? run.count : 1;
      if (run.offset > ident.size() || ident.size() - run.offset < width) return false;
      const std::uint8_t* at = ident.data() + run.offset;
      const std::uint8_t* want = bytes.data() + run.first;
      switch (run.kind) {
        case TestRunKind::Exact:
          for (std::size_t i = 0; i < run.count; ++i) {
            if (at[i] != want[i]) return false;
          }
          break;
        case TestRunKind::Range:
          if (*at < want[0] || *at > want[1]) return false;
          break;
        case TestRunKind::OneOf: {
          bool found = false;
          for (std::size_t i = 0; i < run.count && !found; ++i) found = *at == want[i];
          if (!found) return false;
          break;
        }
      }
    }
    return true;
  }

  [[nodiscard]] const KeptPreset* FindKeep(const SignatureRow& row, FileTypeCode preset) const {
    for (const KeptPreset& keep : KeepsOf(row)) {
      if (keep.code == preset) return &keep;
    }
    return nullptr;
  }
};

}  // namespace korvane::filetype
