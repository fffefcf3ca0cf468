// Fuzz target for the MFT record decoders: the input is taken as a file record (update sequence,
// attribute walk, names, the summary a scan makes), every non-resident attribute's run list is
// decoded and every resident attribute list (and the input itself taken as one) is parsed. Besides
// memory safety (the record is an exact-size buffer) it checks the decoders' promises: attributes
// lie inside the record and move forward, names are UTF-8 and lie inside their list, runs stay
// inside the volume and a run list ends.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/ntfs/ntfs_record.h"

namespace {

using namespace korvane::ntfs;

constexpr std::uint64_t kVolumeClusters = 1u << 20;

bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void DecodeRuns(std::span<const std::uint8_t> list) {
  RunListReader reader(list, kVolumeClusters);
  NtfsRun run;
  // Every run takes at least two bytes of the list.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (reader.Next(run) != RunStatus::kRun) return;
    if (run.clusters == 0) __builtin_trap();
    if (!run.sparse && (run.lcn > kVolumeClusters || run.clusters > kVolumeClusters - run.lcn)) __builtin_trap();
  }
  __builtin_trap();  // a list that never ends
}

// Every entry's name lies inside the list, and no entry is shorter than the smallest there is.
void CheckAttributeList(std::span<const std::uint8_t> value) {
  const auto entries = ParseAttributeList(value);
  if (entries.size() > value.size() / 0x1A) __builtin_trap();
  for (const AttributeListEntry& entry : entries) {
    if (!entry.name.empty() &&
        (entry.name.data() < value.data() || entry.name.data() + entry.name.size() > value.data() + value.size())) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Records are whole stretches of 512 bytes; anything else is read as it is.
  std::vector<std::uint8_t> record(data, data + size);
  (void)ApplyFixups(record);
  const std::span<const std::uint8_t> bytes(record);

  AttributeWalker walker(bytes);
  std::uint64_t previous = 0;
  while (auto header = walker.Next()) {
    if (header->offset < previous || std::uint64_t{header->offset} + header->length > bytes.size()) __builtin_trap();
    previous = std::uint64_t{header->offset} + header->length;
    if (const auto value = ResidentValue(bytes, *header)) {
      if (value->data() < bytes.data() || value->data() + value->size() > bytes.data() + bytes.size()) __builtin_trap();
      if (header->type == kAttrAttributeList) CheckAttributeList(*value);
    }
    if (const auto list = RunListBytes(bytes, *header)) DecodeRuns(*list);
  }
  if (const auto summary = SummarizeMftRecord(bytes)) {
    if (!IsUtf8(summary->fileName.name)) __builtin_trap();
  }
  DecodeRuns(std::span<const std::uint8_t>(data, size));
  CheckAttributeList(std::span<const std::uint8_t>(data, size));
  return 0;
}
