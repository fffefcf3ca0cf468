// Inserting found items into the result tree, showing a folder a second time under another parent,
// and releasing nodes.
#include <algorithm>
#include <unordered_set>

#include "engine/core/app.h"

namespace korvane {

ItemId CKorvaneApp::AddFoundItem(ItemId parent, const FoundItem& item) {
  FolderNode* parentNode = m_results.Node(parent);
  if (parentNode == nullptr) return kNoItem;
  m_nFoundCount.fetch_add(1, std::memory_order_relaxed);
  SetCurrentName(item.name);
  if (item.kind == item_kind::kFile) {
    // A borrowed list belongs to another folder; a file found for this folder starts its own list.
    if (parentNode->borrowed) {
      parentNode->files = std::make_shared<std::vector<FoundItem>>(*parentNode->files);
      parentNode->borrowed = false;
    }
    parentNode->files->push_back(item);
    parentNode->files->back().item = parent;
    if (parentNode->checks.size() * 8 < parentNode->files->size()) parentNode->checks.push_back(0);
    return parent;
  }
  auto node = std::make_unique<FolderNode>();
  node->item = item;
  return m_results.Insert(parent, std::move(node));
}

ItemId CKorvaneApp::MakeTopItem(const std::string& name) {
  m_results.Clear();
  auto node = std::make_unique<FolderNode>();
  node->item.kind = item_kind::kTop;
  node->item.name = name;
  return m_results.Insert(m_results.Root(), std::move(node));
}

namespace {

// Shares the source's files with the destination, which keeps check bits of its own.
void LinkBorrowedFiles(const FolderNode& source, FolderNode& destination) {
  destination.files = source.files;
  destination.borrowed = true;
  const std::size_t bytes = (source.FileCount() + 7) / 8;
  if (destination.checks.size() != bytes) destination.checks.assign(bytes, 0);
}

}  // namespace

void CKorvaneApp::CopyFolderSubtree(ItemId source, ItemId destination) {
  const FolderNode* sourceNode = m_results.Node(source);
  if (sourceNode == nullptr || m_results.Node(destination) == nullptr) return;
  std::unordered_set<std::uint64_t> visited;
  auto isVisited = [&](std::uint64_t cluster) { return cluster >= m_nUnitCount.load() || visited.count(cluster) != 0; };
  if (isVisited(sourceNode->item.start)) return;
  visited.insert(sourceNode->item.start);

  struct Frame {
    ItemId source;
    ItemId destination;
    std::size_t nextChild;
  };
  std::vector<Frame> frames{{source, destination, 0}};
  LinkBorrowedFiles(*sourceNode, *m_results.Node(destination));
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const auto& children = m_results.Children(frame.source);
    if (frame.nextChild >= children.size()) {
      const FolderNode* done = m_results.Node(frame.source);
      visited.insert(done->item.start);
      LinkBorrowedFiles(*done, *m_results.Node(frame.destination));
      frames.pop_back();
      continue;
    }
    const ItemId child = children[frame.nextChild++];
    const FolderNode* childNode = m_results.Node(child);
    if (childNode == nullptr || isVisited(childNode->item.start)) continue;
    const bool onPath = std::any_of(frames.begin(), frames.end(), [&](const Frame& f) {
      return m_results.Node(f.source)->item.start == childNode->item.start;
    });
    if (onPath) continue;
    FoundItem copy;
    copy.attributes = childNode->item.attributes;
    copy.slot = childNode->item.slot;
    copy.kind = childNode->item.kind;
    copy.status = childNode->item.status;
    copy.start = childNode->item.start;
    copy.size = childNode->item.size;
    copy.name = childNode->item.name;
    const ItemId added = AddFoundItem(frame.destination, copy);
    if (added == kNoItem) continue;
    // `frame` may dangle after the push; take what is needed first.
    frames.push_back({child, added, 0});
    LinkBorrowedFiles(*m_results.Node(child), *m_results.Node(added));
  }
}

void CKorvaneApp::ReleaseResultNode(ItemId item, bool deleteItem) {
  FolderNode* node = m_results.Node(item);
  if (node == nullptr) return;
  if (node->saved) {
    if (node->saved->map && m_pAllocationMap == node->saved->map) m_pAllocationMap.reset();
    node->saved.reset();
  }
  node->files = std::make_shared<std::vector<FoundItem>>();
  node->borrowed = false;
  node->checks.clear();
  if (deleteItem) m_results.Delete(item);
}

void CKorvaneApp::ReleaseResultSubtree(ItemId item) {
  // Iterative: children are released deepest first, so a map referenced by a partition root is
  // dropped from the engine before the root goes.
  std::vector<ItemId> order;
  std::vector<ItemId> pending(m_results.Children(item).begin(), m_results.Children(item).end());
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    order.push_back(current);
    const auto& children = m_results.Children(current);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) ReleaseResultNode(*it, true);
}

}  // namespace korvane
