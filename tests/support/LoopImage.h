// A file system of a test's own (root only): an ext4 image mounted at a
// folder through a loop device, which can come back as after a reboot, at
// the same folder under the same or another device number. Unmounted and
// detached when the object goes. The calling thread (and what it starts
// afterwards) moves into a mount namespace of its own first, so that no
// other process holds a copy of the mount.
#ifndef TOL_TESTS_SUPPORT_LOOPIMAGE_H
#define TOL_TESTS_SUPPORT_LOOPIMAGE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace toltest {

class LoopImage {
 public:
  // Makes an image of `megabytes` in the folder `dir` and mounts it at the
  // existing folder `at` (what `at` held is hidden meanwhile).
  LoopImage(const std::string& dir, const std::string& at, int megabytes = 32);
  ~LoopImage();
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  bool ok() const { return ok_; }
  // Why it could not be made; `missing` when mkfs.ext4 or losetup is not
  // installed (a skip for software, not for the machine).
  const std::string& why() const { return why_; }
  bool missing() const { return missing_; }

  // Unmounts it (nothing may hold a file of it open) and mounts it again
  // at the same folder, on another loop device (`renumber`: another device
  // number, the first device staying attached so that the number is not
  // given back) or the same one, once the file system has ended (nothing
  // holds its device). False when a step fails (`why` tells).
  bool Remount(bool renumber);
  // The device number of the mounted file system.
  dev_t device() const;

 private:
  std::string image_;
  std::string at_;
  // The loop devices attached, the one mounted last.
  std::vector<std::string> loops_;
  bool mounted_ = false;
  bool ok_ = false;
  bool missing_ = false;
  std::string why_;
};

}  // namespace toltest

#endif
