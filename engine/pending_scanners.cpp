// Scanners whose volumes the engine does not read yet. Each answers "nothing could be done".
#include "engine/app.h"

namespace korvane {

// The FoundItem pointer is never read or written, so a null pointer gets the same -1.
std::int32_t CKorvaneApp::MakeRootEntry(int, FoundItem*) { return -1; }
std::int64_t CKorvaneApp::ScanFat32Volume(int, FoundItem) { return -1; }
std::int64_t CKorvaneApp::ScanFat32Unformatted(FoundItem) { return -1; }
std::int64_t CKorvaneApp::ScanExfatVolume(int, FoundItem) { return -1; }
std::int64_t CKorvaneApp::ScanExfatUnformatted(FoundItem) { return -1; }
std::int64_t CKorvaneApp::ScanNtfsVolume(int, FoundItem) { return -1; }
std::int64_t CKorvaneApp::ScanNtfsUnformatted(FoundItem) { return -1; }
std::int64_t CKorvaneApp::RebuildGeometry(const FormatOptions*, int) { return -1; }
// The two 64-bit bounds are not checked: an empty or reversed range gets the same -1 as any other.
std::int64_t CKorvaneApp::DeepScan(int, std::uint64_t, std::uint64_t, FoundItem) { return -1; }
std::int64_t CKorvaneApp::MountFoundVolume() { return -1; }
// The rows vector comes back exactly as passed; no row is added or cleared before the -1.
std::int32_t CKorvaneApp::SearchLostPartitions(std::vector<DriveRow>&, VolumeRecord) { return -1; }

}  // namespace korvane
