// The search of the result tree for files by name: the pattern as the find dialog returns it, the
// matching rule, and the walk itself. The walk is iterative and goes in steps of a bounded number of
// files, so that a caller can keep its window alive between steps over a tree of any size.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/records.h"
#include "engine/core/result_tree.h"

namespace korvane::ui {

// What the find dialog returns.
struct FindOptions {
  bool caseSensitive = false;
  bool fullNameMatch = false;
  bool includeFolders = false;  // shown and returned; no step of the search reads it
  QString pattern;              // normalised (NormaliseFindPattern)
};

// "*.*" becomes "." (every name with a dot), "*.x" becomes ".x"; anything else stays as typed.
QString NormaliseFindPattern(const QString& typed);

// Whether a name matches a pattern: the whole name equals it (full name match) or the pattern occurs
// in the name; without case sensitivity both sides are case-folded first (ASCII names byte by byte,
// others through Unicode case folding).
class NameMatcher {
 public:
  NameMatcher(const QString& pattern, bool caseSensitive, bool fullName);
  bool Matches(std::string_view name) const;
  bool Empty() const { return m_pattern.empty(); }

 private:
  std::string m_pattern;  // UTF-8; ASCII letters lowered when case does not matter
  QString m_folded;       // the pattern case-folded, for names beyond ASCII
  bool m_patternAscii = true;
  bool m_caseSensitive;
  bool m_fullName;
};

// The walk over the tree below (and including) a start item, in tree order: an item's own files
// (head first) before its children. The own files of found-partition items (kinds 10 and 11) are
// not searched; the folders below them are. The tree must not change while a walk is under way.
class SearchResultTree {
 public:
  SearchResultTree(const ResultTree& tree, ItemId start, NameMatcher matcher);

  // Looks at up to `budget` more file records; true once the walk is complete.
  bool Step(std::size_t budget);
  bool Done() const { return m_pending.empty() && m_current == kNoItem; }
  // Items whose files have been looked at, for a progress display.
  std::size_t ItemsVisited() const { return m_itemsVisited; }
  const std::vector<FoundItem>& Hits() const { return m_hits; }
  std::vector<FoundItem> TakeHits() { return std::move(m_hits); }

 private:
  // Takes the next item from the stack: its children are stacked, and its files become the current
  // ones unless it has none to search.
  void VisitNextItem();

  const ResultTree& m_tree;
  NameMatcher m_matcher;
  std::vector<ItemId> m_pending;  // items still to visit, the next on top
  ItemId m_current = kNoItem;     // the item whose files are being searched
  std::size_t m_nextFile = 0;
  std::size_t m_itemsVisited = 0;
  std::vector<FoundItem> m_hits;
};

}  // namespace korvane::ui
