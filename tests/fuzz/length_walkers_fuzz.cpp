// Fuzz target for the length walkers: every walker runs on the input as its walk span. Besides
// memory safety (the input is an exact-size buffer, so any overread is caught by the address
// sanitizer) it checks two promises of the result protocol: bytes past the 1024-byte read limit never
// change a result, and a continuation always moves the walk forward.
#include <cstddef>
#include <cstdint>
#include <span>

#include "filetype/length_walkers.h"

namespace {

using korvane::filetype::WalkerResult;
using Walker = WalkerResult (*)(std::span<const std::uint8_t>);

constexpr Walker kWalkers[] = {
    korvane::filetype::BmpLength,          korvane::filetype::PeImageLength,
    korvane::filetype::PeImageLengthDll,   korvane::filetype::PeImageLengthSystem,
    korvane::filetype::PeImageLengthExec,  korvane::filetype::PeImageLengthUnbounded,
    korvane::filetype::AniLength,          korvane::filetype::OleDocLength,
    korvane::filetype::OleXlsLength,       korvane::filetype::OlePptLength,
    korvane::filetype::GifBlockLength,     korvane::filetype::JpegSegmentLength,
    korvane::filetype::MpegAudioLength,    korvane::filetype::RarBlockLength,
    korvane::filetype::RealMediaLength,    korvane::filetype::RiffSizeField,
    korvane::filetype::PngChunkLength,     korvane::filetype::ZipRecordLength,
    korvane::filetype::AsfLength,          korvane::filetype::IcoLength,
    korvane::filetype::QtAtomLength,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> walk(data, size);
  const std::span<const std::uint8_t> limited = walk.first(size < korvane::filetype::kWalkerReadLimit
                                                               ? size
                                                               : korvane::filetype::kWalkerReadLimit);
  for (Walker walker : kWalkers) {
    const WalkerResult result = walker(walk);
    if (result != walker(limited)) __builtin_trap();
    if (korvane::filetype::IsContinuation(result) && korvane::filetype::ContinuationLength(result) == 0) {
      __builtin_trap();
    }
  }
  return 0;
}
