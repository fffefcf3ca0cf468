/*
 * Mounts a scratch file system for one test and takes it down again when the object is destroyed.
 * Tmpfs calls mount(2) directly, while Exfat makes an image file beside the folder, formats it
 * with mkfs.exfat, attaches it with losetup and mounts it with mount.exfat-fuse, driving each tool
 * through the shell helper Run. Every failure returns null and a reason through Refuse. The
 * destructor undoes the setup in order: unmount, detach the loop device, then delete the image.
 */
#include "tests/common/scratch_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace korvane::test {

namespace {

namespace fs = std::filesystem;

// Runs a shell command; its first output line (without the line feed) through `line`. The exit
// status.
int Run(const std::string& command, std::string* line = nullptr) {
  // Errors are sent to /dev/null, so `line` only ever gets the first line of standard output.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512] = {};
  std::string first;
  if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) first = buffer;
  // The rest of the output is read and thrown away so the command can run to its end before pclose
  // waits for it.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
  }
  // pclose gives the wait status; callers only compare it with 0, which means the command exited
  // with 0.
  const int status = ::pclose(pipe);
  if (!first.empty() && first.back() == '\n') first.pop_back();
  if (line != nullptr) *line = first;
  return status;
}

// Returns std::nullptr_t so that `return Refuse(...)` converts to an empty unique_ptr in either
// factory.
std::nullptr_t Refuse(std::string* whyNot, const std::string& reason) {
  if (whyNot != nullptr) *whyNot = reason;
  return nullptr;
}

}  // namespace

std::unique_ptr<ScratchMount> ScratchMount::Tmpfs(const fs::path& folder, const std::string& options,
                                                  std::string* whyNot) {
  if (::geteuid() != 0) return Refuse(whyNot, "mounting needs root");
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // "ro" is handled specially: it becomes the MS_RDONLY flag with "size=64k" as the data. Any
  // other options string is passed as mount data with no flags.
  const bool readOnly = options == "ro";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, readOnly ? "size=64k" : options.c_str()) != 0) {
    return Refuse(whyNot, std::string("cannot mount a tmpfs here: ") + std::strerror(errno));
  }
  return std::unique_ptr<ScratchMount>(new ScratchMount(folder));
}

std::unique_ptr<ScratchMount> ScratchMount::Exfat(const fs::path& folder, std::uint32_t megabytes,
                                                  std::string* whyNot) {
  if (::geteuid() != 0) return Refuse(whyNot, "mounting needs root");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return Refuse(whyNot, "no /dev/fuse");
  for (const char* tool : {"losetup", "mkfs.exfat", "mount.exfat-fuse"}) {
    if (Run(std::string("command -v ") + tool) != 0) return Refuse(whyNot, std::string("no ") + tool);
  }
  // The object exists before the image does, so every later Refuse destroys it, and the destructor
  // deletes the image and detaches any loop device it recorded.
  std::unique_ptr<ScratchMount> mount(new ScratchMount(folder));
  mount->m_image = folder.string() + ".img";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  {
    std::ofstream image(mount->m_image, std::ios::binary | std::ios::trunc);
  }
  // Widened before the shift so large sizes do not overflow 32 bits: 8 MiB gives 8 << 20 = 8388608
  // bytes.
  fs::resize_file(mount->m_image, std::uintmax_t{megabytes} << 20, ignored);
  if (ignored || Run("mkfs.exfat '" + mount->m_image.string() + "' >/dev/null") != 0) {
    return Refuse(whyNot, "mkfs.exfat failed");
  }
  // With --show, losetup prints the name of the device it attached, and Run captures that first
  // line into m_loopDevice.
  if (Run("losetup -f --show '" + mount->m_image.string() + "'", &mount->m_loopDevice) != 0 ||
      mount->m_loopDevice.empty()) {
    // Cleared so the destructor does not try to detach a device that was never attached.
    mount->m_loopDevice.clear();
    return Refuse(whyNot, "no free loop device");
  }
  if (Run("mount.exfat-fuse '" + mount->m_loopDevice + "' '" + folder.string() + "'") != 0) {
    return Refuse(whyNot, "mount.exfat-fuse failed");
  }
  return mount;
}

// Retries last at most 50 × 0.1 s. The loop stops at the first success or at any error other than
// EBUSY, as when nothing was mounted.
ScratchMount::~ScratchMount() {
  // FUSE may still be settling the last writes: retry briefly.
  for (int attempt = 0; attempt < 50 && ::umount2(m_folder.c_str(), 0) != 0 && errno == EBUSY; ++attempt) {
    ::usleep(100000);
  }
  if (!m_loopDevice.empty()) Run("losetup -d '" + m_loopDevice + "'");
  std::error_code ignored;
  if (!m_image.empty()) fs::remove(m_image, ignored);
}

}  // namespace korvane::test
