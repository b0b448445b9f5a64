// A file-system seam for tests: every folder lies on a file system of its
// own.
#ifndef TOL_TESTS_SUPPORT_OTHERDEVICE_H
#define TOL_TESTS_SUPPORT_OTHERDEVICE_H

#include <errno.h>

#include "util/FileSystem.h"

namespace toltest {

// Renames between folders fail with EXDEV, as across file systems, and
// nothing is cloned; with `noRanges` the kernel copies nothing either (read
// and write instead). In force while it lives.
class OtherDevice : public Tollomar::FileSystem {
 public:
  OtherDevice() : previous_(Tollomar::SetFileSystem(this)) {}
  ~OtherDevice() override { Tollomar::SetFileSystem(previous_); }
  OtherDevice(const OtherDevice&) = delete;
  OtherDevice& operator=(const OtherDevice&) = delete;

  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    if (fromFolder != toFolder) {
      errno = EXDEV;
      return -1;
    }
    return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  ssize_t CopyRange(int from, int to, size_t count) override {
    if (!noRanges) return Tollomar::FileSystem::CopyRange(from, to, count);
    errno = EXDEV;
    return -1;
  }
  int Clone(int, int) override {
    errno = EOPNOTSUPP;
    return -1;
  }

  bool noRanges = false;

 private:
  Tollomar::FileSystem* previous_;
};

}  // namespace toltest

#endif
