// The once-a-second arithmetic of the progress dialogs.
#include <gtest/gtest.h>

#include "ui/models/progress_tick.h"

namespace korvane::ui {
namespace {

ProgressInput Running(std::uint64_t total, std::uint64_t left, std::uint64_t found = 0) {
  ProgressInput input;
  input.total = total;
  input.left = left;
  input.found = found;
  input.running = true;
  input.workerAlive = true;
  return input;
}

TEST(ScanProgressTick, TheWorkedExample) {
  ScanProgressTick tick;
  // Nine seconds without any work done show nothing but the verifying text.
  for (int second = 1; second <= 9; ++second) {
    const ScanTickResult result = tick.Tick(Running(1000, 1000));
    EXPECT_FALSE(result.refresh);
    EXPECT_EQ(tick.StatusText(), ScanProgressTick::VerifyingText());
  }
  ProgressInput input = Running(1000, 600, 77);
  input.currentName = QStringLiteral("report.txt");
  const ScanTickResult result = tick.Tick(input);
  // Rate 400 / 10 = 40, 600 / 40 = 15 s left, d = (15 + 10) / 20 = 1, target 10 / 1 = 10.
  EXPECT_TRUE(result.refresh);
  EXPECT_EQ(tick.Elapsed(), 10u);
  EXPECT_EQ(tick.LeftSeconds(), 15u);
  EXPECT_EQ(tick.BarPosition(), 10);
  EXPECT_EQ(tick.FoundText(), QStringLiteral("77 files and Folders have been found:"));
  EXPECT_EQ(tick.LeftText(), QStringLiteral("Left Times:15s"));
  EXPECT_EQ(tick.ElapsedText(), QStringLiteral("Elapsed Times:10s"));
  EXPECT_EQ(tick.StatusText(), QStringLiteral("Current Found file:report.txt"));
}

TEST(ScanProgressTick, AShortEstimateFillsTheBarAndAFullBarStartsAgain) {
  ScanProgressTick tick;
  // 1 s elapsed, 1 unit left of 10: left seconds + elapsed < 20, so d = 0 and the bar fills.
  tick.Tick(Running(10, 1));
  EXPECT_EQ(tick.BarPosition(), progress_bar::kHigh);
  EXPECT_EQ(tick.Wraps(), 0);
  // The next tick finds it full: it starts again from empty, elapsed from 0, and shows nothing.
  const ScanTickResult wrapped = tick.Tick(Running(10, 1));
  EXPECT_EQ(tick.Wraps(), 1);
  EXPECT_EQ(tick.BarPosition(), progress_bar::kLow);
  EXPECT_EQ(tick.Elapsed(), 0u);
  EXPECT_FALSE(wrapped.refresh);
  // A bar never steps past full, whatever the target.
  EXPECT_EQ(StepBar(15, 1000), progress_bar::kHigh);
  EXPECT_EQ(StepBar(15, 3), 15);
}

TEST(ScanProgressTick, CountersThatMakeNoSenseShowNothing) {
  for (const ProgressInput& input : {Running(0, 0), Running(100, 100), Running(100, 101)}) {
    EXPECT_FALSE(EstimateBar(input.total, input.left, 5, 0));
  }
  // A rate below one unit a second: the bar heads straight for full, with no time left shown.
  const std::optional<BarEstimate> slow = EstimateBar(100, 99, 5, 4);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->target, 16u);
  EXPECT_EQ(slow->leftSeconds, 0u);
}

TEST(ScanProgressTick, AnUnknownClusterSizeIsQuestionedEvery1200SecondsAndGivenUpAfter4800) {
  ScanProgressTick tick;
  std::vector<std::uint32_t> askedAt;
  std::uint32_t gaveUpAt = 0;
  for (std::uint32_t second = 1; second <= 4801; ++second) {
    const ScanTickResult result = tick.Tick(Running(0, 0));
    if (result.askQuestion) {
      askedAt.push_back(second);
      EXPECT_FALSE(tick.QuestionAnswered(false));  // No: go on
    }
    if (result.giveUp) {
      EXPECT_EQ(gaveUpAt, 0u) << "the notice comes once";
      gaveUpAt = second;
      // Given up: the end test runs, and the worker is still alive this tick.
      EXPECT_FALSE(result.ended);
      EXPECT_TRUE(result.refresh);
    }
  }
  EXPECT_EQ(askedAt, (std::vector<std::uint32_t>{1200, 2400, 3600, 4800}));
  EXPECT_EQ(gaveUpAt, 4801u);
  // Once the worker has gone the dialog closes, with no second notice.
  ProgressInput gone = Running(0, 0);
  gone.running = false;
  gone.workerAlive = false;
  const ScanTickResult last = tick.Tick(gone);
  EXPECT_FALSE(last.giveUp);
  EXPECT_TRUE(last.ended);
}

TEST(ScanProgressTick, AnOpenQuestionIsNotAskedAgainAndIsClosedOnGivingUp) {
  ScanProgressTick tick;
  std::vector<std::uint32_t> askedAt;
  bool closed = false;
  for (std::uint32_t second = 1; second <= 4801; ++second) {
    const ScanTickResult result = tick.Tick(Running(0, 0));
    if (result.askQuestion) askedAt.push_back(second);
    if (result.closeQuestion) closed = true;
  }
  // Never answered: asked once, closed when the dialog gave up.
  EXPECT_EQ(askedAt, std::vector<std::uint32_t>{1200});
  EXPECT_TRUE(closed);
  EXPECT_FALSE(tick.QuestionOpen());
  // A late answer changes nothing.
  EXPECT_FALSE(tick.QuestionAnswered(true));
}

TEST(ScanProgressTick, YesToTheQuestionAsksTheWorkerToStop) {
  ScanProgressTick tick;
  for (int second = 1; second < 1200; ++second) tick.Tick(Running(0, 0));
  ASSERT_TRUE(tick.Tick(Running(0, 0)).askQuestion);
  EXPECT_TRUE(tick.QuestionAnswered(true));
}

TEST(ScanProgressTick, PausedTicksDoNothingAndAStopWaitsForTheWorker) {
  ScanProgressTick tick;
  tick.Tick(Running(100, 50));
  const std::uint32_t elapsed = tick.Elapsed();
  tick.SetPaused(true);
  ProgressInput ended = Running(100, 50);
  ended.running = false;
  ended.workerAlive = false;
  const ScanTickResult paused = tick.Tick(ended);
  EXPECT_FALSE(paused.ended);
  EXPECT_FALSE(paused.refresh);
  EXPECT_EQ(tick.Elapsed(), elapsed);
  tick.SetPaused(false);
  // Stop asked, worker still busy: shows the texts and waits.
  ProgressInput stopping = Running(100, 40);
  stopping.running = false;
  const ScanTickResult waiting = tick.Tick(stopping);
  EXPECT_TRUE(waiting.refresh);
  EXPECT_FALSE(waiting.ended);
  EXPECT_TRUE(tick.Tick(ended).ended);
}

TEST(PartitionProgressTick, CountsFoundPartitionsAndEndsWithTheWorker) {
  PartitionProgressTick tick;
  PartitionTickResult result = tick.Tick(Running(14, 14, 0));
  EXPECT_FALSE(result.refresh);  // nothing done yet
  EXPECT_EQ(tick.StatusText(), QStringLiteral(" 0 Partitions have been found!"));
  result = tick.Tick(Running(100, 90, 3));
  // 10 units in 2 s: rate 5, 18 s left, d = 20 / 20 = 1, target 2.
  EXPECT_TRUE(result.refresh);
  EXPECT_EQ(tick.BarPosition(), 2);
  EXPECT_EQ(tick.StatusText(), QStringLiteral(" 3 Partitions have been found!"));
  ProgressInput done = Running(100, 0, 4);
  done.running = false;
  result = tick.Tick(done);
  EXPECT_TRUE(result.refresh);
  EXPECT_FALSE(result.ended);  // the worker has not returned yet
  done.workerAlive = false;
  EXPECT_TRUE(tick.Tick(done).ended);
  EXPECT_EQ(tick.Elapsed(), 4u);
}

}  // namespace
}  // namespace korvane::ui
