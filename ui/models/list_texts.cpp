// Row texts and icon names of the result views.
#include "ui/models/list_texts.h"

#include <QHash>
#include <QTextDocument>

#include "engine/core/app.h"
#include "filetype/file_type_code.h"

namespace korvane::ui {

QString DateText(const FoundItem& item) {
  // A month of 0 means the item has no date, and the text is empty.
  if (item.month == 0) return {};
  // The fields are not zero-padded, so a month of 3 shows as "3". The year is widened to 64 bits
  // before 1900 is added.
  return QStringLiteral("%1-%2-%3 %4:%5:%6")
      .arg(static_cast<qint64>(item.year) + 1900)
      .arg(item.month)
      .arg(item.day)
      .arg(item.hour)
      .arg(item.minute)
      .arg(item.second);
}

// Any whitespace around FormatSize's text is dropped.
QString SizeText(std::uint64_t bytes) { return QString::fromStdString(FormatSize(bytes)).trimmed(); }

QString IconName(const FoundItem& item) {
  switch (item.kind) {
    case item_kind::kTop:
    case item_kind::kNtfsRoot:
      return QStringLiteral("drive");
    case item_kind::kPartitionRoot:
    case item_kind::kRawRoot:
      return QStringLiteral("disk");
    case item_kind::kFile:
      break;
    default:
      // Every kind other than the roots above and files is a folder, marked lost unless its status
      // is live.
      return item.status == item_status::kLive ? QStringLiteral("folder") : QStringLiteral("folder_lost");
  }
  // The table is built once, on the first call that reaches here; C++ makes that first
  // initialisation safe across threads.
  static const QHash<QString, QString> kinds = [] {
    QHash<QString, QString> table;
    const auto add = [&table](const char* kind, std::initializer_list<const char*> extensions) {
      // QHash::insert replaces an existing key, so an extension listed twice would take the later
      // kind.
      for (const char* extension : extensions) table.insert(QString::fromLatin1(extension), QString::fromLatin1(kind));
    };
    add("file_picture", {"jpeg", "jpg", "jpe", "jif", "tiff", "tif", "bmp", "dib", "gif", "png", "pcx", "ico", "cur",
                         "ani", "emf", "wmf", "eps", "psd", "phd", "tga", "svg", "dxf", "webp", "heic", "raw", "cr2",
                         "nef", "dng", "orf", "arw"});
    add("file_audio", {"mp3", "wav", "wma", "flac", "ogg", "aac", "m4a", "aif", "aiff", "mid", "midi", "amr", "ape"});
    add("file_video", {"avi", "mp4", "mkv", "mov", "wmv", "mpg", "mpeg", "flv", "3gp", "webm", "m4v", "vob", "ts"});
    add("file_archive", {"zip", "rar", "7z", "gz", "tgz", "tar", "bz2", "xz", "cab", "iso", "arj", "lzh", "z"});
    add("file_text", {"txt", "log", "csv", "ini", "xml", "json", "md", "htm", "html", "c", "cpp", "h", "css", "js",
                      "py", "cfg", "conf"});
    add("file_executable", {"exe", "dll", "com", "sys", "msi", "bat", "cmd", "sh", "so", "elf"});
    add("file_document", {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "odt", "ods", "odp", "rtf", "wps",
                          "pages", "key", "numbers", "eml", "msg", "chm"});
    return table;
  }();
  const filetype::FileTypeCode code = filetype::GetExtensionCode(item.name);
  // Names with no extension, or with one GetExtensionCode does not know, get the plain file icon.
  if (code == filetype::NoTypeCode || code == filetype::NoExtensionCode) return QStringLiteral("file");
  // The key is the text TypeCodeText gives for the code; anything not in the table is also "file".
  return kinds.value(QString::fromStdString(filetype::TypeCodeText(code)), QStringLiteral("file"));
}

namespace {

// The marks that change the direction of the text around them.
bool IsDirectionMark(char16_t c) {
  // These are the Arabic letter mark, the left-to-right and right-to-left marks, the embeddings
  // and overrides (U+202A to U+202E) and the isolates (U+2066 to U+2069).
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Each control character or direction mark becomes U+FFFD, so a name cannot reorder or hide text
// in the view.
QString DisplayName(const std::string& name) {
  QString text = QString::fromStdString(name);
  // The loop walks UTF-16 units, which is enough because every mark tested lies in the Basic
  // Multilingual Plane.
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control || IsDirectionMark(c.unicode())) c = QChar::ReplacementCharacter;
  }
  return text;
}

QString PlainToolTip(const QString& text) {
  // A tooltip that looks like markup is shown as markup; an image may be named "<b>x</b>.img".
  // As escaped rich text it reads exactly as written.
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace korvane::ui
