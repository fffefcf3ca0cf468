// The words of the report after a worker.
#include "ui/models/worker_report.h"

#include <QStringList>

namespace korvane::ui {

QString WorkerReportText(WorkerKind kind, bool failed, const QString& reason, std::uint64_t unreadableSectors) {
  QStringList lines;
  if (failed) {
    QString line = kind == WorkerKind::kScan ? QStringLiteral("The scan failed") : QStringLiteral("The search for lost partitions failed");
    const QString why = reason.trimmed();
    if (why.isEmpty()) {
      line += QLatin1Char('.');
    } else {
      line += QStringLiteral(": ") + why;
      if (!why.endsWith(QLatin1Char('.')) && !why.endsWith(QLatin1Char('!')) && !why.endsWith(QLatin1Char('?'))) {
        line += QLatin1Char('.');
      }
    }
    if (kind == WorkerKind::kScan) line += QStringLiteral(" The results show what was found before it stopped.");
    lines << line;
  }
  if (unreadableSectors == 1) {
    lines << QStringLiteral("1 sector could not be read and was skipped.");
  } else if (unreadableSectors > 1) {
    lines << QStringLiteral("%1 sectors could not be read and were skipped.").arg(unreadableSectors);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace korvane::ui
