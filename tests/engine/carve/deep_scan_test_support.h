// Helpers of the deep-scan and carved-file suites: real sample files, filler bytes, a deep scan run the
// way the scan worker runs it, and the carved files it listed, read back through the carved-file
// reader and writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"

namespace korvane::test {

// A file of tests/fixtures/carve_src (real files made by ImageMagick, sox, ffmpeg and zip).
inline Bytes CarveSample(const std::string& name) {
  const std::string text = ReadTextFile(FixtureSourceFile("carve_src/" + name));
  return Bytes(text.begin(), text.end());
}

// The samples whose formats have a length rule, with the extension the scan names them by.
struct CarveSampleFile {
  const char* name;
  const char* extension;
};
inline constexpr CarveSampleFile kMeasuredSamples[] = {
    {"anim.gif", "gif"},   {"archive.zip", "zip"}, {"gradient.jpg", "jpg"}, {"image.png", "png"},
    {"music.mp3", "mp3"},  {"photo.jpg", "jpg"},   {"picture.bmp", "bmp"},  {"sound.wav", "wav"},
    {"video.avi", "avi"},
};

inline Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
  return bytes;
}

// One carved file as listed: its folder's name and the item.
struct CarvedEntry {
  std::string folder;
  FoundItem item;
};

// Every carved file below the top item (one level of type folders, under whatever roots lie between).
inline std::vector<CarvedEntry> CarvedFiles(CKorvaneApp& app, ItemId under = kNoItem) {
  std::vector<CarvedEntry> out;
  const ResultTree& tree = app.Results();
  std::vector<ItemId> pending{under == kNoItem ? app.TopItem() : under};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(current);
    if (node == nullptr) continue;
    for (const FoundItem& file : *node->files) {
      if (file.status == item_status::kCarved) out.push_back({node->item.name, file});
    }
    for (const ItemId child : tree.Children(current)) pending.push_back(child);
  }
  return out;
}

// The carved file that starts at an absolute sector, if there is one.
inline std::optional<CarvedEntry> CarvedAt(const std::vector<CarvedEntry>& files, std::uint64_t sector) {
  for (const CarvedEntry& entry : files) {
    if (entry.item.start == sector) return entry;
  }
  return std::nullopt;
}

// Runs the deep scan on the mounted volume in the given mode over [start, end] (sectors from the
// volume's first), with the top item as the scan root, as the scan worker does.
inline std::int64_t RunDeepScan(MountedImage& mounted, std::uint64_t start, std::uint64_t end,
                                std::uint8_t mode = scan_mode::kAdvanceScan) {
  CKorvaneApp& app = *mounted.app;
  app.m_nScanMode = mode;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(mounted.slot + 1);
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  FoundItem root;
  root.item = app.TopItem();
  return app.DeepScan(mounted.slot, start, end, root);
}

// A carved file's bytes through the reader; the writer must give the same bytes.
inline Bytes ReadCarved(CKorvaneApp& app, const FoundItem& item, FileDataResult* result = nullptr) {
  Bytes bytes(static_cast<std::size_t>(item.size));
  FileDataTarget target;
  target.bytes = bytes;
  const FileDataResult read = app.ReadCarvedFile(target, item);
  VectorSink sink;
  const FileDataResult written = app.WriteCarvedFile(sink, item);
  EXPECT_EQ(read.error, written.error) << item.name;
  if (read.Ok()) {
    EXPECT_EQ(sink.Bytes(), bytes) << item.name << ": the writer and the reader differ";
  }
  if (result != nullptr) *result = read;
  return bytes;
}

// Runs the deep scan over a whole fixture volume and checks every measured sample that the fixture's
// oracle (tests/fixtures/oracle/NAME.sha256) places in it: a carved file starts at the oracle's
// offset, with the oracle's size and bytes. Returns how many samples were checked.
inline int ExpectMeasuredSamplesMatchOracle(MountedImage& mounted, const std::string& fixture,
                                            std::uint32_t sectorBytes = 512) {
  EXPECT_EQ(RunDeepScan(mounted, 0, UINT64_MAX), 0);
  const auto files = CarvedFiles(*mounted.app);
  std::istringstream oracle(ReadTextFile(FixtureSourceFile("oracle/" + fixture + ".sha256")));
  std::string line;
  int checked = 0;
  while (std::getline(oracle, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string start, state, size, sha, offset, name;
    fields >> start >> state >> size >> sha >> offset >> name;
    bool measured = false;
    for (const auto& sample : kMeasuredSamples) measured |= name == std::string("/") + sample.name;
    if (!measured) continue;
    const auto found = CarvedAt(files, std::stoull(offset) / sectorBytes);
    if (!found) {
      ADD_FAILURE() << name << " is not carved at byte " << offset;
      continue;
    }
    EXPECT_EQ(found->item.size, std::stoull(size)) << name;
    EXPECT_EQ(Sha256Hex(ReadCarved(*mounted.app, found->item)), sha) << name;
    ++checked;
  }
  return checked;
}

}  // namespace korvane::test
