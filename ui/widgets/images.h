// The program's pictures: our own artwork, drawn as SVG (res/images/) and compiled in as resources.
// They are rendered at the screen's device pixel ratio, so they stay sharp at any scale. Buttons name
// them by resource number; list views by a short name ("folder", "drive", "file_picture").
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace korvane::ui::images {

enum Id : int {
  kNone = 0,
  kAppIcon = 128,
  kModePartition = 188,
  kModePartitionHover = 189,
  kModeUnformat = 190,
  kModeUnformatHover = 191,
  kModeUndelete = 192,
  kModeUndeleteHover = 193,
  kModeAdvance = 194,
  kModeAdvanceHover = 195,
  kSearchHover = 196,
  kHelp = 197,
  kHelpHover = 198,
  kHome = 199,
  kHomeHover = 200,
  kNext = 201,
  kNextHover = 202,
  kBack = 203,
  kBackHover = 204,
  kRecover = 205,
  kRecoverHover = 206,
  kRestart = 207,
  kRestartHover = 208,
  kSearch = 209,
  kSearchDisabled = 215,
  kCancel = 222,
  kCancelHover = 223,
  kOk = 225,
  kOkHover = 226,
  kPause = 231,
  kPauseHover = 232,
  kResume = 234,
  kResumeHover = 235,
  kStop = 237,
  kStopHover = 238,
  kBrowse = 241,
  kBrowseHover = 242,
  kBanner = 247,
};

// ":/images/<file>.svg" for a known number, else an empty string.
QString Path(int id);
// The size the picture is drawn at, in device-independent pixels; empty for an unknown number.
QSize NaturalSize(int id);
// The picture at `size` (device-independent) for a screen of the given pixel ratio; a null pixmap
// when the number is unknown or its file is missing. Rendered once per size and ratio.
QPixmap Render(int id, QSize size, qreal devicePixelRatio);
inline QPixmap Render(int id, qreal devicePixelRatio) { return Render(id, NaturalSize(id), devicePixelRatio); }
// A list icon by name (res/images/<name>.svg), scalable; a null icon when there is no such file.
QIcon ListIcon(const QString& name);
// The program's window icon.
QIcon AppIcon();

}  // namespace korvane::ui::images
