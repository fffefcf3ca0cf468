// svgcheck: loads every picture with Qt's own SVG renderer, the one the program uses, and fails on
// anything it does not understand; optionally lays the pictures out on a contact sheet to look at.
//
//   svgcheck [--sheet OUT.png] [--scale S] [--bg RRGGBB] [--cols N] FILE...
//
// Without --sheet it only checks. Each line of output is "file<TAB>width x height"; a warning of the
// renderer, an invalid file or a picture whose natural size is not whole pixels makes it exit with 1.
#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QStringList g_warnings;

void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QString sheetPath;
  double scale = 1.0;
  QColor background(200, 220, 240);
  int columns = 8;
  QStringList files;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--sheet" && i + 1 < args.size()) {
      sheetPath = args[++i];
    } else if (a == "--scale" && i + 1 < args.size()) {
      scale = args[++i].toDouble();
    } else if (a == "--bg" && i + 1 < args.size()) {
      background = QColor("#" + args[++i]);
    } else if (a == "--cols" && i + 1 < args.size()) {
      columns = std::max(1, args[++i].toInt());
    } else {
      files << a;
    }
  }
  if (files.isEmpty() || scale <= 0.0 || !background.isValid()) {
    std::fprintf(stderr, "usage: svgcheck [--sheet OUT.png] [--scale S] [--bg RRGGBB] [--cols N] FILE...\n");
    return 2;
  }

  qInstallMessageHandler(CollectWarning);
  bool ok = true;
  QList<QSize> sizes;
  for (const QString& file : files) {
    g_warnings.clear();
    QSvgRenderer renderer(file);
    const QRectF box = renderer.viewBoxF();
    const QSize size = renderer.defaultSize();
    sizes << size;
    std::printf("%s\t%d x %d\n", qPrintable(file), size.width(), size.height());
    if (!renderer.isValid()) {
      std::printf("  ERROR: not a valid picture\n");
      ok = false;
    }
    if (box.x() != 0 || box.y() != 0 || box.width() != size.width() || box.height() != size.height()) {
      std::printf("  ERROR: viewBox %g %g %g %g is not 0 0 width height\n", box.x(), box.y(), box.width(),
                  box.height());
      ok = false;
    }
    for (const QString& w : g_warnings) {
      std::printf("  ERROR: %s\n", qPrintable(w));
      ok = false;
    }
  }
  qInstallMessageHandler(nullptr);
  if (sheetPath.isEmpty()) return ok ? 0 : 1;

  // One cell per picture: the picture at the scale, its file name below in small type.
  int cellW = 0;
  int cellH = 0;
  for (const QSize& s : sizes) {
    cellW = std::max(cellW, static_cast<int>(std::ceil(s.width() * scale)));
    cellH = std::max(cellH, static_cast<int>(std::ceil(s.height() * scale)));
  }
  const int pad = 10;
  const int labelH = 14;
  cellW = std::max(cellW, 110) + 2 * pad;
  cellH += labelH + 2 * pad;
  const int rows = static_cast<int>((files.size() + columns - 1) / columns);
  QImage sheet(cellW * std::min<int>(columns, static_cast<int>(files.size())), cellH * rows,
               QImage::Format_ARGB32);
  sheet.fill(background);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(9);
  painter.setFont(font);
  for (qsizetype i = 0; i < files.size(); ++i) {
    const int x = static_cast<int>(i % columns) * cellW;
    const int y = static_cast<int>(i / columns) * cellH;
    const QSizeF target(sizes[i].width() * scale, sizes[i].height() * scale);
    const QRectF where(x + (cellW - target.width()) / 2.0, y + pad, target.width(), target.height());
    QSvgRenderer(files[i]).render(&painter, where);
    painter.setPen(QColor(0, 48, 96));
    painter.drawText(QRect(x, y + cellH - labelH - pad / 2, cellW, labelH), Qt::AlignCenter,
                     QFileInfo(files[i]).completeBaseName());
  }
  painter.end();
  if (!sheet.save(sheetPath)) {
    std::fprintf(stderr, "svgcheck: cannot write %s\n", qPrintable(sheetPath));
    return 2;
  }
  return ok ? 0 : 1;
}
