// A file system for tests that drops what a power cut drops.
#ifndef TOL_TESTS_SUPPORT_POWERCUT_H
#define TOL_TESTS_SUPPORT_POWERCUT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/TestSupport.h"
#include "util/FileSystem.h"
#include "util/OpenedFile.h"
#include "util/RecordField.h"
#include "util/UniqueFd.h"

namespace toltest {

// A power cut on a file system that puts a file's new length on disk
// before its bytes: Cut() turns every byte written since its file's last
// sync into zeros. A rename to a removal name counts as on disk at once
// (the worst case); each one whose name the synced part of the record does
// not hold yet is counted. Any thread.
class PowerCut : public Tollomar::FileSystem {
 public:
  explicit PowerCut(std::string record) : record_(std::move(record)) {}
  ssize_t Write(int fd, const void* data, size_t count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cut back since (ftruncate): what stands is what was synced.
      const off_t size = Size(fd);
      if (synced_.count(fd) == 0 || synced_[fd] > size) synced_[fd] = size;
    }
    return FileSystem::Write(fd, data, count);
  }
  int Fsync(int fd) override {
    const off_t before = Size(fd);
    return Synced(fd, before, FileSystem::Fsync(fd));
  }
  int DataSync(int fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++dataSyncs;
    }
    // Only what was written before the sync began is surely on disk.
    const off_t before = Size(fd);
    return Synced(fd, before, FileSystem::DataSync(fd));
  }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      synced_.erase(fd);
    }
    return FileSystem::Close(fd);
  }
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to, unsigned flags) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Tollomar::OpenedFile::IsRemovalName(to.c_str()) &&
          Durable().find(" " + Tollomar::RecordField::Encode(to.str()) + " ") == std::string::npos)
        ++unrecorded;
    }
    return FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  void Cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& written : synced_) {
      const off_t size = Size(written.first);
      if (size <= written.second) continue;
      const std::string zeros(static_cast<size_t>(size - written.second), '\0');
      const Tollomar::UniqueFd plain(open(("/proc/self/fd/" + std::to_string(written.first)).c_str(), O_WRONLY | O_CLOEXEC));
      if (plain.ok() && pwrite(plain.get(), zeros.data(), zeros.size(), written.second) < 0) _exit(11);
    }
  }
  // Read once the threads that use it are done (or under its lock, by a
  // class derived from it).
  int unrecorded = 0;
  int dataSyncs = 0;

 protected:
  std::mutex mutex_;

 private:
  static off_t Size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
  }
  int Synced(int fd, off_t before, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result == 0 && (synced_.count(fd) == 0 || synced_[fd] < before)) synced_[fd] = before;
    return result;
  }
  // What of the record would survive a cut now. REQUIRES: mutex_ held.
  std::string Durable() const {
    std::string text = ReadFile(record_);
    for (const auto& written : synced_) {
      char link[4096];
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(written.first)).c_str(), link, sizeof link - 1);
      if (n > 0 && std::string(link, static_cast<size_t>(n)) == record_ && text.size() > static_cast<size_t>(written.second))
        text.resize(static_cast<size_t>(written.second));
    }
    return text;
  }
  std::string record_;
  std::map<int, off_t> synced_;
};

}  // namespace toltest

#endif
