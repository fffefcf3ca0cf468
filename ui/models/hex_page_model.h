// The rows of the hex view's page on screen, as a Qt table model: only the rows of one page exist;
// scrolling puts another page in. Four columns ("Offset", the bytes, "ASCII", "UNICODE").
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

namespace korvane::ui {

class HexPageModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The page: its first byte's file offset, its bytes and which of them were read.
  void SetPage(std::uint64_t offset, std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> readable);
  void Clear();
  std::uint64_t PageOffset() const { return m_offset; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::uint64_t m_offset = 0;
  std::vector<std::uint8_t> m_bytes;
  std::vector<std::uint8_t> m_readable;
};

}  // namespace korvane::ui
