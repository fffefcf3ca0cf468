// korvane-preview-bench: what the picture preview costs to decode a file, the way the preview does.
//
//   korvane-preview-bench FILE...
//
// For each file, one line: name, status (decoded, not-a-picture, too-large), seconds on the clock
// and of processor time (all threads), and the resident memory (KiB) before the decode and at its
// peak, the latter for the whole run so far: give it one file at a time to see each file's own peak.
// On a busy machine the processor time says more than the clock.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <sys/resource.h>

#include "tools/process_memory.h"
#include "ui/models/preview_image.h"

namespace {

using korvane::tools::PeakKib;
using korvane::tools::ResidentKib;

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const char* StatusName(korvane::ui::PreviewStatus status) {
  switch (status) {
    case korvane::ui::PreviewStatus::kDecoded:
      return "decoded";
    case korvane::ui::PreviewStatus::kNotAPicture:
      return "not-a-picture";
    case korvane::ui::PreviewStatus::kTooLarge:
      return "too-large";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  korvane::ui::LimitPictureDecoderMemory();
  QGuiApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: korvane-preview-bench FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    QFile file(QString::fromLocal8Bit(argv[i]));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    const QByteArray bytes = file.readAll();
    const long before = ResidentKib();
    const double processorBefore = ProcessorSeconds();
    QElapsedTimer timer;
    timer.start();
    // The preview window's picture at its template size on a 96 dpi screen.
    const korvane::ui::PreviewImage preview = korvane::ui::DecodePreview(bytes, QSize(474, 296));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double processor = ProcessorSeconds() - processorBefore;
    std::printf("%s\t%s\t%.3f s\tcpu %.3f s\tresident %ld KiB\tpeak %ld KiB\n", argv[i], StatusName(preview.status),
                seconds, processor, before, PeakKib());
    std::fflush(stdout);
  }
  return 0;
}
