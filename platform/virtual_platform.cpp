// Letters, disk numbers and handles over a list of byte sources.
#include "platform/virtual_platform.h"

#include <algorithm>

#include "platform/device_paths.h"

namespace korvane::platform {

namespace {

constexpr std::uint32_t kDefaultSectorSize = 512;
constexpr std::uint32_t kMaxSectorSize = 65536;
constexpr std::uint32_t kDefaultHeads = 255;
constexpr std::uint32_t kDefaultSectorsPerTrack = 63;
constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';

// Values of the media description the engine carries along without reading.
constexpr std::uint32_t kDeviceTypeCdrom = 0x02;
constexpr std::uint32_t kMediaRemovable = 0x0B;
constexpr std::uint32_t kMediaFixed = 0x0C;
constexpr std::uint32_t kMediaSides = 1;
// Currently mounted, read-only: the only way this program ever opens a device.
constexpr std::uint32_t kMediaCharacteristics = 0x80000000u | 0x00000004u;

// Keeps a power of two from 512 to 65536 and turns anything else into 512. For example, 4096
// stays, while 1000 (not a power of two), 256 (too small) and 0 all become 512.
std::uint32_t UsableSectorSize(std::uint32_t size) {
  const bool powerOfTwo = size != 0 && (size & (size - 1)) == 0;
  return (powerOfTwo && size >= kDefaultSectorSize && size <= kMaxSectorSize) ? size : kDefaultSectorSize;
}

// Builds a disk's media description once, when the disks are listed. Zero heads or sectors per
// track fall back to 255 and 63. Cylinders are the length divided by the bytes per cylinder, and
// never fewer than 1. With 512-byte sectors, 63 sectors per track and 255 heads, a cylinder is
// 8225280 bytes, so a 1 GiB disk gives 130 cylinders.
MediaTypes DescribeMedia(const VirtualDisk& disk, bool optical, std::uint64_t length) {
  MediaTypes media;
  media.deviceType = optical ? kDeviceTypeCdrom : kDeviceTypeDisk;
  DiskGeometry& g = media.geometry;
  g.bytesPerSector = disk.sectorSize;
  g.tracksPerCylinder = disk.heads != 0 ? disk.heads : kDefaultHeads;
  g.sectorsPerTrack = disk.sectorsPerTrack != 0 ? disk.sectorsPerTrack : kDefaultSectorsPerTrack;
  // Three 32-bit factors can exceed 64 bits (heads and sectors per track come from the caller).
  const std::uint64_t perTrack = static_cast<std::uint64_t>(g.sectorsPerTrack) * g.bytesPerSector;
  // A product that would overflow becomes 0, which the next step turns into a single cylinder.
  const std::uint64_t perCylinder = perTrack > UINT64_MAX / g.tracksPerCylinder ? 0 : perTrack * g.tracksPerCylinder;
  g.cylinders = perCylinder == 0 ? 1 : std::max<std::uint64_t>(1, length / perCylinder);
  g.mediaType = (disk.driveType == kDriveFixed) ? kMediaFixed : kMediaRemovable;
  g.mediaSides = kMediaSides;
  g.mediaCharacteristics = kMediaCharacteristics;
  return media;
}

}  // namespace

// The disks' states and the letters they get.
struct VirtualPlatform::Listing {
  std::vector<std::shared_ptr<const DiskState>> disks;
  std::vector<LetterInfo> letters;
};

// Builds disk states and letters without touching any member, so callers can run it outside the
// lock. For each disk in list order it normalises the sector size, trims the length, describes the
// media and reads the partition table, then assigns letters.
VirtualPlatform::Listing VirtualPlatform::MakeListing(std::vector<VirtualDisk> disks) {
  Listing listing;
  std::uint32_t diskNumber = 0;
  std::uint32_t opticalNumber = 0;
  char nextLetter = kFirstLetter;
  // Gives the next letter to one volume. Once Z: is used, later volumes get no letter, but their
  // disk stays in the list.
  auto assign = [&](std::size_t index, std::uint64_t offset, std::uint64_t length, std::uint32_t number) {
    if (nextLetter > kLastLetter) return;
    listing.letters.push_back(LetterInfo{nextLetter, index, offset, length, number});
    ++nextLetter;
  };

  listing.disks.reserve(disks.size());
  for (VirtualDisk& disk : disks) {
    const std::size_t index = listing.disks.size();
    auto state = std::make_shared<DiskState>();
    state->disk = std::move(disk);
    state->disk.sectorSize = UsableSectorSize(state->disk.sectorSize);
    state->optical = state->disk.driveType == kDriveCdrom;
    // Optical discs and other disks are numbered separately: fixed, optical, fixed get the numbers
    // 0, 0 and 1.
    state->number = state->optical ? opticalNumber++ : diskNumber++;
    // A device is read in whole sectors; a partial sector at the end of an image is not part of it.
    const std::uint64_t size = state->disk.source ? state->disk.source->Size() : 0;
    // For example, a 1000-byte image with 512-byte sectors has a length of 512, and a disk without
    // a source has a length of 0.
    state->length = size - size % state->disk.sectorSize;
    state->media = DescribeMedia(state->disk, state->optical, state->length);

    if (state->optical) {
      // A disc carries its file system directly; it is one volume.
      state->table.kind = TableKind::kNone;
      // The length is copied out first because state is empty once it has been moved into the
      // list.
      const std::uint64_t length = state->length;
      listing.disks.push_back(std::move(state));
      assign(index, 0, length, 0);
      continue;
    }
    if (state->disk.source) {
      ByteSource& source = *state->disk.source;
      const std::uint64_t length = state->length;
      // Keeps the table reader's reads inside the trimmed length. Testing the size against length
      // minus offset avoids computing offset plus size, which could wrap.
      const DiskReader reader = [&source, length](std::uint64_t offset, std::span<std::uint8_t> out) {
        return offset <= length && out.size() <= length - offset && ReadFully(source, offset, out);
      };
      state->table = ReadPartitionTable(reader, state->length, state->disk.sectorSize);
    }
    // A disk whose table lists no entries adds no letters at all.
    if (state->table.kind == TableKind::kNone) {
      assign(index, 0, state->length, 0);
    } else {
      for (const LayoutEntry& e : state->table.entries) assign(index, e.startingOffset, e.length, e.partitionNumber);
    }
    listing.disks.push_back(std::move(state));
  }
  return listing;
}

VirtualPlatform::VirtualPlatform(std::vector<VirtualDisk> disks, DiskLister lister) : m_lister(std::move(lister)) {
  Listing listing = MakeListing(std::move(disks));
  m_disks = std::move(listing.disks);
  m_letters = std::move(listing.letters);
}

VirtualPlatform::~VirtualPlatform() = default;

void VirtualPlatform::SetDisks(std::vector<VirtualDisk> disks) {
  // The partition tables are read before the lock is taken: reading a slow device holds no one up.
  Listing listing = MakeListing(std::move(disks));
  // Both vectors are replaced under one lock, so a reader never pairs the letters of one listing
  // with the disks of another.
  std::lock_guard lock(m_mutex);
  m_disks = std::move(listing.disks);
  m_letters = std::move(listing.letters);
}

// Does nothing without a lister. The lister runs unlocked, and until SetDisks finishes, other
// threads see no disks or letters. The problems are replaced only after the new disks are in
// place.
void VirtualPlatform::Rescan() {
  if (!m_lister) return;
  {
    // The listed disks are let go first: a device still held open here would stay attached (a loop
    // device detached meanwhile) and be listed again. Handles still open keep their own disks.
    std::lock_guard lock(m_mutex);
    m_disks.clear();
    m_letters.clear();
  }
  std::vector<std::string> problems;
  std::vector<VirtualDisk> disks = m_lister(problems);
  SetDisks(std::move(disks));
  std::lock_guard lock(m_mutex);
  m_problems = std::move(problems);
}

// nullopt means there is no lister, as distinct from a lister that reported no problems.
std::optional<std::vector<std::string>> VirtualPlatform::DeviceProblems() const {
  if (!m_lister) return std::nullopt;
  std::lock_guard lock(m_mutex);
  return m_problems;
}

// Gives one note per disk whose table description is non-empty, in list order.
std::vector<std::string> VirtualPlatform::DiskNotes() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> notes;
  for (const auto& state : m_disks) {
    std::string note = DescribeTableRepair(state->table, state->disk.name);
    if (!note.empty()) notes.push_back(std::move(note));
  }
  return notes;
}

std::size_t VirtualPlatform::DiskListSize() const {
  std::lock_guard lock(m_mutex);
  return m_disks.size();
}

// at() throws std::out_of_range for an index past the list. The reference stays usable while the
// disk state remains in m_disks.
const VirtualDisk& VirtualPlatform::DiskAt(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  return m_disks.at(index)->disk;
}

const PartitionTable& VirtualPlatform::TableAt(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  return m_disks.at(index)->table;
}

std::uint64_t VirtualPlatform::DiskLengthAt(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  return m_disks.at(index)->length;
}

const std::vector<LetterInfo>& VirtualPlatform::Letters() const {
  std::lock_guard lock(m_mutex);
  return m_letters;
}

// Lower-case letters match too ('c' finds C:). Returns nullptr when no volume has that letter.
const LetterInfo* VirtualPlatform::FindLetter(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (const LetterInfo& info : m_letters) {
    if (info.letter == letter) return &info;
  }
  return nullptr;
}

// Bit n stands for the letter 'A' + n, so letters C and D give 0xC.
std::uint32_t VirtualPlatform::LogicalDrives() {
  std::lock_guard lock(m_mutex);
  std::uint32_t mask = 0;
  for (const LetterInfo& info : m_letters) mask |= 1u << (info.letter - 'A');
  return mask;
}

// An unknown letter reports kDriveNoRootDir. A known letter reports its disk's drive type, so all
// volumes of one disk share it.
std::uint32_t VirtualPlatform::GetDriveType(char letter) {
  std::lock_guard lock(m_mutex);
  const LetterInfo* info = FindLetter(letter);
  return info ? static_cast<std::uint32_t>(m_disks[info->diskIndex]->disk.driveType) : kDriveNoRootDir;
}

// Optical discs are left out of the count.
std::uint32_t VirtualPlatform::DiskCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<std::uint32_t>(
      std::count_if(m_disks.begin(), m_disks.end(), [](const auto& d) { return !d->optical; }));
}

// Searches only non-optical disks, because optical numbers overlap disk numbers.
std::string VirtualPlatform::DiskName(std::uint32_t diskNumber) const {
  std::lock_guard lock(m_mutex);
  for (const auto& d : m_disks) {
    if (!d->optical && d->number == diskNumber) return d->disk.name;
  }
  return {};
}

// Handle numbers rise from 1 and are never handed out twice, which lets Close tell a repeated
// close from a stray one.
Handle VirtualPlatform::Issue(OpenDevice device) {
  // Called under m_mutex.
  const Handle handle = m_nextHandle++;
  m_open.emplace(handle, std::move(device));
  ++m_opens;
  return handle;
}

// The path is parsed before the lock is taken, and a path that does not parse fails at once. A
// volume path opens its letter's byte range of the disk; a disk or optical path opens the whole
// trimmed disk.
Handle VirtualPlatform::Open(std::string_view path) {
  DevicePath parsed;
  if (!ParseDevicePath(path, parsed)) return kInvalidHandle;
  std::lock_guard lock(m_mutex);

  if (parsed.kind == DevicePathKind::kVolume) {
    const LetterInfo* info = FindLetter(parsed.letter);
    if (info == nullptr) return kInvalidHandle;
    const std::shared_ptr<const DiskState>& d = m_disks[info->diskIndex];
    // Only failOpen refuses a volume path; failOpenDiskPath does not apply here.
    if (d->disk.failOpen) return kInvalidHandle;
    // An optical disc gives an optical volume whatever its partition number. On any other disk,
    // partition number 0 marks a bare volume.
    HandleKind kind = HandleKind::kPartitionVolume;
    if (d->optical) {
      kind = HandleKind::kOpticalVolume;
    } else if (info->partitionNumber == 0) {
      kind = HandleKind::kStandaloneVolume;
    }
    return Issue(OpenDevice{d, kind, info->offset, info->length});
  }

  const bool wantOptical = parsed.kind == DevicePathKind::kOptical;
  for (const std::shared_ptr<const DiskState>& d : m_disks) {
    // A disk path matches only non-optical disks and an optical path only discs, so disk 0 and
    // optical disc 0 stay apart.
    if (d->optical != wantOptical || d->number != parsed.number) continue;
    if (d->disk.failOpen || d->disk.failOpenDiskPath) return kInvalidHandle;
    return Issue(OpenDevice{d, HandleKind::kDisk, 0, d->length});
  }
  return kInvalidHandle;
}

// An open handle is erased and counted as a close. A number from 1 up to m_nextHandle that is not
// open was already closed. Anything else was never issued.
void VirtualPlatform::Close(Handle handle) {
  std::lock_guard lock(m_mutex);
  if (m_open.erase(handle) != 0) {
    ++m_closes;
  } else if (handle >= 1 && handle < m_nextHandle) {
    ++m_doubleCloses;
  } else {
    ++m_strayCloses;
  }
}

// Copies the entry under the lock so callers can use it unlocked. The copied shared_ptr keeps the
// disk alive through a concurrent Rescan or Close.
bool VirtualPlatform::Find(Handle handle, OpenDevice& out) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_open.find(handle);
  if (it == m_open.end()) return false;
  out = it->second;
  return true;
}

bool VirtualPlatform::ReadAt(Handle handle, std::uint64_t position, std::span<std::uint8_t> out) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  // Bounds are relative to the handle's range and never add position to size. With a length of
  // 1024, reading 100 bytes at position 1000 fails because 100 > 24.
  if (position > device.length || out.size() > device.length - position) return false;
  const DiskState& d = *device.disk;
  // With no source, only a zero-byte read succeeds.
  if (!d.disk.source) return out.empty();
  // base + position + size stays within the disk length, which fits in 64 bits.
  return ReadFully(*d.disk.source, device.base + position, out);
}

bool VirtualPlatform::GetMediaTypes(Handle handle, MediaTypes& out) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  const DiskState& d = *device.disk;
  // The failure switch is checked only after the handle is found, so an unknown handle fails the
  // same way either way.
  if (d.disk.failMediaTypes) return false;
  out = d.media;
  return true;
}

bool VirtualPlatform::GetDriveGeometry(Handle handle, DiskGeometry& out) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  const DiskState& d = *device.disk;
  if (d.disk.failGeometry) return false;
  out = d.media.geometry;
  return true;
}

bool VirtualPlatform::GetVolumeDiskNumber(Handle handle, std::uint32_t& diskNumber) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  const DiskState& d = *device.disk;
  if (d.disk.failExtents) return false;
  // Only a volume that is part of a disk has extents; a whole-disk handle and a bare volume do not.
  if (device.kind != HandleKind::kPartitionVolume && device.kind != HandleKind::kOpticalVolume) return false;
  diskNumber = d.number;
  return true;
}

bool VirtualPlatform::GetLength(Handle handle, std::uint64_t& bytes) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  if (device.disk->disk.failLength) return false;
  bytes = device.length;
  return true;
}

bool VirtualPlatform::GetDriveLayout(Handle handle, std::vector<LayoutEntry>& out) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  const DiskState& d = *device.disk;
  // Only whole-disk handles have a layout; any volume handle fails here.
  if (d.disk.failLayout || device.kind != HandleKind::kDisk) return false;
  switch (d.table.kind) {
    case TableKind::kUnreadable:
      return false;
    case TableKind::kNone: {
      // No partition table: the whole disk (or disc) is one raw partition.
      LayoutEntry whole;
      whole.style = PartitionStyle::kRaw;
      whole.startingOffset = 0;
      whole.length = d.length;
      // The raw entry is numbered 1, whereas a bare volume's letter carries partition number 0.
      whole.partitionNumber = 1;
      out.assign(1, whole);
      return true;
    }
    case TableKind::kMbr:
    case TableKind::kGpt:
      out = d.table.entries;
      return true;
  }
  return false;
}

LocationText VirtualPlatform::DescribeLocation(Handle handle, std::uint64_t offset, std::uint64_t length,
                                               std::uint32_t partitionNumber) {
  OpenDevice device;
  // An offset past the handle's length gives empty texts.
  if (!Find(handle, device) || offset > device.length) return {};
  const DiskState& d = *device.disk;
  // A volume handle's offsets start at its volume; the texts speak of the disk's.
  return platform::DescribeLocation(d.disk.identity, d.disk.sectorSize, device.base + offset, length, partitionNumber);
}

std::size_t VirtualPlatform::OpenHandleCount() const {
  std::lock_guard lock(m_mutex);
  return m_open.size();
}

std::uint64_t VirtualPlatform::CloseCount() const {
  std::lock_guard lock(m_mutex);
  return m_closes;
}

std::uint64_t VirtualPlatform::DoubleCloseCount() const {
  std::lock_guard lock(m_mutex);
  return m_doubleCloses;
}

std::uint64_t VirtualPlatform::StrayCloseCount() const {
  std::lock_guard lock(m_mutex);
  return m_strayCloses;
}

std::uint64_t VirtualPlatform::OpenCount() const {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

bool VirtualPlatform::HoldsFileSystem(Handle handle, std::uint64_t fsDevice) {
  OpenDevice device;
  if (!Find(handle, device)) return false;
  // Only file-backed sources can be placed in storage; any other source, or a missing set of
  // storage facts, answers false.
  const auto* file = dynamic_cast<const FileByteSource*>(device.disk->disk.source.get());
  if (file == nullptr || !m_storageFacts) return false;
  // What the handle reads: its range of a block device, or an image file (all of it: a loop
  // device may show any part of it).
  const StoragePlace read = file->IsBlockDevice() ? StoragePlace::Block(file->DeviceNumber(), device.base, device.length)
                                                  : StoragePlace::File(file->FileSystem(), file->Inode());
  return FileSystemTouches(fsDevice, read, *m_storageFacts);
}

}  // namespace korvane::platform
