// The rows of the hex view's page on screen, as a Qt table model: only the rows of one page exist;
// scrolling puts another page in. Four columns ("Offset", the bytes, "ASCII", "UNICODE").
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "ui/models/hex_format.h"

class QFont;

namespace korvane::ui {

class HexPageModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The page: its first byte's file offset, its bytes and which of them were read.
  void SetPage(std::uint64_t offset, std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> readable);
  void Clear();
  std::uint64_t PageOffset() const { return m_offset; }
  // The view's font: characters of the UNICODE column that it cannot draw are shown as ".".
  void SetFont(const QFont& font);
  // Or any other test of what can be drawn (for tests).
  void SetCanDraw(hex::CanDraw canDraw);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::uint64_t m_offset = 0;
  std::vector<std::uint8_t> m_bytes;
  std::vector<std::uint8_t> m_readable;
  hex::GlyphCache m_glyphs;
  hex::CanDraw m_canDraw;  // asks m_glyphs
};

}  // namespace korvane::ui
