// Fuzz target for the exFAT entry-set decoder and the grammar check: the input is walked the way the
// folder walker walks a folder's buffer. Besides memory safety (the input is an exact-size buffer, so
// any overread is caught by the address sanitizer) it checks the decoder's promises: a set takes at
// least one entry and never more than are left, an item to list has a kind, and names are UTF-8 of
// at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/exfat/exfat_entry_set.h"

namespace {

// True for well-formed UTF-8 (what the decoder promises to produce).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::size_t entries = size / korvane::kExfatEntryBytes;
  std::size_t next = 0;
  while (next < entries) {
    korvane::FoundItem item;
    const std::int64_t taken = korvane::DecodeExfatEntrySet(bytes.subspan(next * korvane::kExfatEntryBytes), &item);
    if (taken == -1) break;
    if (taken < 1 || static_cast<std::uint64_t>(taken) > entries - next) __builtin_trap();
    if (item.kind != 0 && item.kind != korvane::item_kind::kFile && item.kind != korvane::item_kind::kFolder) __builtin_trap();
    if (!IsUtf8(item.name) || item.name.size() > 255 * 3) __builtin_trap();
    if (item.validLength != ~std::uint64_t{0} && item.validLength > item.size) __builtin_trap();
    next += static_cast<std::size_t>(taken);
  }
  for (std::size_t offset = 0; offset + 512 <= size; offset += 512) {
    const std::uint8_t preceding = offset == 0 ? 0 : data[offset - korvane::kExfatEntryBytes];
    if (korvane::ValidateExfatEntrySet(bytes.subspan(offset), preceding) > 1) __builtin_trap();
  }
  return 0;
}
