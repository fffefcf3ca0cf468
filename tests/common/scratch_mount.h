// A file system mounted for one test on a folder of its own: a small tmpfs (to fill up), or exFAT
// made by mkfs.exfat on a loop device and mounted through exfat-fuse, as a USB stick is. Mounting
// needs root, /dev/fuse and the tools; where the machine does not allow it, Mount gives null and
// says why, for GTEST_SKIP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace korvane::test {

class ScratchMount {
 public:
  // A tmpfs with the given mount options ("size=64k", "ro") on `folder` (created when missing).
  static std::unique_ptr<ScratchMount> Tmpfs(const std::filesystem::path& folder, const std::string& options,
                                             std::string* whyNot);
  // An exFAT file system of `megabytes` MiB, its image beside `folder`, mounted on `folder`.
  static std::unique_ptr<ScratchMount> Exfat(const std::filesystem::path& folder, std::uint32_t megabytes,
                                             std::string* whyNot);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  const std::filesystem::path& Path() const { return m_folder; }

 private:
  explicit ScratchMount(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  std::filesystem::path m_folder;
  std::string m_loopDevice;        // exFAT only
  std::filesystem::path m_image;   // exFAT only
};

}  // namespace korvane::test
