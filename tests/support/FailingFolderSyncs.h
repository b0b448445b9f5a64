// A file-system seam for tests: syncs of folders that fail (EIO), as on a
// failing disk, while the renames before them stand.
#ifndef TOL_TESTS_SUPPORT_FAILINGFOLDERSYNCS_H
#define TOL_TESTS_SUPPORT_FAILINGFOLDERSYNCS_H

#include <errno.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "util/FileIdentity.h"
#include "util/FileSystem.h"

namespace toltest {

// In force while it lives (and `failing`). Any thread.
class FailingFolderSyncs : public Tollomar::FileSystem {
 public:
  // Whether the n-th sync of a folder (1 on, counted over all folders
  // while failing) fails; `folder` is the one synced.
  using Rule = std::function<bool(int n, const FileIdentity& folder)>;

  explicit FailingFolderSyncs(Rule rule) : rule_(std::move(rule)), previous_(Tollomar::SetFileSystem(this)) {}
  ~FailingFolderSyncs() override { Tollomar::SetFileSystem(previous_); }
  FailingFolderSyncs(const FailingFolderSyncs&) = delete;
  FailingFolderSyncs& operator=(const FailingFolderSyncs&) = delete;

  // Every sync of the folder at `path` fails.
  static Rule Of(const std::string& path) {
    const FileIdentity folder = FileIdentity::Of(PathText(path));
    return [folder](int, const FileIdentity& synced) { return synced.SameFile(folder); };
  }

  int Fsync(int fd) override {
    if (failing) {
      const FileIdentity synced = FileIdentity::OfFd(fd);
      if (synced.directory && rule_(++syncs, synced)) {
        ++failed;
        errno = EIO;
        return -1;
      }
    }
    return Tollomar::FileSystem::Fsync(fd);
  }

  std::atomic<bool> failing{true};
  // The folder syncs while failing, and those failed.
  std::atomic<int> syncs{0};
  std::atomic<int> failed{0};

 private:
  Rule rule_;
  Tollomar::FileSystem* previous_;
};

}  // namespace toltest

#endif
