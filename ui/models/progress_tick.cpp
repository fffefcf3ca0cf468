// One tick of the progress dialogs.
#include "ui/models/progress_tick.h"

#include <algorithm>

#include "engine/core/app.h"

namespace korvane::ui {

namespace {

// The bar's span in steps (20): where a scan bar starts over and where StepBar stops.
constexpr int kFull = progress_bar::kHigh - progress_bar::kLow;

}  // namespace

// Rate is units done per elapsed second, truncated. The seconds left are left / rate. The whole
// duration in twentieths is (leftSeconds + elapsed) / 20, and the bar heads for elapsed over that.
// Example: total 1000, left 600, elapsed 40 gives done 400, rate 10, leftSeconds 60, twentieth 5,
// target 8.
std::optional<BarEstimate> EstimateBar(std::uint64_t total, std::uint64_t left, std::uint32_t elapsed, int position) {
  const std::uint64_t done = total - left;
  if (done == 0 || elapsed == 0 || total == 0 || left > total) return std::nullopt;
  const auto high = static_cast<std::uint32_t>(progress_bar::kHigh);
  const auto toFull = static_cast<std::uint32_t>(progress_bar::kHigh - position);
  BarEstimate estimate;
  const auto rate = static_cast<std::uint32_t>(done / elapsed);
  if (rate == 0) {
    estimate.target = toFull;
    estimate.leftSeconds = 0;
    return estimate;
  }
  estimate.leftSeconds = static_cast<std::uint32_t>(left / rate);
  // 32-bit unsigned, as the estimate has always been computed: a sum past 2^32 wraps.
  const std::uint32_t twentieth = (estimate.leftSeconds + elapsed) / high;
  // A total duration under 20 seconds makes twentieth 0, and a rate of 0 gives no duration at all;
  // both set the target to kHigh - position.
  estimate.target = twentieth == 0 ? toFull : elapsed / twentieth;
  return estimate;
}

int StepBar(int position, std::uint32_t target) {
  // A negative position, or a target at or behind it, leaves the bar as it is. Otherwise the bar
  // jumps straight to the target, held at 20: position 3 with target 8 gives 8, and with target 30
  // gives 20.
  if (position < 0 || target <= static_cast<std::uint32_t>(position)) return position;
  const std::uint32_t steps = target - static_cast<std::uint32_t>(position);
  return position + static_cast<int>(std::min<std::uint32_t>(steps, static_cast<std::uint32_t>(std::max(0, kFull - position))));
}

// The counters are loaded one after another, not together, so total and left may come from
// different moments.
ProgressInput ReadProgress(const CKorvaneApp& app, bool workerStarted, bool withName) {
  ProgressInput input;
  input.total = app.m_nUnitCount.load();
  input.left = app.m_nWorkLeft.load();
  input.found = app.m_nFoundCount.load();
  input.running = app.m_nWorkerState.load() == worker_state::kRunning;
  input.workerAlive = workerStarted && !app.WorkerFinished();
  if (withName) input.currentName = QString::fromStdString(app.CurrentName());
  return input;
}

QString ScanProgressTick::VerifyingText() { return QStringLiteral("Verifing cluser size........"); }

ScanTickResult ScanProgressTick::Tick(const ProgressInput& input) {
  ScanTickResult result;
  if (m_paused) return result;

  const int position = m_position;
  const std::uint8_t wrapsBefore = m_wraps;
  // A full bar starts over from empty and elapsed reads 0 this tick. Display still gets the
  // position from before the reset.
  if (position == kFull) {
    ++m_wraps;
    m_position = progress_bar::kLow;
  }
  ++m_elapsed;
  m_found = static_cast<std::uint32_t>(input.found);
  if (m_wraps != wrapsBefore) m_elapsed = 0;

  bool running = input.running;
  // The question is asked every 1200 ticks, only while total is 0. The elapsed > 0 test keeps the
  // tick right after a wrap from asking.
  if (m_elapsed % kQuestionEvery == 0 && m_elapsed > 0 && input.total == 0 && !m_questionOpen && !m_gaveUp) {
    result.askQuestion = true;
    m_questionOpen = true;
  }
  // Past 4800 ticks with no total the dialog gives up once; later ticks only force running false,
  // so the end test below runs.
  if (m_elapsed > kGiveUpAfter && input.total == 0) {
    if (!m_gaveUp) {
      m_gaveUp = true;
      result.giveUp = true;
      if (m_questionOpen) {
        result.closeQuestion = true;
        m_questionOpen = false;
      }
    }
    running = false;
  }
  if (!running) {
    // The end test: close once the worker's procedure has returned, else wait for it.
    result.refresh = true;
    // Until the procedure returns, the result asks only for a refresh and Display is skipped. Once
    // it has returned, Display runs one last time with ended set.
    if (input.workerAlive) return result;
    result.ended = true;
  }
  Display(input, position, result);
  return result;
}

void ScanProgressTick::Display(const ProgressInput& input, int position, ScanTickResult& result) {
  const std::optional<BarEstimate> estimate = EstimateBar(input.total, input.left, m_elapsed, position);
  // Without an estimate only the status text changes; the bar and the counter texts keep their
  // last values.
  if (!estimate) {
    m_statusText = VerifyingText();
    return;
  }
  m_statusText = QStringLiteral("Current Found file:") + input.currentName;
  m_leftSeconds = estimate->leftSeconds;
  m_position = StepBar(m_position, estimate->target);
  m_foundText = QStringLiteral("%1 files and Folders have been found:").arg(m_found);
  m_leftText = QStringLiteral("Left Times:%1s").arg(m_leftSeconds);
  m_elapsedText = QStringLiteral("Elapsed Times:%1s").arg(m_elapsed);
  result.refresh = true;
}

bool ScanProgressTick::QuestionAnswered(bool yes) {
  // An answer that comes after the question was closed (by the give-up, for one) stops nothing.
  if (!m_questionOpen) return false;
  m_questionOpen = false;
  return yes;
}

PartitionTickResult PartitionProgressTick::Tick(const ProgressInput& input) {
  PartitionTickResult result;
  ++m_elapsed;
  m_statusText = QStringLiteral(" %1 Partitions have been found!").arg(static_cast<std::int32_t>(static_cast<std::uint32_t>(input.found)));
  if (!input.running) {
    result.refresh = true;
    result.ended = !input.workerAlive;
    return result;
  }
  const std::optional<BarEstimate> estimate = EstimateBar(input.total, input.left, m_elapsed, m_position);
  // With no estimate this tick asks for no refresh. The bar is never reset, so once it reaches 20
  // it stays full.
  if (!estimate) return result;
  m_position = StepBar(m_position, estimate->target);
  result.refresh = true;
  return result;
}

}  // namespace korvane::ui
