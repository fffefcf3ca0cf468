// The matcher runs once per free unit of a deep scan and must not allocate. This suite counts the
// allocations made through operator new on the calling thread while identification runs. The
// replacement below only counts; it serves every other suite of this binary unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "filetype/identify.h"
#include "filetype/signature_matcher.h"
#include "tests/filetype/signature_test_support.h"

namespace {
thread_local std::size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace korvane::filetype {
namespace {

TEST(Identification, AllocatesNothing) {
  const std::size_t probeStart = t_allocations;
  {
    const auto probe = std::make_unique<int>(1);
    asm volatile("" : : "g"(probe.get()) : "memory");  // the optimiser may not drop the allocation
  }
  ASSERT_GT(t_allocations, probeStart) << "operator new is not being counted";

  std::vector<testing::Bytes> buffers;
  for (const char* sample : {"ident_photo.jpg", "ident_clip.mp4", "ident_prog.exe", "ident_tone.wav",
                             "ident_archive.tar", "ident_office.docx", "ident_tone_id3.mp3"}) {
    buffers.push_back(testing::ReadSample(sample));
    buffers.back().resize(4096, 0);
  }
  buffers.push_back(testing::RandomBytes(4096, 3));
  buffers.push_back(testing::Zeros(300));  // short: padded inside

  const std::size_t before = t_allocations;
  std::uint64_t sink = 0;
  for (const testing::Bytes& bytes : buffers) {
    const std::span<const std::uint8_t> view(bytes);
    FileTypeCode type = NoTypeCode;
    WalkerResult size = 0;
    sink += MatchFileSignature(view, view.subspan(7), type, size);
    sink += IdentifyContent(view, view, type, size);
    type = MakeTypeCode("pdb");
    sink += IdentifyContent(view, std::nullopt, type, size);
    sink += static_cast<std::uint64_t>(VerifyCandidateContent("photo.jpg", 1234, view));
  }
  EXPECT_EQ(t_allocations - before, 0u);
  EXPECT_NE(sink, 1u);  // keeps the calls
}

}  // namespace
}  // namespace korvane::filetype
