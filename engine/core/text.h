// Text found on disks, turned into the UTF-8 that the rest of the program uses: one code point
// appended as UTF-8, and UTF-16 names (FAT long names, exFAT and NTFS names) converted with every
// unit that is not valid UTF-16 replaced by U+FFFD.
#pragma once

#include <span>
#include <string>

namespace korvane {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16 units to UTF-8, up to the first 0x0000 unit. A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const char16_t> units);

}  // namespace korvane
