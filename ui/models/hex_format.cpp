// Formatting of hex-view rows.
#include "ui/models/hex_format.h"

#include <QChar>
#include <array>

namespace korvane::ui::hex {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// A character of the UNICODE column: what the file's bytes say, unless showing it would mislead or
// disturb the row (controls, text-direction marks), it is no character at all (a lone surrogate, a
// code point not assigned or set aside as a non-character) or the font has nothing to draw it with.
// All of those are a dot, as in the ASCII column: pairs of bytes of ordinary text ("e " is U+2065)
// often make such code points, and a mark of its own for them would only look like damage.
void AppendUnit(QString& out, char32_t code, const CanDraw& canDraw) {
  if (code == 0) {
    out += QLatin1Char(' ');
    return;
  }
  const QChar::Category category = QChar::category(code);
  const bool noCharacter = category == QChar::Other_Control || category == QChar::Other_Format ||
                           category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned ||
                           QChar::isNonCharacter(code);
  if (noCharacter || (canDraw && !canDraw(code))) {
    out += QLatin1Char('.');
  } else {
    out += QString::fromUcs4(&code, 1);
  }
}

}  // namespace

bool GlyphCache::operator()(char32_t code) const {
  if (!m_test) return true;
  if (code < kPlaneSize) {
    if (m_basic.empty()) m_basic.assign(kPlaneSize, 0);
    std::uint8_t& known = m_basic[code];
    if (known == 0) {
      ++m_lookups;
      known = m_test(code) ? 2 : 1;
    }
    return known == 2;
  }
  const auto found = m_other.find(code);
  if (found != m_other.end()) return found->second;
  ++m_lookups;
  return m_other.emplace(code, m_test(code)).first->second;
}

QString ColumnHeading(int column) {
  switch (column) {
    case 0:
      return QStringLiteral("Offset");
    case 1:
      return QStringLiteral("   00 01 02 03 04 05 06 07   08 09 0A 0B 0C 0D 0E 0F");
    case 2:
      return QStringLiteral("ASCII");
    case 3:
      return QStringLiteral("UNICODE");
    default:
      return {};
  }
}

RowTexts FormatRow(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> readable,
                   const CanDraw& canDraw) {
  const std::size_t n = std::min<std::size_t>({bytes.size(), readable.size(), static_cast<std::size_t>(kBytesPerRow)});
  RowTexts row;
  row.offset = QString::number(offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));

  row.bytes.reserve(3 + 3 * kBytesPerRow + 2);
  row.bytes += QLatin1String(" : ");
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 8) {
      row.bytes += QLatin1String(" - ");
    } else if (i != 0) {
      row.bytes += QLatin1Char(' ');
    }
    if (readable[i] != 0) {
      row.bytes += QLatin1Char(kDigits[bytes[i] >> 4]);
      row.bytes += QLatin1Char(kDigits[bytes[i] & 0xF]);
    } else {
      row.bytes += QLatin1String("--");
    }
  }

  row.ascii.reserve(static_cast<qsizetype>(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (readable[i] == 0) {
      row.ascii += QLatin1Char(' ');
    } else {
      const std::uint8_t b = bytes[i];
      row.ascii += (b >= 0x20 && b <= 0x7E) ? QLatin1Char(static_cast<char>(b)) : QLatin1Char('.');
    }
  }

  // Little-endian 16-bit units; an odd last byte is paired with 0. A unit with an unread byte is a
  // blank. Surrogate pairs make one character, as a conversion of the whole row would.
  std::array<char16_t, kBytesPerRow / 2> units{};
  std::array<bool, kBytesPerRow / 2> known{};
  const std::size_t unitCount = (n + 1) / 2;
  for (std::size_t u = 0; u < unitCount; ++u) {
    const std::size_t lo = 2 * u;
    const std::size_t hi = lo + 1;
    const bool hiRead = hi >= n || readable[hi] != 0;
    known[u] = readable[lo] != 0 && hiRead;
    units[u] = static_cast<char16_t>(bytes[lo] | (hi < n ? bytes[hi] << 8 : 0));
  }
  for (std::size_t u = 0; u < unitCount; ++u) {
    if (!known[u]) {
      row.unicode += QLatin1Char(' ');
      continue;
    }
    const char16_t unit = units[u];
    if (QChar::isHighSurrogate(unit) && u + 1 < unitCount && known[u + 1] && QChar::isLowSurrogate(units[u + 1])) {
      AppendUnit(row.unicode, QChar::surrogateToUcs4(unit, units[u + 1]), canDraw);
      ++u;
      continue;
    }
    AppendUnit(row.unicode, unit, canDraw);
  }
  return row;
}

}  // namespace korvane::ui::hex
