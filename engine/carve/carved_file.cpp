// The data of a carved file. A file the deep scan found by its content has no record on the disk: only
// its first sector and its length. It is read back by the rule the scan measured it by: from its
// first unit over the free units that follow it, or, in a lost region, over the sectors that follow.
// Both walk the units with the same iterator over the same map, so they cannot disagree on a unit.
#include <optional>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "engine/carve/deep_scan_units.h"

namespace korvane {

namespace {

struct CarvedPlan {
  UnitMap units;
  DeviceRecord device;
  bool contiguous = false;
  std::uint64_t firstUnit = 0;
};

// The guards a carved file must pass, and how its units are found. Nothing when it does not belong to
// the current volume, is not a file, or does not lie whole inside its volume.
std::optional<CarvedPlan> PlanCarvedFile(const CKorvaneApp& app, const FoundItem& item) {
  if (item.slot == kNoVolume || item.slot != app.m_nCurrentVolume || item.slot > kSlotCount) return std::nullopt;
  if (app.m_nScanMode != scan_mode::kAdvanceScan && app.m_nScanMode != scan_mode::kRecoverPartition) return std::nullopt;
  if (item.kind != item_kind::kFile) return std::nullopt;
  const int slot = item.slot - 1;
  if (!app.m_devices[slot].IsOpen() || !app.m_partitions[slot]) return std::nullopt;
  std::optional<UnitMap> units = UnitMapOfSlot(app, slot);
  if (!units) return std::nullopt;

  CarvedPlan plan;
  plan.units = std::move(*units);
  plan.device = app.m_devices[slot];
  const PartitionEntry& entry = *app.m_partitions[slot];
  const std::uint32_t sectorBytes = plan.device.BytesPerSector();
  const std::uint64_t first = item.start;
  const std::uint64_t sectors = item.size / sectorBytes + (item.size % sectorBytes != 0 ? 1 : 0);
  // The whole file inside its volume: a file that ends on the volume's last sector is inside.
  std::uint64_t fileEnd = 0;
  std::uint64_t volumeEnd = 0;
  if (first < entry.firstSector || !CheckedAdd(first, sectors, fileEnd) ||
      !CheckedAdd(entry.firstSector, entry.sectorCount, volumeEnd) || fileEnd > volumeEnd) {
    return std::nullopt;
  }
  plan.contiguous = plan.units.form == UnitMapForm::kAllFree || !plan.units.OnUnitBoundary(first);
  if (plan.contiguous) {
    // Nor past the end of the device.
    std::uint64_t lastByte = 0;
    if (!CheckedMul(fileEnd, sectorBytes, lastByte) || lastByte > plan.device.length) return std::nullopt;
  } else {
    plan.firstUnit = plan.units.UnitOfSector(first);
    if (!plan.units.Exists(plan.firstUnit)) return std::nullopt;
  }
  return plan;
}

FileDataResult CopyCarvedFile(const CarvedPlan& plan, const FoundItem& item, FileDataOutput& output) {
  const FileDataError begun = output.Begin();
  if (begun != FileDataError::kNone) return output.Finish(begun);
  if (item.size == 0) return output.Finish();
  const std::uint32_t sectorBytes = plan.units.bytesPerSector;
  if (plan.contiguous) return output.Finish(output.AppendRun(item.start * sectorBytes, item.size));

  const std::uint64_t unitBytes = plan.units.unitBytes;
  UnitRunIterator runs(plan.units, plan.firstUnit, plan.units.limit, true);
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  while (!output.Complete()) {
    const std::uint64_t needed = output.Remaining() / unitBytes + 1;
    // No free unit left before the volume's end: the file is shorter than measured (the map changed).
    if (!runs.Next(needed, start, count)) break;
    const FileDataError error = output.AppendRun(plan.units.UnitSector(start) * sectorBytes, count * unitBytes);
    if (error != FileDataError::kNone) return output.Finish(error);
  }
  return output.Finish();
}

}  // namespace

FileDataResult CKorvaneApp::WriteCarvedFile(ByteSink& output, const FoundItem& item) {
  const std::optional<CarvedPlan> plan = PlanCarvedFile(*this, item);
  if (!plan) return {FileDataError::kRefused, 0};
  FileDataOutput out(*this, plan->device, item.size, output);
  return CopyCarvedFile(*plan, item, out);
}

FileDataResult CKorvaneApp::ReadCarvedFile(FileDataTarget target, const FoundItem& item) {
  const std::optional<CarvedPlan> plan = PlanCarvedFile(*this, item);
  if (!plan) return {FileDataError::kRefused, 0};
  FileDataOutput out(*this, plan->device, item.size, target);
  return CopyCarvedFile(*plan, item, out);
}

}  // namespace korvane
