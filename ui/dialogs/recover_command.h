// The Recover and Search commands of the results step, as free functions over the engine and what
// the results page says, so that the main dialog's handlers only gather those and call them.
//
//   OnRecover (step 2 only):
//     std::uint64_t largest = 0;
//     const std::uint64_t total = ResultPage()->GetCheckedTotals(&largest);
//     RunRecoverCommand(App(), this, {total, largest, ResultPage()->IsShowingSearchHits(),
//                                     ResultPage()->SearchHits()}, m_target);
//   OnSearch (step 2 only):
//     if (auto hits = RunSearchCommand(App(), this)) ResultPage()->ShowSearchHits(std::move(*hits));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/records.h"
#include "ui/dialogs/dlg_save_dir.h"

class QProgressDialog;
class QWidget;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class SearchResultTree;

// What is to be recovered, as the results page has it.
struct RecoverSource {
  std::uint64_t checkedBytes = 0;    // the total of the checked files
  std::uint64_t largestChecked = 0;  // the largest checked file
  bool searchHits = false;           // the page shows search hits: recover the checked hits
  std::vector<FoundItem> hits;       // the checked hit rows
};

enum class RecoverOutcome {
  kNoTarget,    // the target dialog was cancelled
  kNotStarted,  // the target could not be opened, or another worker runs
  kFinished,    // the worker ran to its end
  kStopped,     // the user stopped it
};

// The Recover command: asks for the target folder (its tests run when the user presses OK), starts
// the recovery worker and runs its progress dialog, which returns once the worker has ended.
// `target` is what the main dialog keeps of the choice: emptied first, set when the user chose.
RecoverOutcome RunRecoverCommand(CKorvaneApp& app, QWidget* parent, const RecoverSource& source,
                                 TargetFolderOptions& target);

// The Search command: asks for a name in the find dialog and searches the whole result tree for it.
// Nothing (the list keeps what it shows) when the dialog was cancelled, the pattern is empty or the
// user cancelled a long search; else the hits, in tree order (none: the page leaves search-hits mode).
std::optional<std::vector<FoundItem>> RunSearchCommand(CKorvaneApp& app, QWidget* parent);

// How a search shares the thread with the window: files looked at between two looks at the clock,
// and how long one slice of the search may take before the window gets its turn.
struct SearchPace {
  std::size_t budget = 4096;
  std::chrono::milliseconds slice{40};
};

// Runs a search to its end without freezing the window: a search that ends within one slice runs
// at once; a longer one goes on slice by slice under a modal progress dialog whose Cancel abandons
// it. False when cancelled.
bool RunSearchInSteps(QWidget* parent, SearchResultTree& search, std::size_t itemCount, SearchPace pace = {});
// The progress dialog of a long search over `itemCount` tree items.
std::unique_ptr<QProgressDialog> MakeSearchProgress(QWidget* parent, std::size_t itemCount);

}  // namespace korvane::ui
