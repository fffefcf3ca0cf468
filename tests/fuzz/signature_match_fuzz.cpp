// Fuzz target for content identification: the signature matcher, the secondary checks and the
// candidate check, over hostile first bytes and walk positions. Every buffer is copied into a block
// of exactly its own size, so that AddressSanitizer catches a read past it.
//
// Input: byte 0 picks the preset and whether there is a second buffer, byte 1 where the walk
// position lies; the rest is the content.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filetype/file_type_code.h"
#include "filetype/identify.h"
#include "filetype/secondary_checks.h"
#include "filetype/signature_matcher.h"

namespace {

using korvane::filetype::FileTypeCode;
using korvane::filetype::MakeTypeCode;

constexpr std::array<FileTypeCode, 32> kPresets = {
    korvane::filetype::NoTypeCode, korvane::filetype::NoExtensionCode,
    MakeTypeCode("jpg"),  MakeTypeCode("jpeg"), MakeTypeCode("jfif"), MakeTypeCode("pdb"),
    MakeTypeCode("pif"),  MakeTypeCode("ico"),  MakeTypeCode("spl"),  MakeTypeCode("ani"),
    MakeTypeCode("exe"),  MakeTypeCode("dll"),  MakeTypeCode("ax"),   MakeTypeCode("sys"),
    MakeTypeCode("com"),  MakeTypeCode("vxd"),  MakeTypeCode("ra"),   MakeTypeCode("lha"),
    MakeTypeCode("opt"),  MakeTypeCode("doc"),  MakeTypeCode("mov"),  MakeTypeCode("gz"),
    MakeTypeCode("zip"),  MakeTypeCode("reg"),  MakeTypeCode("cdr"),  MakeTypeCode("bmp"),
    MakeTypeCode("tga"),  MakeTypeCode("mpg"),  MakeTypeCode("api"),  MakeTypeCode("wpd"),
    MakeTypeCode("txt"),  MakeTypeCode("asf"),
};

constexpr std::size_t kMaxIdentBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t position = data[1];
  const std::vector<std::uint8_t> content(data + 2, data + size);

  const std::vector<std::uint8_t> ident(content.begin(),
                                        content.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(content.size(), kMaxIdentBytes)));
  std::optional<std::vector<std::uint8_t>> second;
  if ((control & 1) != 0) {
    const std::size_t at = (static_cast<std::size_t>(position) * 7) % content.size();
    second.emplace(content.begin() + static_cast<std::ptrdiff_t>(at), content.end());
  }
  std::optional<std::span<const std::uint8_t>> secondView;
  if (second) secondView = std::span<const std::uint8_t>(*second);
  const FileTypeCode preset = kPresets[(control >> 1) % kPresets.size()];

  FileTypeCode type = preset;
  korvane::filetype::WalkerResult walkSize = 0;
  const std::uint64_t matched = korvane::filetype::MatchFileSignature(ident, secondView, type, walkSize);
  // With a buffer, all ones can only be a walked length that failed, handed back as the result.
  if (matched == ~0ULL && walkSize != ~0ULL) __builtin_trap();

  type = preset;
  walkSize = 0;
  const std::uint64_t identified = korvane::filetype::IdentifyContent(ident, secondView, type, walkSize);
  if (identified == ~0ULL && walkSize != ~0ULL) __builtin_trap();

  for (korvane::filetype::SecondaryCheck check : korvane::filetype::SecondaryCheckOrder) {
    type = preset;
    walkSize = 0;
    (void)check(ident, secondView, type, walkSize);
  }

  // A signature's tested bytes all lie in the buffer.
  const std::optional<std::size_t> tested = korvane::filetype::SignatureBytesTested(ident, preset);
  if (tested && *tested > ident.size()) __builtin_trap();
  (void)korvane::filetype::NamedByAWeakSignature(ident, preset);

  const std::string name = "candidate." + korvane::filetype::TypeCodeText(preset);
  (void)korvane::filetype::VerifyCandidateContent(name, content.size(), ident);
  return 0;
}
