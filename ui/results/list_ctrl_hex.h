// CListCtrlHex: the hex view, the lower right pane of the results page. It shows the bytes of one
// file, one row per 16 bytes ("Offset", the bytes, "ASCII", "UNICODE"), but holds only the rows of the
// page on screen: its own scroll bar pages through the file's rows with 64-bit row numbers, and every
// scroll reads the page under it anew. The wheel turns a page at a time; Up, Down, Page Up, Page Down,
// Home and End move as in any list. Dragging the scroll box moves only the box; the page is drawn
// once, where it is released.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/models/hex_pager.h"

class QScrollBar;
class QTableView;

namespace korvane::ui {

class HexDocument;
class HexPageModel;

class CListCtrlHex : public QWidget {
  Q_OBJECT

 public:
  explicit CListCtrlHex(QWidget* parent = nullptr);
  ~CListCtrlHex() override;

  // Shows a file from its first row.
  void SetDocument(std::unique_ptr<HexDocument> document);
  // Shows nothing.
  void ClearDocument();
  const HexDocument* Document() const { return m_document.get(); }

  // Moves by a scroll code and draws the page.
  void Scroll(HexPager::Code code, std::uint64_t row = 0);
  const HexPager& Pager() const { return m_pager; }
  // How many times a page has been drawn (each scroll that moves draws once).
  int Renders() const { return m_renders; }

  QTableView* View() const { return m_view; }
  QScrollBar* ScrollBar() const { return m_scrollBar; }
  HexPageModel* Model() const { return m_model; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayoutRows();
  void Render();
  void SyncScrollBar();
  void OnScrollAction(int action);
  void OnScrollReleased();
  void SizeColumns();
  void ApplyFont();

  QTableView* m_view;
  QScrollBar* m_scrollBar;
  HexPageModel* m_model;
  HexPager m_pager;
  std::unique_ptr<HexDocument> m_document;
  int m_wheelAngle = 0;
  int m_renders = 0;
};

}  // namespace korvane::ui
