#include "tests/common/recovery_test_support.h"

#include <unistd.h>

namespace korvane::test {

ScratchFolder::ScratchFolder(const std::string& name)
    : m_path(std::filesystem::temp_directory_path() / ("korvane-" + std::to_string(::getpid()) + "-" + name)) {
  std::filesystem::remove_all(m_path);
  std::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

FakeRecoveryEngine::FakeRecoveryEngine() : m_app(m_machine) {
  m_app.m_nScanMode = scan_mode::kUndelete;
  m_app.m_nCurrentVolume = 3;
  m_app.m_partitions[2] = std::make_unique<PartitionEntry>();
  m_app.m_partitions[2]->type = fs_kind::kFat32;
  m_app.Writers().fat32 = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    FileDataResult result;
    ++writes;
    if (beforeWrite) result.error = beforeWrite(item);
    if (result.Ok() && failWriter) result.error = FileDataError::kReadFailed;
    if (result.Ok() && noSpaceAfter >= 0 && writes > noSpaceAfter) result.error = FileDataError::kNoSpace;
    if (!result.Ok()) return result;
    const std::string content = ContentOf(item);
    (void)out.Rewind();
    result.error = out.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    result.bytes = result.Ok() ? item.size : 0;
    return result;
  };
  m_top = m_app.MakeTopItem("top");
  m_app.Results().Node(m_top)->itemChecked = true;
}

std::string FakeRecoveryEngine::ContentOf(const FoundItem& item) {
  std::string content;
  const std::string pattern = item.name.empty() ? "?" : item.name;
  while (content.size() < item.size) content += pattern;
  content.resize(item.size);
  return content;
}

ItemId FakeRecoveryEngine::AddFolder(ItemId parent, const std::string& name, bool checked) {
  FoundItem item;
  item.kind = item_kind::kFolder;
  item.slot = 3;
  item.name = name;
  const ItemId id = m_app.AddFoundItem(parent, item);
  m_app.Results().Node(id)->itemChecked = checked;
  return id;
}

void FakeRecoveryEngine::AddFile(ItemId folder, const std::string& name, std::uint64_t size, bool checked) {
  FoundItem item;
  item.kind = item_kind::kFile;
  item.slot = 3;
  item.size = size;
  item.name = name;
  m_app.AddFoundItem(folder, item);
  FolderNode* node = m_app.Results().Node(folder);
  node->SetChecked(node->FileCount() - 1, checked);
}

}  // namespace korvane::test
