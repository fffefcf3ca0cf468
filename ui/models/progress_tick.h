// The once-a-second arithmetic of the scan and partition-search progress dialogs: how far the bar
// moves, the remaining-time estimate, the texts, and when to ask, give up or close. The dialogs read
// the engine's counters, hand them to Tick() and carry out what the result says.
//
// The bar has 20 steps and measures time, not work: it heads for elapsed / d where d is the whole
// estimated duration in twentieths, and a scan dialog whose bar is full starts it again from empty
// and counts its elapsed seconds from 0 again.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

namespace progress_bar {
inline constexpr int kLow = 0;
inline constexpr int kHigh = 20;
}  // namespace progress_bar

// The bar's next target and the estimated seconds left, or nothing when the counters make no sense
// (nothing done yet, no time yet, no total, or more left than the total).
struct BarEstimate {
  std::uint32_t target = 0;
  std::uint32_t leftSeconds = 0;
};
std::optional<BarEstimate> EstimateBar(std::uint64_t total, std::uint64_t left, std::uint32_t elapsed, int position);
// The bar stepped toward `target`, one step at a time, never past full.
int StepBar(int position, std::uint32_t target);

// What the worker's side said at this tick.
struct ProgressInput {
  std::uint64_t total = 0;   // work units of the running phase; 0 while an Unformat finds its geometry
  std::uint64_t left = 0;
  std::uint64_t found = 0;
  bool running = false;      // the worker state still says "running": no stop asked, not finished
  bool workerAlive = false;  // the worker's procedure has not returned yet
  QString currentName;       // the name of the item found last
};

// The engine's counters and worker state as a tick sees them. `workerStarted`: a worker was started
// for the dialog to watch. The current name is copied only when asked for (it takes a lock).
ProgressInput ReadProgress(const CKorvaneApp& app, bool workerStarted, bool withName);

struct ScanTickResult {
  bool askQuestion = false;    // ask whether to stop verifying the cluster size
  bool closeQuestion = false;  // close that question unanswered: the dialog gave up meanwhile
  bool giveUp = false;         // tell the user the cluster size cannot be found, and ask the worker to stop
  bool ended = false;          // the worker has ended: close the dialog
  bool refresh = false;        // show the texts and the bar
};

// The scan dialog's state. Invariants: 0 <= BarPosition() <= 20; nothing changes while paused; the
// question is open at most once at a time and the give-up notice comes once.
class ScanProgressTick {
 public:
  static constexpr std::uint32_t kQuestionEvery = 1200;
  static constexpr std::uint32_t kGiveUpAfter = 4800;

  ScanTickResult Tick(const ProgressInput& input);
  // The answer to the open question; true when it asks the worker to stop.
  bool QuestionAnswered(bool yes);
  void SetPaused(bool paused) { m_paused = paused; }
  bool Paused() const { return m_paused; }
  bool QuestionOpen() const { return m_questionOpen; }

  int BarPosition() const { return m_position; }
  std::uint8_t Wraps() const { return m_wraps; }
  std::uint32_t Elapsed() const { return m_elapsed; }
  std::uint32_t Found() const { return m_found; }
  std::uint32_t LeftSeconds() const { return m_leftSeconds; }
  const QString& FoundText() const { return m_foundText; }
  const QString& LeftText() const { return m_leftText; }
  const QString& ElapsedText() const { return m_elapsedText; }
  const QString& StatusText() const { return m_statusText; }

  static QString VerifyingText();

 private:
  void Display(const ProgressInput& input, int position, ScanTickResult& result);

  int m_position = progress_bar::kLow;
  std::uint8_t m_wraps = 0;
  std::uint32_t m_elapsed = 0;
  std::uint32_t m_found = 0;
  std::uint32_t m_leftSeconds = 0;
  bool m_paused = false;
  bool m_questionOpen = false;
  bool m_gaveUp = false;
  QString m_foundText;
  QString m_leftText;
  QString m_elapsedText;
  QString m_statusText = VerifyingText();
};

struct PartitionTickResult {
  bool ended = false;    // the worker has ended: reset the counters and close the dialog
  bool refresh = false;  // show the text and the bar
};

// The partition-search dialog's state: partitions found and a time-based bar that does not wrap.
class PartitionProgressTick {
 public:
  PartitionTickResult Tick(const ProgressInput& input);
  int BarPosition() const { return m_position; }
  std::uint32_t Elapsed() const { return m_elapsed; }
  const QString& StatusText() const { return m_statusText; }

 private:
  int m_position = progress_bar::kLow;
  std::uint32_t m_elapsed = 0;
  QString m_statusText;
};

}  // namespace korvane::ui
