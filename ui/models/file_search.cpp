/*
 * Turns the find dialog's pattern into a name matcher and walks the result tree for matching
 * files. NormaliseFindPattern rewrites wildcard forms into a plain substring, and NameMatcher
 * compares a name with it by bytes or by Unicode case folding. SearchResultTree keeps a stack of
 * items still to visit plus the item whose files are being scanned, so Step can stop anywhere
 * inside a folder's file list and resume on the next call. Hits are copied into the walk's own
 * vector, and the tree must stay unchanged between steps.
 */
#include "ui/models/file_search.h"

#include <algorithm>

namespace korvane::ui {

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

QString NormaliseFindPattern(const QString& typed) {
  // "*.*" gives ".", which any name with a dot contains; "*.txt" drops the star and gives ".txt";
  // a lone "*" or "a*b" stays as typed and is matched literally.
  if (typed == QLatin1String("*.*")) return QStringLiteral(".");
  if (typed.startsWith(QLatin1String("*."))) return typed.mid(1);
  return typed;
}

NameMatcher::NameMatcher(const QString& pattern, bool caseSensitive, bool fullName)
    : m_pattern(pattern.toStdString()), m_caseSensitive(caseSensitive), m_fullName(fullName) {
  m_patternAscii = IsAscii(m_pattern);
  if (!caseSensitive) {
    // Only ASCII letters are lowered here, so the byte pattern keeps its length for the byte
    // comparisons in Matches.
    std::transform(m_pattern.begin(), m_pattern.end(), m_pattern.begin(), AsciiLower);
    m_folded = pattern.toCaseFolded();
  }
}

bool NameMatcher::Matches(std::string_view name) const {
  // An empty pattern matches nothing rather than every name.
  if (m_pattern.empty()) return false;
  // Case-sensitive matching is always by bytes, even for names beyond ASCII; folding by bytes is
  // used only when both sides are ASCII.
  if (m_caseSensitive || (m_patternAscii && IsAscii(name))) {
    // Byte comparison: a name shorter than the pattern cannot hold it.
    if (name.size() < m_pattern.size()) return false;
    if (m_fullName && name.size() != m_pattern.size()) return false;
    if (m_caseSensitive) return m_fullName ? name == m_pattern : name.find(m_pattern) != std::string_view::npos;
    // The pattern is already lowered, so only the name's byte needs lowering.
    const auto equalFolded = [](char a, char b) { return AsciiLower(a) == b; };
    // The length check above makes this equal-length comparison stay inside the pattern.
    if (m_fullName) return std::equal(name.begin(), name.end(), m_pattern.begin(), equalFolded);
    return std::search(name.begin(), name.end(), m_pattern.begin(), m_pattern.end(), equalFolded) != name.end();
  }
  // Beyond ASCII, folding may change the length in bytes: compare the folded texts.
  const QString folded = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded();
  return m_fullName ? folded == m_folded : folded.contains(m_folded);
}

SearchResultTree::SearchResultTree(const ResultTree& tree, ItemId start, NameMatcher matcher)
    : m_tree(tree), m_matcher(std::move(matcher)) {
  // With no start item or an empty pattern the stack stays empty, so Done is true at once.
  if (start != kNoItem && !m_matcher.Empty()) m_pending.push_back(start);
}

void SearchResultTree::VisitNextItem() {
  const ItemId item = m_pending.back();
  m_pending.pop_back();
  // Children go on the stack in reverse, so they are visited in tree order after this item.
  const std::vector<ItemId>& children = m_tree.Children(item);
  // For children A, B, C the stack top becomes A, then B, then C.
  m_pending.insert(m_pending.end(), children.rbegin(), children.rend());
  ++m_itemsVisited;
  const FolderNode* node = m_tree.Node(item);
  // These items are still counted and their children stacked; only their own files are skipped,
  // leaving m_current at kNoItem.
  if (node == nullptr || node->item.kind == item_kind::kPartitionRoot || node->item.kind == item_kind::kRawRoot ||
      node->FileCount() == 0) {
    return;
  }
  m_current = item;
  m_nextFile = 0;
}

bool SearchResultTree::Step(std::size_t budget) {
  // Every item visited and every file looked at costs one unit of the budget.
  while (budget > 0 && !Done()) {
    if (m_current == kNoItem) {
      VisitNextItem();
      --budget;
      continue;
    }
    // m_current is set only for a node that exists and has files.
    const std::vector<FoundItem>& files = *m_tree.Node(m_current)->files;
    // With budget 100 and 250 files from position 0, this looks at files 0 to 99 and resumes at
    // 100 on the next Step.
    const std::size_t end = std::min(files.size(), m_nextFile + budget);
    for (std::size_t i = m_nextFile; i < end; ++i) {
      if (m_matcher.Matches(files[i].name)) m_hits.push_back(files[i]);
    }
    budget -= end - m_nextFile;
    m_nextFile = end;
    if (m_nextFile >= files.size()) m_current = kNoItem;
  }
  return Done();
}

}  // namespace korvane::ui
