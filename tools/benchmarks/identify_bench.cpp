// Identification throughput: one IdentifyContent per 4 KiB unit, as the deep scan calls it.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>
#include "filetype/identify.h"
using namespace korvane::filetype;
static constexpr std::size_t kUnit = 4096;
// Cycles through the units round-robin, so with 1024 units the 1025th iteration reuses unit 0; the
// byte count is iterations times 4096, which includes the zero padding of short units.
static void Run(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& units) {
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& u = units[i++ % units.size()];
    FileTypeCode type = NoTypeCode; WalkerResult size = 0;
    benchmark::DoNotOptimize(IdentifyContent(u, std::span<const std::uint8_t>(u), type, size));
    benchmark::DoNotOptimize(type);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnit));
}
static void BM_IdentifyRandom(benchmark::State& state) {
  // A fixed seed gives the same units on every run; each byte keeps the low 8 bits of one engine
  // output.
  std::mt19937 e(1);
  std::vector<std::vector<std::uint8_t>> units(1024, std::vector<std::uint8_t>(kUnit));
  for (auto& u : units) for (auto& b : u) b = static_cast<std::uint8_t>(e());
  Run(state, units);
}
static void BM_IdentifyRealFiles(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> units;
  for (const auto& entry : std::filesystem::directory_iterator(KORVANE_SAMPLES_DIR)) {
    if (entry.path().extension() == ".sh") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    for (std::size_t at = 0; at < d.size(); at += kUnit) {
      // The last piece of a file is padded with zeros to a full unit: a 10000-byte file gives two
      // full units and one of 1808 bytes plus 2288 zeros.
      std::vector<std::uint8_t> u(d.begin() + at, d.begin() + std::min(d.size(), at + kUnit));
      u.resize(kUnit, 0);
      units.push_back(std::move(u));
    }
  }
  state.counters["units"] = static_cast<double>(units.size());
  Run(state, units);
}
BENCHMARK(BM_IdentifyRandom);
BENCHMARK(BM_IdentifyRealFiles);
BENCHMARK_MAIN();
