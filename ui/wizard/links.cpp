// Addresses, and the help document extracted from the resources.
#include "ui/wizard/links.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

namespace korvane::ui::links {

namespace {

const char kHelpFolder[] = ":/help";
const char kHelpIndex[] = "index.html";

// Copies every file under ":/help" into `target`, keeping the folders; false when a copy fails.
bool CopyHelp(const QString& target) {
  QDirIterator files(QString::fromLatin1(kHelpFolder), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString source = files.next();
    const QString relative = QDir(QString::fromLatin1(kHelpFolder)).relativeFilePath(source);
    const QString destination = QDir(target).filePath(relative);
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) return false;
    QFile::remove(destination);
    if (!QFile::copy(source, destination)) return false;
    // Resource files copy read-only; the folder is removed at exit, so let the owner delete them.
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner);
  }
  return true;
}

}  // namespace

QUrl HomePage() { return QUrl(QStringLiteral("https://korvane-recovery.example/")); }

QUrl SupportMail() { return QUrl(QStringLiteral("mailto:") + SupportAddress()); }

QString HomePageText() { return QStringLiteral("korvane-recovery.example"); }

QString SupportAddress() { return QStringLiteral("support@korvane-recovery.example"); }

UrlOpener DesktopOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QUrl HelpDocument() {
  if (!QFile::exists(QStringLiteral("%1/%2").arg(QLatin1String(kHelpFolder), QLatin1String(kHelpIndex)))) return {};
  // One private folder per run, kept until the program ends so the viewer can still read it.
  static std::unique_ptr<QTemporaryDir> folder;
  if (!folder) {
    auto made = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("korvane-help-XXXXXX")));
    if (!made->isValid() || !CopyHelp(made->path())) return {};
    folder = std::move(made);
  }
  return QUrl::fromLocalFile(QDir(folder->path()).filePath(QLatin1String(kHelpIndex)));
}

}  // namespace korvane::ui::links
