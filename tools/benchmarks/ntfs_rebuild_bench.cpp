// Time of the NTFS rebuild of Unformat alone (the search for the old MFT, its extent and the cluster
// size), on a formatted volume made by tools/bench/make_ntfs_unformat_bench_image.sh:
//   KORVANE_NTFS_UNFORMAT_IMAGE=/tmp/ntfs4g.img ntfs_rebuild_bench
// The first volume row of the image is rebuilt as the scan worker would before the Unformat scan.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"

using namespace korvane;

static void BM_RebuildNtfsGeometry(benchmark::State& state) {
  const char* image = std::getenv("KORVANE_NTFS_UNFORMAT_IMAGE");
  if (image == nullptr) {
    state.SkipWithError("set KORVANE_NTFS_UNFORMAT_IMAGE to a formatted NTFS image");
    return;
  }
  auto machine = platform::CreateLinuxPlatform({image}, false);
  CKorvaneApp app(*machine);
  app.m_nScanMode = scan_mode::kUnformat;
  std::vector<DriveRow> rows;
  int slot = -1;
  if (app.EnumerateDrives(rows) == 0) {
    for (const DriveRow& row : rows) {
      if (!row.wholeDisk) {
        slot = row.slot - 1;
        break;
      }
    }
  }
  if (slot < 0) {
    state.SkipWithError("no volume row in the image");
    return;
  }
  for (auto _ : state) {
    app.m_nCurrentVolume = static_cast<std::uint8_t>(slot + 1);
    app.m_nUnformatKind = fs_kind::kNtfs;
    app.m_nWorkerState = worker_state::kRunning;
    if (app.RebuildNtfsGeometry(nullptr, slot) != 0) {
      state.SkipWithError("the rebuild failed");
      break;
    }
  }
  state.counters["records"] = static_cast<double>(app.m_nUnitCount.load());
  state.counters["sectors_per_cluster"] = app.m_nSectorsPerCluster;
  app.Shutdown();
}
BENCHMARK(BM_RebuildNtfsGeometry)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
